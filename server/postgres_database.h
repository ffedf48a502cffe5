#pragma once

// One connection to a PostgreSQL server through libpq, and the statements prepared on it.

#include "server/database.h"

#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace oxel::server {

class PostgresDatabase;

/// Frees a libpq result.
struct PostgresResultFree {
    void operator()(pg_result* result) const;
};
using PostgresResult = std::unique_ptr<pg_result, PostgresResultFree>;

/// A statement prepared on the server. Queries (SELECT, VALUES, TABLE, WITH without changes)
/// run as a cursor that outlives transactions and stream their rows in batches of 1000, so a
/// statement holds at most that many rows in memory; other statements run at once and keep
/// all the rows they return (RETURNING, SHOW) in memory. Values arrive as PostgreSQL's text
/// (ISO dates); numeric reads as a double. An INSERT into a table, without a RETURNING of its
/// own, returns the row's id (block * 65536 + line of its ctid) for LastInsertRowId; on a
/// partitioned table that id names a row only within its partition. Unlike SQLite, a
/// statement that fails while it runs fails the whole transaction block it is in.
class PostgresStatement : public Statement {
public:
    /// Prepares the first statement of sql (see CutPostgresStatement). Throws EDatabaseError.
    PostgresStatement(PostgresDatabase& db, std::string_view sql, std::string_view* tail);
    ~PostgresStatement() override;
    PostgresStatement(const PostgresStatement&) = delete;
    PostgresStatement& operator=(const PostgresStatement&) = delete;

    bool Empty() const override { return m_name.empty(); }
    bool ReadOnly() const override { return m_cursorQuery || Empty(); }
    std::string_view Text() const override { return m_text; }
    bool Step() override;
    void Reset() override;

    int ColumnCount() const override;
    std::string ColumnName(int column) const override;
    std::string DeclaredType(int column) const override;
    Storage ColumnStorage(int column) const override;
    std::int64_t Integer(int column) const override;
    double Float(int column) const override;
    std::string_view Bytes(int column) const override;

    int ParameterCount() const override { return static_cast<int>(m_parameterNames.size()); }
    std::string ParameterName(int index) const override;
    int ParameterIndex(const std::string& name) const override;
    void BindNull(int index) override;
    void BindInteger(int index, std::int64_t value) override;
    void BindFloat(int index, double value) override;
    void BindText(int index, std::string_view text) override;
    void BindBlob(int index, std::string_view bytes) override;

private:
    friend class PostgresDatabase;

    /// A bound value; nullopt for NULL.
    struct Parameter {
        std::optional<std::string> value;
        bool blob = false;
    };

    Parameter& ParameterAt(int index);
    void OpenCursor();
    /// Makes the next batch the current rows: the one fetched ahead if there is one. While
    /// these rows are read, the batch after them is already on its way.
    void Fetch();
    /// Takes the result of the fetch sent ahead off the connection, for another statement to
    /// use it; a failure is kept for the next Fetch.
    void SettleFetchAhead();
    void Run();
    /// Closes the cursor if it is open; never throws.
    void CloseCursor();
    /// The text of the current row's column; nullptr for NULL.
    const char* Value(int column) const;
    unsigned ColumnType(int column) const;

    PostgresDatabase& m_db;
    std::string m_text;       ///< as the caller gave it, up to the tail
    std::string m_translated; ///< as prepared: parameters as $k, maybe RETURNING appended
    std::string m_name;       ///< the prepared statement's name; "" for an empty statement
    std::string m_cursorName; ///< "" unless a query
    bool m_cursorQuery = false;
    bool m_returnsRowIds = false; ///< an INSERT with our RETURNING appended
    std::vector<std::string> m_parameterNames;
    std::vector<Parameter> m_parameters;
    PostgresResult m_description; ///< the columns, before any row is read

    // Running state, cleared by Reset.
    bool m_started = false;
    bool m_cursorOpen = false;
    /// Known to exist until closed: declared outside a transaction block, nothing failed since.
    bool m_cursorCertain = false;
    bool m_moreToFetch = false;
    bool m_fetchAheadSent = false; ///< its result still on the connection
    PostgresResult m_fetchedAhead; ///< taken off the connection, not yet the current rows
    std::exception_ptr m_fetchAheadError;
    PostgresResult m_rows;
    int m_row = -1;
    mutable std::map<int, std::string> m_decoded; ///< bytea values of the current row
};

/// A PostgreSQL connection (see DatabaseSettings). Unless allowOtherFiles, a role that can
/// reach the server's files (a superuser, a member of pg_read_server_files,
/// pg_write_server_files or pg_execute_server_program, or one allowed to run pg_read_file and
/// the like) is refused. Only the tables of the session's current schema are listed. The
/// session runs with UTF-8, ISO dates, shortest exact floats and the statement time-out of
/// the settings.
class PostgresDatabase : public Database {
public:
    /// Connects and sets the session up. Throws EDatabaseError.
    explicit PostgresDatabase(const DatabaseSettings& settings);
    ~PostgresDatabase() override;
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    std::unique_ptr<Statement> Prepare(std::string_view sql,
                                       std::string_view* tail = nullptr) override;
    /// Runs sql as one simple query; rows its statements return are read whole and dropped.
    void Execute(std::string_view sql) override;
    std::int64_t TotalChanges() const override { return m_totalChanges; }
    std::int64_t LastInsertRowId() const override { return m_lastInsertRowId; }
    bool InTransaction() const override;
    void RollbackQuietly() override;
    void SetStopCheck(StopCheck check) override { m_stopCheck = std::move(check); }

    SqlDialect Dialect() const override;
    std::string CatalogueQuery(int kind) const override;
    std::vector<std::string> TableNames() override;
    std::optional<std::string> FindTable(std::string_view name) override;
    std::vector<TableColumn> Columns(const std::string& table) override;
    std::string QualifiedTable(const std::string& table) const override;
    std::string ReturningRowId(const std::string& table) override;
    std::string RowIdCondition() const override;
    std::string DemoSchemaSql() const override;
    std::string DemoFinishSql() const override;

private:
    friend class PostgresStatement;

    /// What a run does with the stop check.
    enum class Stoppable { Yes, No };

    /// Waits for the results of what was just sent, consulting the stop check while the
    /// server works; returns them all. Throws EDatabaseError for the first failed one, for a
    /// stop and for a lost connection.
    std::vector<PostgresResult> Collect(Stoppable stoppable);
    /// Throws for a send that failed.
    void CheckSent(int sent);
    /// Runs one statement with text parameters and returns its result.
    PostgresResult Query(const std::string& sql, const std::vector<std::string>& parameters = {},
                         Stoppable stoppable = Stoppable::Yes);
    /// Runs sql and ignores its failure; for cleaning up.
    void RunQuietly(const std::string& sql);
    /// Makes the connection free to send on: a statement's fetch sent ahead is taken off it.
    /// Call before anything is sent or the transaction status is read.
    void Settle() const;
    /// Closes cursors and prepared statements whose owners went away while the transaction
    /// had failed.
    void CleanUp();
    void CheckFileAccess();
    [[noreturn]] void ThrowConnectionError(const std::string& what);
    std::string NextName(const char* prefix) { return prefix + std::to_string(++m_names); }
    /// True for an ordinary or partitioned table named as in SQL; cached when true.
    bool IsRowTable(const std::string& name);
    void AddChanges(const pg_result* result);

    pg_conn* m_conn = nullptr;
    /// The statement whose fetch ahead is on the connection, if any.
    mutable PostgresStatement* m_fetchingAhead = nullptr;
    StopCheck m_stopCheck;
    std::string m_schema;
    std::int64_t m_totalChanges = 0;
    std::int64_t m_lastInsertRowId = 0;
    std::uint64_t m_names = 0;
    std::set<std::string> m_rowTables;
    /// Cursors ("zc..") and statements ("zs..") to close once the failed transaction ended.
    std::vector<std::string> m_pendingCleanUp;
};

} // namespace oxel::server
