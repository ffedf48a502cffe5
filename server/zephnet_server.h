#pragma once

#include "server/client_connection.h"
#include "server/request_handler.h"

#include <QTcpServer>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxel::server {

/// Accepts clients and serves each in a thread of its own; sends pushes to all of them.
/// Connections past the context's limit are closed as they arrive.
class ZephnetServer : public QTcpServer {
public:
    ZephnetServer(const ServerContext& context, TransportSettings transport);
    ~ZephnetServer() override;

    /// Sends a sealed message to every connected client.
    void Broadcast(const std::string& sealedMessage);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void Forget(const ClientConnection* connection);
    /// Accepting stops when the process runs out of descriptors; it starts again shortly.
    void OnAcceptError(QAbstractSocket::SocketError error);

    const ServerContext& m_context;
    const TransportSettings m_transport;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<ClientConnection>> m_connections;
};

/// The most connections the process's descriptor limit leaves room for, after raising that
/// limit as far as it may go.
int ConnectionsWithinDescriptorLimit();

} // namespace oxel::server
