/*
 * Relays provider broadcasts between server processes through PostgreSQL notifications. Publish
 * encodes a provider and dataset text into Base64 chunks with OutgoingBroadcast and sends them
 * with pg_notify inside one transaction on a shared publisher connection. A background listener
 * thread connects, runs LISTEN on the schema's channel and polls that socket together with an
 * eventfd. It feeds each payload to a BroadcastAssembler, which rebuilds complete broadcasts per
 * origin and id and hands them to the Deliver callback. The destructor sets the stopping flag and
 * writes the eventfd, which ends every wait of the listener, and then joins it.
 */
#include "server/postgres_broadcast_relay.h"

#include "messaging/string_line.h"
#include "platform/exceptions.h"
#include "server/message_log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <libpq-fe.h>
#include <limits>
#include <memory>
#include <openssl/evp.h>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace oxel::server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ParseChunk rejects any payload whose first field differs from this tag.
constexpr std::string_view ChunkTag = "Z1";
// RandomOrigin always makes exactly this many hex digits, and ParseChunk requires exactly this
// many.
constexpr std::size_t OriginLength = 16;
/// How long a connection attempt may take before it counts as failed.
constexpr auto ConnectTimeout = 10s;
/// The listener's first wait after a failed connection, and its longest.
constexpr auto FirstBackOff = 500ms;
constexpr auto LongestBackOff = 30s;
/// After the publisher failed to connect, broadcasts are not relayed for this long, so that
/// requests do not each wait for an unreachable database.
constexpr auto PublisherRetryGap = 5s;
/// The listener wakes at least this often to drop unfinished broadcasts that are too old.
constexpr int ListenerTickMs = 1000;

// Base64 length of `bytes` input bytes, counting padding: 10 bytes make (10 + 2) / 3 * 4 = 16
// characters.
std::size_t EncodedLength(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// Encodes in parts so that each part's length fits EVP_EncodeBlock's int argument.
std::string EncodeBase64(std::string_view bytes) {
    // The extra byte holds the terminating NUL that EVP_EncodeBlock writes; the resize below
    // removes it.
    std::string encoded(EncodedLength(bytes.size()) + 1, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* out = reinterpret_cast<unsigned char*>(encoded.data());
    // EVP_EncodeBlock takes an int length: go in whole groups of 3 bytes below that.
    constexpr std::size_t step = 3 * 256 * 1024 * 1024;
    std::size_t written = 0;
    for (std::size_t done = 0; done < bytes.size(); done += step) {
        const std::size_t part = std::min(step, bytes.size() - done);
        written += static_cast<std::size_t>(
            EVP_EncodeBlock(out + written, in + done, static_cast<int>(part)));
    }
    encoded.resize(written);
    return encoded;
}

bool IsBase64Digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Only this check rejects stray characters, because EVP_DecodeBlock would skip blanks. At most two
// trailing '=' are counted, and all characters before them must be Base64 digits.
std::string DecodeBase64(std::string_view encoded) {
    // EVP_DecodeBlock skips blanks and pads its output: check the form first, then trim.
    std::size_t padding = 0;
    while (padding < 2 && padding < encoded.size() &&
           encoded[encoded.size() - 1 - padding] == '=') {
        ++padding;
    }
    if (encoded.size() % 4 != 0 ||
        !std::all_of(encoded.begin(), encoded.end() - static_cast<std::ptrdiff_t>(padding),
                     IsBase64Digit)) {
        throw EDatabaseError("relayed broadcast is not valid Base64");
    }
    // EVP_DecodeBlock yields 3 bytes per 4 characters and counts padding as zero bytes. "QQ=="
    // therefore decodes to 3 bytes and is trimmed to 1 byte below.
    std::string decoded(encoded.size() / 4 * 3, '\0');
    if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw EDatabaseError("relayed broadcast is too large to decode");
    }
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                       reinterpret_cast<const unsigned char*>(encoded.data()),
                                       static_cast<int>(encoded.size()));
    if (length < 0) {
        throw EDatabaseError("relayed broadcast is not valid Base64");
    }
    decoded.resize(static_cast<std::size_t>(length) - padding);
    return decoded;
}

// Accepts only non-empty text made entirely of decimal digits that fits 64 bits. "12x", "" and any
// value above UINT64_MAX all fail.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

struct Chunk {
    std::string_view origin;
    std::uint64_t id = 0;
    std::uint64_t index = 0;
    std::uint64_t count = 0;
    std::string_view piece;
};

// Payload form is tag, origin, id, index, count and piece. The views point into `payload`, which
// must outlive the returned Chunk.
Chunk ParseChunk(std::string_view payload) {
    // Five fields each end at a blank; the piece is the rest.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Splitting stops after five blanks, so every later blank stays in the piece. The piece check
    // below then rejects it. With fewer than five blanks there are fewer than six fields, and the
    // payload is refused.
    for (std::size_t end; fields.size() < 5 && (end = payload.find(' ', start)) != payload.npos;
         start = end + 1) {
        fields.push_back(payload.substr(start, end - start));
    }
    fields.push_back(payload.substr(start));
    if (fields.size() != 6 || fields[0] != ChunkTag) {
        throw EDatabaseError("not a broadcast chunk");
    }
    Chunk chunk;
    chunk.origin = fields[1];
    chunk.piece = fields[5];
    if (chunk.origin.size() != OriginLength ||
        !std::all_of(chunk.origin.begin(), chunk.origin.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        throw EDatabaseError("broadcast chunk with a malformed origin");
    }
    // index < count also rejects count 0. A piece holding a blank means the payload had extra
    // fields.
    if (!ParseNumber(fields[2], chunk.id) || !ParseNumber(fields[3], chunk.index) ||
        !ParseNumber(fields[4], chunk.count) || chunk.index >= chunk.count || chunk.piece.empty() ||
        chunk.piece.find(' ') != std::string_view::npos) {
        throw EDatabaseError("broadcast chunk with malformed numbers or an empty piece");
    }
    return chunk;
}

// Splits a decoded body "<length>:<provider><text>". For example "5:helloDATA" gives colon 1,
// length 5, provider "hello" and text "DATA".
RelayedBroadcast SplitBody(std::string body) {
    const std::size_t colon = body.find(':');
    std::uint64_t length = 0;
    // A 64-bit length has at most 20 digits, so a colon further in cannot follow a valid length.
    // The last test keeps the provider inside the body.
    if (colon == std::string::npos || colon > 20 ||
        !ParseNumber(std::string_view(body).substr(0, colon), length) ||
        length > body.size() - colon - 1) {
        throw EDatabaseError("relayed broadcast without a well-formed provider name");
    }
    std::string provider = body.substr(colon + 1, length);
    // In place: the text can be a hundred megabytes.
    body.erase(0, colon + 1 + length);
    return {std::move(provider), std::move(body)};
}

/// libpq's messages end in a line break and may span lines: one log line each.
std::string OneLine(const char* message) {
    // Runs of newlines, tabs and spaces become one space. Leading and trailing ones are dropped.
    std::string text;
    for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
        const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
        if (!blank) {
            text += *c;
        } else if (!text.empty() && text.back() != ' ') {
            text += ' ';
        }
    }
    if (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text.empty() ? "no reason given" : text;
}

std::string ErrorOf(PGconn* connection) {
    return OneLine(PQerrorMessage(connection));
}

// Combines two random_device draws into 64 bits and writes them as 16 hex digits, least
// significant nibble last. Leading zeros are kept, so the width never changes.
std::string RandomOrigin() {
    std::random_device device;
    const std::uint64_t value = (std::uint64_t{device()} << 32) | device();
    std::string origin(OriginLength, '0');
    for (std::size_t i = 0; i < OriginLength; ++i) {
        origin[OriginLength - 1 - i] = "0123456789abcdef"[(value >> (4 * i)) & 0xf];
    }
    return origin;
}

enum class Readiness { Ready, Woken, TimedOut, Failed };

/// Waits for the socket (to read, or to write), for the wake-up descriptor (-1 for none) or
/// for the deadline, whichever comes first.
Readiness WaitFor(int socket, bool toWrite, int wakeFd, Clock::time_point deadline) {
    if (socket < 0) {
        return Readiness::Failed;
    }
    // Each poll lasts at most one second, and the deadline is checked again before every poll.
    // EINTR and an idle slice simply loop.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) {
            return Readiness::TimedOut;
        }
        pollfd fds[2] = {{socket, static_cast<short>(toWrite ? POLLOUT : POLLIN), 0},
                         {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1,
                                 static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            return Readiness::Failed;
        }
        // The wake-up descriptor is checked before the socket, so stopping wins when both are
        // ready at once.
        if (ready > 0 && wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) {
            return Readiness::Woken;
        }
        // Any event on the socket counts as ready, including an error or a hang-up. The next libpq
        // call then reports what happened.
        if (ready > 0 && fds[0].revents != 0) {
            return Readiness::Ready;
        }
    }
}

// The TimedOut text names ConnectTimeout, because Connect and RunStatement both set their deadline
// from it.
std::string ReasonNotReady(Readiness readiness) {
    switch (readiness) {
    case Readiness::Woken:
        return "stopped";
    case Readiness::TimedOut:
        return "no answer from the database within " +
               std::to_string(std::chrono::seconds(ConnectTimeout).count()) + " s";
    default:
        return "waiting for the database's socket failed";
    }
}

void LogNotice(void*, const char* message) {
    LogLine("PostgreSQL: " + OneLine(message));
}

// Deleters that let unique_ptr release libpq connections and results on every return path.
struct Finish {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, Finish>;

struct Clear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, Clear>;

/// Connects without blocking past the time-out or the wake-up descriptor; null with the
/// reason in `error` otherwise.
Connection Connect(const std::string& connectionString, const std::string& applicationName,
                   int wakeFd, std::string& error) {
    // The connection string is expanded in dbname's place: the name given after it wins.
    const char* keys[] = {"dbname", "application_name", nullptr};
    // With expand_dbname set to 1, libpq expands the connection string given as dbname in place.
    // The application_name that follows it then overrides any name inside that string.
    const char* values[] = {connectionString.c_str(), applicationName.c_str(), nullptr};
    Connection connection(PQconnectStartParams(keys, values, 1));
    if (!connection) {
        error = "out of memory";
        return nullptr;
    }
    // Server notices on this connection go to the log, one line each.
    PQsetNoticeProcessor(connection.get(), LogNotice, nullptr);
    const auto deadline = Clock::now() + ConnectTimeout;
    // Starting with WRITING follows libpq's non-blocking connect protocol: wait until the socket
    // is writable before the first PQconnectPoll. Each later wait uses the direction that
    // PQconnectPoll returned.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (PQstatus(connection.get()) != CONNECTION_BAD) {
        if (status == PGRES_POLLING_OK) {
            return connection;
        }
        if (status == PGRES_POLLING_FAILED) {
            break;
        }
        const Readiness readiness =
            WaitFor(PQsocket(connection.get()), status == PGRES_POLLING_WRITING, wakeFd, deadline);
        // A wake-up, a time-out or a poll failure abandons the attempt. The Connection's deleter
        // then finishes the half-open connection.
        if (readiness != Readiness::Ready) {
            error = ReasonNotReady(readiness);
            return nullptr;
        }
        status = PQconnectPoll(connection.get());
    }
    error = ErrorOf(connection.get());
    return nullptr;
}

/// Runs one statement, stopping early for the wake-up descriptor; the first value of its
/// first row, if any, goes to `value`.
bool RunStatement(PGconn* connection, const char* sql, int wakeFd, std::string& error,
                  std::string* value = nullptr) {
    if (PQsendQuery(connection, sql) == 0) {
        error = ErrorOf(connection);
        return false;
    }
    const auto deadline = Clock::now() + ConnectTimeout;
    // Waits until libpq holds the whole reply. All reads go through PQconsumeInput, so PQgetResult
    // below never blocks.
    while (PQisBusy(connection) != 0) {
        const Readiness readiness = WaitFor(PQsocket(connection), false, wakeFd, deadline);
        if (readiness != Readiness::Ready) {
            error = ReasonNotReady(readiness);
            return false;
        }
        if (PQconsumeInput(connection) == 0) {
            error = ErrorOf(connection);
            return false;
        }
    }
    bool succeeded = true;
    // Every result must be read until PQgetResult returns null before the connection can take
    // another command. When several results fail, `error` keeps the last message.
    while (Result result{PQgetResult(connection)}) {
        const auto status = PQresultStatus(result.get());
        if (status == PGRES_TUPLES_OK && value != nullptr && PQntuples(result.get()) > 0 &&
            PQnfields(result.get()) > 0) {
            *value = PQgetvalue(result.get(), 0, 0);
        } else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            error = OneLine(PQresultErrorMessage(result.get()));
            succeeded = false;
        }
    }
    return succeeded;
}

/// The connection's channel; empty with the reason in `error` when it cannot be had.
std::string ChannelOf(PGconn* connection, int wakeFd, std::string& error) {
    std::string channel;
    // ChannelSql yields "zephnet_broadcast_" followed by 16 hex digits of the schema's md5, so
    // servers on the same schema share the channel.
    if (!RunStatement(connection, PostgresBroadcastRelay::ChannelSql, wakeFd, error, &channel)) {
        return {};
    }
    // Made by the query above; checked all the same, as it goes into a LISTEN.
    if (channel.empty() || !std::all_of(channel.begin(), channel.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        })) {
        error = "the database named no usable broadcast channel";
        return {};
    }
    return channel;
}

// A dataset text fits when it and a TOxelStringLine header together stay within MaxReplyBytes.
// Both Publish and Accept refuse larger texts.
bool FitsOneBlock(const std::string& dataSetText) {
    return dataSetText.size() <= MaxReplyBytes - TOxelStringLine::HeaderSize;
}

} // namespace

// A piece size of 0 is raised to 1 so that the count division never divides by zero. The body is
// never empty (at least "0:"), so Count() is at least 1.
OutgoingBroadcast::OutgoingBroadcast(std::string_view origin, std::uint64_t id,
                                     std::string_view provider, std::string_view dataSetText,
                                     std::size_t pieceSize)
    : m_pieceSize(std::max<std::size_t>(pieceSize, 1)) {
    std::string body = std::to_string(provider.size()) + ":";
    body.reserve(body.size() + provider.size() + dataSetText.size());
    body.append(provider).append(dataSetText);
    m_encoded = EncodeBase64(body);
    // This is a ceiling division. For example, 20000 encoded characters in pieces of 7800 give
    // (20000 + 7799) / 7800 = 3 payloads.
    m_count = (m_encoded.size() + m_pieceSize - 1) / m_pieceSize;
    m_prefix = std::string(ChunkTag) + " " + std::string(origin) + " " + std::to_string(id) + " ";
}

// `index` must be below Count(). The last piece may be shorter: with the numbers above, index 2
// takes characters 15600 to 19999, which is 4400 of them.
std::string OutgoingBroadcast::Payload(std::size_t index) const {
    return m_prefix + std::to_string(index) + " " + std::to_string(m_count) + " " +
           m_encoded.substr(index * m_pieceSize, m_pieceSize);
}

BroadcastAssembler::BroadcastAssembler(std::string ownOrigin)
    : BroadcastAssembler(std::move(ownOrigin), Limits{}) {}

// The per-broadcast limit is compared with Base64 text, so it is converted to its encoded length
// once here.
BroadcastAssembler::BroadcastAssembler(std::string ownOrigin, Limits limits)
    : m_ownOrigin(std::move(ownOrigin)), m_limits(limits),
      m_maxEncodedBytes(EncodedLength(limits.maxMessageBytes)) {}

std::optional<RelayedBroadcast> BroadcastAssembler::Add(std::string_view payload,
                                                        Clock::time_point now) {
    // The payload is parsed before the origin is compared, so a malformed chunk throws even if it
    // carries this relay's own origin.
    const Chunk chunk = ParseChunk(payload);
    if (chunk.origin == m_ownOrigin) {
        return std::nullopt;
    }
    const Key key{std::string(chunk.origin), chunk.id};
    auto entry = m_pending.find(key);
    // Index 0 always starts afresh. An unfinished broadcast with the same origin and id is
    // discarded and counted as dropped. The oldest others are then evicted until there is room for
    // one more, with a limit of at least 1.
    if (chunk.index == 0) {
        if (entry != m_pending.end()) {
            ++m_dropped;
            Drop(entry);
        }
        while (m_pending.size() >= std::max<std::size_t>(m_limits.maxPendingMessages, 1)) {
            DropOldestExcept(key);
        }
        entry = m_pending.emplace(key, Pending{chunk.count, 0, now, {}}).first;
    } else if (entry == m_pending.end() || entry->second.next != chunk.index ||
               entry->second.count != chunk.count) {
        if (entry != m_pending.end()) {
            Drop(entry);
        }
        throw EDatabaseError("broadcast chunk out of order: the broadcast is dropped");
    }
    Pending& pending = entry->second;
    // Refused when this broadcast alone would pass the encoded size of maxMessageBytes. Only this
    // entry is removed.
    if (pending.encoded.size() + chunk.piece.size() > m_maxEncodedBytes) {
        Drop(entry);
        throw EDatabaseError("relayed broadcast larger than " +
                             std::to_string(m_limits.maxMessageBytes) + " bytes: dropped");
    }
    // Older unfinished broadcasts are evicted to make room for this piece, but this entry is never
    // evicted. If it is then the only entry and still does not fit, it is dropped below.
    while (m_pendingBytes + chunk.piece.size() > m_limits.maxPendingBytes && m_pending.size() > 1) {
        DropOldestExcept(key);
    }
    if (m_pendingBytes + chunk.piece.size() > m_limits.maxPendingBytes) {
        Drop(entry);
        throw EDatabaseError("relayed broadcast does not fit in the " +
                             std::to_string(m_limits.maxPendingBytes) +
                             " bytes kept for unfinished ones: dropped");
    }
    pending.encoded.append(chunk.piece);
    m_pendingBytes += chunk.piece.size();
    // For example, with count 3 the chunks 0, 1 and 2 raise next to 3, and the third one completes
    // the broadcast.
    if (++pending.next < pending.count) {
        return std::nullopt;
    }
    // The finished entry is removed from the byte total and the map before decoding. A decode or
    // split error thrown afterwards therefore leaves nothing behind.
    m_pendingBytes -= pending.encoded.size();
    const std::string encoded = std::move(pending.encoded);
    m_pending.erase(entry);
    return SplitBody(DecodeBase64(encoded));
}

void BroadcastAssembler::Expire(Clock::time_point now) {
    for (auto entry = m_pending.begin(); entry != m_pending.end();) {
        // The iterator moves on before Drop erases `current`, so the loop never uses an erased
        // iterator.
        const auto current = entry++;
        if (now - current->second.started > m_limits.maxAge) {
            ++m_dropped;
            Drop(current);
        }
    }
}

// Every held broadcast counts as dropped, so ReadNotifications' logging also reports those lost
// with a connection.
void BroadcastAssembler::Clear() {
    m_dropped += m_pending.size();
    m_pending.clear();
    m_pendingBytes = 0;
}

// m_pendingBytes must always equal the sum of the entries' encoded sizes. Every removal except
// completion in Add goes through here.
void BroadcastAssembler::Drop(std::map<Key, Pending>::iterator entry) {
    m_pendingBytes -= entry->second.encoded.size();
    m_pending.erase(entry);
}

// A linear scan for the earliest `started` time, skipping `kept`; on a tie, the first entry in map
// order wins. With no other entry, nothing is dropped.
void BroadcastAssembler::DropOldestExcept(const Key& kept) {
    auto oldest = m_pending.end();
    for (auto entry = m_pending.begin(); entry != m_pending.end(); ++entry) {
        if (entry->first != kept &&
            (oldest == m_pending.end() || entry->second.started < oldest->second.started)) {
            oldest = entry;
        }
    }
    if (oldest != m_pending.end()) {
        ++m_dropped;
        Drop(oldest);
    }
}

PostgresBroadcastRelay::PostgresBroadcastRelay(std::string connectionString, Deliver deliver)
    : PostgresBroadcastRelay(std::move(connectionString), std::move(deliver),
                             BroadcastAssembler::Limits{}) {}

PostgresBroadcastRelay::PostgresBroadcastRelay(std::string connectionString, Deliver deliver,
                                               BroadcastAssembler::Limits limits)
    : m_connectionString(std::move(connectionString)), m_deliver(std::move(deliver)),
      m_limits(limits), m_origin(RandomOrigin()) {
    // PQconninfoParse is used only to check the connection string before any thread starts. The
    // parsed options are freed unread.
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(m_connectionString.c_str(), &parseError);
    // libpq's own message quotes the text it stumbled on, which may be the password.
    PQfreemem(parseError);
    if (options == nullptr) {
        throw EDatabaseError("the PostgreSQL connection string cannot be read: write it as "
                             "keyword=value pairs or as a postgresql:// URI");
    }
    PQconninfoFree(options);
    // The eventfd is non-blocking and close-on-exec. The listener's polls watch it, and the
    // destructor writes to it to stop them.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        throw EDatabaseError("cannot create the broadcast listener's wake-up descriptor");
    }
    // The listener thread starts last, once the wake-up descriptor exists. If it cannot start, the
    // descriptor is closed here because the destructor will not run.
    try {
        m_listener = std::thread([this] { Listen(); });
    } catch (...) {
        ::close(m_wakeFd);
        throw;
    }
}

PostgresBroadcastRelay::~PostgresBroadcastRelay() {
    {
        const std::lock_guard lock(m_stateMutex);
        // The flag is set under the lock before notify_all, so a WaitUntilListening in progress
        // sees it and returns false.
        m_stopping = true;
    }
    m_stateChanged.notify_all();
    const std::uint64_t one = 1;
    // The counter stays above zero: every later wait of the listener returns at once.
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    // After the join, no other thread uses the eventfd or the listener's connection. The publisher
    // is finished under no lock, so no Publish may still be running.
    m_listener.join();
    ::close(m_wakeFd);
    PQfinish(m_publisher);
}

bool PostgresBroadcastRelay::WaitUntilListening(std::uint64_t sessions,
                                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_stateMutex);
    // True only if the session count was reached and the relay is not stopping.
    return m_stateChanged.wait_for(lock, timeout, [&] {
        return m_sessions >= sessions || m_stopping;
    }) && !m_stopping;
}

bool PostgresBroadcastRelay::Publish(const std::string& provider,
                                     const std::string& dataSetText) noexcept {
    // The provider is cut to 64 characters for log lines.
    const std::string what = "broadcast of provider " + provider.substr(0, 64);
    try {
        if (!FitsOneBlock(dataSetText)) {
            LogLine(what + " not relayed to other servers: " + EReplyTooLarge().what());
            return false;
        }
        // The lock serialises use of the single publisher connection and of m_nextId. Each
        // OutgoingBroadcast takes a new id even if its sending fails, so ids per origin are never
        // reused.
        const std::lock_guard lock(m_publishMutex);
        const OutgoingBroadcast broadcast(m_origin, m_nextId++, provider, dataSetText);
        // There are at most two attempts. The second runs only when the first lost its connection
        // before COMMIT.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_publisher == nullptr) {
                if (Clock::now() < m_publisherRetryAt) {
                    LogLine(what + " not relayed to other servers: the database was unreachable "
                                   "moments ago");
                    return false;
                }
                std::string error;
                // The publisher gets no wake-up descriptor (-1), so a connect attempt is bounded
                // only by ConnectTimeout.
                m_publisher =
                    Connect(m_connectionString, "zephnet-server publisher " + m_origin, -1, error)
                        .release();
                if (m_publisher != nullptr) {
                    m_publisherChannel = ChannelOf(m_publisher, -1, error);
                    if (m_publisherChannel.empty()) {
                        PQfinish(m_publisher);
                        m_publisher = nullptr;
                    }
                }
                if (m_publisher == nullptr) {
                    // Failing to connect blocks further attempts for PublisherRetryGap, and
                    // publishes in that time return false at once.
                    m_publisherRetryAt = Clock::now() + PublisherRetryGap;
                    LogLine(what + " not relayed to other servers: cannot connect: " + error);
                    return false;
                }
            }
            bool mayRetry = false;
            std::string error;
            if (PublishOnce(broadcast, mayRetry, error)) {
                return true;
            }
            // After any failure the publisher connection is discarded, so the next attempt or
            // Publish connects anew.
            PQfinish(m_publisher);
            m_publisher = nullptr;
            if (!mayRetry || attempt > 0) {
                LogLine(what + " not relayed to other servers: " + error);
                return false;
            }
            LogLine("broadcast publisher lost its connection (" + error + "); reconnecting");
        }
    } catch (const std::exception& error) {
        LogLine(what + " not relayed to other servers: " + error.what());
    } catch (...) {
        LogLine(what + " not relayed to other servers");
    }
    return false;
}

bool PostgresBroadcastRelay::PublishOnce(const OutgoingBroadcast& broadcast, bool& mayRetry,
                                         std::string& error) {
    // Nothing is committed before COMMIT: up to there a lost connection may be retried.
    const auto failed = [&](PGresult* result) {
        error = OneLine(PQresultErrorMessage(result));
        mayRetry = PQstatus(m_publisher) == CONNECTION_BAD;
        return false;
    };
    Result begin{PQexec(m_publisher, "BEGIN")};
    if (PQresultStatus(begin.get()) != PGRES_COMMAND_OK) {
        return failed(begin.get());
    }
    for (std::size_t i = 0; i < broadcast.Count(); ++i) {
        const std::string payload = broadcast.Payload(i);
        const char* values[] = {m_publisherChannel.c_str(), payload.c_str()};
        // Channel and payload go as text parameters, so no payload text is ever placed inside the
        // SQL.
        Result notify{PQexecParams(m_publisher, "SELECT pg_notify($1, $2)", 2, nullptr, values,
                                   nullptr, nullptr, 0)};
        if (PQresultStatus(notify.get()) != PGRES_TUPLES_OK) {
            return failed(notify.get());
        }
    }
    Result commit{PQexec(m_publisher, "COMMIT")};
    if (PQresultStatus(commit.get()) != PGRES_COMMAND_OK) {
        // Once COMMIT has been sent, the notifications may already be delivered, so a failure here
        // is never retried.
        failed(commit.get());
        mayRetry = false;
        return false;
    }
    return true;
}

void PostgresBroadcastRelay::Listen() {
    // The assembler lives as long as this thread and keeps its Dropped count across reconnects. It
    // is emptied at the end of each session.
    BroadcastAssembler assembler(m_origin, m_limits);
    auto backOff = std::chrono::milliseconds(FirstBackOff);
    for (;;) {
        std::string error;
        Connection connection =
            Connect(m_connectionString, "zephnet-server listener " + m_origin, m_wakeFd, error);
        std::string channel;
        if (connection) {
            channel = ChannelOf(connection.get(), m_wakeFd, error);
            const std::string listen = "LISTEN " + channel;
            // An empty channel or a failed LISTEN discards the connection, and the attempt is
            // retried after the back-off like a failed connect.
            if (channel.empty() ||
                !RunStatement(connection.get(), listen.c_str(), m_wakeFd, error)) {
                connection.reset();
            }
        }
        // Connect and RunStatement return early when the eventfd is written, so stopping is
        // checked before their failure is logged.
        if (Stopping()) {
            return;
        }
        if (!connection) {
            LogLine("broadcast listener cannot listen on the database: " + error +
                    "; next try in " + std::to_string(backOff.count()) + " ms");
            if (!Pause(backOff)) {
                return;
            }
            // The wait doubles after each failure up to LongestBackOff: 500, 1000, 2000, 4000,
            // 8000, 16000, then 30000 ms rather than 32000.
            backOff = std::min<std::chrono::milliseconds>(backOff * 2, LongestBackOff);
            continue;
        }
        // A successful LISTEN resets the back-off and counts a session, which wakes
        // WaitUntilListening callers.
        backOff = FirstBackOff;
        LogLine("listening for other servers' provider broadcasts on channel " + channel);
        {
            const std::lock_guard lock(m_stateMutex);
            ++m_sessions;
        }
        m_stateChanged.notify_all();
        error = ReadNotifications(connection.get(), channel, assembler);
        // Chunks still missing went to the lost connection: they will not come.
        assembler.Clear();
        if (Stopping()) {
            return;
        }
        LogLine("broadcast listener lost its connection: " + error + "; reconnecting");
    }
}

std::string PostgresBroadcastRelay::ReadNotifications(PGconn* connection,
                                                      const std::string& channel,
                                                      BroadcastAssembler& assembler) {
    std::uint64_t dropped = assembler.Dropped();
    for (;;) {
        // The one-second tick lets Expire run even when no notification arrives.
        pollfd fds[2] = {{PQsocket(connection), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, ListenerTickMs);
        if (ready < 0 && errno != EINTR) {
            return "waiting for the database's socket failed";
        }
        // Any readable event on the eventfd ends the session, with an empty reason meaning a stop.
        if ((fds[1].revents & POLLIN) != 0) {
            return {};
        }
        // Input is read only when the socket reported an event. Notifications already buffered are
        // still drained below.
        if (fds[0].revents != 0 && PQconsumeInput(connection) == 0) {
            return ErrorOf(connection);
        }
        while (PGnotify* notification = PQnotifies(connection)) {
            // Each notification is released with PQfreemem once handled, even when Accept throws.
            const std::unique_ptr<PGnotify, decltype(&PQfreemem)> owned(notification, PQfreemem);
            // Notifications on other channels of this connection are ignored.
            if (notification->relname == channel) {
                Accept(notification->extra, assembler);
            }
        }
        assembler.Expire(Clock::now());
        // Drops come from Expire and from evictions inside Add. The difference since the last
        // report is logged once per loop.
        if (assembler.Dropped() != dropped) {
            LogLine(std::to_string(assembler.Dropped() - dropped) +
                    " unfinished broadcasts from other servers dropped (too old or no room)");
            dropped = assembler.Dropped();
        }
        if (PQstatus(connection) == CONNECTION_BAD) {
            return ErrorOf(connection);
        }
    }
}

void PostgresBroadcastRelay::Accept(const char* payload, BroadcastAssembler& assembler) {
    try {
        // Add throws for refused payloads. Catching everything here means one bad notification
        // never ends the listening session.
        const auto broadcast = assembler.Add(payload, Clock::now());
        if (!broadcast) {
            return;
        }
        // A completed broadcast too large for one block is logged and not handed on, matching the
        // check Publish makes before sending.
        if (!FitsOneBlock(broadcast->dataSetText)) {
            LogLine("broadcast of provider " + broadcast->provider.substr(0, 64) +
                    " from another server not sent: " + EReplyTooLarge().what());
            return;
        }
        // With an empty Deliver, completed broadcasts are dropped without a log line.
        if (m_deliver) {
            m_deliver(broadcast->provider, broadcast->dataSetText);
        }
    } catch (const std::exception& error) {
        LogLine(std::string("a broadcast notification was not delivered: ") + error.what());
    }
}

// Waits on the eventfd alone until the deadline. It returns true when the full time has passed and
// false once the eventfd is readable.
bool PostgresBroadcastRelay::Pause(std::chrono::milliseconds duration) const {
    pollfd wake{m_wakeFd, POLLIN, 0};
    const auto deadline = Clock::now() + duration;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return true;
        }
        const int ready = ::poll(&wake, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return false;
        }
        // On a poll error other than EINTR the pause ends early, and it returns false only when
        // stopping.
        if (ready < 0 && errno != EINTR) {
            return !Stopping();
        }
    }
}

// Reads m_stopping under the same lock that the destructor holds while setting it.
bool PostgresBroadcastRelay::Stopping() const {
    const std::lock_guard lock(m_stateMutex);
    return m_stopping;
}

} // namespace oxel::server
