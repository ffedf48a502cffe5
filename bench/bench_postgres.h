#pragma once

// A PostgreSQL database for a benchmark, and a schema of its own in it. The database is the one
// OXEL_TEST_POSTGRES names (a libpq connection string) when that is set, or else a throwaway
// cluster that scripts/postgres-cluster starts in a folder under /tmp and that lives as long as
// the BenchPostgres object. SQL runs through psql, which the benchmarks use as their reference.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <cstdlib>
#include <optional>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace oxel::bench {

/// Runs psql on target with sql; "" when it succeeded, else psql's error text.
inline std::string Psql(const std::string& target, const std::string& sql) {
    QProcess psql;
    psql.start("psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", QString::fromStdString(target),
                        "-c", QString::fromStdString(sql)});
    if (!psql.waitForFinished(600000) || psql.exitStatus() != QProcess::NormalExit ||
        psql.exitCode() != 0) {
        const std::string error = psql.readAllStandardError().trimmed().toStdString();
        return error.empty() ? "psql did not finish" : error;
    }
    return "";
}

/// The database, or the reason there is none.
class BenchPostgres {
public:
    BenchPostgres() {
        if (QStandardPaths::findExecutable("psql").isEmpty()) {
            m_reason = "psql is not installed";
            return;
        }
        if (const char* given = std::getenv("OXEL_TEST_POSTGRES"); given && *given) {
            m_base = given;
            return;
        }
        char folder[] = "/tmp/zephnet-bench-pg.XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            m_reason = "cannot make a folder under /tmp for the cluster";
            return;
        }
        m_cluster = folder;
        QProcess start;
        start.start(POSTGRES_CLUSTER_SCRIPT, {"start", QString::fromStdString(*m_cluster)});
        const bool finished = start.waitForFinished(300000);
        if (finished && start.exitStatus() == QProcess::NormalExit && start.exitCode() == 0) {
            m_base = start.readAllStandardOutput().trimmed().toStdString();
            return;
        }
        // The script's last line says why (e.g. that PostgreSQL is not installed).
        const QByteArrayList lines = start.readAllStandardError().trimmed().split('\n');
        m_reason = finished ? lines.last().toStdString() : "scripts/postgres-cluster hung";
        Stop();
    }
    ~BenchPostgres() { Stop(); }
    BenchPostgres(const BenchPostgres&) = delete;
    BenchPostgres& operator=(const BenchPostgres&) = delete;

    bool Available() const { return !m_base.empty(); }
    /// Why Available() is false.
    const std::string& Reason() const { return m_reason; }
    /// The libpq connection string of the database.
    const std::string& Base() const { return m_base; }

private:
    void Stop() {
        if (m_cluster) {
            QProcess stop;
            stop.start(POSTGRES_CLUSTER_SCRIPT, {"stop", QString::fromStdString(*m_cluster)});
            stop.waitForFinished(120000);
            m_cluster.reset();
        }
    }

    std::optional<std::string> m_cluster;
    std::string m_base;
    std::string m_reason;
};

/// A schema named after the process in the database, made on construction and dropped with
/// everything in it on destruction; Target() connects with it as the search path.
class BenchSchema {
public:
    explicit BenchSchema(const std::string& base)
        : m_base(base), m_name("zephnet_bench_" + std::to_string(getpid())) {
        m_error = Psql(m_base, "create schema " + m_name);
        const bool uri = base.starts_with("postgresql://") || base.starts_with("postgres://");
        m_target = uri ? base + (base.find('?') == std::string::npos ? "?" : "&") +
                             "options=-csearch_path%3D" + m_name
                       : base + " options='-csearch_path=" + m_name + "'";
    }
    ~BenchSchema() {
        if (m_error.empty()) {
            Psql(m_base, "drop schema " + m_name + " cascade");
        }
    }
    BenchSchema(const BenchSchema&) = delete;
    BenchSchema& operator=(const BenchSchema&) = delete;

    /// psql's error when the schema could not be made; "" otherwise.
    const std::string& Error() const { return m_error; }
    const std::string& Target() const { return m_target; }

private:
    std::string m_base;
    std::string m_name;
    std::string m_target;
    std::string m_error;
};

} // namespace oxel::bench
