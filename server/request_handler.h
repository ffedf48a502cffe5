#pragma once

#include "server/server_limits.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxel {
class TOxelParamList;
class TOxelStringLine;
} // namespace oxel

namespace oxel::server {

class BroadcastRegistry;
class FileRoot;
class LoginGuard;
class MessageLog;
class Database;
class UserStore;
struct Cursor;
struct UpdateAnswer;

/// What every connection of a server shares.
struct ServerContext {
    std::string database; ///< a SQLite file or a PostgreSQL connection string
    const FileRoot* files = nullptr;
    const UserStore* users = nullptr; ///< none: every login is accepted
    MessageLog* log = nullptr;
    bool pushLog = false;
    ServerLimits limits;
    LoginGuard* logins = nullptr;            ///< needed with users
    BroadcastRegistry* broadcasts = nullptr; ///< none: registrations are ignored
};

/// The client at the other end of a connection.
struct Peer {
    std::string address; ///< the IP address, which refused logins are counted by
    std::string name;    ///< address and port, for log lines
    /// True once the client has gone away; asked while a statement runs.
    std::function<bool()> gone;
    /// Sends a sealed message to this client from any thread (broadcasts of other clients'
    /// changes); none: the client gets no broadcasts.
    std::function<void(std::string sealedMessage)> push;
};

/// Answers the requests of one connection over its own database connection. Replies go to the
/// sender in the order they are made.
class RequestHandler {
public:
    using Sender = std::function<void(TOxelStringLine& message)>;

    /// Throws EDatabaseError when the database cannot be opened.
    RequestHandler(const ServerContext& context, Peer peer, Sender send);
    ~RequestHandler();
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    /// Handles one received message. Errors of the request itself are answered to the client;
    /// what escapes (an unreadable message) ends the connection.
    void Handle(TOxelStringLine& message);

    /// What the log line of a message says about it; never a password.
    static std::string Describe(const TOxelStringLine& message);
    /// Whether the client may be sent requests' results and pushes: it has logged in, or the
    /// server checks no logins.
    bool LoggedIn() const { return m_loggedIn; }

private:
    using Params = TOxelParamList;

    void Select(TOxelStringLine& message, bool secondForm);
    void FetchPacket(TOxelStringLine& message);
    void CloseCursors(TOxelStringLine& message);
    void MetaData(TOxelStringLine& message);
    /// Opens a provider's server dataset like a select, with the packets and options that the
    /// request's items "OxelPacketRecords" and "OxelSQLOptions" ask for.
    void OpenServerDataSet(std::int32_t dataSetId, const std::string& name,
                           const std::string& paramsText);
    void ExecSQL(TOxelStringLine& message);
    void ApplyUpdates(TOxelStringLine& message);
    void ProviderApply(TOxelStringLine& message);
    void ProviderTransaction(TOxelStringLine& message);
    void ProviderRegister(TOxelStringLine& message);
    /// The committed rows of a provider update to the other registered clients.
    void SendBroadcasts(const UpdateAnswer& answer);
    /// Answers an update: refetched values, the rows-affected push (with the rows of each
    /// statement), then tkDone or the error.
    void SendUpdateAnswer(std::int32_t dataSetId, const UpdateAnswer& answer);
    void Login(TOxelStringLine& message);
    void ServerInfo(TOxelStringLine& message);
    /// The metadata cache as server information 13 carries it; empty when it cannot go.
    std::unique_ptr<Params> MetaDataCacheReply();
    void CodedParamList(TOxelStringLine& message);
    void Unsupported(TOxelStringLine& message, const std::string& what);
    void RefuseBeforeLogin(TOxelStringLine& message);
    /// Why the running statement must stop, if it must.
    std::optional<std::string> StopReason();

    std::unique_ptr<Params> Answer(std::int32_t msgId, const Params& request);
    std::unique_ptr<Params> ServerTime();
    std::unique_ptr<Params> FirstRow(const Params& request);
    std::unique_ptr<Params> TableNames();
    std::unique_ptr<Params> RunStatements(const Params& request);
    std::unique_ptr<Params> FieldList(const Params& request);
    std::unique_ptr<Params> MultiRowSelect(const Params& request);
    std::unique_ptr<Params> DataListSelect(const Params& request);
    std::unique_ptr<Params> GetFile(const Params& request);
    std::unique_ptr<Params> PutFile(const Params& request);

    /// Sends field definitions and the first packet of the statement's rows: with soDelayed
    /// after a tkDataSetReset that ends the client's wait, with soFieldProperties after a
    /// field properties stream.
    void SendResult(std::unique_ptr<Cursor> cursor, std::int32_t rowsToReturn, std::int32_t options,
                    std::int32_t dataSetId);
    /// The next rows of the cursor (all when rowsToReturn <= 0) as row text, compressed when
    /// the options ask for it.
    std::string TakeRows(Cursor& cursor, std::int32_t rowsToReturn, std::int32_t options);
    void SendAll(std::vector<TOxelStringLine>& messages);
    void SendError(std::int32_t dataSetId, const std::string& text);
    /// Answers a coded param list request; throws EReplyTooLarge when the list cannot go.
    void SendCodedReply(std::int32_t msgId, const TOxelParamList& reply);
    void PushLogEntry(const std::string& text);

    const ServerContext& m_context;
    const Peer m_peer;
    Sender m_send;
    bool m_loggedIn;
    std::chrono::steady_clock::time_point m_requestStart;
    std::chrono::steady_clock::time_point m_lastGoneCheck;
    std::unique_ptr<Database> m_db;
    std::map<std::int32_t, std::unique_ptr<Cursor>> m_cursors;
    std::int32_t m_lastCursor = 0;
};

} // namespace oxel::server
