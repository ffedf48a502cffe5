/*
 * Runs the server executable as a child process for integration tests and talks to it as a client
 * would. ServerProcess launches it on port 0 with a demo database and a files folder. It then
 * scans standard error for the listening line to learn the real port, and later types console
 * lines and gathers the log. TestClient connects over loopback, passes each outgoing message
 * through the transform before adding a length prefix, and rebuilds incoming bytes in a message
 * stack before decoding them. The free helpers build login and select messages and turn row text
 * into nested strings that tests can compare. Failures go through ADD_FAILURE, so a test goes on
 * and fails instead of aborting.
 */
#include "tests/server/server_process.h"

#include "encoding/string_utils.h"
#include "encoding/zlib_codec.h"
#include "messaging/tokens.h"
#include "platform/date_time.h"
#include "tests/support/test_postgres.h"

#include <QRegularExpression>
#include <QThread>
#include <cstring>
#include <gtest/gtest.h>

namespace oxel::test {

namespace {

// Limit in milliseconds for both the process start and the wait for its listening line.
constexpr int startTimeoutMs = 15000;

} // namespace

ServerProcess::ServerProcess(const QStringList& extraArguments, const QStringList& launcher) {
    // On PostgreSQL each server gets a fresh schema. If that fails the test fails, the server is
    // never started and Port stays 0.
    if (PostgresBackendWanted()) {
        try {
            m_postgres = std::make_unique<TestPostgresSchema>();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            return;
        }
    }
    Start(extraArguments, launcher);
}

// Uses another server's database target, so no schema is created here; its temporary folder, and
// with it the files folder, is still its own.
ServerProcess::ServerProcess(const SharedTarget& shared, const QStringList& extraArguments)
    : m_shared(shared) {
    Start(extraArguments, {});
}

std::unique_ptr<ServerProcess> ServerProcess::SharingDatabaseOf(const ServerProcess& first,
                                                                const QStringList& extraArguments) {
    // The constructor is private, which rules out make_unique, so the object is built with new.
    return std::unique_ptr<ServerProcess>(new ServerProcess(
        SharedTarget{first.DatabaseTarget(), first.OnPostgres()}, extraArguments));
}

void ServerProcess::Start(const QStringList& extraArguments, const QStringList& launcher) {
    // Port 0 lets the server pick a free port, so the real one must be read from its log.
    QStringList arguments{"--db",
                          QString::fromStdString(DatabaseTarget()),
                          "--demo",
                          "--files-root",
                          FilesFolder(),
                          "--port",
                          "0"};
    arguments += extraArguments;
    // The listening scan, Log and WaitForLog all read standard error.
    m_process.setReadChannel(QProcess::StandardError);
    if (launcher.isEmpty()) {
        m_process.start(ZEPHNET_SERVER_PATH, arguments);
    } else {
        // The launcher's first item is the program; its other items go before the server path, and
        // the server's own arguments follow that path.
        m_process.start(launcher.front(),
                        launcher.mid(1) + QStringList{ZEPHNET_SERVER_PATH} + arguments);
    }
    if (!m_process.waitForStarted(startTimeoutMs)) {
        ADD_FAILURE() << "zephnet-server did not start";
        return;
    }
    const QRegularExpression listening("listening on [0-9.]+:([0-9]+)");
    // Polls in 100ms steps up to the start limit. The whole log so far is matched each time, so a
    // listening line split across two reads is still found.
    for (int waited = 0; waited < startTimeoutMs && m_port == 0; waited += 100) {
        m_process.waitForReadyRead(100);
        const auto match = listening.match(QString::fromStdString(LogSoFar()));
        if (match.hasMatch()) {
            m_port = static_cast<quint16>(match.captured(1).toUInt());
        }
        // A server that exits early ends the wait at once instead of running out the limit.
        if (m_process.state() != QProcess::Running) {
            break;
        }
    }
    if (m_port == 0) {
        ADD_FAILURE() << "zephnet-server did not listen: " << Log();
    }
}

ServerProcess::~ServerProcess() {
    // The process is killed and then waited for, so it has ended before the members, the temporary
    // folder last, are destroyed.
    m_process.kill();
    m_process.waitForFinished(5000);
}

std::string ServerProcess::DatabaseTarget() const {
    if (m_shared) {
        return m_shared->target;
    }
    // Without a shared target or a schema, the database is demo.db in this server's own folder.
    return m_postgres ? m_postgres->Target() : m_folder.path().toStdString() + "/demo.db";
}

void ServerProcess::Type(const std::string& line) {
    const std::string text = line + "\n";
    m_process.write(text.data(), static_cast<qint64>(text.size()));
    // Waits so the line has been handed to the process before the test looks for its effect.
    m_process.waitForBytesWritten(5000);
}

std::string ServerProcess::Log() {
    // Lines still on their way arrive within a short quiet spell.
    while (m_process.waitForReadyRead(200)) {
    }
    return LogSoFar();
}

bool ServerProcess::WaitForLog(const std::string& text, int timeoutMs) {
    // Checks before each wait, so text already logged returns at once; the final check catches
    // output that came in during the last wait.
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (LogSoFar().find(text) != std::string::npos) {
            return true;
        }
        m_process.waitForReadyRead(50);
    }
    return LogSoFar().find(text) != std::string::npos;
}

std::string ServerProcess::LogSoFar() {
    // QProcess gives out each byte of standard error only once, so new bytes are added to m_log
    // and the whole log is returned.
    const QByteArray bytes = m_process.readAllStandardError();
    m_log.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return m_log;
}

TestClient::TestClient(quint16 port) {
    m_socket.connectToHost("127.0.0.1", port);
    EXPECT_TRUE(m_socket.waitForConnected(10000)) << m_socket.errorString().toStdString();
}

void TestClient::Send(TOxelStringLine message) {
    // The message's text goes through the transform first and gets its length prefix after, so the
    // framing wraps the encoded bytes.
    SendBytes(AddLengthPrefix(m_transform.Encode(message.SaveToText())));
}

void TestClient::SendBytes(const std::string& bytes) {
    m_socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    m_socket.waitForBytesWritten(10000);
}

TOxelStringLine TestClient::Receive(int timeoutMs) {
    auto message = TryReceive(timeoutMs);
    if (!message) {
        ADD_FAILURE() << "no message from the server";
        return TOxelStringLine();
    }
    return std::move(*message);
}

std::optional<TOxelStringLine> TestClient::TryReceive(int timeoutMs) {
    TOxelStringLine message;
    // Reads until the stack holds a whole message or time runs out, and stops early when no data
    // comes and the socket is no longer connected.
    for (int waited = 0; !m_stack.HasMessage() && waited < timeoutMs; waited += 50) {
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(50)) {
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                break;
            }
            continue;
        }
        const QByteArray bytes = m_socket.readAll();
        m_stack.AppendData(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    if (!m_stack.HasMessage()) {
        return std::nullopt;
    }
    // Only one message is popped; any other complete messages stay in the stack for the next call.
    message.LoadFromText(m_transform.Decode(m_stack.PopMessage()));
    return message;
}

bool TestClient::WaitClosed(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (m_socket.state() == QAbstractSocket::UnconnectedState) {
            return true;
        }
        // Incoming data is thrown away; waiting for it is what lets the socket's change of state
        // be seen.
        m_socket.waitForReadyRead(50);
        m_socket.readAll();
    }
    return false;
}

TOxelStringLine Message(int token, std::int32_t dataSetId) {
    TOxelStringLine message;
    message.SetToken(token);
    message.SetDataSetId(dataSetId);
    return message;
}

int LoginVerdict(TestClient& client, const std::string& user, const std::string& password) {
    // After the token come the field 1, the user, the password, the text test and a version text
    // ending in 0x02. The first integer of the reply is the verdict.
    TOxelStringLine login = Message(tkLogin);
    login.AddField(1);
    login.AddField(user);
    login.AddField(password);
    login.AddField("test");
    login.AddField("1.0\x02");
    client.Send(login);
    TOxelStringLine verdict = client.Receive();
    EXPECT_EQ(verdict.Token(), tkLogin);
    return verdict.ReadInteger();
}

// Walks the text byte by byte: 0x02 starts a new value and 0x04 ends a row. A row whose only value
// is NULL ends the whole text and is not added.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    // Each row starts with one empty value, so characters can always be added to row.back().
    std::vector<std::string> row{""};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\x04') {
            if (row.size() == 1 && row[0] == "NULL") {
                break;
            }
            rows.push_back(row);
            row = {""};
        } else if (c == '\x02') {
            row.emplace_back();
        } else if (c == '\x05') {
            double value = 0;
            // The eight bytes after 0x05 are copied into a double in the machine's own byte order,
            // and the index then skips past them.
            std::memcpy(&value, text.data() + i + 1, 8);
            row.back() += "#5:" + FloatToStr(value);
            i += 8;
        } else if (c == '\x06') {
            std::int32_t length = 0;
            // A four-byte length follows 0x06, then that many bytes; the index skips the length
            // and the bytes.
            std::memcpy(&length, text.data() + i + 1, 4);
            row.back() += "#6:" + text.substr(i + 5, static_cast<std::size_t>(length));
            i += 4 + static_cast<std::size_t>(length);
        } else if (c == '\x03') {
            row.back() += "#3";
        } else {
            row.back() += c;
        }
    }
    return rows;
}

TOxelStringLine Select(const std::string& sql, std::int32_t rows, std::int32_t options,
                       std::int32_t dataSetId) {
    // Fields follow the token and DataSetId: the SQL, the row count, the option flags and an empty
    // text.
    TOxelStringLine message = Message(tkSelect, dataSetId);
    message.AddField(sql);
    message.AddField(rows);
    message.AddField(options);
    message.AddField("");
    return message;
}

Packet ReadRows(TestClient& client, std::int32_t dataSetId) {
    TOxelStringLine message = client.Receive();
    EXPECT_EQ(message.Token(), tkRows);
    EXPECT_EQ(message.DataSetId(), dataSetId);
    // The first integer is the packet indicator. Then come the row text and a flag telling whether
    // that text is zlib-compressed; if it is, the text is expanded in place.
    Packet packet{message.ReadInteger(), {}};
    std::string data = message.ReadString();
    if (message.ReadInteger() != 0) {
        ZLibDecompressString(data);
    }
    packet.rows = Rows(data);
    return packet;
}

} // namespace oxel::test
