/*
 * Serves one client socket on its own thread. Run adopts the descriptor into a QTcpSocket, builds
 * a RequestHandler whose replies go through Send, and runs a local event loop until the client
 * disconnects or Close quits it. Incoming bytes are first checked to choose plain block framing or
 * HTTP tunnelling, then fed to the message stack, decoded by the transform and handed to the
 * handler one message at a time. Send frames each encoded reply with a length word, plus padding
 * for HTTP, and either writes it at once or collects it into the pending HTTP response. Push lets
 * other threads queue a message to be sent on the socket's thread.
 */
#include "server/client_connection.h"

#include "encoding/string_utils.h"
#include "messaging/string_line.h"
#include "platform/exceptions.h"
#include "server/message_log.h"
#include "server/request_handler.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <cstring>
#include <poll.h>

namespace oxel::server {

namespace {

// Bytes the buffer may hold before the blank line that ends a header arrives; past this the
// connection closes.
constexpr std::size_t maxHttpHeader = 16384;
constexpr std::string_view httpRequestStart = "POST ";
// The receiver drops this many bytes at the start of every tunnelled block.
constexpr std::size_t httpBlockPadding = 5;
// A body carries blocks; one with its length word and padding is the most a request needs.
constexpr std::size_t maxHttpBody = TOxelMessageStack::MaxBlockSize + 16;

/// The body length an HTTP request header declares; 0 when it declares none.
std::size_t ContentLength(std::string_view header) {
    // The copy is lower-cased so that matching the header name ignores case; requiring CR LF
    // before the name keeps the request line from matching.
    std::string lower(header);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        return 0;
    }
    std::size_t length = 0;
    // 17 is the length of the searched text, CR, LF and the 15 characters of "content-length:", so
    // i starts at the value. Spaces are skipped and the scan stops at the line's CR. For example,
    // "12" gives 1, then 12.
    for (std::size_t i = at + 17; i < lower.size() && lower[i] != '\r'; ++i) {
        if (lower[i] == ' ') {
            continue;
        }
        if (lower[i] < '0' || lower[i] > '9') {
            throw Exception("Bad Content-Length in an HTTP request");
        }
        length = length * 10 + static_cast<std::size_t>(lower[i] - '0');
        // Checked after each digit, so that the number can neither overflow nor pass the cap.
        if (length > maxHttpBody) {
            throw Exception("Content-Length of an HTTP request above " +
                            std::to_string(maxHttpBody) + " bytes");
        }
    }
    return length;
}

} // namespace

ClientConnection::ClientConnection(qintptr descriptor, const ServerContext& context,
                                   const TransportSettings& transport)
    : m_descriptor(descriptor), m_context(context),
      m_mode(transport.http ? Mode::Unknown : Mode::Plain) {
    m_transform.Compression = transport.compression;
    m_transform.Encryption = transport.encryption;
    m_transform.ByteShift = transport.byteShift;
    m_transform.SetDESKey(transport.desKey);
}

ClientConnection::~ClientConnection() = default;

void ClientConnection::Run() {
    QTcpSocket socket;
    QEventLoop loop;
    if (!socket.setSocketDescriptor(m_descriptor)) {
        LogLine("cannot take a connection: " + socket.errorString().toStdString());
        return;
    }
    // A reply is several messages written one after another: without this, each message
    // after the first waits for the client's delayed acknowledgement of the one before.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const std::string address = socket.peerAddress().toString().toStdString();
    m_peer = address + ":" + std::to_string(socket.peerPort());
    {
        const std::lock_guard lock(m_socketMutex);
        // Published under the mutex because Push reads m_socket from other threads.
        m_socket = &socket;
    }
    m_loop = &loop;
    LogLine(m_peer + " connected");
    try {
        // The handler calls back into this connection for its hang-up check and its pushes, and
        // sends its replies through Send on this thread.
        m_handler = std::make_unique<RequestHandler>(
            m_context,
            Peer{address, m_peer, [this] { return PeerGone(); },
                 [this](std::string sealed) {
                     Push(std::move(sealed));
                 }},
            [this](TOxelStringLine& message) { Send(message.SaveToText()); });
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { OnReadable(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        // Bytes may have arrived before the signal was connected.
        if (socket.bytesAvailable() > 0) {
            OnReadable();
        }
        // Close aborts the socket, so this check also keeps the loop from starting after the first
        // read failed.
        if (socket.state() == QAbstractSocket::ConnectedState) {
            loop.exec();
        }
    } catch (const std::exception& error) {
        LogLine(m_peer + " failed: " + error.what());
    }
    {
        const std::lock_guard lock(m_socketMutex);
        // Cleared before the handler goes, so a later Push finds no socket and queues nothing.
        m_socket = nullptr;
    }
    m_handler.reset();
    m_loop = nullptr;
}

void ClientConnection::Push(std::string sealedMessage) {
    const std::lock_guard lock(m_socketMutex);
    if (m_socket) {
        // Queued to the socket's thread so that Send runs only there. A message that is too large
        // is only dropped, because no request is waiting for it.
        QMetaObject::invokeMethod(
            m_socket,
            [this, message = std::move(sealedMessage)]() mutable {
                if (!m_handler || !m_handler->LoggedIn()) {
                    return;
                }
                try {
                    Send(std::move(message));
                } catch (const EReplyTooLarge& error) {
                    LogLine(m_peer + " push dropped: " + error.what());
                }
            },
            Qt::QueuedConnection);
    }
}

void ClientConnection::OnReadable() {
    try {
        // Any exception from reading, framing or handling closes this connection only.
        const QByteArray bytes = m_socket->readAll();
        TakeBytes(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const std::exception& error) {
        Close(error.what());
    }
}

void ClientConnection::TakeBytes(std::string bytes) {
    if (m_mode == Mode::Unknown) {
        m_httpBuffer += bytes;
        // Only the bytes that have arrived are compared. "PO" waits for more, "POX" switches to
        // plain and replays the buffered bytes, and "POST " selects HTTP.
        const std::size_t compared = std::min(m_httpBuffer.size(), httpRequestStart.size());
        if (m_httpBuffer.compare(0, compared, httpRequestStart, 0, compared) != 0) {
            m_mode = Mode::Plain;
            bytes = std::move(m_httpBuffer);
            m_httpBuffer.clear();
        } else if (compared == httpRequestStart.size()) {
            m_mode = Mode::Http;
            // These bytes are already in m_httpBuffer; clearing them keeps the append below from
            // adding them twice.
            bytes.clear();
        } else {
            return;
        }
    }
    if (m_mode == Mode::Http) {
        m_httpBuffer += bytes;
        TakeHttpRequests();
        return;
    }
    m_stack.AppendData(bytes);
    ServeMessages();
}

void ClientConnection::TakeHttpRequests() {
    for (;;) {
        // Loops so that several requests arriving in one read are each answered; it returns while
        // a header or body is still incomplete.
        const std::size_t headerEnd = m_httpBuffer.find("\r\n\r\n");
        if (headerEnd == std::string::npos) {
            if (m_httpBuffer.size() > maxHttpHeader) {
                throw Exception("HTTP request header too long");
            }
            return;
        }
        const std::size_t bodyStart = headerEnd + 4;
        // A header without Content-Length gives 0, so the request is taken as having an empty
        // body.
        const std::size_t length =
            ContentLength(std::string_view(m_httpBuffer).substr(0, headerEnd));
        if (m_httpBuffer.size() < bodyStart + length) {
            return;
        }
        const std::string body = m_httpBuffer.substr(bodyStart, length);
        m_httpBuffer.erase(0, bodyStart + length);
        // Every reply to one request travels in one response.
        m_answeringHttpRequest = true;
        m_httpResponse.clear();
        m_stack.AppendData(body);
        ServeMessages();
        m_answeringHttpRequest = false;
        // A request that produced no reply still gets a response, with an empty body.
        SendHttpResponse(m_httpResponse);
    }
}

void ClientConnection::ServeMessages() {
    // Stops as soon as Close has run; a message that decodes to nothing is skipped and never
    // reaches the handler.
    while (!m_closed && m_stack.HasMessage()) {
        const std::string body = m_transform.Decode(m_stack.PopMessage());
        if (body.empty()) {
            continue;
        }
        TOxelStringLine message;
        message.LoadFromText(body);
        LogLine(m_peer + " " + RequestHandler::Describe(message));
        m_handler->Handle(message);
    }
}

void ClientConnection::Send(std::string sealedMessage) {
    if (!m_socket || m_closed) {
        return;
    }
    // Whatever the client has not read yet stays in memory here: past the cap it is not
    // reading, and the connection ends.
    const auto unread = static_cast<std::size_t>(m_socket->bytesToWrite()) + m_httpResponse.size();
    // Replies collected for the current HTTP response count as unread too.
    if (unread > m_context.limits.maxQueuedOutput) {
        Close(std::to_string(unread) + " bytes of replies not read by the client (limit " +
              std::to_string(m_context.limits.maxQueuedOutput) + ")");
        return;
    }
    std::string encoded;
    try {
        encoded = m_transform.Encode(std::move(sealedMessage));
    } catch (const std::exception& error) {
        Close(error.what());
        return;
    }
    // The padding is counted in the length word: 100 encoded bytes under HTTP give a word of 105,
    // then 5 zero bytes, then the 100 bytes.
    const std::size_t padding = m_mode == Mode::Http ? httpBlockPadding : 0;
    if (encoded.size() + padding > MaxReplyBytes) {
        // Thrown rather than closing the connection, so the caller decides; Push catches it and
        // drops the message.
        throw EReplyTooLarge();
    }
    std::string block = IntToBytes(static_cast<std::int32_t>(encoded.size() + padding));
    block.append(padding, '\0');
    block += encoded;
    if (m_mode != Mode::Http) {
        m_socket->write(block.data(), static_cast<qint64>(block.size()));
        // What the kernel takes now leaves the queue, so that the cap counts only what the
        // client has not read.
        m_socket->flush();
    } else if (m_answeringHttpRequest) {
        m_httpResponse += block;
    } else {
        // An HTTP message sent outside any request, such as a push, goes as a response of its own.
        SendHttpResponse(block);
    }
}

void ClientConnection::SendHttpResponse(const std::string& body) {
    const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               "Connection: Keep-Alive\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nContent:\r\n\r\n";
    m_socket->write(header.data(), static_cast<qint64>(header.size()));
    m_socket->write(body.data(), static_cast<qint64>(body.size()));
    m_socket->flush();
}

void ClientConnection::Close(const std::string& reason) {
    if (m_closed) {
        return;
    }
    m_closed = true;
    LogLine(m_peer + " closed: " + reason);
    // abort drops the connection at once and discards unwritten data; quitting the loop lets Run
    // return.
    m_socket->abort();
    if (m_loop) {
        m_loop->quit();
    }
}

bool ClientConnection::PeerGone() const {
    pollfd watch{static_cast<int>(m_socket->socketDescriptor()), POLLRDHUP, 0};
    // A zero timeout makes poll return at once. POLLRDHUP reports that the peer shut down its
    // side, and nothing is read, so pending request bytes stay queued.
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

} // namespace oxel::server
