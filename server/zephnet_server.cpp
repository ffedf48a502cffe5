#include "server/zephnet_server.h"

#include <QThread>
#include <algorithm>

namespace oxel::server {

ZephnetServer::ZephnetServer(const ServerContext& context, TransportSettings transport)
    : m_context(context), m_transport(std::move(transport)) {}

ZephnetServer::~ZephnetServer() {
    close();
}

void ZephnetServer::Broadcast(const std::string& sealedMessage) {
    const std::lock_guard lock(m_mutex);
    for (const auto& connection : m_connections) {
        connection->Push(sealedMessage);
    }
}

void ZephnetServer::incomingConnection(qintptr descriptor) {
    auto connection = std::make_shared<ClientConnection>(descriptor, m_context, m_transport);
    {
        const std::lock_guard lock(m_mutex);
        m_connections.push_back(connection);
    }
    QThread* thread = QThread::create([this, connection] {
        connection->Run();
        Forget(connection.get());
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void ZephnetServer::Forget(const ClientConnection* connection) {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_connections, [&](const auto& entry) { return entry.get() == connection; });
}

} // namespace oxel::server
