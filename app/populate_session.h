#pragma once

#include "clientdata/client_data_set.h"
#include "dataset/framework/data_source.h"
#include "messaging/client_socket.h"
#include "platform/user_interaction.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxel::app {

/// The design-time settings kept under the settings key ("SOFTWARE\Oxel", section "Misc"):
/// read when a session starts, written back when they change.
class DesignTimeSettings {
public:
    static constexpr const char* RowCountKey = "Design Time Row Count";
    static constexpr const char* PopulateKey = "Design Time Populate";

    DesignTimeSettings();
    int RowCount() const { return m_rowCount; }
    void SetRowCount(int rows);
    bool Populate() const { return m_populate; }
    void SetPopulate(bool populate);

private:
    int m_rowCount = 5;
    bool m_populate = true;
};

/// The populate form's work, without a window: its own socket, set up from the dataset's
/// socket; a client dataset per page with its metadata request; running the memo's SQL once;
/// and copying the result's fields and rows back into the dataset ("Design Populate").
///
/// The design-time password is asked for when a login is needed (the settings hold no
/// secrets), goes only into the login of the session's socket, and is wiped right after it.
class PopulateSession {
public:
    /// Asks for the design-time login, the user name proposed; nullopt when cancelled.
    using LoginPrompt = std::function<std::optional<LoginCredentials>(const std::string& userName)>;

    /// The pages in the order the form shows them; DesignTimeOptions has no dataset.
    enum Page {
        pgSQLResultSet,
        pgTables,
        pgFields,
        pgIndexes,
        pgForeignKeys,
        pgPrimeKeys,
        pgViews,
        pgStoredProcs,
        pgStoredProcColumns,
        pgServerDataSets,
        pgServerInfo,
        pgBusinessObjects,
        pgProviders,
        PageCount
    };

    static constexpr const char* resCannotConnect = "Unable to Connect to ";
    static constexpr const char* resNoTable = "Click on a Table!";
    static constexpr const char* resLoginCancelled = "Design time login cancelled.";
    static constexpr const char* resBadLogin =
        "Bad Login Attempt.  Your User Name and Password was not validated at the server.";

    /// Marks target as being populated (its own open sends nothing) and takes soDelayed out of
    /// its options until the session ends.
    PopulateSession(TOxelClientDataSet& target, LoginPrompt prompt);
    ~PopulateSession();
    PopulateSession(const PopulateSession&) = delete;
    PopulateSession& operator=(const PopulateSession&) = delete;

    /// Connects the session's socket as the dataset's socket is set up. A failure shows
    /// "Design time socket Error " and the code, then throws "Unable to Connect to <address>
    /// Port <port>" CR "Is there an OXELServer running?".
    void Connect();
    TOxelClientSocket& Socket() { return m_socket; }
    TOxelClientDataSet& Target() { return m_target; }
    DesignTimeSettings& Settings() { return m_settings; }

    TOxelClientDataSet& PageDataSet(Page page) { return *m_pages[page].dataSet; }
    DataSource& PageSource(Page page) { return *m_pages[page].source; }
    static const char* PageTitle(Page page);
    TOxelClientDataSet& Result() { return PageDataSet(pgSQLResultSet); }

    /// Opens every listing; the table pages follow the first table.
    void OpenListings();
    /// "&Refetch Table List".
    void RefetchTables();
    /// Column 0 of the table listing.
    std::vector<std::string> TableNames();
    /// Fields, indexes, foreign keys and prime keys of that table.
    void SelectTable(const std::string& table);
    void SelectStoredProc(const std::string& procedure);
    /// The "Alias" column of the server information, when it has one.
    std::vector<std::string> ServerAliases();

    /// "&SQL": opens the result with sql, RowsToReturn the design row count, and the
    /// dataset's Params and DataBase; the rows it holds.
    int RunSql(const std::string& sql);
    /// "&Exec SQL": the rows affected.
    int ExecSql(const std::string& sql);
    /// "&Expand Select * Sql": runs sql and returns it with its first "*" replaced by the
    /// result's field names.
    std::string ExpandSelectStar(const std::string& sql);
    /// The select a double click on a table runs.
    static std::string QueryForTable(const std::string& table);
    /// "&Build Query from Table": throws "Click on a Table!" unless the Tables page is active.
    static std::string BuildQueryFromTable(bool tablesPageActive, const std::string& table);
    /// The dataset's own SQL, run on the result ("&Refresh Design Time DataSet ").
    std::string RefreshDesignTimeDataSet();
    /// "Design Populate": a new memo text becomes the dataset's SQL; then the dataset takes
    /// the result's structure and rows (when ResetFieldsOnSQLChanges) and its matching fields
    /// the result fields' properties. Runs memoText first when no result is open.
    void DesignPopulate(const std::string& memoText);

private:
    struct PageSet {
        std::unique_ptr<TOxelClientDataSet> dataSet;
        std::unique_ptr<DataSource> source;
    };
    void Login(std::optional<LoginCredentials>& credentials);
    void TakeResult();

    TOxelClientDataSet& m_target;
    LoginPrompt m_prompt;
    DesignTimeSettings m_settings;
    TOxelClientSocket m_socket;
    std::array<PageSet, PageCount> m_pages;
    bool m_hadDelayed = false;
    bool m_wasPopulating = false;
    int m_connectError = 0;
    std::optional<bool> m_loginVerified;
};

/// The dataset's SQL lines joined by line feeds, as the memo shows them.
std::string SqlOf(const TOxelClientDataSet& dataSet);

/// "<sql with its first * replaced by ' ' + names joined by ', ' + ' '>"; sql when it has none.
std::string ReplaceSelectStar(const std::string& sql, const std::vector<std::string>& names);

} // namespace oxel::app
