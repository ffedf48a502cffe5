#pragma once

// A thin owner of one SQLite connection and its prepared statements.

#include "server/database.h"

struct sqlite3;
struct sqlite3_stmt;

namespace oxel::server {

class SqliteDatabase;

class SqliteStatement final : public Statement {
public:
    /// Prepares the first statement of sql; tail, when given, receives the rest of the text.
    /// Throws EDatabaseError with the database's message, and for a zero byte that would end
    /// the text early (SQLite stops reading there, which would drop what follows unseen).
    SqliteStatement(SqliteDatabase& db, std::string_view sql, std::string_view* tail = nullptr);
    ~SqliteStatement() override;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool Empty() const override { return m_statement == nullptr; }
    bool ReadOnly() const override;
    std::string_view Text() const override;
    bool Step() override;
    void Reset() override;

    int ColumnCount() const override;
    std::string ColumnName(int column) const override;
    std::string DeclaredType(int column) const override;
    Storage ColumnStorage(int column) const override;
    std::int64_t Integer(int column) const override;
    double Float(int column) const override;
    std::string_view Bytes(int column) const override;

    int ParameterCount() const override;
    std::string ParameterName(int index) const override;
    int ParameterIndex(const std::string& name) const override;
    void BindNull(int index) override;
    void BindInteger(int index, std::int64_t value) override;
    void BindFloat(int index, double value) override;
    void BindText(int index, std::string_view text) override;
    void BindBlob(int index, std::string_view bytes) override;

private:
    void Check(int code) const;

    SqliteDatabase& m_db;
    sqlite3_stmt* m_statement = nullptr;
};

class SqliteDatabase final : public Database {
public:
    /// Opens or creates the file in WAL mode with a busy time-out, so that the connections of
    /// several clients can share it. Unless allowOtherFiles, statements that would open or
    /// create another file (ATTACH, DETACH, VACUUM INTO, the directory pragmas) are refused.
    /// Throws EDatabaseError.
    explicit SqliteDatabase(const std::string& fileName, bool allowOtherFiles = false);
    ~SqliteDatabase() override;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    std::unique_ptr<Statement> Prepare(std::string_view sql,
                                       std::string_view* tail = nullptr) override;
    void Execute(std::string_view sql) override;
    std::int64_t TotalChanges() const override;
    /// The rowid of the last row an INSERT added on this connection.
    std::int64_t LastInsertRowId() const override;
    bool InTransaction() const override;
    void RollbackQuietly() override;
    /// The check runs about every 10000 steps of SQLite's machine.
    void SetStopCheck(StopCheck check) override;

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
    friend class SqliteStatement;

    static int Authorize(void* self, int action, const char* first, const char* second,
                         const char* database, const char* trigger);
    static int OnProgress(void* self);
    /// Throws the connection's last error, with our text when we refused or stopped it.
    [[noreturn]] void ThrowLastError();

    sqlite3* m_db = nullptr;
    StopCheck m_stopCheck;
    std::string m_refusal; ///< why the authorizer refused the statement being prepared
    std::string m_stopReason;
};

} // namespace oxel::server
