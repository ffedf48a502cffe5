#pragma once

// Runs zephnet-server on a free loopback port for a test, and talks to it as a client would.

#include "encoding/message_transform.h"
#include "messaging/message_stack.h"
#include "messaging/string_line.h"

#include <QProcess>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxel::test {

class TestPostgresSchema;

/// A zephnet-server process with a demo database: a SQLite file in a temporary folder, or,
/// when the tests run against PostgreSQL, a schema of its own there. Its standard error is
/// collected; lines written to Type reach its console.
class ServerProcess {
public:
    /// launcher, when given, runs the server (its arguments end before the server's path).
    explicit ServerProcess(const QStringList& extraArguments = {},
                           const QStringList& launcher = {});
    /// A second server on the database of `first`, which must outlive it: the same SQLite file
    /// or the same PostgreSQL schema. Its files folder is its own.
    static std::unique_ptr<ServerProcess> SharingDatabaseOf(const ServerProcess& first,
                                                            const QStringList& extraArguments = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    quint16 Port() const { return m_port; }
    QString Folder() const { return m_folder.path(); }
    QString FilesFolder() const { return m_folder.path() + "/files"; }
    /// What the server's --db names: the file or the connection string.
    std::string DatabaseTarget() const;
    bool OnPostgres() const { return m_shared ? m_shared->postgres : m_postgres != nullptr; }
    /// Sends one console line.
    void Type(const std::string& line);
    /// Everything written to standard error so far.
    std::string Log();
    bool Running() const { return m_process.state() == QProcess::Running; }
    /// Waits until the log holds text; true when it does within the time.
    bool WaitForLog(const std::string& text, int timeoutMs = 10000);

private:
    struct SharedTarget {
        std::string target;
        bool postgres;
    };
    ServerProcess(const SharedTarget& shared, const QStringList& extraArguments);
    void Start(const QStringList& extraArguments, const QStringList& launcher);
    std::string LogSoFar();

    QTemporaryDir m_folder;
    std::unique_ptr<TestPostgresSchema> m_postgres;
    /// Set when the database belongs to another ServerProcess.
    std::optional<SharedTarget> m_shared;
    QProcess m_process;
    std::string m_log;
    quint16 m_port = 0;
};

/// A blocking client connection with the framing and coding of the library.
class TestClient {
public:
    explicit TestClient(quint16 port);

    /// The transform messages pass through; set it up before the first Send.
    MessageTransform& Transform() { return m_transform; }
    void Send(TOxelStringLine message);
    void SendBytes(const std::string& bytes);
    /// The next message; fails the test (and returns an empty message) when none arrives in
    /// time.
    TOxelStringLine Receive(int timeoutMs = 10000);
    /// The next message; none when none arrives in time.
    std::optional<TOxelStringLine> TryReceive(int timeoutMs);
    /// True when the server closed the connection within the time.
    bool WaitClosed(int timeoutMs = 10000);
    QTcpSocket& Socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    TOxelMessageStack m_stack;
    MessageTransform m_transform;
};

/// A message with the given token, DataSetId and fields (text or integer).
TOxelStringLine Message(int token, std::int32_t dataSetId = 0);

/// Logs in as a client does; returns the server's verdict (1: accepted).
int LoginVerdict(TestClient& client, const std::string& user, const std::string& password);

/// Row text split into rows and their #2-separated values; "NULL" #4 ends it. Nulls read "#3",
/// doubles "#5:" and the number, bytes "#6:" and the bytes.
std::vector<std::vector<std::string>> Rows(const std::string& text);

/// A select (tkSelect) as a client dataset sends it.
TOxelStringLine Select(const std::string& sql, std::int32_t rows, std::int32_t options = 0,
                       std::int32_t dataSetId = 7);

/// One rows message: its packet indicator and rows.
struct Packet {
    std::int32_t indicator;
    std::vector<std::vector<std::string>> rows;
};

/// Receives a rows message for the dataset, expanded when it came compressed.
Packet ReadRows(TestClient& client, std::int32_t dataSetId = 7);

} // namespace oxel::test
