// What the client socket sends for its callers and for client datasets.

#include "encoding/param_list.h"
#include "messaging/client_data_set_link.h"
#include "messaging/client_socket.h"
#include "messaging/protocol_numbers.h"
#include "messaging/string_line.h"
#include "messaging/tokens.h"

namespace oxel {

namespace {

// Every request line starts from a token and a dataset id; 0 is used when no dataset is involved.
TOxelStringLine NewLine(TOxelToken token, std::int32_t dataSetId = 0) {
    TOxelStringLine line;
    line.SetToken(token);
    line.SetDataSetId(dataSetId);
    return line;
}

} // namespace

// ---- requests for any caller ----

void TOxelClientSocket::PostCodedMessage(std::int32_t msgId, const std::string& text) {
    // Sent without waiting for any reply. Over HTTP the socket is reactivated afterwards if it is
    // inactive.
    TOxelStringLine line = NewLine(tkCodedMessage);
    line.AddField(msgId);
    line.AddField(text);
    TransmitLine(line, false);
    if (m_transportMode == TransportMode::Http && !Active()) {
        SetActive(true);
    }
}

void TOxelClientSocket::PostCodedParamList(std::int32_t msgId, const TOxelParamList* params) {
    TOxelStringLine line = NewLine(tkCodedParamList);
    line.AddField(msgId);
    line.AddField(params ? params->SaveToString(false) : std::string());
    // A reply flag of 0 means no caller waits; CodedParamListPath sends such lists to
    // OnCodedParamList instead of the reply text.
    line.AddField(0);
    TransmitLine(line, false);
    if (m_transportMode == TransportMode::Http && !Active()) {
        SetActive(true);
    }
}

std::unique_ptr<TOxelParamList>
TOxelClientSocket::RequestCodedParamList(std::int32_t msgId, const TOxelParamList* params) {
    // An empty reply gives nullptr, not an empty list.
    const std::string reply = RequestCodedParamListText(msgId, params);
    if (reply.empty()) {
        return nullptr;
    }
    return TOxelParamList::CreateFromString(reply, plfStandard);
}

std::string TOxelClientSocket::RequestCodedParamListText(std::int32_t msgId,
                                                         const TOxelParamList* params) {
    // The reply flag of 1 makes the answer arrive as reply text. Blocking clients get it through
    // BlockingExchange, and others take it from m_replyText.
    RefuseWhileWaiting();
    TOxelStringLine line = NewLine(tkCodedParamList);
    line.AddField(msgId);
    line.AddField(params ? params->SaveToString(false) : std::string());
    line.AddField(1);
    TransmitLine(line, true);
    std::string reply;
    if (ClientType == ctBlocking) {
        BlockingExchange(reply);
    } else {
        reply = TakeReplyText();
    }
    if (m_transportMode == TransportMode::Http && !Active()) {
        SetActive(true);
    }
    return reply;
}

void TOxelClientSocket::PostServerInfoRequest(std::int32_t kind, const std::string& argument) {
    TOxelStringLine line = NewLine(tkServerInfo);
    line.AddField(kind);
    line.AddField(argument);
    TransmitLine(line, false);
}

// ---- requests of client datasets ----

std::int32_t TOxelClientSocket::FilterOptions(std::int32_t options) const {
    // At design time delayed fetching is removed. Under the two client-side compression modes,
    // server compression is removed as well. For example, soDelayed|soCompress at design time with
    // acOxelCompress gives 0.
    if (DesignTime) {
        options &= ~SelectOption::soDelayed;
    }
    if (Compression() == acOxelCompress || Compression() == acUserDefined) {
        options &= ~SelectOption::soCompress;
    }
    return options;
}

std::string TOxelClientSocket::RequestSelect(ClientDataSetLink& dataSet, const std::string& sql,
                                             std::int32_t rowsToReturn, std::int32_t options,
                                             const std::string& database) {
    // Both flags are set before sending so that ErrorPath stores a server error for TakeError
    // instead of throwing. A zero-row select also sets m_selectPending so that FieldDefs ends the
    // wait.
    RefuseWhileWaiting();
    m_errorReceived = false;
    m_expectingReply = true;
    m_exceptionRequested = true;
    if (rowsToReturn == 0) {
        m_selectPending = true;
    }
    TOxelStringLine line = NewLine(tkSelect, RegisterDataSet(&dataSet));
    line.AddField(sql);
    line.AddField(rowsToReturn);
    line.AddField(FilterOptions(options));
    line.AddField(database);
    TransmitLine(line, true);
    std::string error = TakeError();
    // Cleared after the reply is taken, so a later unrequested error does not throw.
    m_exceptionRequested = false;
    return error;
}

void TOxelClientSocket::RequestSelect2(ClientDataSetLink& dataSet, const std::string& database,
                                       const std::string& sql, std::int32_t rowsToReturn,
                                       std::int32_t options) {
    // Unlike RequestSelect, this leaves m_expectingReply and m_exceptionRequested unchanged, sends
    // the database before the SQL, and returns no error text.
    RefuseWhileWaiting();
    m_errorReceived = false;
    if (rowsToReturn == 0) {
        m_selectPending = true;
    }
    TOxelStringLine line = NewLine(tkSelect2, RegisterDataSet(&dataSet));
    line.AddField(database);
    line.AddField(sql);
    line.AddField(rowsToReturn);
    line.AddField(FilterOptions(options));
    TransmitLine(line, true);
}

std::string TOxelClientSocket::RequestStoredProc(ClientDataSetLink& dataSet,
                                                 const std::string& procName,
                                                 const TOxelParamList& params,
                                                 const std::string& database,
                                                 std::int32_t rowsToReturn, std::int32_t options) {
    RefuseWhileWaiting();
    m_errorReceived = false;
    m_expectingReply = true;
    m_exceptionRequested = true;
    TOxelStringLine line = NewLine(tkStoredProc, RegisterDataSet(&dataSet));
    line.AddField(procName);
    line.AddField(params.SaveToString(false));
    line.AddField(database);
    line.AddField(rowsToReturn);
    line.AddField(FilterOptions(options));
    TransmitLine(line, true);
    std::string error = TakeError();
    m_exceptionRequested = false;
    return error;
}

std::string TOxelClientSocket::RequestExecSQL(ClientDataSetLink& dataSet, const std::string& sql,
                                              const TOxelParamList& params,
                                              const std::string& database,
                                              const std::string& refetchText) {
    RefuseWhileWaiting();
    m_errorReceived = false;
    m_expectingReply = true;
    TOxelStringLine line = NewLine(tkExecSQL, RegisterDataSet(&dataSet));
    line.AddField(sql);
    line.AddField(params.SaveToString(false));
    line.AddField(database);
    line.AddField(refetchText);
    TransmitLine(line, true);
    // A blocking client returns whatever BlockingExchange puts in reply instead of the stored
    // error.
    if (ClientType == ctBlocking) {
        std::string reply;
        BlockingExchange(reply);
        return reply;
    }
    return TakeError();
}

std::string TOxelClientSocket::RequestMetaData(ClientDataSetLink& dataSet,
                                               const std::string& objectName,
                                               const std::string& argument,
                                               const std::string& database,
                                               std::int32_t requestKind) {
    RefuseWhileWaiting();
    m_exceptionRequested = true;
    m_errorReceived = false;
    // Only kind 112 marks a reply as expected. For other kinds a server error may be thrown by
    // ErrorPath, because m_exceptionRequested is set.
    m_expectingReply = requestKind == 112;
    TOxelStringLine line = NewLine(tkMetaData, RegisterDataSet(&dataSet));
    line.AddField(objectName);
    line.AddField(argument);
    line.AddField(database);
    line.AddField(requestKind);
    TransmitLine(line, true);
    std::string error = TakeError();
    m_exceptionRequested = false;
    return error;
}

void TOxelClientSocket::RequestFetchPacket(ClientDataSetLink& dataSet, std::int32_t cursorHandle,
                                           std::int32_t rowsToReturn, std::int32_t options) {
    RefuseWhileWaiting();
    TOxelStringLine line = NewLine(tkFetchPacket, RegisterDataSet(&dataSet));
    line.AddField(cursorHandle);
    line.AddField(rowsToReturn);
    line.AddField(FilterOptions(options));
    TransmitLine(line, true);
}

void TOxelClientSocket::PostCloseCursor(ClientDataSetLink& dataSet) {
    // The registered id is sent both in the header and as the first field.
    const std::int32_t id = RegisterDataSet(&dataSet);
    TOxelStringLine line = NewLine(tkCloseCursor, id);
    line.AddField(id);
    line.AddField(0);
    TransmitLine(line, false);
}

void TOxelClientSocket::PostProviderRegister(ClientDataSetLink& dataSet, bool registering,
                                             const std::string& provider,
                                             const std::string& filter) {
    TOxelStringLine line = NewLine(tkProviderRegister, RegisterDataSet(&dataSet));
    line.AddField(registering ? 1 : 0);
    line.AddField(0);
    line.AddField(provider);
    line.AddField(filter);
    TransmitLine(line, false);
}

std::string TOxelClientSocket::RequestApplyUpdates(ClientDataSetLink& dataSet,
                                                   const std::string& transactionName,
                                                   const TOxelParamList& statements,
                                                   const std::string& database,
                                                   const TOxelParamList& dataSetParams) {
    RefuseWhileWaiting();
    m_errorReceived = false;
    TOxelStringLine line = NewLine(tkApplyUpdates, RegisterDataSet(&dataSet));
    line.AddField(transactionName);
    // Both lists are serialized with SaveToString(true), while the coded-message requests use
    // SaveToString(false).
    line.AddField(statements.SaveToString(true));
    line.AddField(database);
    line.AddField(dataSetParams.SaveToString(true));
    TransmitLine(line, true);
    // Over HTTP the socket is reactivated before the error is taken.
    if (m_transportMode == TransportMode::Http && !Active()) {
        SetActive(true);
    }
    return TakeError();
}

std::string TOxelClientSocket::RequestProviderApply(ClientDataSetLink& dataSet,
                                                    const std::string& provider,
                                                    const std::string& package,
                                                    const std::string& database,
                                                    const std::string& refetchText) {
    RefuseWhileWaiting();
    m_errorReceived = false;
    TOxelStringLine line = NewLine(tkProviderApply, RegisterDataSet(&dataSet));
    line.AddField(provider);
    line.AddField(package);
    line.AddField(database);
    line.AddField(refetchText);
    line.AddField(0);
    TransmitLine(line, true);
    return TakeError();
}

std::string TOxelClientSocket::RequestProviderTransaction(ClientDataSetLink& dataSet,
                                                          const std::string& nameAndClientList,
                                                          const TOxelParamList& entries) {
    RefuseWhileWaiting();
    m_errorReceived = false;
    TOxelStringLine line = NewLine(tkProviderTransaction, RegisterDataSet(&dataSet));
    line.AddField(nameAndClientList);
    line.AddField(entries.SaveToString(true));
    TransmitLine(line, true);
    return TakeError();
}

std::string TOxelClientSocket::TakeError() {
    // Returns empty when no error arrived, or when the error text was empty. Otherwise it adds the
    // server-error prefix, then clears the text and the flag so that each error is returned once.
    if (!m_errorReceived) {
        return {};
    }
    std::string error = m_replyText.empty() ? std::string() : "[OXEL SERVER ERROR]" + m_replyText;
    m_replyText.clear();
    m_errorReceived = false;
    return error;
}

std::string TOxelClientSocket::TakeReplyText() {
    // The clear after the move leaves m_replyText empty, because a moved-from string is left in an
    // unspecified state.
    std::string reply = std::move(m_replyText);
    m_replyText.clear();
    return reply;
}

} // namespace oxel
