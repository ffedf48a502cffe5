#pragma once

// A thin owner of one SQLite connection and its prepared statements.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace oxel::server {

class SqliteDatabase;

/// Storage classes of a value as SQLite reports them.
enum class Storage { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

class SqliteStatement {
public:
    /// Prepares the first statement of sql; tail, when given, receives the rest of the text.
    /// Throws EDatabaseError with the database's message, and for a zero byte that would end
    /// the text early (SQLite stops reading there, which would drop what follows unseen).
    SqliteStatement(SqliteDatabase& db, std::string_view sql, std::string_view* tail = nullptr);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    /// False for text that holds only blanks and comments: there is nothing to run.
    bool Empty() const { return m_statement == nullptr; }
    /// True when running the statement cannot change the database.
    bool ReadOnly() const;
    /// The text the statement was prepared from.
    std::string_view Text() const;
    /// Runs to the next row; false when done. Throws EDatabaseError.
    bool Step();
    /// Makes the statement ready to run again; the bindings stay.
    void Reset();

    int ColumnCount() const;
    std::string ColumnName(int column) const;
    /// The type the column was declared with; "" for expressions.
    std::string DeclaredType(int column) const;
    Storage ColumnStorage(int column) const;
    std::int64_t Integer(int column) const;
    double Float(int column) const;
    /// Text or blob bytes; valid until the next Step.
    std::string_view Bytes(int column) const;

    /// The statement's parameters, numbered from 1.
    int ParameterCount() const;
    /// The name of parameter index with its prefix (":name"); "" for a nameless "?".
    std::string ParameterName(int index) const;
    /// 0 when the statement has no parameter of that name (":name").
    int ParameterIndex(const std::string& name) const;
    void BindNull(int index);
    void BindInteger(int index, std::int64_t value);
    void BindFloat(int index, double value);
    void BindText(int index, std::string_view text);
    void BindBlob(int index, std::string_view bytes);

private:
    void Check(int code) const;

    SqliteDatabase& m_db;
    sqlite3_stmt* m_statement = nullptr;
};

/// Asked now and then while a statement runs; a text stops the statement with that text as
/// its error.
using StopCheck = std::function<std::optional<std::string>()>;

class SqliteDatabase {
public:
    /// Opens or creates the file in WAL mode with a busy time-out, so that the connections of
    /// several clients can share it. Unless allowOtherFiles, statements that would open or
    /// create another file (ATTACH, DETACH, VACUUM INTO, the directory pragmas) are refused.
    /// Throws EDatabaseError.
    explicit SqliteDatabase(const std::string& fileName, bool allowOtherFiles = false);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    /// Runs every statement of sql. Throws EDatabaseError.
    void Execute(std::string_view sql);
    /// Rows changed by every statement since the connection opened.
    std::int64_t TotalChanges() const;
    /// The rowid of the last row an INSERT added on this connection.
    std::int64_t LastInsertRowId() const;
    bool InTransaction() const;
    /// Rolls back an open transaction, if any; never throws.
    void RollbackQuietly();
    /// Installs the check that running statements consult (about every 10000 steps of
    /// SQLite's machine); call it on the connection's own thread.
    void SetStopCheck(StopCheck check);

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
