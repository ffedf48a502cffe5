#include "tests/support/test_postgres.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <random>
#include <unistd.h>

namespace oxel::test {

namespace {

/// Runs sql on a connection of its own; the error text, "" when it worked.
std::string RunOnce(const std::string& target, const std::string& sql) {
    PGconn* connection = PQconnectdb(target.c_str());
    std::string error;
    if (PQstatus(connection) != CONNECTION_OK) {
        error = PQerrorMessage(connection);
    } else {
        PGresult* result = PQexec(connection, sql.c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK) {
            error = PQresultErrorMessage(result);
        }
        PQclear(result);
    }
    PQfinish(connection);
    return error;
}

std::string WithSearchPath(const std::string& base, const std::string& schema) {
    if (base.starts_with("postgresql://") || base.starts_with("postgres://")) {
        return base + (base.find('?') == std::string::npos ? "?" : "&") +
               "options=-csearch_path%3D" + schema;
    }
    return base + " options='-csearch_path=" + schema + "'";
}

} // namespace

std::optional<std::string> TestPostgresBase() {
    const char* target = std::getenv("OXEL_TEST_POSTGRES");
    if (target == nullptr || *target == '\0') {
        return std::nullopt;
    }
    return std::string(target);
}

bool PostgresBackendWanted() {
    const char* backend = std::getenv("OXEL_TEST_BACKEND");
    return backend != nullptr && std::string(backend) == "postgresql";
}

TestPostgresSchema::TestPostgresSchema() {
    const std::optional<std::string> base = TestPostgresBase();
    if (!base) {
        ADD_FAILURE() << "OXEL_TEST_POSTGRES is not set";
        return;
    }
    static std::atomic<int> counter{0};
    std::random_device random;
    m_schema = "t" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
               std::to_string(random() % 100000);
    if (const std::string error = RunOnce(*base, "CREATE SCHEMA " + m_schema); !error.empty()) {
        ADD_FAILURE() << "cannot create schema " << m_schema << ": " << error;
        m_schema.clear();
        return;
    }
    m_target = WithSearchPath(*base, m_schema);
}

TestPostgresSchema::~TestPostgresSchema() {
    if (!m_schema.empty()) {
        RunOnce(*TestPostgresBase(), "DROP SCHEMA " + m_schema + " CASCADE");
    }
}

} // namespace oxel::test
