// What the client socket sends for its callers and what it does with each message that
// arrives.

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/param_list.h"
#include "encoding/zlib_codec.h"
#include "messaging/client_data_set_link.h"
#include "messaging/client_socket.h"
#include "messaging/status_bar.h"
#include "messaging/string_line.h"
#include "messaging/tokens.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/format_settings.h"
#include "platform/memory_stream.h"
#include "platform/user_interaction.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <filesystem>

namespace oxel {

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t fileChunkId = -75008;
constexpr std::int32_t rowsAffectedId = -75007;
constexpr std::int32_t exceptionReplyFlag = 2000;
constexpr std::string_view noErrorMark{"NULL\x04", 5};
constexpr std::int32_t designTimeOption = 512;
constexpr std::int32_t compressOption = 32;

TOxelStringLine NewLine(TOxelToken token, std::int32_t dataSetId = 0) {
    TOxelStringLine line;
    line.SetToken(token);
    line.SetDataSetId(dataSetId);
    return line;
}

std::unique_ptr<TOxelParamList> ReadParams(TOxelStringLine& message) {
    return TOxelParamList::CreateFromString(message.ReadString(), plfStandard);
}

/// The server's version text as a number, whichever decimal separator it was written with.
double VersionNumber(const std::string& text) {
    FormatSettings& settings = DefaultFormatSettings();
    if (text.find(settings.DecimalSeparator) != std::string::npos || text.size() < 2) {
        return StrToFloat(text);
    }
    const char saved = settings.DecimalSeparator;
    settings.DecimalSeparator = text[1];
    try {
        const double value = StrToFloat(text);
        settings.DecimalSeparator = saved;
        return value;
    } catch (...) {
        settings.DecimalSeparator = saved;
        throw;
    }
}

/// The path under folder that a pushed file's name means; nullopt when it would leave it.
std::optional<fs::path> DownloadPath(const fs::path& folder, const std::string& name) {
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

// ---- requests for any caller ----

void TOxelClientSocket::PostCodedMessage(std::int32_t msgId, const std::string& text) {
    TOxelStringLine line = NewLine(tkCodedMessage);
    line.AddField(msgId);
    line.AddField(text);
    TransmitLine(line, false);
    if (m_transportMode == 1 && !Active()) {
        SetActive(true);
    }
}

void TOxelClientSocket::PostCodedParamList(std::int32_t msgId, const TOxelParamList* params) {
    TOxelStringLine line = NewLine(tkCodedParamList);
    line.AddField(msgId);
    line.AddField(params ? params->SaveToString(false) : std::string());
    line.AddField(0);
    TransmitLine(line, false);
    if (m_transportMode == 1 && !Active()) {
        SetActive(true);
    }
}

std::unique_ptr<TOxelParamList>
TOxelClientSocket::RequestCodedParamList(std::int32_t msgId, const TOxelParamList* params) {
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
    if (m_transportMode == 1 && !Active()) {
        SetActive(true);
    }
    if (reply.empty()) {
        return nullptr;
    }
    return TOxelParamList::CreateFromString(reply, plfStandard);
}

void TOxelClientSocket::PostServerInfoRequest(std::int32_t kind, const std::string& argument) {
    TOxelStringLine line = NewLine(tkServerInfo);
    line.AddField(kind);
    line.AddField(argument);
    TransmitLine(line, false);
}

// ---- requests of client datasets ----

std::int32_t TOxelClientSocket::FilterOptions(std::int32_t options) const {
    if (DesignTime) {
        options &= ~designTimeOption;
    }
    if (Compression() == acOxelCompress || Compression() == acUserDefined) {
        options &= ~compressOption;
    }
    return options;
}

std::string TOxelClientSocket::RequestSelect(ClientDataSetLink& dataSet, const std::string& sql,
                                             std::int32_t rowsToReturn, std::int32_t options,
                                             const std::string& database) {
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
    m_exceptionRequested = false;
    return error;
}

void TOxelClientSocket::RequestSelect2(ClientDataSetLink& dataSet, const std::string& database,
                                       const std::string& sql, std::int32_t rowsToReturn,
                                       std::int32_t options) {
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
    m_errorReceived = false;
    m_expectingReply = true;
    TOxelStringLine line = NewLine(tkExecSQL, RegisterDataSet(&dataSet));
    line.AddField(sql);
    line.AddField(params.SaveToString(false));
    line.AddField(database);
    line.AddField(refetchText);
    TransmitLine(line, true);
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
    m_exceptionRequested = true;
    m_errorReceived = false;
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
    TOxelStringLine line = NewLine(tkFetchPacket, RegisterDataSet(&dataSet));
    line.AddField(cursorHandle);
    line.AddField(rowsToReturn);
    line.AddField(FilterOptions(options));
    TransmitLine(line, true);
}

void TOxelClientSocket::PostCloseCursor(ClientDataSetLink& dataSet) {
    const std::int32_t id = RegisterDataSet(&dataSet);
    TOxelStringLine line = NewLine(tkCloseCursor, id);
    line.AddField(id);
    line.AddField(0);
    TransmitLine(line, false);
}

std::string TOxelClientSocket::RequestApplyUpdates(ClientDataSetLink& dataSet,
                                                   const std::string& transactionName,
                                                   const TOxelParamList& statements,
                                                   const std::string& database,
                                                   const TOxelParamList& dataSetParams) {
    m_errorReceived = false;
    TOxelStringLine line = NewLine(tkApplyUpdates, RegisterDataSet(&dataSet));
    line.AddField(transactionName);
    line.AddField(statements.SaveToString(true));
    line.AddField(database);
    line.AddField(dataSetParams.SaveToString(true));
    TransmitLine(line, true);
    if (m_transportMode == 1 && !Active()) {
        SetActive(true);
    }
    return TakeError();
}

std::string TOxelClientSocket::TakeError() {
    if (!m_errorReceived) {
        return {};
    }
    std::string error = m_replyText.empty() ? std::string() : "[OXEL SERVER ERROR]" + m_replyText;
    m_replyText.clear();
    m_errorReceived = false;
    return error;
}

std::string TOxelClientSocket::TakeReplyText() {
    std::string reply = std::move(m_replyText);
    m_replyText.clear();
    return reply;
}

// ---- what arrives ----

void TOxelClientSocket::HandleMessage(TOxelStringLine& message) {
    ClientDataSetLink* dataSet = FindDataSet(message.DataSetId());
    switch (message.Token() & 127) {
    case tkFieldDefs:
    case tkFieldDefs2:
        if (dataSet) {
            dataSet->ReceiveFieldDefs(message.ReadString());
            if (m_selectPending) {
                dataSet->OpenWithoutRows();
            }
        }
        m_selectPending = false;
        break;
    case tkDone:
    case tkEndWait:
        EndWait();
        break;
    case tkRows:
    case tkRows2: {
        const std::int32_t indicator = message.ReadInteger();
        std::string data = message.ReadString();
        std::int32_t compressed = m_serverVersion >= 0 ? message.ReadInteger() : 0;
        if (Compression() == acOxelCompress || Compression() == acUserDefined) {
            compressed = 0;
        }
        if (compressed != 0) {
            ZLibStringHook(data, false);
        }
        const bool waitForParams = dataSet && dataSet->ReceiveRows(indicator, data);
        if (!waitForParams) {
            EndWait();
        }
        break;
    }
    case tkSQLError:
        ErrorPath(message);
        break;
    case tkChatMessage:
        if (OnChatMessage) {
            OnChatMessage(message.ReadString());
        }
        break;
    case tkBroadcast:
        if (OnServerBroadcast) {
            OnServerBroadcast(message.ReadString());
        }
        break;
    case tkShowMessage:
    case tkServerNotice:
        CurrentInteraction().ShowMessage(message.ReadString());
        break;
    case tkCodedMessage:
        if (OnCodedMessage) {
            const std::int32_t msgId = message.ReadInteger();
            OnCodedMessage(msgId, message.ReadString());
        }
        break;
    case tkCodedStream:
        if (OnCodedStream) {
            const std::int32_t msgId = message.ReadInteger();
            MemoryStream stream(message.ReadString());
            OnCodedStream(msgId, stream);
        }
        break;
    case tkLogin:
        EndWait();
        LoginAttemptReceived(message.ReadInteger());
        break;
    case tkAnchorProxy:
        SetActive(false);
        ServerProxiedAddress = Address;
        ServerProxiedPort = Port;
        SetActive(true);
        SetAnchorStatus(TACConnectedToServer);
        break;
    case tkReconnect:
        SetAnchorStatus(TACNoAnchor);
        DisconnectAndWait();
        ConnectAndWait();
        break;
    case tkBlobUpdateResult: {
        EndWait();
        const std::string error = message.ReadString();
        if (!error.empty()) {
            throw EOxelSQLException("Blob Did Not Update On the Server\r" + error);
        }
        break;
    }
    case tkBlobData: {
        message.ReadString();
        const std::string fieldName = message.ReadString();
        const std::int32_t kind = message.ReadInteger();
        MemoryStream stream(message.ReadString());
        if (kind == 1) {
            m_replyText = stream.Bytes();
        } else if (dataSet) {
            dataSet->ReceiveBlobStream(fieldName, stream);
        }
        EndWait();
        break;
    }
    case tkTerminate: {
        bool handled = false;
        if (OnTerminateMessageFromServer) {
            OnTerminateMessageFromServer(message.ReadString(), handled);
        }
        if (!handled) {
            SetActive(false);
            CurrentInteraction().TerminateApplication();
        }
        break;
    }
    case tkDataSetStream:
        if (dataSet && !DesignTime) {
            dataSet->ReceiveFieldProperties(message.ReadString());
        }
        break;
    case tkCodedParamList:
    case tkDataSetParams:
        CodedParamListPath(message);
        break;
    case tkCursorHandle:
        if (dataSet) {
            dataSet->SetCursorHandle(message.ReadInteger());
        }
        break;
    case tkRefetchValues:
        if (dataSet) {
            dataSet->ApplyRefetchedValues(*ReadParams(message));
        }
        break;
    case tkDataSetReset:
        EndWait();
        if (dataSet) {
            dataSet->ResetDelayedResult();
        }
        break;
    case tkDataSetUpdate:
        if (dataSet) {
            dataSet->MergeUpdate(message.ReadString());
        }
        break;
    case tkDataSetUpdates: {
        const auto params = ReadParams(message);
        for (const auto& item : *params) {
            if (const auto id = TryStrToInt(item->Name())) {
                if (ClientDataSetLink* target = FindDataSet(*id)) {
                    target->MergeUpdate(item->StoredValue());
                }
            }
        }
        break;
    }
    case tkAnchorRedirect: {
        const auto params = ReadParams(message);
        m_savedAnchor = Address + ":" + std::to_string(Port);
        SetAnchorStatus(TAAnchorReDirect);
        SetActive(false);
        DisconnectAndWait();
        const std::string target = params->Count() > 0 ? (*params)[0].AsString() : std::string();
        const auto colon = target.find(':');
        Address = target.substr(0, colon);
        Port = colon == std::string::npos ? 0 : TryStrToInt(target.substr(colon + 1)).value_or(0);
        AutoLoginDlg = ltLoginDlg;
        SetActive(true);
        break;
    }
    case tkServerInfo:
        ServerInfoPath(message);
        break;
    case tkCustomObject: {
        const std::int32_t token = message.ReadInteger();
        const auto params = ReadParams(message);
        const std::string objectName = message.ReadString();
        const std::int32_t replyFlag = message.ReadInteger();
        if (replyFlag <= 0) {
            if (OnCustomObject) {
                OnCustomObject(token, objectName, *params);
            }
            break;
        }
        EndWait();
        if (replyFlag == exceptionReplyFlag) {
            throw Exception(params->Count() > 0 ? (*params)[0].AsString() : std::string());
        }
        m_replyText = params->SaveToString(true);
        break;
    }
    case tkReplyText:
        EndWait();
        m_replyText = message.ReadString();
        break;
    case tkReplyText2:
        m_replyText = message.ReadString();
        EndWait();
        break;
    case tkClientUpdateStart:
        m_updateRunning = true;
        if (UpdateWindow) {
            UpdateWindow->ShowUpdateForm();
        }
        ProgressBar = true;
        break;
    case tkClientUpdate:
        ClientUpdate(message);
        break;
    default:
        break; // tokens the client does not act on (20 and 23 among them)
    }
}

void TOxelClientSocket::ErrorPath(TOxelStringLine& message) {
    m_errorReceived = true;
    const bool wasExpecting = m_expectingReply;
    EndWait();
    std::string text = message.ReadString();
    if (!text.empty() && text[0] == '\x02') {
        const auto params = TOxelParamList::CreateFromString(text.substr(1), plfStandard);
        if (OnCustomSQLError) {
            OnCustomSQLError(*params);
            return;
        }
        text = params->Count() > 0 ? (*params)[0].AsString() : std::string();
    }
    if (text.empty() || text == noErrorMark) {
        return;
    }
    if ((SQLErrorHandling & seAsExceptions) && (SQLErrorHandling & seToStatusBar) && m_statusBar) {
        m_statusBar->SetPanelText(1, text);
    }
    if (OnSQLError) {
        OnSQLError(text);
    }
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
    const std::int32_t msgId = message.ReadInteger();
    const auto params = ReadParams(message);
    const std::int32_t replyFlag = message.ReadInteger();
    if (msgId == fileChunkId) {
        FileChunk(*params);
    } else if (msgId == rowsAffectedId) {
        if (!DesignTime) {
            const TOxelParamItem* id = params->FindParam("DatasetId");
            const TOxelParamItem* rows = params->FindParam("RowsAffected");
            if (ClientDataSetLink* target = id ? FindDataSet(id->AsInteger()) : nullptr) {
                target->SetRowsAffected(rows ? rows->AsInteger() : 0);
            }
        }
    }
    if (dataSetParams && msgId != fileChunkId && msgId != rowsAffectedId) {
        EndWait();
        if (ClientDataSetLink* target = FindDataSet(message.DataSetId())) {
            target->ReceiveOutputParams(*params);
        }
        return;
    }
    if (replyFlag >= 1) {
        EndWait();
        m_replyText = params->SaveToString(true);
    } else if (msgId != fileChunkId && msgId != rowsAffectedId && OnCodedParamList) {
        OnCodedParamList(msgId, *params);
    }
}

void TOxelClientSocket::FileChunk(const TOxelParamList& params) {
    const TOxelParamItem* name = params.FindParam("LocalFileName");
    const TOxelParamItem* data = params.FindParam("Data");
    const TOxelParamItem* finished = params.FindParam("Finished");
    const std::string fileName = name ? name->AsString() : std::string();
    const fs::path folder =
        DownloadFolder.empty()
            ? fs::path(QCoreApplication::applicationDirPath().toStdString()) / "downloads"
            : fs::path(DownloadFolder);
    const auto path = DownloadPath(folder, fileName);
    if (!path) {
        throw EStreamError("Refused a pushed file outside the download folder: " + fileName);
    }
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
    if (finished && finished->AsBoolean()) {
        m_downloads.erase(open);
    }
}

void TOxelClientSocket::ServerInfoPath(TOxelStringLine& message) {
    const std::int32_t kind = message.ReadInteger();
    const auto params = ReadParams(message);
    if (OnServerUtilityInfoEvent) {
        OnServerUtilityInfoEvent(kind, *params);
    }
    switch (kind) {
    case 6:
        if (params->Count() > 0) {
            m_serverVersion = VersionNumber((*params)[0].AsString());
        }
        break;
    case 13: {
        if (params->Count() == 0) {
            break;
        }
        const auto listing = DataSetFromString((*params)[0].StoredValue());
        if (!CacheMetaDataFileName.empty()) {
            listing->SaveToFile(CacheMetaDataFileName);
            CacheMetaDataFileName.clear();
        }
        RebuildMetaDataCache(*listing);
        break;
    }
    case 14:
        for (const auto& item : *params) {
            if (SameText(item->Name(), "DateMaskForSQL")) {
                DateMaskForSQL = item->AsString();
            } else if (SameText(item->Name(), "DateTimeMaskForSQL")) {
                DateTimeMaskForSQL = item->AsString();
            } else if (SameText(item->Name(), "TimeMaskForSQL")) {
                TimeMaskForSQL = item->AsString();
            } else if (SameText(item->Name(), "SQLOptions")) {
                SQLOptions = static_cast<std::uint32_t>(item->AsInteger());
            } else if (SameText(item->Name(), "UpdateSQLSyntax")) {
                UpdateSQLSyntax = static_cast<TOxelUpdateSQL>(item->AsInteger());
            }
        }
        break;
    case 15:
        // Saved as delivered, trailer and all, and only when trusted; it is checked again
        // before it is ever started.
        if (const TOxelParamItem* patcher = params->FindParam("Patcher")) {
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
    if (Updater.Trust.publicKeyPem.empty() && Updater.Trust.trustedDigests.empty()) {
        Updater.Trust = UpdateTrust::FromSettings();
    }
}

void TOxelClientSocket::ClientUpdate(TOxelStringLine& message) {
    m_updateRunning = false;
    if (UpdateWindow) {
        UpdateWindow->CloseUpdateForm();
    }
    EndWait();
    const std::string update = message.ReadString();
    struct ProgressOff {
        bool& progressBar;
        ~ProgressOff() { progressBar = false; }
    } progressOff{ProgressBar};
    try {
        LoadUpdateTrust();
        Updater.PatchFile = PatchFile;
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
    m_metaDataCache.clear();
    if (listing.FieldCount() < 2) {
        return;
    }
    for (listing.First(); !listing.Eof(); listing.Next()) {
        m_metaDataCache[listing.Fields()[0]->AsString()] =
            DataSetFromString(listing.Fields()[1]->AsString());
    }
}

void TOxelClientSocket::MetaDataCacheStep() {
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
    PostServerInfoRequest(13, "");
}

TOxelCustomDataSet& TOxelClientSocket::GetCachedMetaData(const std::string& name) {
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
