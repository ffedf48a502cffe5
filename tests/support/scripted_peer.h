#pragma once

// A server for socket tests that answers what the test says, on a free loopback port. It
// runs on the test's thread: the client's waits pump the events it needs.

#include "encoding/param_list.h"
#include "messaging/message_stack.h"
#include "messaging/string_line.h"
#include "messaging/tokens.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxel::test {

/// A message's bytes framed as a block: the 4-byte length in front.
inline std::string Framed(const std::string& body) {
    std::string block(4, '\0');
    const auto length = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) {
        block[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return block + body;
}

class ScriptedPeer {
public:
    ScriptedPeer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            m_client.reset(m_server.nextPendingConnection());
            QObject::connect(m_client.get(), &QTcpSocket::readyRead, [this] { Read(); });
        });
    }
    ~ScriptedPeer() {
        if (m_client) {
            m_client->disconnect();
        }
    }

    quint16 Port() const { return m_server.serverPort(); }
    bool Connected() const {
        return m_client && m_client->state() == QAbstractSocket::ConnectedState;
    }

    /// Called with each message that arrives; may answer with Send.
    std::function<void(TOxelStringLine& message)> OnMessage;
    /// Every message received so far, sealed (read them with LoadFromText).
    std::vector<std::string> received;
    /// Raw bytes received so far.
    std::string bytes;

    void Send(TOxelStringLine message) { SendBytes(Framed(message.SaveToText())); }
    void SendBytes(const std::string& data) {
        m_client->write(data.data(), static_cast<qint64>(data.size()));
        m_client->flush();
    }
    void Drop() { m_client->abort(); }

private:
    void Read() {
        const QByteArray data = m_client->readAll();
        bytes.append(data.constData(), static_cast<std::size_t>(data.size()));
        m_stack.AppendData(
            std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
        while (m_stack.HasMessage()) {
            received.push_back(m_stack.PopMessage());
            if (OnMessage) {
                TOxelStringLine message;
                message.LoadFromText(received.back());
                OnMessage(message);
            }
        }
    }

    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_client;
    TOxelMessageStack m_stack;
};

/// A message with a token, a DataSetId and fields; integers are written as type 6.
inline TOxelStringLine Line(int token, std::int32_t dataSetId = 0) {
    TOxelStringLine line;
    line.SetToken(token);
    line.SetDataSetId(dataSetId);
    return line;
}

/// A coded param list: a reply with flag 1, a push with 0.
inline TOxelStringLine CodedReply(std::int32_t msgId, const TOxelParamList& params,
                                  std::int32_t flag) {
    TOxelStringLine reply = Line(tkCodedParamList);
    reply.AddField(msgId);
    reply.AddField(params.SaveToString(false));
    reply.AddField(flag);
    return reply;
}

} // namespace oxel::test
