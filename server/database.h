#pragma once

// The server's view of the database it fronts: one connection per client, statements prepared
// from SQL text, rows read column by column. SQLite (a file) and PostgreSQL (a connection
// string) implement it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {
struct SqlDialect;
}

namespace oxel::server {

/// What a value of a row holds.
enum class Storage { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

/// One prepared statement. Parameters are numbered from 1; the SQL names them ":name", "?N"
/// or "?" whatever the database's own spelling.
class Statement {
public:
    virtual ~Statement() = default;

    /// False for text that holds only blanks and comments: there is nothing to run.
    virtual bool Empty() const = 0;
    /// True when running the statement cannot change the database.
    virtual bool ReadOnly() const = 0;
    /// The text the statement was prepared from.
    virtual std::string_view Text() const = 0;
    /// Runs to the next row; false when done. Throws EDatabaseError.
    virtual bool Step() = 0;
    /// Makes the statement ready to run again; the bindings stay.
    virtual void Reset() = 0;

    virtual int ColumnCount() const = 0;
    virtual std::string ColumnName(int column) const = 0;
    /// The type the column was declared with, as its table spells it; "" for expressions.
    virtual std::string DeclaredType(int column) const = 0;
    virtual Storage ColumnStorage(int column) const = 0;
    virtual std::int64_t Integer(int column) const = 0;
    virtual double Float(int column) const = 0;
    /// Text or blob bytes; valid until the next Step.
    virtual std::string_view Bytes(int column) const = 0;

    virtual int ParameterCount() const = 0;
    /// The name of parameter index with its prefix (":name"); "" for a nameless "?".
    virtual std::string ParameterName(int index) const = 0;
    /// 0 when the statement has no parameter of that name (":name", "?1").
    virtual int ParameterIndex(const std::string& name) const = 0;
    virtual void BindNull(int index) = 0;
    virtual void BindInteger(int index, std::int64_t value) = 0;
    virtual void BindFloat(int index, double value) = 0;
    virtual void BindText(int index, std::string_view text) = 0;
    virtual void BindBlob(int index, std::string_view bytes) = 0;
};

/// Asked now and then while a statement runs; a text stops the statement with that text as
/// its error.
using StopCheck = std::function<std::optional<std::string>()>;

/// A column of a table as the catalogue lists it.
struct TableColumn {
    std::string name;
    std::string type; ///< as declared
    int keyOrder = 0; ///< 1.. for the primary key's columns in key order; 0 otherwise
};

/// One connection to the database.
class Database {
public:
    virtual ~Database() = default;

    /// Prepares the first statement of sql; tail, when given, receives the rest of the text.
    /// Throws EDatabaseError with the database's message, and for a zero byte.
    virtual std::unique_ptr<Statement> Prepare(std::string_view sql,
                                               std::string_view* tail = nullptr) = 0;
    /// Runs every statement of sql. Throws EDatabaseError.
    virtual void Execute(std::string_view sql) = 0;
    /// Rows changed by every statement since the connection opened.
    virtual std::int64_t TotalChanges() const = 0;
    /// The key the last INSERT on this connection generated (the autoincrement key).
    virtual std::int64_t LastInsertRowId() const = 0;
    virtual bool InTransaction() const = 0;
    /// Rolls back an open transaction, if any; never throws.
    virtual void RollbackQuietly() = 0;
    /// Installs the check that running statements consult; call it on the connection's own
    /// thread.
    virtual void SetStopCheck(StopCheck check) = 0;

    /// The SQL settings that make the statements clients generate run on this database.
    virtual SqlDialect Dialect() const = 0;
    /// The query that answers a catalogue request of the given kind (100 tables .. 125 table
    /// fields); ?1 stands for the object name the client sent and ?2 for its argument ("" for
    /// all). Kinds this database has nothing for give an empty listing with a NAME column;
    /// parameters of an unknown business object (114) a listing whose first column is "Junk".
    virtual std::string CatalogueQuery(int kind) const = 0;
    /// The user tables, sorted by name.
    virtual std::vector<std::string> TableNames() = 0;
    /// The table's own spelling of name, found regardless of case; nullopt for no such table.
    virtual std::optional<std::string> FindTable(std::string_view name) = 0;
    /// The table's columns in their order; empty for no such table.
    virtual std::vector<TableColumn> Columns(const std::string& table) = 0;
    /// The table named for use in SQL (schema and quotes).
    virtual std::string QualifiedTable(const std::string& table) const = 0;
    /// What a statement appends to return its rows' ids ("RETURNING rowid"); "" when the table
    /// has none. Changed rows are read back by these ids.
    virtual std::string ReturningRowId(const std::string& table) = 0;
    /// The condition that finds a row by the id ?1 that ReturningRowId returned.
    virtual std::string RowIdCondition() const = 0;
    /// The statements that create the demo company's tables in this database's types.
    virtual std::string DemoSchemaSql() const = 0;
    /// Run after the demo rows went in with explicit keys (moves key generators past them);
    /// "" when nothing is needed.
    virtual std::string DemoFinishSql() const = 0;
};

/// How a database is opened.
struct DatabaseSettings {
    /// A file name for SQLite; a PostgreSQL connection string ("postgresql://..." or
    /// "host=... dbname=...").
    std::string target;
    /// Lets statements reach other files (ATTACH, VACUUM INTO; a role that reads server files).
    bool allowOtherFiles = false;
    /// How long one statement may run, enforced by the database too where it can; zero for no
    /// limit.
    std::chrono::seconds statementTimeout{0};
};

/// SQL settings with ISO date masks and generic literals, and the options given (a
/// combination of ServerSQLOption values); each database adds its own options.
SqlDialect IsoDialect(std::uint32_t options);

/// True when target is a PostgreSQL connection string rather than a file name.
bool IsPostgresTarget(std::string_view target);

/// True when a PostgreSQL connection string holds a password.
bool TargetHoldsPassword(std::string_view target);

/// An identifier in double quotes, its own double quotes doubled.
std::string QuoteIdentifier(std::string_view name);

/// Opens the database target names. Throws EDatabaseError.
std::unique_ptr<Database> OpenDatabase(const DatabaseSettings& settings);

} // namespace oxel::server
