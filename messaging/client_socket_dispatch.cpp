// What the client socket sends for its callers and what it does with each message that
// arrives.

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/param_list.h"
#include "encoding/zlib_codec.h"
#include "messaging/client_data_set_link.h"
#include "messaging/client_socket.h"
#include "messaging/param_text.h"
#include "messaging/protocol_numbers.h"
#include "messaging/status_bar.h"
#include "messaging/string_line.h"
#include "messaging/tokens.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/format_settings.h"
#include "platform/memory_stream.h"
#include "platform/scope_guard.h"
#include "platform/user_interaction.h"

#include <QStandardPaths>
#include <array>
#include <filesystem>

namespace oxel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view noErrorMark{"NULL\x04", 5};

// Reads the next string field of the message and parses it as a standard-format parameter list;
// the caller owns the result.
std::unique_ptr<TOxelParamList> ReadParams(TOxelStringLine& message) {
    return TOxelParamList::CreateFromString(message.ReadString(), plfStandard);
}

/// The server's version text as a number, whichever decimal separator it was written with.
double VersionNumber(const std::string& text) {
    FormatSettings settings = DefaultFormatSettings();
    if (text.find(settings.DecimalSeparator) == std::string::npos && text.size() >= 2) {
        settings.DecimalSeparator = text[1];
    }
    return StrToFloat(text, settings);
}

/// The path under folder that a pushed file's name means; nullopt when it would leave it.
std::optional<fs::path> DownloadPath(const fs::path& folder, const std::string& name) {
    // Maps a name to a relative path under folder. A two-character drive prefix is dropped,
    // backslashes become slashes, and the root is removed, so "C:\data\a.txt" becomes
    // folder/data/a.txt. An empty result, or any ".." component as in "..\x", gives nullopt.
    std::string mapped = name;
    if (mapped.size() >= 2 && mapped[1] == ':') {
        mapped.erase(0, 2);
    }
    std::replace(mapped.begin(), mapped.end(), '\\', '/');
    fs::path relative = fs::path(mapped).relative_path();
    if (relative.empty() || std::any_of(relative.begin(), relative.end(),
                                        [](const fs::path& part) { return part == ".."; })) {
        return std::nullopt;
    }
    return folder / relative;
}

} // namespace

// ---- what arrives ----

/// The handlers of the tokens the client acts on, one each; HandleMessage picks them from a
/// table by token.
struct TOxelClientSocket::Incoming {
    using Socket = TOxelClientSocket;
    using Handler = void (*)(Socket&, TOxelStringLine&, ClientDataSetLink*);

    // m_selectPending is set only by a select that asked for zero rows. It is read and then
    // cleared on every field-definition message, so a later message cannot reuse it.
    static void FieldDefs(Socket& socket, TOxelStringLine& message, ClientDataSetLink* dataSet) {
        const bool wholeAnswer = socket.m_selectPending;
        socket.m_selectPending = false;
        if (dataSet) {
            dataSet->ReceiveFieldDefs(message.ReadString());
            if (wholeAnswer) {
                dataSet->OpenWithoutRows();
            }
        }
        // A select that asked for no rows gets nothing after its field definitions.
        if (wholeAnswer) {
            socket.EndWait();
        }
    }

    static void Done(Socket& socket, TOxelStringLine&, ClientDataSetLink*) { socket.EndWait(); }

    // Reads the row indicator and the packed rows. A compression flag follows only when
    // m_serverVersion is not negative.
    static void Rows(Socket& socket, TOxelStringLine& message, ClientDataSetLink* dataSet) {
        const std::int32_t indicator = message.ReadInteger();
        std::string data = message.ReadString();
        std::int32_t compressed = socket.m_serverVersion >= 0 ? message.ReadInteger() : 0;
        // Under these two compression modes the flag is ignored and zlib inflation is skipped;
        // FilterOptions also strips soCompress from requests in the same modes.
        if (socket.Compression() == acOxelCompress || socket.Compression() == acUserDefined) {
            compressed = 0;
        }
        if (compressed != 0) {
            ZLibStringHook(data, false);
        }
        // ReceiveRows returning true means the dataset still expects a following message, so the
        // wait is left open. Without a dataset the wait always ends here.
        const bool waitForParams = dataSet && dataSet->ReceiveRows(indicator, data);
        if (!waitForParams) {
            socket.EndWait();
        }
    }

    static void SQLError(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        socket.ErrorPath(message);
    }

    static void Chat(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        if (socket.OnChatMessage) {
            socket.OnChatMessage(message.ReadString());
        }
    }

    static void Broadcast(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        if (socket.OnServerBroadcast) {
            socket.OnServerBroadcast(message.ReadString());
        }
    }

    static void ShowMessage(Socket&, TOxelStringLine& message, ClientDataSetLink*) {
        CurrentInteraction().ShowMessage(message.ReadString());
    }

    // The id and text are read only when a handler is set; otherwise the fields stay unread.
    static void CodedMessage(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        if (socket.OnCodedMessage) {
            const std::int32_t msgId = message.ReadInteger();
            socket.OnCodedMessage(msgId, message.ReadString());
        }
    }

    static void CodedStream(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        if (socket.OnCodedStream) {
            const std::int32_t msgId = message.ReadInteger();
            MemoryStream stream(message.ReadString());
            socket.OnCodedStream(msgId, stream);
        }
    }

    // The wait ends before the login result is passed on, so LoginAttemptReceived runs with no
    // reply pending.
    static void Login(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        socket.EndWait();
        socket.LoginAttemptReceived(message.ReadInteger());
    }

    // Reconnects after recording the current address and port as the proxied ones, then marks the
    // anchor as connected to the server.
    static void AnchorProxy(Socket& socket, TOxelStringLine&, ClientDataSetLink*) {
        socket.SetActive(false);
        socket.ServerProxiedAddress = socket.Address;
        socket.ServerProxiedPort = socket.Port;
        socket.SetActive(true);
        socket.SetAnchorStatus(TACConnectedToServer);
    }

    static void Reconnect(Socket& socket, TOxelStringLine&, ClientDataSetLink*) {
        socket.SetAnchorStatus(TACNoAnchor);
        socket.DisconnectAndWait();
        socket.ConnectAndWait();
    }

    // The wait is ended before any exception is thrown, so a failed blob update does not leave the
    // caller blocked.
    static void BlobUpdateResult(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        socket.EndWait();
        const std::string error = message.ReadString();
        if (!error.empty()) {
            throw EOxelSQLException("Blob Did Not Update On the Server\r" + error);
        }
    }

    // The first string field is read only to skip it. Kind 1 stores the bytes as reply text for
    // the waiting caller; any other kind goes to the dataset's named blob field, if there is a
    // dataset.
    static void BlobData(Socket& socket, TOxelStringLine& message, ClientDataSetLink* dataSet) {
        message.ReadString();
        const std::string fieldName = message.ReadString();
        const std::int32_t kind = message.ReadInteger();
        MemoryStream stream(message.ReadString());
        if (kind == 1) {
            socket.m_replyText = stream.Bytes();
        } else if (dataSet) {
            dataSet->ReceiveBlobStream(fieldName, stream);
        }
        socket.EndWait();
    }

    // The handler may set handled to true to keep the program running. Otherwise the socket is
    // deactivated and the application is terminated.
    static void Terminate(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        bool handled = false;
        if (socket.OnTerminateMessageFromServer) {
            socket.OnTerminateMessageFromServer(message.ReadString(), handled);
        }
        if (!handled) {
            socket.SetActive(false);
            CurrentInteraction().TerminateApplication();
        }
    }

    static void DataSetStream(Socket& socket, TOxelStringLine& message,
                              ClientDataSetLink* dataSet) {
        // Field properties are applied only at run time and only when a dataset matches the
        // message.
        if (dataSet && !socket.DesignTime) {
            dataSet->ReceiveFieldProperties(message.ReadString());
        }
    }

    static void CodedParamList(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        socket.CodedParamListPath(message);
    }

    static void CursorHandle(Socket&, TOxelStringLine& message, ClientDataSetLink* dataSet) {
        if (dataSet) {
            dataSet->SetCursorHandle(message.ReadInteger());
        }
    }

    static void RefetchValues(Socket&, TOxelStringLine& message, ClientDataSetLink* dataSet) {
        if (dataSet) {
            dataSet->ApplyRefetchedValues(*ReadParams(message));
        }
    }

    static void DataSetReset(Socket& socket, TOxelStringLine&, ClientDataSetLink* dataSet) {
        socket.EndWait();
        if (dataSet) {
            dataSet->ResetDelayedResult();
        }
    }

    static void DataSetUpdate(Socket&, TOxelStringLine& message, ClientDataSetLink* dataSet) {
        if (dataSet) {
            dataSet->MergeUpdate(message.ReadString());
        }
    }

    // Each item's name is a dataset id and its stored value is that dataset's update. Items whose
    // names are not integers, or whose ids match no registered dataset, are skipped.
    static void DataSetUpdates(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        const auto params = ReadParams(message);
        for (const auto& item : *params) {
            if (const auto id = TryStrToInt(item->Name())) {
                if (ClientDataSetLink* target = socket.FindDataSet(*id)) {
                    target->MergeUpdate(item->StoredValue());
                }
            }
        }
    }

    static void AnchorRedirect(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        const auto params = ReadParams(message);
        // The current endpoint is saved as "address:port" before the socket switches to the
        // redirected one.
        socket.m_savedAnchor = socket.Address + ":" + std::to_string(socket.Port);
        socket.SetAnchorStatus(TAAnchorReDirect);
        socket.SetActive(false);
        socket.DisconnectAndWait();
        // The first parameter is read as "host:port". For example, "srv:2110" gives Address "srv"
        // and Port 2110. Without a colon the whole text becomes the address and the port is 0, and
        // a port that is not a number also gives 0.
        const std::string target = params->Count() > 0 ? (*params)[0].AsString() : std::string();
        const auto colon = target.find(':');
        socket.Address = target.substr(0, colon);
        socket.Port =
            colon == std::string::npos ? 0 : TryStrToInt(target.substr(colon + 1)).value_or(0);
        // The redirected connection is opened with the login dialog as its auto-login mode.
        socket.AutoLoginDlg = ltLoginDlg;
        socket.SetActive(true);
    }

    static void ServerInfo(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        socket.ServerInfoPath(message);
    }

    // A reply flag of zero or less marks an unrequested object that goes to OnCustomObject, and no
    // wait ends. A positive flag answers a waiting request.
    static void CustomObject(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        const std::int32_t token = message.ReadInteger();
        const auto params = ReadParams(message);
        const std::string objectName = message.ReadString();
        const std::int32_t replyFlag = message.ReadInteger();
        if (replyFlag <= 0) {
            if (socket.OnCustomObject) {
                socket.OnCustomObject(token, objectName, *params);
            }
            return;
        }
        socket.EndWait();
        // For an error reply the first parameter becomes the exception text, and the wait has
        // already ended.
        if (replyFlag == CustomObjectErrorReply) {
            throw Exception(params->Count() > 0 ? (*params)[0].AsString() : std::string());
        }
        socket.m_replyText = params->SaveToString(true);
    }

    // Both handlers end the wait and store the reply text. ReplyText ends the wait first and
    // ReplyText2 stores the text first.
    static void ReplyText(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        socket.EndWait();
        socket.m_replyText = message.ReadString();
    }

    static void ReplyText2(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        socket.m_replyText = message.ReadString();
        socket.EndWait();
    }

    // Marks the update as running and shows the update form if there is one; ClientUpdate clears
    // these again when the update itself arrives.
    static void ClientUpdateStart(Socket& socket, TOxelStringLine&, ClientDataSetLink*) {
        socket.m_updateRunning = true;
        if (socket.UpdateWindow) {
            socket.UpdateWindow->ShowUpdateForm();
        }
        socket.ProgressBar = true;
    }

    static void ClientUpdate(Socket& socket, TOxelStringLine& message, ClientDataSetLink*) {
        socket.ClientUpdate(message);
    }

    /// The handler of each token (AND 127); none for the tokens the client does not act on
    /// (20 and 23 among them).
    static constexpr std::array<Handler, 128> Table() {
        // Unassigned entries stay null, and HandleMessage skips those tokens. Several token pairs
        // share one handler.
        std::array<Handler, 128> table{};
        table[tkFieldDefs] = table[tkFieldDefs2] = FieldDefs;
        table[tkDone] = table[tkEndWait] = Done;
        table[tkRows] = table[tkRows2] = Rows;
        table[tkSQLError] = SQLError;
        table[tkChatMessage] = Chat;
        table[tkBroadcast] = Broadcast;
        table[tkShowMessage] = table[tkServerNotice] = ShowMessage;
        table[tkCodedMessage] = CodedMessage;
        table[tkCodedStream] = CodedStream;
        table[tkLogin] = Login;
        table[tkAnchorProxy] = AnchorProxy;
        table[tkReconnect] = Reconnect;
        table[tkBlobUpdateResult] = BlobUpdateResult;
        table[tkBlobData] = BlobData;
        table[tkTerminate] = Terminate;
        table[tkDataSetStream] = DataSetStream;
        table[tkCodedParamList] = table[tkDataSetParams] = CodedParamList;
        table[tkCursorHandle] = CursorHandle;
        table[tkRefetchValues] = RefetchValues;
        table[tkDataSetReset] = DataSetReset;
        table[tkDataSetUpdate] = DataSetUpdate;
        table[tkDataSetUpdates] = DataSetUpdates;
        table[tkAnchorRedirect] = AnchorRedirect;
        table[tkServerInfo] = ServerInfo;
        table[tkCustomObject] = CustomObject;
        table[tkReplyText] = ReplyText;
        table[tkReplyText2] = ReplyText2;
        table[tkClientUpdateStart] = ClientUpdateStart;
        table[tkClientUpdate] = ClientUpdate;
        return table;
    }
};

void TOxelClientSocket::HandleMessage(TOxelStringLine& message) {
    static constexpr auto handlers = Incoming::Table();
    // Only the low seven bits of the token choose the handler, so every index falls inside the
    // 128-entry table. The dataset matching the message's id may be absent, and each handler
    // checks for null itself.
    if (const Incoming::Handler handler = handlers[message.Token() & 127]) {
        handler(*this, message, FindDataSet(message.DataSetId()));
    }
}

void TOxelClientSocket::ErrorPath(TOxelStringLine& message) {
    m_errorReceived = true;
    // Captured before EndWait so that the throw decision below uses the state the request set.
    const bool wasExpecting = m_expectingReply;
    EndWait();
    std::string text = message.ReadString();
    // A leading '\x02' marks a parameter list instead of plain text. If OnCustomSQLError is set,
    // it consumes the list and nothing else happens. If not, the first parameter becomes the error
    // text.
    if (!text.empty() && text[0] == '\x02') {
        const auto params = TOxelParamList::CreateFromString(text.substr(1), plfStandard);
        if (OnCustomSQLError) {
            OnCustomSQLError(*params);
            return;
        }
        text = params->Count() > 0 ? (*params)[0].AsString() : std::string();
    }
    // An empty text, or this mark, ends the wait without reporting anything. m_errorReceived stays
    // set, but with an empty m_replyText TakeError then returns an empty string.
    if (text.empty() || text == noErrorMark) {
        return;
    }
    // The status bar gets the text only when both the exception and status-bar options are set and
    // a status bar exists.
    if ((SQLErrorHandling & seAsExceptions) && (SQLErrorHandling & seToStatusBar) && m_statusBar) {
        m_statusBar->SetPanelText(1, text);
    }
    if (OnSQLError) {
        OnSQLError(text);
    }
    // The text is kept for TakeError. An exception is thrown here instead only when no reply was
    // expected and the request asked for one. Before throwing, the reply text and the request flag
    // are cleared so that the error is not reported twice.
    if (SQLErrorHandling & seAsExceptions) {
        m_replyText = text;
        if (!wasExpecting && m_exceptionRequested) {
            m_replyText.clear();
            m_exceptionRequested = false;
            throw EOxelSQLException(text);
        }
    }
}

void TOxelClientSocket::CodedParamListPath(TOxelStringLine& message) {
    const bool dataSetParams = message.Token() == tkDataSetParams;
    // Field 1 is the message id, field 2 the parameter text and field 3 the reply flag. File
    // chunks and rows-affected counts are pushes that no caller waits for.
    const std::int32_t msgId = StrToInt(message.FieldView(1));
    const bool push = msgId == CodedPush::FileChunk || msgId == CodedPush::RowsAffected;
    // For a plain reply whose parameter text holds only input items, the wait ends and the raw
    // field text becomes the reply. This skips building a parameter list.
    if (!dataSetParams && !push && StrToInt(message.FieldView(3)) >= 1 &&
        HasOnlyInputItems(message.FieldView(2))) {
        // A reply of input items is already the text the caller reads: it is kept as it
        // arrived, neither parsed nor copied, however large.
        EndWait();
        m_replyText = message.TakeField(2);
        return;
    }
    message.ReadString(); // MsgID, read above
    const auto params = ReadParams(message);
    const std::int32_t replyFlag = message.ReadInteger();
    if (msgId == CodedPush::FileChunk) {
        FileChunk(*params);
    } else if (msgId == CodedPush::RowsAffected) {
        // Row counts are applied only at run time, to the dataset named by DatasetId. A missing
        // RowsAffected gives 0, and StatementRows is passed on only when present.
        if (!DesignTime) {
            const TOxelParamItem* id = params->FindParam("DatasetId");
            const TOxelParamItem* rows = params->FindParam("RowsAffected");
            if (ClientDataSetLink* target = id ? FindDataSet(id->AsInteger()) : nullptr) {
                target->SetRowsAffected(rows ? rows->AsInteger() : 0);
                if (const TOxelParamItem* each = params->FindParam("StatementRows")) {
                    target->SetStatementRows(each->AsString());
                }
            }
        }
    }
    // Dataset-parameter messages end the wait and pass output parameters to the dataset named in
    // the header, not to a reply or event.
    if (dataSetParams && !push) {
        EndWait();
        if (ClientDataSetLink* target = FindDataSet(message.DataSetId())) {
            target->ReceiveOutputParams(*params);
        }
        return;
    }
    // A reply flag of one or more answers a waiting caller. Otherwise the list goes to
    // OnCodedParamList, except for pushes, which have already been handled.
    if (replyFlag >= 1) {
        EndWait();
        m_replyText = params->SaveToString(true);
    } else if (!push && OnCodedParamList) {
        OnCodedParamList(msgId, *params);
    }
}

void TOxelClientSocket::FileChunk(const TOxelParamList& params) {
    const TOxelParamItem* name = params.FindParam("LocalFileName");
    const TOxelParamItem* data = params.FindParam("Data");
    const TOxelParamItem* finished = params.FindParam("Finished");
    const std::string fileName = name ? name->AsString() : std::string();
    // A name that would leave the download folder, or an empty name, is refused with an exception
    // before any file is touched.
    const auto path = DownloadPath(DownloadFolderInUse(), fileName);
    if (!path) {
        throw EStreamError("Refused a pushed file outside the download folder: " + fileName);
    }
    // Open streams are kept in m_downloads by full path, so chunks for the same file append to one
    // stream. The first chunk creates the directories and the file, even when it carries no Data.
    auto open = m_downloads.find(path->string());
    if (open == m_downloads.end()) {
        fs::create_directories(path->parent_path());
        open = m_downloads
                   .emplace(path->string(),
                            std::make_unique<FileStream>(path->string(), FileStream::Mode::Create))
                   .first;
    }
    if (data) {
        const std::string& bytes = data->StoredValue();
        open->second->Write(bytes.data(), bytes.size());
    }
    // The stream is dropped from m_downloads when a chunk says Finished; a later chunk for the
    // same name starts a new file.
    if (finished && finished->AsBoolean()) {
        m_downloads.erase(open);
    }
}

std::string TOxelClientSocket::DownloadFolderInUse() const {
    // With no DownloadFolder set, a "downloads" folder under the application's local data location
    // is used.
    if (!DownloadFolder.empty()) {
        return DownloadFolder;
    }
    return (fs::path(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                         .toStdString()) /
            "downloads")
        .string();
}

void TOxelClientSocket::ServerInfoPath(TOxelStringLine& message) {
    const std::int32_t kind = message.ReadInteger();
    const auto params = ReadParams(message);
    // The event sees every kind of server information before the kind-specific handling below.
    if (OnServerUtilityInfoEvent) {
        OnServerUtilityInfoEvent(kind, *params);
    }
    switch (kind) {
    case ServerInfoKind::Version:
        if (params->Count() > 0) {
            // Stored for Rows, which reads a compression flag only when this is not negative.
            m_serverVersion = VersionNumber((*params)[0].AsString());
        }
        break;
    case ServerInfoKind::MetaDataCache: {
        if (params->Count() == 0) {
            break;
        }
        const auto listing = DataSetFromString((*params)[0].StoredValue());
        // A pending file name is used once to save the listing and is then cleared. With
        // smLoadFromFile and no file present, the next MetaDataCacheStep loads the saved listing
        // from that file instead of asking the server.
        if (!CacheMetaDataFileName.empty()) {
            listing->SaveToFile(CacheMetaDataFileName);
            CacheMetaDataFileName.clear();
        }
        RebuildMetaDataCache(*listing);
        break;
    }
    case ServerInfoKind::SQLSettings:
        Dialect.ApplyServerSettings(*params);
        break;
    case ServerInfoKind::Patcher:
        // Saved as delivered, trailer and all, and only when trusted; it is checked again
        // before it is ever started.
        if (const TOxelParamItem* patcher = params->FindParam("Patcher")) {
            // Trust settings are loaded if still empty, and VerifyUpdate is given the patcher
            // bytes before the file next to the updater is written.
            LoadUpdateTrust();
            VerifyUpdate(patcher->StoredValue(), Updater.Trust);
            const fs::path target = fs::path(Updater.ExecutablePath).parent_path() / "patcher.exe";
            FileStream file(target.string(), FileStream::Mode::Create);
            file.Write(patcher->StoredValue().data(), patcher->StoredValue().size());
        }
        break;
    default:
        break;
    }
}

void TOxelClientSocket::LoadUpdateTrust() {
    // Settings are loaded only when neither a public key nor any trusted digest is already set, so
    // trust set in code is kept.
    if (Updater.Trust.publicKeyPem.empty() && Updater.Trust.trustedDigests.empty()) {
        Updater.Trust = UpdateTrust::FromSettings();
    }
}

void TOxelClientSocket::ClientUpdate(TOxelStringLine& message) {
    // The update form is closed and the wait ended before the update is read and installed.
    m_updateRunning = false;
    if (UpdateWindow) {
        UpdateWindow->CloseUpdateForm();
    }
    EndWait();
    const std::string update = message.ReadString();
    // The progress bar is switched off on every exit, including exceptions other than
    // EUpdateRefused that pass on to the caller.
    ScopeGuard progressOff([this] { ProgressBar = false; });
    try {
        LoadUpdateTrust();
        Updater.PatchFile = PatchFile;
        // A non-empty PatchFile selects patch installation; otherwise the full update is
        // installed.
        if (!PatchFile.empty()) {
            Updater.InstallPatch(update);
        } else {
            Updater.InstallUpdate(update);
        }
    } catch (const EUpdateRefused& refused) {
        // Nothing was saved or started; the program goes on as it was.
        CurrentInteraction().ShowMessage(refused.what());
    }
}

void TOxelClientSocket::RebuildMetaDataCache(TOxelCustomDataSet& listing) {
    // The old cache is always cleared, so a listing with fewer than two fields leaves an empty
    // cache. GetCachedMetaData then throws for every name.
    m_metaDataCache.clear();
    if (listing.FieldCount() < 2) {
        return;
    }
    // Column 0 is the object name and column 1 its serialized dataset. A repeated name keeps the
    // last row.
    for (listing.First(); !listing.Eof(); listing.Next()) {
        m_metaDataCache[listing.Fields()[0]->AsString()] =
            DataSetFromString(listing.Fields()[1]->AsString());
    }
}

void TOxelClientSocket::MetaDataCacheStep() {
    // Blocking clients and the no-cache option build no cache. A load from an existing file
    // answers at once; otherwise the server is asked and ServerInfoPath rebuilds the cache when
    // the answer arrives.
    if (CacheMetaDataOptions == smNoCache || ClientType == ctBlocking) {
        return;
    }
    if (CacheMetaDataOptions == smLoadFromFile && !CacheMetaDataFileName.empty() &&
        fs::exists(CacheMetaDataFileName)) {
        TOxelDataSet listing;
        listing.LoadFromFileWithFields(CacheMetaDataFileName);
        RebuildMetaDataCache(listing);
        return;
    }
    PostServerInfoRequest(ServerInfoKind::MetaDataCache, "");
}

TOxelCustomDataSet& TOxelClientSocket::GetCachedMetaData(const std::string& name) {
    // An empty cache and an unknown name both throw, with different messages, so callers can tell
    // the two cases apart.
    if (m_metaDataCache.empty()) {
        throw Exception("MetaData Not Cached!");
    }
    const auto found = m_metaDataCache.find(name);
    if (found == m_metaDataCache.end()) {
        throw Exception(name + " not found in cache");
    }
    return *found->second;
}

} // namespace oxel
