#pragma once

#include "encoding/message_transform.h"
#include "messaging/message_stack.h"

#include <QtGlobal>
#include <memory>
#include <mutex>
#include <string>

class QTcpSocket;
class QEventLoop;

namespace oxel::server {

struct ServerContext;
class RequestHandler;

/// How messages are coded on every connection of a server.
struct TransportSettings {
    TOxelCompression compression = acNoCompression;
    TOxelEncryption encryption = etNoEncryption;
    std::string desKey;
    std::uint8_t byteShift = DefaultByteShift;
    bool http = false; ///< also accept HTTP-tunnelled connections
};

/// One client connection, served in a thread of its own with its own database connection.
/// Bytes that cannot be read as blocks and messages close this connection only.
class ClientConnection {
public:
    ClientConnection(qintptr descriptor, const ServerContext& context,
                     const TransportSettings& transport);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    /// Serves the connection until it closes; call it in the connection's thread.
    void Run();
    /// The client's address and port; empty when the connection could not be taken.
    const std::string& PeerName() const { return m_peer; }
    /// Sends a sealed message from any thread; dropped once the connection has ended, and
    /// while the client has not logged in to a server that checks logins.
    void Push(std::string sealedMessage);

private:
    enum class Mode { Unknown, Plain, Http };

    void OnReadable();
    void TakeBytes(std::string bytes);
    void TakeHttpRequests();
    void ServeMessages();
    void Send(std::string sealedMessage);
    void SendHttpResponse(const std::string& body);
    void Close(const std::string& reason);
    /// Whether the client has hung up, seen from the socket without reading it.
    bool PeerGone() const;

    const qintptr m_descriptor;
    const ServerContext& m_context;
    std::string m_peer;
    Mode m_mode;
    TOxelMessageStack m_stack;
    MessageTransform m_transform;
    std::unique_ptr<RequestHandler> m_handler;
    std::string m_httpBuffer;
    std::string m_httpResponse;
    bool m_answeringHttpRequest = false;
    bool m_closed = false;

    std::mutex m_socketMutex; ///< guards m_socket for Push from other threads
    QTcpSocket* m_socket = nullptr;
    QEventLoop* m_loop = nullptr;
};

} // namespace oxel::server
