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

    const ServerContext& m_context;
    const TransportSettings m_transport;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<ClientConnection>> m_connections;
};

} // namespace oxel::server
