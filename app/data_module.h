#pragma once

#include "clientdata/client_data_set.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/data_source.h"
#include "messaging/client_socket.h"

#include <functional>
#include <memory>

class QListWidget;

namespace oxel::app {

/// TDM: the client socket ACS, the server log ADS, the workbench's client datasets
/// TableDataSet and SelectDataSet, each dataset with its data source, and the handlers of what
/// the server pushes. The main window hooks itself in once it exists.
class TDM {
public:
    TDM();
    ~TDM();

    TOxelClientSocket ACS;
    TOxelDataSet ADS;
    DataSource DS{&ADS};
    /// The table list: a read-only listing of the database's tables.
    TOxelClientDataSet TableDataSet;
    DataSource TableDS{&TableDataSet};
    /// The workbench's query, shown by its grid.
    TOxelClientDataSet SelectDataSet;
    DataSource SelectDS{&SelectDataSet};
    int LoginAttemptsLeft = 3;

    /// Set by the main window: its simulator list, a message box, the connect menu caption,
    /// the simulator's address fields, and the bad-login form.
    QListWidget* lstbxData = nullptr;
    std::function<void(bool connected)> OnConnectionChanged;
    std::function<void()> ShowBadLogin;

    static void ShowParamValues(const TOxelParamList& params, QListWidget* list);
    void ShowParamNameValues(const TOxelParamList& params);
    /// Appends a log row and fills the fields named by the params; the row stays in insert
    /// state until the next entry.
    void LogParamList(const TOxelParamList& params);

    void ACSConnect();
    void ACSDisconnect();
    void ACSCodedMessage(std::int32_t msgId, const std::string& text);
    void ACSCodedStream(std::int32_t msgId, MemoryStream& stream);
    void ACSCodedParamList(std::int32_t msgId, TOxelParamList& params);
    void ACSLoginAttempt(bool clientVerified);
};

} // namespace oxel::app
