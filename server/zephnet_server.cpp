/*
 * Accepts TCP clients and serves each with its own ClientConnection on its own thread. The live
 * connections sit in a mutex-guarded list: Broadcast walks it, and each finishing thread removes
 * its own entry. incomingConnection refuses clients beyond the configured limit by closing the
 * socket before any connection object exists. Accept errors are logged and accepting resumes after
 * a pause. ConnectionsWithinDescriptorLimit works out how many clients fit within the process's
 * open-file limit.
 */
#include "server/zephnet_server.h"

#include "server/message_log.h"

#include <QHostAddress>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace oxel::server {

namespace {

// A connection holds its socket, its thread's wake-up descriptors and the database with its
// journal files, and opens a file for a file request: counted generously.
constexpr rlim_t descriptorsPerConnection = 10;
// Kept free for the listening socket, the database opened at start, logging and Qt itself.
constexpr rlim_t reservedDescriptors = 64;
constexpr int acceptRetryMs = 200;

} // namespace

ZephnetServer::ZephnetServer(const ServerContext& context, TransportSettings transport)
    : m_context(context), m_transport(std::move(transport)) {
    // Accept failures such as running out of descriptors arrive through this signal.
    connect(this, &QTcpServer::acceptError, this, &ZephnetServer::OnAcceptError);
}

ZephnetServer::~ZephnetServer() {
    close();
}

void ZephnetServer::Broadcast(const std::string& sealedMessage) {
    // The lock keeps a finishing thread from removing an entry while the list is walked.
    const std::lock_guard lock(m_mutex);
    for (const auto& connection : m_connections) {
        connection->Push(sealedMessage);
    }
}

void ZephnetServer::incomingConnection(qintptr descriptor) {
    std::shared_ptr<ClientConnection> connection;
    {
        const std::lock_guard lock(m_mutex);
        const int limit = m_context.limits.maxConnections;
        if (static_cast<int>(m_connections.size()) >= limit) {
            ::close(static_cast<int>(descriptor));
            LogLine("connection refused: " + std::to_string(limit) +
                    " clients are connected, the most this server serves at once");
            return;
        }
        connection = std::make_shared<ClientConnection>(descriptor, m_context, m_transport);
        m_connections.push_back(connection);
    }
    // The lambda holds its own shared_ptr, so the connection outlives its list entry until the
    // thread ends.
    QThread* thread = QThread::create([this, connection] {
        connection->Run();
        // Logged once its place is free, so that the line means another client may come.
        Forget(connection.get());
        if (!connection->PeerName().empty()) {
            LogLine(connection->PeerName() + " disconnected");
        }
    });
    // The thread object deletes itself once its function returns.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void ZephnetServer::Forget(const ClientConnection* connection) {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_connections, [&](const auto& entry) { return entry.get() == connection; });
}

void ZephnetServer::OnAcceptError(QAbstractSocket::SocketError) {
    LogLine("cannot accept a connection: " + errorString().toStdString() + "; trying again");
    // Accepting resumes after acceptRetryMs, 200 ms.
    QTimer::singleShot(acceptRetryMs, this, [this] { resumeAccepting(); });
}

// Returns 0 when the limit cannot be read or leaves no room beyond the reserve. Example: a soft
// limit of 1024 raised to a hard limit of 4096 gives (4096 - 64) / 10 = 403. If the raise fails,
// the result is (1024 - 64) / 10 = 96.
int ConnectionsWithinDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // Raises the soft limit to the hard one. On failure the old limit is kept.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<int>::max();
    }
    if (limit.rlim_cur <= reservedDescriptors) {
        return 0;
    }
    return static_cast<int>(
        std::min<rlim_t>((limit.rlim_cur - reservedDescriptors) / descriptorsPerConnection,
                         std::numeric_limits<int>::max()));
}

} // namespace oxel::server
