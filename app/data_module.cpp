/*
 * Holds the client socket with the server log and two client datasets, and routes what the socket
 * pushes. The constructor defines and opens the log, makes both client datasets read-only with
 * manual updates over the socket, and binds every socket callback to a member handler. Pushed data
 * is dispatched by message id: a message-box id shows text, the server-log id either replaces the
 * log from a stream or appends a row from a param list, and other ids fill lstbxData. Connection
 * changes and the bad-login form reach the window through the std::function hooks, each checked
 * for emptiness before it is called.
 */
#include "app/data_module.h"

#include "dataset/framework/field.h"
#include "encoding/param_list.h"
#include "messaging/protocol_numbers.h"
#include "platform/memory_stream.h"
#include "platform/user_interaction.h"

#include <QListWidget>

namespace oxel::app {

TDM::TDM() {
    // LogParamList later finds fields by the params' names, so a pushed log param must be named
    // LogID, DT or Msg to land in a field.
    ADS.FastFields().Add("LogID,3,0");
    ADS.FastFields().Add("DT,11,0");
    ADS.FastFields().Add("Msg,1,20");
    ADS.Open();
    for (TOxelClientDataSet* dataSet : {&TableDataSet, &SelectDataSet}) {
        dataSet->SetOxelClientSocket(&ACS);
        dataSet->SetEditMode("Read Only");
        // The dataset itself refuses edits too: nothing here writes back to the server.
        dataSet->SetReadOnly(true);
        dataSet->SetUpdateMethod(TOxelUpdateMethod::umManual);
    }
    TableDataSet.SetName("TableDataSet");
    TableDataSet.SetMetaDataRequest(mdTables);
    SelectDataSet.SetName("SelectDataSet");
    ACS.Port = 9090;
    ACS.ConnectAction = caFastConnectCombo;
    ACS.OnConnect = [this] {
        ACSConnect();
    };
    ACS.OnDisconnect = [this] {
        ACSDisconnect();
    };
    ACS.OnCodedMessage = [this](std::int32_t id, const std::string& text) {
        ACSCodedMessage(id, text);
    };
    ACS.OnCodedStream = [this](std::int32_t id, MemoryStream& stream) {
        ACSCodedStream(id, stream);
    };
    ACS.OnCodedParamList = [this](std::int32_t id, TOxelParamList& params) {
        ACSCodedParamList(id, params);
    };
    ACS.OnLoginAttempt = [this](bool verified) {
        ACSLoginAttempt(verified);
    };
}

TDM::~TDM() {
    // The disconnect callback is replaced with an empty one before deactivating, so closing the
    // socket during destruction cannot run ACSDisconnect and the window's OnConnectionChanged
    // while TDM is being torn down.
    ACS.OnDisconnect = [] {
    };
    ACS.SetActive(false);
}

// Static so it can fill any list; a null list is ignored, and each item shows only its value as a
// string.
void TDM::ShowParamValues(const TOxelParamList& params, QListWidget* list) {
    if (!list) {
        return;
    }
    list->clear();
    for (const auto& item : params) {
        list->addItem(QString::fromStdString(item->AsString()));
    }
}

void TDM::ShowParamNameValues(const TOxelParamList& params) {
    if (!lstbxData) {
        return;
    }
    lstbxData->clear();
    for (const auto& item : params) {
        lstbxData->addItem(QString::fromStdString(item->Name() + " : " + item->AsString()));
    }
}

void TDM::LogParamList(const TOxelParamList& params) {
    // A closed log takes no rows; otherwise one row is appended per param list and one field is
    // set per param, by name.
    if (!ADS.Active()) {
        return;
    }
    ADS.Append();
    for (const auto& item : params) {
        ADS.FieldByName(item->Name()).SetAsVariant(item->Value());
    }
}

void TDM::ACSConnect() {
    if (OnConnectionChanged) {
        OnConnectionChanged(true);
    }
}

void TDM::ACSDisconnect() {
    if (OnConnectionChanged) {
        OnConnectionChanged(false);
    }
}

void TDM::ACSCodedMessage(std::int32_t msgId, const std::string& text) {
    if (msgId == CodedPush::MessageBox) {
        CurrentInteraction().ShowMessage(text);
    }
}

void TDM::ACSCodedStream(std::int32_t msgId, MemoryStream& stream) {
    if (msgId != CodedPush::ServerLog) {
        return;
    }
    // The log is emptied, closed and reopened before loading, so the stream's rows replace the old
    // log rather than adding to it.
    ADS.EmptyDataSet();
    ADS.Close();
    ADS.Open();
    for (TOxelClientDataSet* dataSet : {&TableDataSet, &SelectDataSet}) {
        dataSet->SetOxelClientSocket(&ACS);
        dataSet->SetEditMode("Read Only");
        // The dataset itself refuses edits too: nothing here writes back to the server.
        dataSet->SetReadOnly(true);
        dataSet->SetUpdateMethod(TOxelUpdateMethod::umManual);
    }
    TableDataSet.SetName("TableDataSet");
    TableDataSet.SetMetaDataRequest(mdTables);
    SelectDataSet.SetName("SelectDataSet");
    // Rewinding to 0 makes loading start at the first byte whatever position the stream arrived
    // at.
    stream.SetPosition(0);
    ADS.LoadFromStream(stream);
}

void TDM::ACSCodedParamList(std::int32_t msgId, TOxelParamList& params) {
    if (msgId == CodedPush::ServerLog) {
        LogParamList(params);
    } else if (msgId == CodedPush::NameValues) {
        ShowParamNameValues(params);
    } else if (msgId == 4004 || msgId == 4006) {
        ShowParamValues(params, lstbxData);
    }
}

void TDM::ACSLoginAttempt(bool clientVerified) {
    if (clientVerified) {
        return;
    }
    // Only refused attempts count down: with the default of 3 the third refusal reaches 0, shows
    // the bad-login form if one is set, and then terminates the application.
    if (--LoginAttemptsLeft == 0) {
        if (ShowBadLogin) {
            ShowBadLogin();
        }
        CurrentInteraction().TerminateApplication();
    }
}

} // namespace oxel::app
