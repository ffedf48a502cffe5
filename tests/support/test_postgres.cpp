/*
 * Reads the test database's libpq connection string and the chosen backend from the environment,
 * and picks expected error text per backend. TestPostgresSchema opens its own libpq connection to
 * the base database, creates a uniquely named schema, and builds a Target string whose options set
 * search_path to that schema. Its destructor drops the schema with CASCADE and closes the
 * connection. Exec runs SQL over that private connection and throws with the server's message on
 * failure.
 */
#include "tests/support/test_postgres.h"

#include <atomic>
#include <cstdlib>
#include <libpq-fe.h>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace oxel::test {

namespace {

bool IsUri(const std::string& target) {
    return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

// Joins process id, a per-process counter and a random number below 1000000, e.g.
// oxel_test_4242_1_517203, so parallel processes and several schemas in one process are unlikely
// to clash; the name goes into SQL unquoted.
std::string UniqueSchemaName() {
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    return "oxel_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
           std::to_string(device() % 1000000);
}

} // namespace

std::optional<std::string> TestPostgresBase() {
    const char* base = std::getenv("OXEL_TEST_POSTGRES");
    if (!base || !*base) {
        return std::nullopt;
    }
    return std::string(base);
}

bool PostgresBackendWanted() {
    const char* backend = std::getenv("OXEL_TEST_BACKEND");
    return backend && std::string(backend) == "postgresql";
}

std::string ByBackend(const std::string& sqlite, const std::string& postgres) {
    return PostgresBackendWanted() ? postgres : sqlite;
}

std::string NoSuchTable(const std::string& name) {
    return ByBackend("no such table: " + name, "relation \"" + name + "\" does not exist");
}

std::string WithConnectionSetting(const std::string& target, const std::string& key,
                                  const std::string& value) {
    // A URI gets '?' before its first query parameter and '&' before later ones; a keyword string
    // gets a space-separated key='value'.
    if (IsUri(target)) {
        return target + (target.find('?') == std::string::npos ? "?" : "&") + key + "=" + value;
    }
    return target + " " + key + "='" + value + "'";
}

TestPostgresSchema::TestPostgresSchema() : m_name(UniqueSchemaName()) {
    const auto base = TestPostgresBase();
    if (!base) {
        throw std::runtime_error("OXEL_TEST_POSTGRES is not set");
    }
    m_conn = PQconnectdb(base->c_str());
    // PQconnectdb returns a connection object even when connecting fails, so it is finished before
    // throwing.
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(m_conn);
        PQfinish(m_conn);
        throw std::runtime_error("Cannot connect to the test PostgreSQL: " + message);
    }
    // A throwing constructor skips the destructor, so the connection is closed here before
    // rethrowing.
    try {
        Exec("SET client_min_messages = warning");
        Exec("CREATE SCHEMA " + m_name);
    } catch (...) {
        PQfinish(m_conn);
        throw;
    }
    // Inside a URI the '=' of the option is percent-encoded as %3D; in a keyword string it stays
    // literal within the quotes.
    m_target = IsUri(*base) ? WithConnectionSetting(*base, "options", "-csearch_path%3D" + m_name)
                            : WithConnectionSetting(*base, "options", "-csearch_path=" + m_name);
}

TestPostgresSchema::~TestPostgresSchema() {
    // Errors are swallowed because a destructor must not throw; the connection is still finished
    // afterwards.
    try {
        Exec("DROP SCHEMA " + m_name + " CASCADE");
    } catch (const std::exception&) {
        // Left behind in a throwaway database.
    }
    PQfinish(m_conn);
}

void TestPostgresSchema::Exec(const std::string& sql) const {
    PGresult* result = PQexec(m_conn, sql.c_str());
    const auto status = PQresultStatus(result);
    // The message is copied before PQclear frees the result that owns it.
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    // Both a plain command result and a row-returning result count as success.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(sql + ": " + message);
    }
}

} // namespace oxel::test
