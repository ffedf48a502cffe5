#pragma once

// Provider broadcasts between zephnet-server processes that share one PostgreSQL database.
// A change one server applies is published on a notification channel (one per schema, as
// servers on different schemas serve different tables); every other server listening there
// hands it to its own registrations.
//
// A notification carries less than 8000 bytes and a dataset text can be megabytes, so one
// broadcast travels as numbered chunks, all sent from one transaction: PostgreSQL delivers a
// transaction's notifications together, in order, and only once it has committed. Chunk
// payload (ASCII, fields separated by one blank):
//
//   | field   | form                                                        |
//   |---------|-------------------------------------------------------------|
//   | tag     | "Z1"                                                        |
//   | origin  | 16 lower-case hex digits, random per relay                  |
//   | id      | decimal, counts up per origin                               |
//   | index   | decimal, 0 .. count-1                                       |
//   | count   | decimal, at least 1                                         |
//   | piece   | the next piece of the Base64 text of the body (not empty)   |
//
// The body is the provider's length in decimal, ':', the provider, then the dataset text.

#include "server/server_limits.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

struct pg_conn;

namespace oxel::server {

/// One change as the servers pass it on.
struct RelayedBroadcast {
    std::string provider;
    std::string dataSetText;
};

/// A broadcast cut into notification payloads; the Base64 text is made once, each payload on
/// demand.
class OutgoingBroadcast {
public:
    /// Base64 characters per payload: with the other fields well under the 8000-byte limit.
    static constexpr std::size_t DefaultPieceSize = 7800;

    OutgoingBroadcast(std::string_view origin, std::uint64_t id, std::string_view provider,
                      std::string_view dataSetText, std::size_t pieceSize = DefaultPieceSize);

    std::size_t Count() const { return m_count; }
    std::string Payload(std::size_t index) const;

private:
    std::string m_prefix;
    std::string m_encoded;
    std::size_t m_pieceSize;
    std::size_t m_count;
};

/// Puts chunks back together, per origin and id, and keeps what it holds bounded. Not thread
/// safe: the listener's thread owns it.
class BroadcastAssembler {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        /// The largest body accepted: a block's dataset text with room for the provider.
        std::size_t maxMessageBytes = MaxReplyBytes + 65536;
        /// Base64 held by all unfinished broadcasts together.
        std::size_t maxPendingBytes = 160 * 1024 * 1024;
        /// Unfinished broadcasts held at once; a new one drops the oldest.
        std::size_t maxPendingMessages = 64;
        /// An unfinished broadcast is dropped this long after its first chunk.
        std::chrono::milliseconds maxAge{60000};
    };

    explicit BroadcastAssembler(std::string ownOrigin);
    BroadcastAssembler(std::string ownOrigin, Limits limits);

    /// The broadcast the payload completes, if any. Chunks of the own origin are ignored.
    /// Throws EDatabaseError for a payload it refuses (not a chunk, out of order, too big);
    /// the broadcast it belonged to is dropped then.
    std::optional<RelayedBroadcast> Add(std::string_view payload, Clock::time_point now);
    /// Drops the unfinished broadcasts older than maxAge.
    void Expire(Clock::time_point now);
    /// Drops everything unfinished (its missing chunks will never come).
    void Clear();

    std::size_t PendingMessages() const { return m_pending.size(); }
    std::size_t PendingBytes() const { return m_pendingBytes; }
    /// Unfinished broadcasts dropped so far: too old, no room, begun again, or Clear.
    std::uint64_t Dropped() const { return m_dropped; }

private:
    struct Pending {
        std::size_t count = 0;
        std::size_t next = 0;
        Clock::time_point started;
        std::string encoded;
    };
    using Key = std::pair<std::string, std::uint64_t>;

    void Drop(std::map<Key, Pending>::iterator entry);
    void DropOldestExcept(const Key& kept);

    std::string m_ownOrigin;
    Limits m_limits;
    std::size_t m_maxEncodedBytes;
    std::map<Key, Pending> m_pending;
    std::size_t m_pendingBytes = 0;
    std::uint64_t m_dropped = 0;
};

/// Publishes this server's broadcasts on a PostgreSQL channel and delivers the other servers'
/// ones. Two connections of its own: a listener on its own thread, which reconnects after a
/// lost connection (0.5 s, doubling to at most 30 s), and a publisher shared by the request
/// threads under a lock. Broadcasts sent while the listener is disconnected do not reach it.
/// A connection attempt or the LISTEN may take 10 s before it counts as failed; after the
/// publisher failed to connect, broadcasts are not relayed (only logged) for 5 s, so that
/// requests do not each wait for an unreachable database. A publish whose connection was lost
/// before COMMIT is sent again once on a new connection. Log lines never show the connection
/// string; the connections are named "zephnet-server listener|publisher <origin>".
class PostgresBroadcastRelay {
public:
    /// Called on the listener's thread for each broadcast of another server.
    using Deliver = std::function<void(const std::string& provider, const std::string& text)>;

    /// Names the channel of the schema the connection works in: servers on other schemas of
    /// the database serve other tables, and must not hear these broadcasts.
    static constexpr const char* ChannelSql =
        "SELECT 'zephnet_broadcast_' || left(md5(coalesce(current_schema(), '')), 16)";

    /// Starts listening in the background. Throws EDatabaseError for a connection string
    /// libpq cannot read (the message does not repeat it: it may hold a password).
    PostgresBroadcastRelay(std::string connectionString, Deliver deliver);
    PostgresBroadcastRelay(std::string connectionString, Deliver deliver,
                           BroadcastAssembler::Limits limits);
    ~PostgresBroadcastRelay();
    PostgresBroadcastRelay(const PostgresBroadcastRelay&) = delete;
    PostgresBroadcastRelay& operator=(const PostgresBroadcastRelay&) = delete;

    /// Sends the broadcast to the other servers; any thread, which waits for the database.
    /// Never throws: a failure is logged and the broadcast is not relayed. True when it was
    /// committed. A dataset text too large for one block is not sent.
    bool Publish(const std::string& provider, const std::string& dataSetText) noexcept;

    /// This relay's origin id, which its own chunks carry.
    const std::string& Origin() const { return m_origin; }
    /// Waits until the listener has started listening at least `sessions` times (once per
    /// connection); false on time-out or when stopping.
    bool WaitUntilListening(std::uint64_t sessions, std::chrono::milliseconds timeout) const;

private:
    bool PublishOnce(const OutgoingBroadcast& broadcast, bool& mayRetry, std::string& error);
    void Listen();
    /// Until the connection is lost (the reason) or the relay stops (empty).
    std::string ReadNotifications(pg_conn* connection, const std::string& channel,
                                  BroadcastAssembler& assembler);
    void Accept(const char* payload, BroadcastAssembler& assembler);
    /// False when the relay stops meanwhile.
    bool Pause(std::chrono::milliseconds duration) const;
    bool Stopping() const;

    std::string m_connectionString;
    Deliver m_deliver;
    BroadcastAssembler::Limits m_limits;
    std::string m_origin;
    int m_wakeFd = -1;

    std::mutex m_publishMutex;
    pg_conn* m_publisher = nullptr;
    std::string m_publisherChannel;
    std::uint64_t m_nextId = 1;
    std::chrono::steady_clock::time_point m_publisherRetryAt;

    mutable std::mutex m_stateMutex;
    mutable std::condition_variable m_stateChanged;
    std::uint64_t m_sessions = 0;
    bool m_stopping = false;

    std::thread m_listener;
};

} // namespace oxel::server
