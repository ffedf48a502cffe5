#pragma once

// zephnet-server on a free loopback port for a benchmark, and a client socket connected to it.

#include "messaging/client_socket.h"
#include "platform/application_errors.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <string>

namespace oxel::bench {

/// Starts zephnet-server with arguments (it picks its port) and connects socket to it; errors
/// of the client are printed. timeLimitMs bounds each request.
inline void StartServerAndConnect(QProcess& server, const QStringList& arguments,
                                  TOxelClientSocket& socket, std::uint32_t timeLimitMs) {
    server.setReadChannel(QProcess::StandardError);
    server.start(ZEPHNET_SERVER_PATH, arguments + QStringList{"--port", "0"});
    const QRegularExpression listening("listening on [0-9.]+:([0-9]+)");
    QString log;
    for (int i = 0; i < 200 && !listening.match(log).hasMatch(); ++i) {
        server.waitForReadyRead(50);
        log += QString::fromUtf8(server.readAllStandardError());
    }
    InstallApplicationErrorHandler([](const std::string& message) {
        std::fprintf(stderr, "client error: %s\n", message.c_str());
    });
    socket.Arguments = CommandLine();
    socket.Port = listening.match(log).captured(1).toInt();
    socket.Wait().TimeLimit = timeLimitMs;
    socket.OnDisconnect = [] {
    };
    socket.ConnectAndWait();
}

/// A SQLite database that the sqlite3 program makes from a script, served by zephnet-server,
/// with a client socket connected to it. Construct it once the Qt application exists.
class ServedDatabase {
public:
    ServedDatabase(const char* fileName, const char* script)
        : m_database((m_folder.path() + "/" + fileName).toStdString()) {
        QProcess sqlite;
        sqlite.start("sqlite3", {QString::fromStdString(m_database)});
        sqlite.write(script);
        sqlite.closeWriteChannel();
        sqlite.waitForFinished(120000);
        StartServerAndConnect(m_server, {"--db", QString::fromStdString(m_database)}, m_socket,
                              600000);
    }
    ~ServedDatabase() {
        m_server.kill();
        m_server.waitForFinished();
    }
    ServedDatabase(const ServedDatabase&) = delete;
    ServedDatabase& operator=(const ServedDatabase&) = delete;

    TOxelClientSocket& Socket() { return m_socket; }
    const std::string& Database() const { return m_database; }

private:
    QTemporaryDir m_folder;
    std::string m_database;
    QProcess m_server;
    TOxelClientSocket m_socket;
};

} // namespace oxel::bench
