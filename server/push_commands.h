#pragma once

#include "server/message_log.h"

#include <string>
#include <string_view>
#include <vector>

namespace oxel::server {

/// The sealed coded param list 3003 that shows a log entry at a client.
std::string LogEntryMessage(const MessageLog::Entry& entry);

/// The sealed messages that a line typed at the server asks to send to every client: message,
/// log, logstream, notify, show, broadcast, chat, terminate or update (see the usage text).
/// None for a blank line. Throws Exception for an unknown command, a notify pair without "=",
/// or an update file that cannot be read.
std::vector<std::string> PushMessagesFor(std::string_view line, MessageLog& log);

} // namespace oxel::server
