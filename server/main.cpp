// zephnet-server: the demo server over SQLite.

#include "cli/command_line.h"
#include "encoding/message_transform.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "server/broadcast_registry.h"
#include "server/database.h"
#include "server/demo_data.h"
#include "server/file_root.h"
#include "server/login_guard.h"
#include "server/message_log.h"
#include "server/postgres_broadcast_relay.h"
#include "server/push_commands.h"
#include "server/server_options.h"
#include "server/user_store.h"
#include "server/zephnet_server.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <iostream>
#include <unistd.h>

using namespace oxel;
using namespace oxel::server;

namespace {

// Rejects both an unreadable file and an empty first line, so an empty key is never used.
std::string FirstLineOf(const std::string& fileName) {
    auto line = FirstLineOfFile(fileName);
    if (!line) {
        throw Exception("Cannot read the pass phrase from " + fileName);
    }
    if (line->empty()) {
        throw Exception("The pass phrase in " + fileName + " is empty");
    }
    return *line;
}

/// Reads the lines typed at the server and sends what they ask for to every client.
class ConsoleCommands {
public:
    // Watches standard input through the event loop, so typed commands are handled on the main
    // thread between client events.
    ConsoleCommands(ZephnetServer& server, MessageLog& log)
        : m_server(server), m_log(log), m_notifier(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { ReadInput(); });
    }

private:
    // Reads at most 4096 bytes per wake-up; a line split across reads waits in m_pending until its
    // newline arrives.
    void ReadInput() {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            // Standard input is closed (a server started in the background): keep serving.
            m_notifier.setEnabled(false);
            return;
        }
        m_pending.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            const std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            // An error in one line is logged, and the remaining lines are still handled.
            try {
                const auto messages = PushMessagesFor(line, m_log);
                for (const std::string& message : messages) {
                    m_server.Broadcast(message);
                }
                // Lines that yield no message are not logged, and the echo is cut to 60
                // characters.
                if (!messages.empty()) {
                    LogLine("sent to every client: " + line.substr(0, 60));
                }
            } catch (const Exception& error) {
                LogLine(error.what());
            }
        }
    }

    ZephnetServer& m_server;
    MessageLog& m_log;
    QSocketNotifier m_notifier;
    std::string m_pending;
};

int Serve(int argc, char** argv, const ServerOptions& options) {
    {
        // The connection is opened in its own scope, so it is closed again before any client is
        // served.
        const auto db = OpenDatabase(
            {options.database, options.limits.allowAttach, options.limits.queryTimeout});
        if (options.demo && FillDemoDatabase(*db)) {
            LogLine("filled " + options.database + " with the demo company");
        }
    }
    const FileRoot files(options.filesRoot);
    if (options.demo) {
        WriteDemoFiles(files.Folder());
    }
    // Without a users file the context gets a null user store, and every login is accepted.
    std::optional<UserStore> users;
    if (!options.usersFile.empty()) {
        users = UserStore::LoadFromFile(options.usersFile);
    }
    MessageLog log;
    LoginGuard logins(options.loginPolicy);
    // The context holds pointers to these locals, which stay alive until the event loop returns at
    // the end of this function.
    ServerContext context{
        options.database, &files, users ? &*users : nullptr, &log, options.pushLog,
        options.limits,   &logins};
    BroadcastRegistry broadcasts;
    context.broadcasts = &broadcasts;
    // Other servers on the same PostgreSQL database pass their changes on, and get ours.
    std::optional<PostgresBroadcastRelay> relay;
    // Only a PostgreSQL target has other servers to share with: incoming changes go to local
    // subscribers, and local changes are published through the relay.
    if (IsPostgresTarget(options.database)) {
        relay.emplace(options.database,
                      [&broadcasts](const std::string& provider, const std::string& text) {
                          broadcasts.Deliver(provider, text);
                      });
        broadcasts.SetPublisher([&relay](const std::string& provider, const std::string& text) {
            relay->Publish(provider, text);
        });
    }
    // Each client needs descriptors, so the limit lowers maxConnections, but never below 1.
    const int affordable = ConnectionsWithinDescriptorLimit();
    if (affordable < context.limits.maxConnections) {
        LogLine("serving at most " + std::to_string(affordable) +
                " clients at once: the descriptor limit leaves no room for more");
        context.limits.maxConnections = std::max(affordable, 1);
    }
    TransportSettings transport;
    transport.compression = options.compression;
    transport.encryption = options.encryption;
    transport.byteShift = options.byteShift;
    transport.http = options.http;
    // The key is the first line of the file, read before the server starts.
    if (!options.desPasswordFile.empty()) {
        transport.desKey = FirstLineOf(options.desPasswordFile);
    }

    QCoreApplication application(argc, argv);
    ZephnetServer server(context, transport);
    const QHostAddress address(QString::fromStdString(options.listenAddress));
    // A host name is not parsed into an address and gives a null one.
    if (address.isNull()) {
        throw Exception("--listen needs an IP address, not '" + options.listenAddress + "'");
    }
    if (!server.listen(address, options.port)) {
        throw Exception("Cannot listen on " + options.listenAddress + ":" +
                        std::to_string(options.port) + ": " + server.errorString().toStdString());
    }
    // serverPort reports the port actually bound, which differs from options.port when that is 0.
    LogLine("zephnet-server listening on " + options.listenAddress + ":" +
            std::to_string(server.serverPort()) + " (database " + options.database + ", files " +
            files.Folder().string() + ")");
    LogLine(users ? "logins are checked against " + options.usersFile +
                        "; no other request is answered before a login succeeds"
                  : "every login is accepted (no --users file)");
    // Console commands start only after listening has succeeded.
    ConsoleCommands commands(server, log);
    return application.exec();
}

} // namespace

int main(int argc, char** argv) {
    ServerOptions options;
    // A returned status means parsing has already decided the exit code.
    if (const auto status = ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc),
                                               options, std::cout, std::cerr)) {
        return *status;
    }
    try {
        // In hashing mode the password is one line of standard input, the hash line goes to
        // standard output, and no server starts.
        if (!options.hashPasswordUser.empty()) {
            std::string password;
            std::getline(std::cin, password);
            std::cout << UserStore::HashLine(options.hashPasswordUser, password) << "\n";
            return exitSuccess;
        }
        return Serve(argc, argv, options);
    } catch (const std::exception& error) {
        std::cerr << "zephnet-server: " << error.what() << "\n";
        return exitFailure;
    }
}
