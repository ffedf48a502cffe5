// The client socket against zephnet-server over loopback: requests per second beside a raw
// loopback round trip, the processor time a waiting request uses beside a 5% budget, and a
// 64 MB reply received and parsed beside copying the same bytes through a loopback socket.

#include "bench/comparison.h"
#include "bench/loopback_server.h"
#include "encoding/param_list.h"
#include "messaging/client_socket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <ctime>
#include <memory>
#include <random>
#include <thread>

namespace {

// 64 MiB, or 67,108,864 bytes. The same constant sizes the file the server serves, the length
// BigReply demands of the reply, and the buffer LoopbackCopy sends, so the three always agree.
constexpr std::size_t bigReplyBytes = 64 * 1024 * 1024;
// WaitBudget multiplies this by the last measured wall time. For example, a 0.5 s wait gives a 25
// ms budget.
constexpr double waitBudget = 0.05; // of one core

// Processor time summed over every thread of this process. The server runs as a separate QProcess,
// so its work is not counted here.
double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Monotonic clock, so wall intervals are not disturbed if the system clock is set while a
// benchmark runs.
double WallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// One zephnet-server with a 64 MB file to fetch, and one connected client socket.
class Loopback {
public:
    // The function-local static is built by whichever benchmark calls this first. A filtered run
    // that never calls it never starts the server. It is destroyed at exit, which kills the
    // server.
    static Loopback& Get() {
        static Loopback loopback;
        return loopback;
    }

    oxel::TOxelClientSocket& Socket() { return m_socket; }

    // The server is killed in the body, before any member is destroyed. So the socket is torn down
    // against a dead server, and the temporary folder is removed only after the process has ended.
    ~Loopback() {
        m_server.kill();
        m_server.waitForFinished();
    }

private:
    // The file must exist before the server starts, because the server is given this folder as its
    // files root.
    Loopback() {
        QDir().mkpath(m_folder.path() + "/files");
        QFile big(m_folder.path() + "/files/big.bin");
        big.open(QIODevice::WriteOnly);
        // Fixed seed 7, so the file's content is the same on every run.
        std::mt19937 random(7);
        QByteArray bytes(static_cast<qsizetype>(bigReplyBytes), '\0');
        // Each byte is the low 8 bits of one mt19937 output, kept by the char cast.
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        big.write(bytes);
        big.close();
        // Starts zephnet-server and connects m_socket to it, with a 60000 ms limit.
        oxel::bench::StartServerAndConnect(m_server,
                                           {"--db", m_folder.path() + "/bench.db", "--demo",
                                            "--files-root", m_folder.path() + "/files"},
                                           m_socket, 60000);
    }

    // QCoreApplication keeps a reference to argc and the argv pointer. These members are declared
    // before m_application so they are built first and outlive it. m_application is declared
    // before the folder, process and socket, so it exists before any of them.
    int m_argc = 1;
    char m_name[8] = "bench";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_application{m_argc, m_argv};
    QTemporaryDir m_folder;
    QProcess m_server;
    oxel::TOxelClientSocket m_socket;
};

// Names the file relative to the files root given to the server. BigReply sends it with request
// 1050.
std::unique_ptr<oxel::TOxelParamList> FileRequest() {
    auto request = std::make_unique<oxel::TOxelParamList>();
    request->SetParamValue("FileName", "big.bin");
    return request;
}

// Each iteration is one full request and reply of code 1001, with no parameters, over the shared
// socket.
void ServerTimeRequest(benchmark::State& state) {
    oxel::TOxelClientSocket& socket = Loopback::Get().Socket();
    for (auto _ : state) {
        benchmark::DoNotOptimize(socket.RequestCodedParamList(1001, nullptr));
    }
}

/// A loopback round trip of the same size through plain blocking sockets.
void EchoRoundTrip(benchmark::State& state) {
    // Called for its side effects: the QCoreApplication exists before these Qt sockets are made,
    // and any server start-up happens before the timed loop.
    Loopback::Get();
    QTcpServer server;
    // Port 0 lets the system pick a free port, which serverPort() then reports.
    server.listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    client.waitForConnected();
    server.waitForNewConnection(5000);
    std::unique_ptr<QTcpSocket> echo(server.nextPendingConnection());
    const QByteArray request(60, 'r');
    const QByteArray reply(110, 'a');
    // One thread plays both ends. The client writes, the echo side reads the whole request and
    // writes the reply, and the client reads the whole reply.
    for (auto _ : state) {
        client.write(request);
        client.waitForBytesWritten();
        // A single waitForReadyRead may bring only part of a write, so the loop waits until the
        // full size is buffered.
        while (echo->bytesAvailable() < request.size()) {
            echo->waitForReadyRead();
        }
        echo->readAll();
        echo->write(reply);
        echo->waitForBytesWritten();
        while (client.bytesAvailable() < reply.size()) {
            client.waitForReadyRead();
        }
        benchmark::DoNotOptimize(client.readAll());
    }
}

/// Wall time of the last waiting request, for the budget beside it.
double lastWaitWall = 1;

/// Processor time of the client while a request waits about half a second for the server.
void WaitingRequest(benchmark::State& state) {
    oxel::TOxelClientSocket& socket = Loopback::Get().Socket();
    oxel::TOxelParamList slow;
    slow.SetParamValue("SQL", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < 3000000) SELECT count(*) AS c FROM n");
    // The recursive query counts to 3,000,000, which keeps the server busy while the client waits
    // on request 1003.
    for (auto _ : state) {
        const double wallStart = WallSeconds();
        const double cpuStart = ProcessSeconds();
        benchmark::DoNotOptimize(socket.RequestCodedParamList(1003, &slow));
        const double cpu = ProcessSeconds() - cpuStart;
        lastWaitWall = WallSeconds() - wallStart;
        // Manual time here is the client's processor seconds, not wall time. Wall time goes to
        // lastWaitWall, and only the third iteration's value survives.
        state.SetIterationTime(cpu);
    }
}

/// The budget: 5% of one core over the same wall time.
void WaitBudget(benchmark::State& state) {
    for (auto _ : state) {
        // Reports 5% of the last WaitingRequest wall time, e.g. 0.6 s gives 30 ms. It relies on
        // WaitingRequest having run earlier in the same process. If it runs alone, the initial 1
        // gives 50 ms.
        state.SetIterationTime(lastWaitWall * waitBudget);
    }
}

void BigReply(benchmark::State& state) {
    oxel::TOxelClientSocket& socket = Loopback::Get().Socket();
    // Built once outside the loop, so only the request and reply are timed.
    const auto request = FileRequest();
    for (auto _ : state) {
        const auto reply = socket.RequestCodedParamList(1050, request.get());
        // The null check comes first so an empty reply is never indexed. The payload must be
        // exactly bigReplyBytes long.
        if (!reply || (*reply)[0].StoredValue().size() != bigReplyBytes) {
            state.SkipWithError("the 64 MB reply did not arrive");
        }
    }
}

/// The same bytes through a loopback connection, read into one buffer.
void LoopbackCopy(benchmark::State& state) {
    Loopback::Get();
    const std::string bytes(bigReplyBytes, 'x');
    // A fresh listener, connection and sender thread each iteration, so their setup is inside the
    // timing.
    for (auto _ : state) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        // The port is captured by value. bytes is captured by reference; it outlives the thread
        // because of the join below.
        std::thread sender([&, port = server.serverPort()] {
            QTcpSocket out;
            out.connectToHost(QHostAddress::LocalHost, port);
            out.waitForConnected();
            out.write(bytes.data(), static_cast<qint64>(bytes.size()));
            // QTcpSocket buffers writes, so the sender keeps waiting until nothing is left to
            // write before disconnecting.
            while (out.bytesToWrite() > 0) {
                out.waitForBytesWritten();
            }
            out.disconnectFromHost();
        });
        server.waitForNewConnection(5000);
        std::unique_ptr<QTcpSocket> in(server.nextPendingConnection());
        std::string received;
        // Stops when every byte has arrived, or when 5 s pass with no data.
        while (received.size() < bytes.size() && in->waitForReadyRead(5000)) {
            const QByteArray chunk = in->readAll();
            received.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        }
        // Destroying a joinable std::thread calls std::terminate, so the join must come before the
        // end of the iteration.
        sender.join();
        benchmark::DoNotOptimize(received.data());
    }
}

BENCHMARK(ServerTimeRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(EchoRoundTrip)->Unit(benchmark::kMicrosecond);
// UseManualTime makes the reported time the SetIterationTime value. Iterations(3) fixes the count
// and adds "/iterations:3/manual_time" to the name used in the comparisons below.
BENCHMARK(WaitingRequest)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(WaitBudget)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BigReply)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LoopbackCopy)->Iterations(3)->Unit(benchmark::kMillisecond);

using oxel::bench::RegisterComparison;
// The array exists so each RegisterComparison call runs during static initialisation. Each
// benchmark name must match, including the suffixes that the options above add to it.
const int registered[] = {
    RegisterComparison(
        {"client.request.1001", "ServerTimeRequest", "EchoRoundTrip", "loopback round trip", 0.1}),
    RegisterComparison({"client.wait.cpu", "WaitingRequest/iterations:3/manual_time",
                        "WaitBudget/iterations:1/manual_time", "5% of a core", 1.0}),
    RegisterComparison({"client.reply.64m", "BigReply/iterations:3", "LoopbackCopy/iterations:3",
                        "loopback copy", 0.2}),
};

} // namespace
