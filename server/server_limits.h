#pragma once

#include "messaging/message_stack.h"
#include "platform/exceptions.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace oxel::server {

/// What one client may make the server hold or do. The settings have command-line options;
/// the fixed limits follow from the protocol.
struct ServerLimits {
    /// Connections served at once; more are closed as they arrive.
    int maxConnections = 100;
    /// Replies and pushes a client has not read yet; past it the connection is closed.
    std::size_t maxQueuedOutput = 16 * 1024 * 1024;
    /// How long one request's statement may run; zero for no limit.
    std::chrono::seconds queryTimeout{0};
    /// Lets statements open other database files (ATTACH, VACUUM INTO).
    bool allowAttach = false;
};

/// Items in one request's param list: each costs memory even when it is empty on the wire.
inline constexpr std::size_t MaxRequestItems = 100000;
/// Results of one connection that still have rows to send in packets.
inline constexpr std::size_t MaxOpenCursors = 256;
/// The most a reply may carry: one block, as every client reads them.
inline constexpr std::size_t MaxReplyBytes = TOxelMessageStack::MaxBlockSize;

/// A reply that would not fit in one block; the request gets this error instead.
class EReplyTooLarge : public EDatabaseError {
public:
    EReplyTooLarge()
        : EDatabaseError("result too large: a reply holds at most " +
                         std::to_string(MaxReplyBytes) +
                         " bytes; ask for fewer rows or less data") {}
};

} // namespace oxel::server
