#pragma once

// A PostgreSQL server for tests: the environment names it, each test gets its own schema.

#include <optional>
#include <string>

struct pg_conn;

namespace oxel::test {

/// The libpq connection string in OXEL_TEST_POSTGRES; nullopt when unset or empty.
std::optional<std::string> TestPostgresBase();

/// True when the tests of this process run the server over PostgreSQL rather than SQLite
/// (OXEL_TEST_BACKEND=postgresql).
bool PostgresBackendWanted();

/// What a test expects or sends: the first text over SQLite, the second over PostgreSQL.
std::string ByBackend(const std::string& sqlite, const std::string& postgres);

/// The database's error for a table that does not exist.
std::string NoSuchTable(const std::string& name);

/// target with one more connection setting: appended as key=value to a keyword string, or as
/// a query parameter to a URI. value is taken as it is (no quoting, no %-escaping).
std::string WithConnectionSetting(const std::string& target, const std::string& key,
                                  const std::string& value);

/// A fresh schema in the test database, dropped with everything in it when this goes away.
/// Throws std::runtime_error when OXEL_TEST_POSTGRES is unset or the schema cannot be made.
class TestPostgresSchema {
public:
    TestPostgresSchema();
    ~TestPostgresSchema();
    TestPostgresSchema(const TestPostgresSchema&) = delete;
    TestPostgresSchema& operator=(const TestPostgresSchema&) = delete;

    const std::string& Schema() const { return m_name; }
    /// The base connection string with the search path set to this schema.
    const std::string& Target() const { return m_target; }
    /// Runs sql as the base role, outside the connection under test; throws on failure.
    void Exec(const std::string& sql) const;

private:
    pg_conn* m_conn = nullptr;
    std::string m_name;
    std::string m_target;
};

} // namespace oxel::test
