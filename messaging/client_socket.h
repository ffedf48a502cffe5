#pragma once

#include "encoding/command_line.h"
#include "encoding/message_transform.h"
#include "messaging/client_update.h"
#include "messaging/http_request.h"
#include "messaging/message_stack.h"
#include "messaging/smart_wait.h"
#include "messaging/sql_dialect.h"

#include <QtGlobal>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTcpSocket;
class QTimer;

namespace oxel {

class ClientDataSetLink;
class DataSet;
class FileStream;
class MemoryStream;
class StatusBarView;
class TOxelCustomDataSet;
class TOxelDataSet;
class TOxelParamList;
class TOxelStringLine;

enum TOxelConnectAction : std::uint8_t {
    caNone,
    caUseDesignAddress,
    caFastConnect,
    caFastConnectCombo,
    caCustomConnect
};
enum TLoginType : std::uint8_t { ltLoginDlg, ltLoginNoDlg, ltNoChallenge };
enum TClientAnchorStatus : std::uint8_t {
    TACNoAnchor,
    TACConnectedToAnchor,
    TACConnectedToServer,
    TACDisconnectedFromAnchor,
    TACDisconnectedFromServer,
    TAAnchorReDirect
};
enum TOxelClientType : std::uint8_t { ctNonBlocking, ctBlocking };
enum TServerMetaCacheOptions : std::uint8_t { smNoCache, smFetchOnValidate, smLoadFromFile };

class TOxelClientSocket;

/// A client socket as a dataset holds it: null once the socket is destroyed, and the holder
/// is told then. Lives on the socket's thread.
class ClientSocketRef {
public:
    ClientSocketRef() = default;
    ~ClientSocketRef();
    ClientSocketRef(const ClientSocketRef&) = delete;
    ClientSocketRef& operator=(const ClientSocketRef&) = delete;

    TOxelClientSocket* Get() const { return m_socket; }
    void Set(TOxelClientSocket* socket);

    /// Called when the socket is destroyed, after Get() has become null; an error it raises
    /// goes to the application's error handler.
    std::function<void()> OnSocketDestroyed;

private:
    friend class TOxelClientSocket;
    void SocketGone();

    TOxelClientSocket* m_socket = nullptr;
};

/// SQLErrorHandling bits.
enum TOxelSQLErrorHandling : std::uint8_t { seToStatusBar = 1, seAsExceptions = 2 };

/// The one component through which the client talks to the server: it connects, writes its
/// status, turns messages into coded blocks on the wire and back, dispatches what arrives
/// and keeps the registry of client datasets that messages refer to.
///
/// Lives on one thread and uses that thread's event loop; nothing here is thread-safe.
/// Errors raised while an event is delivered go to the application's error handler.
class TOxelClientSocket {
public:
    static constexpr const char* resConnectionAborted =
        "10053: Software caused connection abort.  The server terminated the connection. It is "
        "possible that the server has terminated.";
    static constexpr const char* resConnectionReset =
        "10054: Software caused connection abort.  The server terminated the connection. It is "
        "possible that the server has terminated.";
    static constexpr const char* resConnectionRefused =
        "10061: Connection refused.  Verify that a server is available.";
    static constexpr const char* resNetworkUnreachable =
        "10065: The client cannot reach the destination network. Verify that your target "
        "network is available and that a firewall is not blocking your protocol and port";

    TOxelClientSocket();
    ~TOxelClientSocket();
    TOxelClientSocket(const TOxelClientSocket&) = delete;
    TOxelClientSocket& operator=(const TOxelClientSocket&) = delete;

    // ---- connection settings ----
    std::string Address = "127.0.0.1";
    std::string Host; ///< a name to resolve; used instead of Address when set
    int Port = 9000;
    std::string Service;
    TOxelConnectAction ConnectAction = caFastConnectCombo;
    TOxelClientType ClientType = ctNonBlocking;
    /// The program's parameters that ApplyCommandLine reads; the process's own by default.
    CommandLine Arguments = CommandLine::FromProcess();
    /// Answers the address prompt of ConnectWithPrompt: (useAddressForm) -> address.
    std::function<std::string(bool useAddressForm)> AddressPrompt;
    /// The component is being designed: nothing is terminated, some options are cleared.
    bool DesignTime = false;
    /// Milliseconds of the blocking client type's reads and writes.
    int BlockingTimeout = 5000;

    // ---- login ----
    TLoginType AutoLoginDlg = ltNoChallenge;
    std::string UserName;
    std::string Password;
    std::string ApplicationName;
    std::string ApplicationVersion;

    // ---- coding ----
    TOxelCompression Compression() const { return m_transform.Compression; }
    void SetCompression(TOxelCompression value) { m_transform.Compression = value; }
    TOxelEncryption Encryption() const { return m_transform.Encryption; }
    void SetEncryption(TOxelEncryption value) { m_transform.Encryption = value; }
    /// Prepares the DES key schedule from a pass phrase.
    void SetDESKey(const std::string& passPhrase) { m_transform.SetDESKey(passPhrase); }
    MessageTransform& Transform() { return m_transform; }

    // ---- SQL settings ----
    std::uint8_t SQLErrorHandling = seAsExceptions;
    TWaitingCursor CursorOnQueries() const { return m_wait.WaitingCursor; }
    void SetCursorOnQueries(TWaitingCursor cursor) { m_wait.WaitingCursor = cursor; }
    /// The preset last applied; Dialect holds the settings in force.
    TSQLDialect SQLDialect() const { return m_sqlDialect; }
    /// Applies the preset to Dialect.
    void SetSQLDialect(TSQLDialect dialect);
    /// How SQL for this server is written; the server may send it (server information 14).
    SqlDialect Dialect;
    // Its parts under the names callers know.
    std::uint32_t& SQLOptions = Dialect.Options;
    TOxelUpdateSQL& UpdateSQLSyntax = Dialect.UpdateSyntax;
    std::string& DateMaskForSQL = Dialect.DateMask;
    std::string& TimeMaskForSQL = Dialect.TimeMask;
    std::string& DateTimeMaskForSQL = Dialect.DateTimeMask;
    /// Replaces the literal of one value in generated SQL: (the dataset, the dataset the value
    /// is read from, the field name, the literal, handled).
    std::function<void(DataSet& sender, DataSet& ds, const std::string& fieldName,
                       std::string& theResult, bool& handled)>
        OnCustomSQLSyntax;
    std::string SQLTransactionStart = "BEGIN TRANSACTION";
    std::string SQLTransactionEnd = "COMMIT";
    TServerMetaCacheOptions CacheMetaDataOptions = smNoCache;
    std::string CacheMetaDataFileName;
    int IsapiTimeOut = 5;
    std::string PatchFile;
    /// Verifies and installs the updates the server pushes; without a trust of its own it
    /// takes the one in the settings.
    TOxelUpdateInstaller Updater;
    /// The window shown while an update arrives; none by default.
    UpdateWindowView* UpdateWindow = nullptr;
    /// Folder that server-pushed files (-75008 chunks) are confined to; empty: "downloads" in
    /// the user's data folder for this program (QStandardPaths::AppLocalDataLocation).
    std::string DownloadFolder;
    /// The folder pushed files go to now.
    std::string DownloadFolderInUse() const;

    // ---- status ----
    StatusBarView* StatusBar() const { return m_statusBar; }
    void SetStatusBar(StatusBarView* bar);
    TClientAnchorStatus AnchorStatus() const { return m_anchorStatus; }
    void SetAnchorStatus(TClientAnchorStatus status);
    std::string StatusText() const;
    double ServerVersion() const { return m_serverVersion; }
    int LastSocketError() const { return m_lastSocketError; }
    /// Why the socket closed its last connection itself (bytes from the server that are no
    /// block or no message); empty when it did not. An OnDisconnect handler may read it.
    const std::string& ConnectionError() const { return m_connectionError; }
    int TransportMode() const { return m_transportMode; }
    void SetTransportMode(int mode);
    std::string ServerProxiedAddress;
    int ServerProxiedPort = 0;
    TOxelParamList& ClientParams() { return *m_clientParams; }
    TOxelSmartWait& Wait() { return m_wait; }

    // ---- events ----
    using NotifyEvent = std::function<void()>;
    NotifyEvent OnConnect;
    NotifyEvent OnDisconnect;
    NotifyEvent OnCustomConnect;
    /// (errorCode): set errorCode to 0 to mark the error handled.
    std::function<void(int& errorCode)> OnError;
    std::function<void(const std::string& status)> OnConnectStatusChange;
    bool ProgressBar = false;
    std::function<void(std::int64_t expected, std::int64_t received)> OnReadProgress;
    std::function<void(const std::string& text)> OnChatMessage;
    std::function<void(const std::string& text)> OnServerBroadcast;
    std::function<void(const std::string& text)> OnSQLError;
    std::function<void(TOxelParamList& params)> OnCustomSQLError;
    std::function<void(std::int32_t msgId, const std::string& text)> OnCodedMessage;
    std::function<void(std::int32_t msgId, MemoryStream& stream)> OnCodedStream;
    std::function<void(std::int32_t msgId, TOxelParamList& params)> OnCodedParamList;
    std::function<void(std::int32_t kind, TOxelParamList& params)> OnServerUtilityInfoEvent;
    std::function<void(std::int32_t token, const std::string& objectName, TOxelParamList& params)>
        OnCustomObject;
    std::function<void(const std::string& text, bool& handled)> OnTerminateMessageFromServer;
    std::function<void(bool clientVerified)> OnLoginAttempt;

    // ---- connection life ----
    bool Active() const;
    /// Opens (asynchronously) or closes the connection.
    void SetActive(bool active);
    /// The end of loading: runs ConnectAction.
    void Loaded();
    bool ConnectWithPrompt(bool keepAddress, bool useAddressForm);
    void ApplyCommandLine();
    /// Closes and pumps events until the connection is gone.
    void DisconnectAndWait();
    /// Opens and pumps events until connected, refused, or closed again, for at most the
    /// wait's TimeLimit (30 seconds when that is 0).
    void ConnectAndWait();

    // ---- datasets ----
    /// -1 for nullptr; a dataset keeps its id while the socket lives.
    int RegisterDataSet(ClientDataSetLink* dataSet);
    ClientDataSetLink* FindDataSet(std::int32_t id) const;
    /// Forgets a dataset that is going away (or that wants a new id for its next request).
    void UnregisterDataSet(ClientDataSetLink* dataSet);
    /// Datasets to reopen after a connect.
    void Attach(ClientDataSetLink* dataSet);

    // ---- sending ----
    /// Sends the message; with waitForReply waits for the reply. While a wait runs, a message
    /// that waits is refused with ESocketError and one that does not is dropped: one request is
    /// in flight at a time. A request made while a message is being handled is sent, and the
    /// messages that arrive during its wait are handled then.
    /// Throws EStringLineException, sending nothing, for a message larger than a block may
    /// be (TOxelMessageStack::MaxBlockSize bytes before or after coding). A wait ends early,
    /// and the request throws the cause, when the server's bytes cannot be read or when a
    /// dataset fails to take a message for the request's dataset.
    void TransmitLine(TOxelStringLine& line, bool waitForReply);
    /// The blocking client type's exchange: sends the queued blocks, reads the replies.
    /// Throws "No Data to send!", "Blocking Socket Time out" and the socket's errors.
    void BlockingExchange(std::string& reply);
    std::size_t QueuedBlocks() const { return m_outQueue.size(); }

    // ---- requests for any caller ----
    void PostCodedMessage(std::int32_t msgId, const std::string& text);
    void PostCodedParamList(std::int32_t msgId, const TOxelParamList* params);
    /// The reply's list; nullptr for an empty reply. Throws when the wait ran out of time.
    std::unique_ptr<TOxelParamList> RequestCodedParamList(std::int32_t msgId,
                                                          const TOxelParamList* params);
    /// The same request; the reply as its text in the standard form (input items only), ""
    /// for an empty reply. A large reply is handed over as it arrived, without a copy.
    std::string RequestCodedParamListText(std::int32_t msgId, const TOxelParamList* params);
    void PostServerInfoRequest(std::int32_t kind, const std::string& argument);

    // ---- requests of client datasets; those that wait return TakeError ----
    std::string RequestSelect(ClientDataSetLink& dataSet, const std::string& sql,
                              std::int32_t rowsToReturn, std::int32_t options,
                              const std::string& database);
    void RequestSelect2(ClientDataSetLink& dataSet, const std::string& database,
                        const std::string& sql, std::int32_t rowsToReturn, std::int32_t options);
    std::string RequestStoredProc(ClientDataSetLink& dataSet, const std::string& procName,
                                  const TOxelParamList& params, const std::string& database,
                                  std::int32_t rowsToReturn, std::int32_t options);
    std::string RequestExecSQL(ClientDataSetLink& dataSet, const std::string& sql,
                               const TOxelParamList& params, const std::string& database,
                               const std::string& refetchText);
    std::string RequestMetaData(ClientDataSetLink& dataSet, const std::string& objectName,
                                const std::string& argument, const std::string& database,
                                std::int32_t requestKind);
    void RequestFetchPacket(ClientDataSetLink& dataSet, std::int32_t cursorHandle,
                            std::int32_t rowsToReturn, std::int32_t options);
    void PostCloseCursor(ClientDataSetLink& dataSet);
    /// Registers the dataset for the provider's broadcasts, or withdraws it (tkProviderRegister,
    /// no reply).
    void PostProviderRegister(ClientDataSetLink& dataSet, bool registering,
                              const std::string& provider, const std::string& filter);
    std::string RequestApplyUpdates(ClientDataSetLink& dataSet, const std::string& transactionName,
                                    const TOxelParamList& statements, const std::string& database,
                                    const TOxelParamList& dataSetParams);
    /// The server writes the SQL from an update package (tkProviderApply).
    std::string RequestProviderApply(ClientDataSetLink& dataSet, const std::string& provider,
                                     const std::string& package, const std::string& database,
                                     const std::string& refetchText);
    /// Several datasets' packages in one server transaction (tkProviderTransaction).
    std::string RequestProviderTransaction(ClientDataSetLink& dataSet,
                                           const std::string& nameAndClientList,
                                           const TOxelParamList& entries);
    /// Clears the options the socket handles itself (see the options filter).
    std::int32_t FilterOptions(std::int32_t options) const;
    /// The reply's error text with "[OXEL SERVER ERROR]" in front; "" when none.
    std::string TakeError();
    bool ErrorReceived() const { return m_errorReceived; }
    std::string TakeReplyText();

    // ---- what arrives ----
    /// Acts on one received message.
    void HandleMessage(TOxelStringLine& message);
    TOxelCustomDataSet& GetCachedMetaData(const std::string& name);
    /// True once the server's parameter descriptions are cached.
    bool MetaDataCached() const { return !m_metaDataCache.empty(); }

    // ---- login ----
    void RunLogin();
    void LoginAttemptReceived(std::int32_t verified);

private:
    void CreateSocket();
    /// "<resource text> at <Address> on Port:<Port>" for the codes 10053 to 10065.
    std::string SocketErrorText(int code) const;
    void OnConnected();
    void OnDisconnected();
    void OnSocketError(int qtError);
    void OnReadable();
    void ConnectedStep();
    void ProcessReceived(std::string_view bytes);
    /// Handles the messages the stack holds, in order (the receive lock held); false when one
    /// could not be read, which has failed the connection.
    bool HandleQueuedMessages();
    /// Closes the connection because of bytes that cannot be read: the request in flight
    /// throws cause, or, with none, cause is rethrown to the event's caller.
    void FailConnection(std::exception_ptr cause);
    /// A message's handler failed: the request in flight for the message's dataset ends and
    /// throws failure; any other failure goes to the application's error handler.
    void HandlerFailed(std::int32_t dataSetId, std::exception_ptr failure);
    void WaitForReply();
    /// Throws ESocketError while a request waits for its reply; the requests call it before
    /// they change any of the socket's state.
    void RefuseWhileWaiting() const;
    void EndWait();
    void SendBytes(const std::string& bytes);
    std::string Frame(TOxelStringLine& line);
    void SendLogin();
    void ErrorPath(TOxelStringLine& message);
    void CodedParamListPath(TOxelStringLine& message);
    void ServerInfoPath(TOxelStringLine& message);
    void ClientUpdate(TOxelStringLine& message);
    /// The trust of the settings, unless the program set one.
    void LoadUpdateTrust();
    void FileChunk(const TOxelParamList& params);
    void RebuildMetaDataCache(TOxelCustomDataSet& listing);
    void MetaDataCacheStep();
    struct Incoming;
    /// Runs an event handler's work so that no exception crosses the event loop.
    template <typename Work>
    void Deliver(Work work);

    MessageTransform m_transform;
    TOxelMessageStack m_stack;
    TOxelSmartWait m_wait;
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<QTimer> m_anchorTimer;
    std::vector<std::string> m_outQueue;
    std::string m_replyText;
    bool m_errorReceived = false;
    bool m_expectingReply = false;
    bool m_exceptionRequested = false;
    bool m_selectPending = false;
    bool m_receiving = false; ///< the receive lock
    /// A request is being sent or waits for its reply; its wait ended (before it could start,
    /// when the connection failed while sending); why it failed.
    bool m_requestInFlight = false;
    bool m_waitEnded = false;
    std::exception_ptr m_requestFailure;
    /// The DataSetId the request in flight carries; 0 for requests of no dataset.
    std::int32_t m_requestDataSetId = 0;
    std::string m_connectionError;
    int m_disconnections = 0;
    friend class ClientSocketRef;
    std::vector<ClientSocketRef*> m_references;
    std::map<std::int32_t, ClientDataSetLink*> m_dataSets;
    std::vector<ClientDataSetLink*> m_attached;
    std::int32_t m_lastDataSetId = 0;
    std::unique_ptr<TOxelParamList> m_clientParams;
    std::string m_savedAnchor;
    double m_serverVersion = 0;
    int m_lastSocketError = 0;
    bool m_wasConnected = false;
    bool m_updateRunning = false;
    bool m_closingAfterError = false;
    int m_transportMode = 0;
    TSQLDialect m_sqlDialect = sqlNone;
    TClientAnchorStatus m_anchorStatus = TACNoAnchor;
    StatusBarView* m_statusBar = nullptr;
    std::map<std::string, std::unique_ptr<TOxelDataSet>> m_metaDataCache;
    std::map<std::string, std::unique_ptr<FileStream>> m_downloads;
    // Receive progress
    std::int64_t m_expectedSize = 0;
    std::int64_t m_receivedSize = 0;
    bool m_newMessage = true;
    HttpResponseReader m_httpResponses;
};

} // namespace oxel
