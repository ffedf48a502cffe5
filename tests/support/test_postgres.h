#pragma once

// The PostgreSQL the tests may use: OXEL_TEST_POSTGRES holds a libpq connection string to a
// database in which the role may create schemas (scripts/test starts a throwaway cluster and
// sets it). Each user of it works in a schema of its own.

#include <optional>
#include <string>

namespace oxel::test {

/// The connection string of the tests' PostgreSQL; nullopt when there is none.
std::optional<std::string> TestPostgresBase();

/// True when the tests of this process run against PostgreSQL rather than SQLite
/// (OXEL_TEST_BACKEND=postgresql).
bool PostgresBackendWanted();

/// A fresh schema, dropped with everything in it when this goes.
class TestPostgresSchema {
public:
    /// Fails the test (and Target() is empty) when there is no PostgreSQL or it refuses.
    TestPostgresSchema();
    ~TestPostgresSchema();
    TestPostgresSchema(const TestPostgresSchema&) = delete;
    TestPostgresSchema& operator=(const TestPostgresSchema&) = delete;

    /// The base connection string with the schema as its search path.
    const std::string& Target() const { return m_target; }
    const std::string& Schema() const { return m_schema; }

private:
    std::string m_schema;
    std::string m_target;
};

} // namespace oxel::test
