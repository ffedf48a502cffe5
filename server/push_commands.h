#pragma once

#include "server/message_log.h"

#include <optional>
#include <string>
#include <string_view>

namespace oxel::server {

/// The sealed coded param list 3003 that shows a log entry at a client.
std::string LogEntryMessage(const MessageLog::Entry& entry);

/// The sealed message that a line typed at the server asks to send to every client: message,
/// log, logstream, notify, show, broadcast, chat or terminate (see the usage text). nullopt
/// for a blank line. Throws Exception for an unknown command or a notify pair without "=".
std::optional<std::string> PushMessageFor(std::string_view line, MessageLog& log);

} // namespace oxel::server
