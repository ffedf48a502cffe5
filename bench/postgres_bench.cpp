// zephnet-server over PostgreSQL. A client dataset opened on "select * from big", 200,000 rows of
// mixed types (integers, text, floats, dates, NULLs) in a schema of the benchmark's own, end to
// end with every row loaded, beside `psql --csv` printing the same query from the same database
// to /dev/null. And 50 clients, each a process of its own, each opening 100 client datasets on a
// primary-key lookup at the same time against one server: over PostgreSQL beside over SQLite.
// The database is OXEL_TEST_POSTGRES or a throwaway cluster (bench_postgres.h); without
// PostgreSQL the PostgreSQL figures are skipped with a line that says why.

#include "bench/bench_postgres.h"
#include "bench/client_data_set_open.h"
#include "bench/comparison.h"
#include "bench/program_run.h"
#include "clientdata/client_data_set.h"
#include "messaging/client_socket.h"
#include "platform/application_errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using oxel::bench::ProgramRun;
using oxel::bench::WallSeconds;

constexpr int rowCount = 200000;
constexpr int clientCount = 50;
constexpr int selectsPerClient = 100;
constexpr int processWaitMs = 120000;
constexpr const char* query = "select * from big";

const char* const sqliteScript =
    "create table big (id integer primary key, name varchar(40), amount real, born date, "
    "note text);\n"
    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 200000)\n"
    "insert into big select i, 'name ' || i, i * 1.25 + 0.5, "
    "date('2000-01-01', '+' || (i % 9000) || ' days'), "
    "case when i % 5 = 0 then null else 'note ' || i end from n;\n";

const char* const postgresScript =
    "create table big (id integer primary key, name varchar(40), amount double precision, "
    "born date, note text);\n"
    "insert into big select i, 'name ' || i, i * 1.25 + 0.5, date '2000-01-01' + i % 9000, "
    "case when i % 5 = 0 then null else 'note ' || i end from generate_series(1, 200000) i;\n"
    "analyze big;\n";

/// zephnet-server on a database, started with a free port, and a client socket connected to
/// it. The server logs each request: its log goes to a file, as nothing reads a pipe while the
/// clients of the concurrent selects run and a full pipe would stall the server.
class Served {
public:
    ~Served() {
        m_server.kill();
        m_server.waitForFinished();
    }

    /// "" when the socket is connected, else what went wrong (the server's own words).
    std::string Start(const std::string& target) {
        const QString logFile = m_folder.path() + "/server.log";
        m_server.setStandardErrorFile(logFile);
        m_server.start(ZEPHNET_SERVER_PATH,
                       {"--db", QString::fromStdString(target), "--port", "0"});
        const QRegularExpression listening("listening on [0-9.]+:([0-9]+)");
        QRegularExpressionMatch port;
        QFile log(logFile);
        for (int i = 0; i < 600 && !port.hasMatch(); ++i) {
            if (m_server.waitForFinished(100)) {
                break;
            }
            log.open(QIODevice::ReadOnly);
            port = listening.match(QString::fromUtf8(log.readAll()));
            log.close();
        }
        if (!port.hasMatch()) {
            m_server.kill();
            m_server.waitForFinished();
            log.open(QIODevice::ReadOnly);
            return "zephnet-server did not start: " + log.readAll().trimmed().toStdString();
        }
        m_socket.Arguments = oxel::CommandLine();
        m_socket.Port = port.captured(1).toInt();
        m_socket.Wait().TimeLimit = 600000;
        m_socket.OnDisconnect = [] {
        };
        m_socket.ConnectAndWait();
        return m_socket.Active() ? "" : "cannot connect to zephnet-server";
    }

    oxel::TOxelClientSocket& Socket() { return m_socket; }
    /// A folder that lives as long as the server.
    QString Folder() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    QProcess m_server;
    oxel::TOxelClientSocket m_socket;
};

/// The same rows served by zephnet-server over SQLite and, when it is to be had, over
/// PostgreSQL.
class Fixture {
public:
    static Fixture& Get() {
        static Fixture fixture;
        return fixture;
    }

    /// Null when SQLite's side failed (the reason printed once).
    oxel::TOxelClientSocket* SqliteSocket() {
        return m_sqliteSkipped ? nullptr : &m_sqlite.Socket();
    }
    /// Null when the PostgreSQL figures are skipped (the reason printed once).
    oxel::TOxelClientSocket* PostgresSocket() {
        return m_postgresSkipped ? nullptr : &m_postgres.Socket();
    }
    const std::string& PostgresTarget() const { return m_schema->Target(); }

    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

private:
    Fixture() {
        oxel::InstallApplicationErrorHandler([](const std::string& message) {
            std::fprintf(stderr, "client error: %s\n", message.c_str());
        });
        const std::string database = (m_sqlite.Folder() + "/big.db").toStdString();
        QProcess sqlite;
        sqlite.start("sqlite3", {QString::fromStdString(database)});
        sqlite.write(sqliteScript);
        sqlite.closeWriteChannel();
        std::string sqliteReason =
            sqlite.waitForFinished(120000) && sqlite.exitCode() == 0 ? "" : "sqlite3 failed";
        if (sqliteReason.empty()) {
            sqliteReason = m_sqlite.Start(database);
        }
        if (!sqliteReason.empty()) {
            m_sqliteSkipped = true;
            std::printf("postgres: SQLite figures skipped: %s\n", sqliteReason.c_str());
        }
        StartPostgres();
        std::fflush(stdout);
    }

    void StartPostgres() {
        std::string reason = m_database.Reason();
        if (m_database.Available()) {
            m_schema.emplace(m_database.Base());
            reason = m_schema->Error();
        }
        if (reason.empty()) {
            reason = oxel::bench::Psql(m_schema->Target(), postgresScript);
        }
        if (reason.empty()) {
            reason = m_postgres.Start(m_schema->Target());
        }
        if (!reason.empty()) {
            m_postgresSkipped = true;
            // One line: psql's and the server's messages may run over several.
            std::replace_if(
                reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
            std::printf("postgres: PostgreSQL figures skipped: %s\n", reason.c_str());
        }
    }

    int m_argc = 1;
    char m_name[8] = "bench";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_application{m_argc, m_argv};
    Served m_sqlite;
    oxel::bench::BenchPostgres m_database;
    std::optional<oxel::bench::BenchSchema> m_schema;
    Served m_postgres;
    bool m_sqliteSkipped = false;
    bool m_postgresSkipped = false;
};

void PostgresOpen(benchmark::State& state) {
    oxel::TOxelClientSocket* socket = Fixture::Get().PostgresSocket();
    if (socket == nullptr) {
        state.SkipWithError("PostgreSQL is not available");
        return;
    }
    oxel::bench::TimeClientDataSetOpen(state, *socket, query, -1, rowCount);
}

void PsqlCsv(benchmark::State& state) {
    if (Fixture::Get().PostgresSocket() == nullptr) {
        state.SkipWithError("PostgreSQL is not available");
        return;
    }
    for (auto _ : state) {
        const ProgramRun run = oxel::bench::Run(
            {"psql", "-X", "--csv", "-d", Fixture::Get().PostgresTarget(), "-c", query});
        if (run.status != 0) {
            state.SkipWithError("psql failed");
        }
        state.SetIterationTime(run.seconds);
    }
}

/// Reads one line from a client; "" when none came in time.
std::string ClientLine(QProcess& client) {
    while (!client.canReadLine()) {
        if (!client.waitForReadyRead(processWaitMs)) {
            return "";
        }
    }
    return client.readLine().trimmed().toStdString();
}

/// The wall time from telling every connected client to go until the last one is done; false
/// when a client failed (its reason is on standard error).
bool SelectsAtOnce(int port, int round, double& seconds) {
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < clientCount; ++i) {
        auto& client = clients.emplace_back(std::make_unique<QProcess>());
        client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client->start(SELECT_CLIENT_PATH,
                      {QString::number(port), QString::number(selectsPerClient),
                       QString::number(rowCount), QString::number(round * clientCount + i)});
    }
    // A client that fails has its reason on standard error; the others are closed when the
    // vector goes (QProcess kills what still runs).
    for (auto& client : clients) {
        if (ClientLine(*client) != "ready") {
            return false;
        }
    }
    const double start = WallSeconds();
    for (auto& client : clients) {
        client->write("go\n");
        client->waitForBytesWritten(processWaitMs);
    }
    for (auto& client : clients) {
        if (ClientLine(*client) != "done") {
            return false;
        }
    }
    seconds = WallSeconds() - start;
    for (auto& client : clients) {
        if (!client->waitForFinished(processWaitMs) ||
            client->exitStatus() != QProcess::NormalExit || client->exitCode() != 0) {
            return false;
        }
    }
    return true;
}

void Selects(benchmark::State& state, int port) {
    int round = 0;
    for (auto _ : state) {
        double seconds = 0;
        if (!SelectsAtOnce(port, round++, seconds)) {
            state.SkipWithError("a client failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void PostgresSelects(benchmark::State& state) {
    oxel::TOxelClientSocket* socket = Fixture::Get().PostgresSocket();
    if (socket == nullptr) {
        state.SkipWithError("PostgreSQL is not available");
        return;
    }
    Selects(state, socket->Port);
}

void SqliteSelects(benchmark::State& state) {
    oxel::TOxelClientSocket* socket = Fixture::Get().SqliteSocket();
    if (socket == nullptr) {
        state.SkipWithError("the SQLite database could not be served");
        return;
    }
    Selects(state, socket->Port);
}

BENCHMARK(PostgresOpen)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PsqlCsv)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PostgresSelects)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteSelects)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

using oxel::bench::RegisterComparison;
const int registered[] = {
    RegisterComparison({"postgres.open.200k", "PostgresOpen/iterations:3/manual_time",
                        "PsqlCsv/iterations:3/manual_time", "psql --csv", 0.5}),
    // No goal: how the two back ends compare under many clients, shown with both times.
    RegisterComparison({"postgres.selects.50-clients-x-100",
                        "PostgresSelects/iterations:3/manual_time",
                        "SqliteSelects/iterations:3/manual_time", "SQLite", 0}),
};

} // namespace
