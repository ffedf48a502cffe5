#pragma once

// zephnet-server on a free loopback port for a benchmark, and a client socket connected to it.

#include "messaging/client_socket.h"
#include "platform/application_errors.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <cstdint>
#include <cstdio>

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

} // namespace oxel::bench
