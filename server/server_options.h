#pragma once

#include "encoding/message_transform.h"
#include "server/login_guard.h"
#include "server/server_limits.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace oxel::server {

/// What the command line of zephnet-server asks for.
struct ServerOptions {
    std::string database;
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 9090; ///< 0: any free port
    bool demo = false;
    std::string filesRoot; ///< default: the folder "files" beside the database
    std::string usersFile;
    TOxelCompression compression = acNoCompression;
    TOxelEncryption encryption = etNoEncryption;
    std::string desPasswordFile;
    std::uint8_t byteShift = DefaultByteShift;
    bool http = false;
    bool pushLog = false;
    ServerLimits limits;
    LoginPolicy loginPolicy;

    std::string hashPasswordUser; ///< set: print a users-file line and stop
};

/// Reads the arguments after the program name into options. nullopt: go on; otherwise the
/// exit status to stop with: 0 after --help or --version (printed on out), 2 for wrong usage
/// (the message and the usage line on err).
std::optional<int> ParseServerOptions(const std::vector<std::string>& arguments,
                                      ServerOptions& options, std::ostream& out, std::ostream& err);

} // namespace oxel::server
