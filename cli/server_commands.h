#pragma once

#include "cli/commands.h"

#include <optional>

namespace oxel::cli {

/// [connection options] COMMAND ...: the feature tester's requests against a server.
/// Returns 0 on success, 1 for an error (socket, server, or a reply item named "Error"),
/// 2 for wrong usage; nullopt when the first argument is no server command.
std::optional<int> RunServerCommand(const Arguments& arguments, std::ostream& out,
                                    std::ostream& err);

/// The usage lines of the server commands.
extern const char* const serverCommandsUsage;

} // namespace oxel::cli
