#pragma once

#include "encoding/message_transform.h"
#include "server/login_guard.h"
#include "server/server_limits.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxel::server {

/// What the command line of zephnet-server asks for.
struct ServerOptions {
    std::string databaseFile;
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

    bool help = false;
    bool version = false;
    std::string hashPasswordUser; ///< set: print a users-file line and stop
};

/// The usage text of --help.
std::string ServerUsage();

/// Reads the arguments after the program name. Throws Exception with a message that names the
/// argument at fault.
ServerOptions ParseServerOptions(const std::vector<std::string>& arguments);

} // namespace oxel::server
