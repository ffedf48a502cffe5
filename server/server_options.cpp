/*
 * Turns the server's arguments into a ServerOptions with CLI11. ParseServerOptions builds the
 * program, and DefineOptions binds each option straight to a field of the options passed in. Check
 * is registered as the final callback, so the rules between options and the files-root default are
 * applied after every option has been stored. The help text carries the description above the
 * options and the console commands below them.
 */
#include "server/server_options.h"

#include "cli/command_line.h"
#include "server/database.h"

#include <filesystem>

namespace oxel::server {

namespace {

constexpr const char* description =
    "Serves Zephnet clients over TCP from a SQLite or PostgreSQL database.\n"
    "  zephnet-server --db FILE|URL [OPTIONS]\n"
    "  zephnet-server --hash-password NAME   (reads the password from standard input and "
    "prints a line of a --users file)\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.";

// Becomes the help footer in ParseServerOptions, printed below the option list.
constexpr const char* consoleCommands =
    R"(Lines typed on standard input while it runs are sent to every client:
  message TEXT            a message box (coded message 3001)
  log TEXT                a server log entry (coded param list 3003)
  logstream               the whole server log (coded stream 3003)
  notify NAME=VALUE...    name-value pairs (coded param list 4003)
  show TEXT | broadcast TEXT | chat TEXT | terminate TEXT
  update FILE             push FILE as a program update (clients install it only when it is
                          signed by their update key or listed as trusted)
)";

/// Options that take a number within a range into a value of another type (a duration, a
/// byte count).
template <typename Target, typename Convert>
CLI::Option* AddNumber(CLI::App& program, const std::string& name, Target& target, int low,
                       int high, const std::string& text, Convert convert) {
    // CLI11 parses and range-checks the int as typed, before the conversion, so low and high are
    // in the option's own unit (ms, seconds, megabytes). Only the converted value is stored,
    // through target captured by reference, so the target must outlive the parse. Example:
    // --max-queued-output 4 passes the check against 1..4096 and stores 4 * 1024 * 1024 = 4194304
    // bytes.
    return program
        .add_option_function<int>(
            name, [&target, convert](int value) { target = convert(value); }, text)
        ->check(CLI::Range(low, high))
        ->option_text("N");
}

// Every option writes into options directly; an option not given keeps the default from the
// ServerOptions and ServerLimits initializers, which the help texts restate.
void DefineOptions(CLI::App& program, ServerOptions& options) {
    program
        .add_option("--db", options.database,
                    "the database: a SQLite file (created when missing) or a PostgreSQL "
                    "connection string (postgresql://user@host/dbname or \"host=... "
                    "dbname=...\"; the password from ~/.pgpass, PGPASSFILE or PGPASSWORD, "
                    "never here)")
        ->option_text("FILE|URL");
    program
        .add_option("--listen", options.listenAddress,
                    "the address to listen on (default 127.0.0.1: this machine only)")
        ->option_text("ADDRESS");
    // The range stops at 65535 so the value fits the uint16_t field; 0 is allowed and asks for any
    // free port.
    program.add_option("--port", options.port, "the TCP port (default 9090; 0 picks a free one)")
        ->check(CLI::Range(0, 65535))
        ->option_text("N");
    program.add_flag("--demo", options.demo, "fill an empty database with a small company");
    program
        .add_option("--files-root", options.filesRoot,
                    "the folder file requests are confined to (default: \"files\" beside the "
                    "SQLite file, or in the current folder for PostgreSQL)")
        ->option_text("DIR");
    program
        .add_option("--users", options.usersFile,
                    "check logins against salted password hashes in FILE and answer no other "
                    "request before a login succeeds; without it every login is accepted")
        ->option_text("FILE");
    AddNumber(program, "--login-delay", options.loginPolicy.firstDelay, 0, 60000,
              "wait N ms before refusing a login, doubled with each further refusal from the "
              "same address up to 8 s (default 500)",
              [](int n) { return std::chrono::milliseconds(n); });
    // Zero lies inside the range, and the help text gives it the meaning of never locking out.
    AddNumber(program, "--lockout-after", options.loginPolicy.lockoutAfter, 0, 1000000,
              "refusals in a row after which an address may not log in for a while (default "
              "5; 0 never locks out)",
              [](int n) { return n; });
    AddNumber(program, "--lockout-seconds", options.loginPolicy.lockout, 1, 86400,
              "how long that lasts (default 300)", [](int n) { return std::chrono::seconds(n); });
    AddNumber(program, "--max-connections", options.limits.maxConnections, 1, 100000,
              "clients served at once; more are turned away (default 100, fewer when the "
              "descriptor limit leaves no room for them)",
              [](int n) { return n; });
    // Entered in megabytes and stored in bytes: the default 16 stated here equals the 16 * 1024 *
    // 1024 initializer in ServerLimits.
    AddNumber(program, "--max-queued-output", options.limits.maxQueuedOutput, 1, 4096,
              "megabytes of replies a client may leave unread before its connection is closed "
              "(default 16)",
              [](int n) { return static_cast<std::size_t>(n) * 1024 * 1024; });
    AddNumber(program, "--query-timeout", options.limits.queryTimeout, 0, 86400,
              "stop a request's statement after N seconds (default 0: no limit; a statement "
              "stops anyway when its client disconnects)",
              [](int n) { return std::chrono::seconds(n); });
    program.add_flag("--allow-attach", options.limits.allowAttach,
                     "let statements open other database files (ATTACH, VACUUM INTO)");
    AddChoice(program, "--compression", options.compression, CompressionNames(),
              "message compression (must match the clients)");
    AddChoice(program, "--encryption", options.encryption, EncryptionNames(),
              "message encryption (must match the clients)");
    program
        .add_option("--des-password-file", options.desPasswordFile,
                    "the DES pass phrase: the first line of FILE")
        ->option_text("FILE");
    // The range 0..255 is exactly what uint8_t holds, so the cast never truncates.
    AddNumber(program, "--byte-shift", options.byteShift, 0, 255,
              "the constant of the shift cipher (default 91)",
              [](int n) { return static_cast<std::uint8_t>(n); });
    program.add_flag("--http", options.http, "also serve clients that tunnel through HTTP");
    program.add_flag("--push-log", options.pushLog,
                     "send each client a log entry after each of its requests");
    program
        .add_option("--hash-password", options.hashPasswordUser,
                    "print a --users line for NAME with the password read from standard input, "
                    "and stop")
        ->option_text("NAME");
}

/// Rules between options that CLI11 does not check; throws the message.
void Check(ServerOptions& options) {
    // Printing a password hash needs no database or transport settings, so none of the rules below
    // apply in that mode, not even the required --db.
    if (!options.hashPasswordUser.empty()) {
        return;
    }
    if (options.database.empty()) {
        throw CLI::ValidationError("--db FILE|URL is required");
    }
    // The result decides both the password rule and the files-root default below.
    const bool postgres = IsPostgresTarget(options.database);
    if (postgres && TargetHoldsPassword(options.database)) {
        // Other users of the machine can read a command line.
        throw CLI::ValidationError("--db must not hold a password: put it in ~/.pgpass, the "
                                   "file PGPASSFILE names, or PGPASSWORD");
    }
    // DES is the one encryption checked here for a pass phrase file.
    if (options.encryption == etDESEncrypt && options.desPasswordFile.empty()) {
        throw CLI::ValidationError("--encryption des needs --des-password-file");
    }
    // An explicit --files-root is kept as given. For SQLite the default sits beside the database
    // file: /srv/app/data.db gives /srv/app/files, while a bare data.db has an empty parent and
    // gives the relative "files".
    if (options.filesRoot.empty()) {
        options.filesRoot =
            postgres ? "files"
                     : (std::filesystem::path(options.database).parent_path() / "files").string();
    }
}

} // namespace

std::optional<int> ParseServerOptions(const std::vector<std::string>& arguments,
                                      ServerOptions& options, std::ostream& out,
                                      std::ostream& err) {
    CLI::App program(description, "zephnet-server");
    UseConventions(program, OXEL_VERSION);
    program.footer(consoleCommands);
    DefineOptions(program, options);
    // The final callback runs once every option has been parsed, so Check sees the final values
    // and can still fill in the files root; its ValidationError is raised from within the parse.
    program.final_callback([&options] { Check(options); });
    return ParseArguments(program, arguments, out, err);
}

} // namespace oxel::server
