#include "server/server_options.h"

#include "platform/convert.h"
#include "platform/exceptions.h"

#include <filesystem>

namespace oxel::server {

std::string ServerUsage() {
    return R"(Usage: zephnet-server --db FILE [options]
       zephnet-server --hash-password NAME   (reads the password from standard input)

Serves Zephnet clients over TCP from a SQLite database. Lines typed on standard input
while it runs are sent to every client:
  message TEXT            a message box (coded message 3001)
  log TEXT                a server log entry (coded param list 3003)
  logstream               the whole server log (coded stream 3003)
  notify NAME=VALUE...    name-value pairs (coded param list 4003)
  show TEXT | broadcast TEXT | chat TEXT | terminate TEXT
  update FILE             push FILE as a program update (clients install it only when it is
                          signed by their update key or listed as trusted)

Options:
  --db FILE                 the SQLite database (created when missing)
  --listen ADDRESS          the address to listen on (default 127.0.0.1: this machine only)
  --port N                  the TCP port (default 9090; 0 picks a free one)
  --demo                    fill an empty database with a small company
  --files-root DIR          the folder file requests are confined to
                            (default: "files" beside the database)
  --users FILE              check logins against salted password hashes in FILE and
                            answer no other request before a login succeeds;
                            without it every login is accepted
  --login-delay MS          wait before refusing a login, doubled with each further
                            refusal from the same address up to 8 s (default 500)
  --lockout-after N         refusals in a row after which an address may not log in
                            for a while (default 5; 0 never locks out)
  --lockout-seconds S       how long that lasts (default 300)
  --max-connections N       clients served at once; more are turned away (default 100,
                            fewer when the descriptor limit leaves no room for them)
  --max-queued-output MB    replies a client may leave unread before its connection is
                            closed (default 16)
  --query-timeout S         stop a request's statement after S seconds (default: no limit;
                            a statement stops anyway when its client disconnects)
  --allow-attach            let statements open other database files (ATTACH, VACUUM INTO)
  --compression KIND        none, lzrw1 or zlib (must match the clients)
  --encryption KIND         none, shift or des (must match the clients)
  --des-password-file FILE  the DES pass phrase: the first line of FILE
  --byte-shift N            the constant of the shift cipher (default 91)
  --http                    also serve clients that tunnel through HTTP
  --push-log                send each client a log entry after each of its requests
  --version                 print the program name and version
  --help                    print this text
)";
}

namespace {

TOxelCompression ParseCompression(const std::string& value) {
    if (value == "none") {
        return acNoCompression;
    }
    if (value == "lzrw1") {
        return acOxelCompress;
    }
    if (value == "zlib") {
        return acOxelZLib;
    }
    throw Exception("--compression takes none, lzrw1 or zlib, not '" + value + "'");
}

TOxelEncryption ParseEncryption(const std::string& value) {
    if (value == "none") {
        return etNoEncryption;
    }
    if (value == "shift") {
        return etOxelEncrypt;
    }
    if (value == "des") {
        return etDESEncrypt;
    }
    throw Exception("--encryption takes none, shift or des, not '" + value + "'");
}

int ParseNumber(const std::string& option, const std::string& value, int low, int high) {
    const auto number = TryStrToInt(value);
    if (!number || *number < low || *number > high) {
        throw Exception(option + " takes a number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", not '" + value + "'");
    }
    return *number;
}

} // namespace

ServerOptions ParseServerOptions(const std::vector<std::string>& arguments) {
    ServerOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) {
                throw Exception(option + " needs a value");
            }
            return arguments[++i];
        };
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--db") {
            options.databaseFile = value();
        } else if (option == "--listen") {
            options.listenAddress = value();
        } else if (option == "--port") {
            options.port = static_cast<std::uint16_t>(ParseNumber(option, value(), 0, 65535));
        } else if (option == "--demo") {
            options.demo = true;
        } else if (option == "--files-root") {
            options.filesRoot = value();
        } else if (option == "--users") {
            options.usersFile = value();
        } else if (option == "--compression") {
            options.compression = ParseCompression(value());
        } else if (option == "--encryption") {
            options.encryption = ParseEncryption(value());
        } else if (option == "--des-password-file") {
            options.desPasswordFile = value();
        } else if (option == "--byte-shift") {
            options.byteShift = static_cast<std::uint8_t>(ParseNumber(option, value(), 0, 255));
        } else if (option == "--http") {
            options.http = true;
        } else if (option == "--push-log") {
            options.pushLog = true;
        } else if (option == "--login-delay") {
            options.loginPolicy.firstDelay =
                std::chrono::milliseconds(ParseNumber(option, value(), 0, 60000));
        } else if (option == "--lockout-after") {
            options.loginPolicy.lockoutAfter = ParseNumber(option, value(), 0, 1000000);
        } else if (option == "--lockout-seconds") {
            options.loginPolicy.lockout =
                std::chrono::seconds(ParseNumber(option, value(), 1, 86400));
        } else if (option == "--max-connections") {
            options.limits.maxConnections = ParseNumber(option, value(), 1, 100000);
        } else if (option == "--max-queued-output") {
            options.limits.maxQueuedOutput =
                static_cast<std::size_t>(ParseNumber(option, value(), 1, 4096)) * 1024 * 1024;
        } else if (option == "--query-timeout") {
            options.limits.queryTimeout =
                std::chrono::seconds(ParseNumber(option, value(), 0, 86400));
        } else if (option == "--allow-attach") {
            options.limits.allowAttach = true;
        } else if (option == "--hash-password") {
            options.hashPasswordUser = value();
        } else {
            throw Exception("Unknown option '" + option + "' (see --help)");
        }
    }
    if (options.help || options.version || !options.hashPasswordUser.empty()) {
        return options;
    }
    if (options.databaseFile.empty()) {
        throw Exception("--db FILE is required (see --help)");
    }
    if (options.encryption == etDESEncrypt && options.desPasswordFile.empty()) {
        throw Exception("--encryption des needs --des-password-file");
    }
    if (options.filesRoot.empty()) {
        options.filesRoot =
            (std::filesystem::path(options.databaseFile).parent_path() / "files").string();
    }
    return options;
}

} // namespace oxel::server
