/*
 * Wraps one SQLite connection and its prepared statements behind the Database and Statement
 * interfaces. SqliteStatement compiles one statement at a time and hands back the unread rest of
 * the text; Execute loops over those pieces. Every failure reports through the owning connection's
 * ThrowLastError. Two callbacks record a reason before making SQLite fail: the authorizer refuses
 * statements that reach other files, and the progress handler interrupts work when the stop check
 * asks. ThrowLastError throws that recorded text in place of SQLite's message, and the rest of the
 * class answers the dialect, catalogue and table lookups.
 */
#include "server/sqlite_database.h"

#include "messaging/sql_dialect.h"
#include "platform/exceptions.h"
#include "server/sqlite_catalogue.h"

#include <sqlite3.h>

namespace oxel::server {

namespace {

// A locked database is retried for up to 5000 ms before the statement fails with SQLITE_BUSY.
constexpr int busyTimeoutMs = 5000;
// The progress handler runs once per this many virtual machine instructions.
constexpr int progressSteps = 10000;
// This is the user-table filter without a table alias. The escaped underscore matches only the
// literal "sqlite_" prefix.
constexpr const char* userTables = "type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";

/// The demo company; INTEGER PRIMARY KEY columns number new rows themselves.
constexpr const char* demoSchema = R"(
CREATE TABLE departments (
  id INTEGER PRIMARY KEY,
  name VARCHAR(30) NOT NULL,
  location VARCHAR(30)
);
CREATE TABLE employees (
  id INTEGER PRIMARY KEY,
  first_name VARCHAR(20) NOT NULL,
  last_name VARCHAR(20) NOT NULL,
  department_id INTEGER REFERENCES departments(id),
  salary FLOAT,
  hire_date DATE,
  active BOOLEAN,
  notes MEMO
);
CREATE INDEX employees_department ON employees(department_id);
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  employee_id INTEGER REFERENCES employees(id),
  customer VARCHAR(40),
  ordered_at DATETIME,
  amount FLOAT,
  attachment BLOB
);
CREATE INDEX orders_employee ON orders(employee_id);
)";

// SQLite may pass a null name to the authorizer, so it is checked before comparing. The comparison
// ignores case.
bool IsDirectoryPragma(const char* name) {
    return name && (sqlite3_stricmp(name, "temp_store_directory") == 0 ||
                    sqlite3_stricmp(name, "data_store_directory") == 0);
}

} // namespace

SqliteStatement::SqliteStatement(SqliteDatabase& db, std::string_view sql, std::string_view* tail)
    : m_db(db) {
    const char* rest = nullptr;
    // The length is passed, so the text need not end in a zero byte. rest points just past the
    // compiled statement. Text holding only blanks or comments gives SQLITE_OK with a null handle,
    // which Empty reports.
    if (sqlite3_prepare_v2(db.m_db, sql.data(), static_cast<int>(sql.size()), &m_statement,
                           &rest) != SQLITE_OK) {
        db.ThrowLastError();
    }
    // The number of bytes that SQLite read for this statement.
    const auto consumed = static_cast<std::size_t>(rest - sql.data());
    // SQLite stops reading at a zero byte, which would drop the text after it. For "SELECT 1;\0X"
    // (11 bytes), rest lands on the zero byte, so this throws naming offset 9. The handle is
    // finalized here because a destructor does not run when its constructor throws.
    if (consumed < sql.size() && sql[consumed] == '\0') {
        sqlite3_finalize(m_statement);
        throw EDatabaseError("The SQL text holds a zero byte at offset " +
                             std::to_string(consumed) + "; nothing of it was run");
    }
    if (tail) {
        *tail = sql.substr(consumed);
    }
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

// Returns true for each row and false once the statement is done; an empty statement has nothing
// to run. Any other code throws, among them SQLITE_BUSY after the time-out and SQLITE_INTERRUPT
// from the stop check.
bool SqliteStatement::Step() {
    if (!m_statement) {
        return false;
    }
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code != SQLITE_DONE) {
        m_db.ThrowLastError();
    }
    return false;
}

// An empty statement counts as read-only.
bool SqliteStatement::ReadOnly() const {
    return !m_statement || sqlite3_stmt_readonly(m_statement) != 0;
}

// This is SQLite's copy of this statement's text only, not of its tail. It lives as long as the
// statement.
std::string_view SqliteStatement::Text() const {
    const char* text = m_statement ? sqlite3_sql(m_statement) : nullptr;
    return text ? std::string_view(text) : std::string_view();
}

// Rewinds the statement so it can run again; the values already bound stay bound.
void SqliteStatement::Reset() {
    if (m_statement) {
        sqlite3_reset(m_statement);
    }
}

int SqliteStatement::ColumnCount() const {
    return m_statement ? sqlite3_column_count(m_statement) : 0;
}

std::string SqliteStatement::ColumnName(int column) const {
    const char* name = sqlite3_column_name(m_statement, column);
    return name ? name : "";
}

std::string SqliteStatement::DeclaredType(int column) const {
    const char* type = sqlite3_column_decltype(m_statement, column);
    return type ? type : "";
}

// Storage values are SQLite's own type codes, cast unchanged.
Storage SqliteStatement::ColumnStorage(int column) const {
    return static_cast<Storage>(sqlite3_column_type(m_statement, column));
}

std::int64_t SqliteStatement::Integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

double SqliteStatement::Float(int column) const {
    return sqlite3_column_double(m_statement, column);
}

std::string_view SqliteStatement::Bytes(int column) const {
    // Asking for the blob first keeps text unconverted; the length comes after it.
    const void* data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    // A NULL value or a zero-length blob gives a null pointer, which is returned as an empty view.
    // The bytes stay valid only until the next Step or Reset.
    return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string_view();
}

int SqliteStatement::ParameterCount() const {
    return m_statement ? sqlite3_bind_parameter_count(m_statement) : 0;
}

std::string SqliteStatement::ParameterName(int index) const {
    const char* name = sqlite3_bind_parameter_name(m_statement, index);
    return name ? name : "";
}

// Returns 0 when no parameter has this name. The name includes its prefix, such as ":".
int SqliteStatement::ParameterIndex(const std::string& name) const {
    return m_statement ? sqlite3_bind_parameter_index(m_statement, name.c_str()) : 0;
}

void SqliteStatement::BindNull(int index) {
    Check(sqlite3_bind_null(m_statement, index));
}

void SqliteStatement::BindInteger(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(m_statement, index, value));
}

void SqliteStatement::BindFloat(int index, double value) {
    Check(sqlite3_bind_double(m_statement, index, value));
}

void SqliteStatement::BindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go before Step
    // runs.
    Check(sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
}

void SqliteStatement::BindBlob(int index, std::string_view bytes) {
    Check(sqlite3_bind_blob64(m_statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

void SqliteStatement::Check(int code) const {
    if (code != SQLITE_OK) {
        m_db.ThrowLastError();
    }
}

SqliteDatabase::SqliteDatabase(const std::string& fileName, bool allowOtherFiles) {
    // NOMUTEX drops SQLite's per-connection lock, so the connection must be used by one thread at
    // a time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(fileName.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 may hand back a handle even on failure, and that handle must still be
        // closed. A null handle means SQLite could not allocate one.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw EDatabaseError("Cannot open " + fileName + ": " + message);
    }
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    if (!allowOtherFiles) {
        sqlite3_set_authorizer(m_db, &SqliteDatabase::Authorize, this);
    }
    try {
        // WAL lets readers work beside a writer. SQLite leaves foreign keys off on every new
        // connection, so they are turned on at each open. The catch closes the handle because the
        // destructor will not run.
        Execute("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
    } catch (...) {
        sqlite3_close(m_db);
        throw;
    }
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close(m_db);
}

std::unique_ptr<Statement> SqliteDatabase::Prepare(std::string_view sql, std::string_view* tail) {
    return std::make_unique<SqliteStatement>(*this, sql, tail);
}

// Each pass compiles one statement, moves sql to the remaining text, and steps through and drops
// its rows. The loop ends once the text is used up or only blanks and comments remain.
void SqliteDatabase::Execute(std::string_view sql) {
    while (!sql.empty()) {
        SqliteStatement statement(*this, sql, &sql);
        while (statement.Step()) {
        }
        if (statement.Empty()) {
            break;
        }
    }
}

// Counts the rows changed since the connection opened, trigger changes included.
std::int64_t SqliteDatabase::TotalChanges() const {
    return sqlite3_total_changes64(m_db);
}

std::int64_t SqliteDatabase::LastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

bool SqliteDatabase::InTransaction() const {
    // SQLite reports autocommit 0 while a transaction is open.
    return sqlite3_get_autocommit(m_db) == 0;
}

void SqliteDatabase::RollbackQuietly() {
    if (InTransaction()) {
        // Any error from the rollback is ignored.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void SqliteDatabase::SetStopCheck(StopCheck check) {
    m_stopCheck = std::move(check);
    // An empty check removes the handler, so statements run with no interruption point.
    sqlite3_progress_handler(m_db, m_stopCheck ? progressSteps : 0,
                             m_stopCheck ? &SqliteDatabase::OnProgress : nullptr, this);
}

/// Quoted column names without the table (SQLite refuses a qualified name after SET),
/// booleans as integers, IS NULL comparisons.
SqlDialect SqliteDatabase::Dialect() const {
    using namespace ServerSQLOption;
    return IsoDialect(ssUseQuotesInFieldNames | ssBooleanAsInteger | ssUseISInNuIncompares |
                      ssNoTableNameInUpdateStatements);
}

std::string SqliteDatabase::CatalogueQuery(int kind) const {
    return SqliteCatalogueQuery(kind);
}

std::vector<std::string> SqliteDatabase::TableNames() {
    SqliteStatement tables(*this, std::string("SELECT name FROM sqlite_master WHERE ") +
                                      userTables + " ORDER BY name");
    std::vector<std::string> names;
    while (tables.Step()) {
        names.emplace_back(tables.Bytes(0));
    }
    return names;
}

std::optional<std::string> SqliteDatabase::FindTable(std::string_view name) {
    // COLLATE NOCASE lets "EMPLOYEES" find "employees". The stored spelling is returned.
    SqliteStatement find(*this, std::string("SELECT name FROM sqlite_master WHERE ") + userTables +
                                    " AND name = ?1 COLLATE NOCASE");
    find.BindText(1, name);
    if (!find.Step()) {
        return std::nullopt;
    }
    return std::string(find.Bytes(0));
}

std::vector<TableColumn> SqliteDatabase::Columns(const std::string& table) {
    // The pragma names its schema, so that a client's temporary table of the same name does
    // not hide the table.
    SqliteStatement columns(
        *this, "SELECT name, type, pk FROM pragma_table_info(?1, 'main') ORDER BY cid");
    columns.BindText(1, table);
    std::vector<TableColumn> result;
    while (columns.Step()) {
        result.push_back({std::string(columns.Bytes(0)), std::string(columns.Bytes(1)),
                          static_cast<int>(columns.Integer(2))});
    }
    return result;
}

std::string SqliteDatabase::QualifiedTable(const std::string& table) const {
    return "main." + QuoteIdentifier(table);
}

std::string SqliteDatabase::ReturningRowId(const std::string& table) {
    SqliteStatement withoutRowId(
        *this, "SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1");
    withoutRowId.BindText(1, table);
    // wr is 1 for WITHOUT ROWID tables, which have no rowid to return, so they get no clause. A
    // name with no row in the listing still gets " RETURNING rowid".
    return withoutRowId.Step() && withoutRowId.Integer(0) != 0 ? "" : " RETURNING rowid";
}

std::string SqliteDatabase::RowIdCondition() const {
    return "rowid = ?1";
}

std::string SqliteDatabase::DemoSchemaSql() const {
    return demoSchema;
}

std::string SqliteDatabase::DemoFinishSql() const {
    // Nothing follows the schema: INTEGER PRIMARY KEY columns number rows themselves.
    return {};
}

int SqliteDatabase::Authorize(void* self, int action, const char* first, const char*, const char*,
                              const char*) {
    // For an attach, first holds the file name. Returning SQLITE_DENY makes the prepare fail with
    // SQLITE_AUTH, which ThrowLastError matches with m_refusal.
    auto& db = *static_cast<SqliteDatabase*>(self);
    // VACUUM works on a private temporary database, attached with an empty name; any named
    // file would let a client read or write outside the server's database.
    if (action == SQLITE_ATTACH && first && *first) {
        db.m_refusal = "ATTACH and VACUUM INTO are turned off on this server: statements may "
                       "not open or create other database files (see --allow-attach)";
        return SQLITE_DENY;
    }
    // DETACH is refused whatever it names.
    if (action == SQLITE_DETACH) {
        db.m_refusal = "DETACH is turned off on this server (see --allow-attach)";
        return SQLITE_DENY;
    }
    if (action == SQLITE_PRAGMA && IsDirectoryPragma(first)) {
        db.m_refusal = std::string("PRAGMA ") + first + " is turned off on this server";
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

int SqliteDatabase::OnProgress(void* self) {
    auto& db = *static_cast<SqliteDatabase*>(self);
    if (auto reason = db.m_stopCheck()) {
        db.m_stopReason = std::move(*reason);
        // A nonzero return makes SQLite stop the statement with SQLITE_INTERRUPT, which
        // ThrowLastError reports with the stored reason.
        return 1;
    }
    return 0;
}

void SqliteDatabase::ThrowLastError() {
    const int code = sqlite3_errcode(m_db);
    std::string text;
    if (code == SQLITE_AUTH && !m_refusal.empty()) {
        text = std::move(m_refusal);
    } else if (code == SQLITE_INTERRUPT && !m_stopReason.empty()) {
        text = std::move(m_stopReason);
    } else {
        text = sqlite3_errmsg(m_db);
    }
    // Both reasons are cleared on every call, so a stale one cannot label a later, unrelated
    // error.
    m_refusal.clear();
    m_stopReason.clear();
    throw EDatabaseError(text);
}

} // namespace oxel::server
