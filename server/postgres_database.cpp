/*
 * Puts the server's database and statement interfaces over one libpq connection. PostgresDatabase
 * opens and configures the session and sends SQL asynchronously. Collect polls the socket so that
 * a stop check can cancel a running command, and the class tracks changed-row totals, the last
 * inserted row id, and names whose DEALLOCATE or CLOSE must wait until a failed transaction ends.
 * PostgresStatement cuts one statement from the SQL text and prepares it under a generated name.
 * On its first Step it either runs the statement once, or declares a WITH HOLD cursor and fetches
 * rows in batches, sending the next FETCH ahead while the current batch is read. At most one
 * fetch-ahead is outstanding (m_fetchingAhead), and the paths that use the connection call Settle,
 * directly or through CleanUp, to take its result off first.
 */
#include "server/postgres_database.h"

#include "messaging/sql_dialect.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "server/postgres_catalogue.h"
#include "server/postgres_sql_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <libpq-fe.h>
#include <limits>
#include <poll.h>
#include <utility>

namespace oxel::server {

namespace {

/// Rows a cursor hands over per round trip.
constexpr int fetchBatch = 1000;
/// Guards a prepare inside a transaction block.
constexpr const char* prepareSavepoint = "zephnet_prepare";
/// How often a running statement looks at the stop check, in ms.
constexpr int pollIntervalMs = 50;

// Type OIDs of pg_type, fixed since forever.
constexpr Oid boolOid = 16;
constexpr Oid byteaOid = 17;
constexpr Oid int8Oid = 20;
constexpr Oid int2Oid = 21;
constexpr Oid int4Oid = 23;
constexpr Oid textOid = 25;
constexpr Oid oidOid = 26;
constexpr Oid float4Oid = 700;
constexpr Oid float8Oid = 701;
constexpr Oid bpcharOid = 1042;
constexpr Oid varcharOid = 1043;
constexpr Oid dateOid = 1082;
constexpr Oid timeOid = 1083;
constexpr Oid timestampOid = 1114;
constexpr Oid numericOid = 1700;

/// A row's id from its place in the heap: block * 65536 + line pointer. It is stable until
/// the row is updated or the table rewritten, which is as long as the server needs it.
constexpr const char* rowIdExpression =
    "((ctid::text::point)[0]::bigint * 65536 + (ctid::text::point)[1]::bigint)";

// A null pointer gives an empty string; only trailing newlines and spaces are stripped, because
// libpq messages end in a newline.
std::string Trimmed(const char* text) {
    std::string_view view = text ? text : "";
    while (!view.empty() && (view.back() == '\n' || view.back() == ' ')) {
        view.remove_suffix(1);
    }
    return std::string(view);
}

// Installed as the notice processor, this drops server NOTICE and WARNING messages, which libpq
// would otherwise print to stderr.
void IgnoreNotice(void*, const char*) {}

/// The server's message for a failed result: the primary text, its detail after a colon.
std::string ErrorText(const PGresult* result) {
    // The field is null when the result carries no primary message; the whole error message is
    // then used instead.
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (!primary) {
        return Trimmed(PQresultErrorMessage(result));
    }
    std::string text = primary;
    if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
        text += ": ";
        text += detail;
    }
    return text;
}

bool Failed(const PGresult* result) {
    const auto status = PQresultStatus(result);
    return status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE ||
           status == PGRES_NONFATAL_ERROR;
}

/// Rows an INSERT, UPDATE, DELETE or MERGE changed; 0 for anything else (a SELECT's count
/// is no change).
std::int64_t ChangedRows(const PGresult* result) {
    // The command tag reads like "INSERT 0 5" or "UPDATE 3", and PQcmdTuples gives its count, "5"
    // or "3"; if the count fails to parse, rows stays 0.
    const std::string_view status = PQcmdStatus(const_cast<PGresult*>(result));
    for (const char* command : {"INSERT ", "UPDATE ", "DELETE ", "MERGE "}) {
        if (status.starts_with(command)) {
            const std::string_view count = PQcmdTuples(const_cast<PGresult*>(result));
            std::int64_t rows = 0;
            std::from_chars(count.data(), count.data() + count.size(), rows);
            return rows;
        }
    }
    return 0;
}

/// Reads a number as SQLite reads text: the longest leading number, 0 for none.
double LeadingFloat(std::string_view text) {
    // from_chars stops at the first character that cannot continue a number, so "12.5abc" gives
    // 12.5; leading blanks or a '+' give 0.
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::int64_t LeadingInteger(std::string_view text) {
    std::int64_t value = 0;
    // "42" returns 42 directly. "3.9" parses 3 but stops at '.', so it takes the float path and
    // truncates to 3, and "1e3" gives 1000. A value too big for 64 bits fails with an out-of-range
    // error and is clamped by the float path, and NaN gives 0.
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool fraction = parsed.ptr < text.data() + text.size() &&
                          (*parsed.ptr == '.' || *parsed.ptr == 'e' || *parsed.ptr == 'E');
    if (parsed.ec == std::errc() && !fraction) {
        return value;
    }
    const double real = LeadingFloat(text);
    if (std::isnan(real)) {
        return 0;
    }
    // This is 2^63, the first double that does not fit in int64, so casting it would overflow; the
    // comparison therefore uses >= and <=.
    if (real >= 9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (real <= -9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(real);
}

// NaN and the infinities are spelled as PostgreSQL's float input accepts them. Otherwise to_chars
// writes the shortest text that reads back to the same double, such as 0.1 for 0.1, which fits
// easily in 32 chars.
std::string FloatText(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

/// Parameters as libpq takes them.
struct WireParameters {
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

/// Text goes untyped, for the server to type from its context; blobs go as binary bytea.
WireParameters MakeWire(const auto& parameters) {
    // A parameter without a value is sent as a null pointer, which means SQL NULL. Type 0 leaves
    // the type to the server, and format 1 sends blobs as raw bytes without escaping.
    WireParameters wire;
    for (const auto& parameter : parameters) {
        wire.types.push_back(parameter.blob ? byteaOid : 0);
        wire.values.push_back(parameter.value ? parameter.value->data() : nullptr);
        wire.lengths.push_back(parameter.value ? static_cast<int>(parameter.value->size()) : 0);
        wire.formats.push_back(parameter.blob ? 1 : 0);
    }
    return wire;
}

} // namespace

void PostgresResultFree::operator()(pg_result* result) const {
    PQclear(result);
}

// ---------------------------------------------------------------------------------------------

PostgresStatement::PostgresStatement(PostgresDatabase& db, std::string_view sql,
                                     std::string_view* tail)
    : m_db(db) {
    // tail receives the text after the first statement, so a caller can prepare the rest in turn;
    // an empty cut returns early, leaving no prepared name.
    PostgresStatementText cut = CutPostgresStatement(sql);
    if (tail) {
        *tail = sql.substr(cut.consumed);
    }
    if (cut.empty) {
        return;
    }
    // CleanUp also settles any fetch-ahead, so the connection is free for the prepare below.
    db.CleanUp();
    m_cursorQuery = IsCursorQuery(cut);
    m_text = sql.substr(0, cut.consumed);
    m_translated = std::move(cut.translated);
    m_parameterNames = std::move(cut.parameterNames);
    m_parameters.resize(m_parameterNames.size());
    // Appending RETURNING to a plain INSERT into an ordinary or partitioned table lets Run record
    // the id of the inserted row; ColumnCount then reports 0 columns, so this added column is
    // never exposed.
    if (!cut.words.empty() && cut.words.front() == "INSERT" && !HasReturning(cut) &&
        !cut.insertTarget.empty() && db.IsRowTable(cut.insertTarget)) {
        m_translated += "\nRETURNING ";
        m_translated += rowIdExpression;
        m_returnsRowIds = true;
    }
    // Parameters that the text never uses cannot be typed from their context.
    std::vector<Oid> types(m_parameterNames.size(), 0);
    // For example, with $1 and $2 where only $1 appears in the text, $2 is declared as text, and
    // $1 is left at 0 for the server to type from its context.
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (!cut.parameterUsed[i]) {
            types[i] = textOid;
        }
    }
    // CleanUp tells queued prepared-statement names from cursor names ("zc") by this "zs" prefix.
    const std::string name = db.NextName("zs");
    // A statement that fails to prepare fails the transaction it is in; a savepoint keeps the
    // transaction going, as a failed prepare leaves it elsewhere.
    const bool inTransaction = PQtransactionStatus(db.m_conn) == PQTRANS_INTRANS;
    // Only an open, healthy block needs the savepoint; outside a block the prepare fails on its
    // own, with no transaction to lose.
    if (inTransaction) {
        db.Query("SAVEPOINT " + std::string(prepareSavepoint));
    }
    try {
        db.CheckSent(PQsendPrepare(db.m_conn, name.c_str(), m_translated.c_str(),
                                   static_cast<int>(types.size()), types.data()));
        // Collect throws on a server error; the catch then rolls back to the savepoint and
        // releases it before rethrowing, so the outer transaction can go on.
        db.Collect(PostgresDatabase::Stoppable::Yes);
    } catch (...) {
        if (inTransaction) {
            db.RunQuietly("ROLLBACK TO SAVEPOINT " + std::string(prepareSavepoint) +
                          "; RELEASE SAVEPOINT " + prepareSavepoint);
        }
        throw;
    }
    if (inTransaction) {
        db.RunQuietly("RELEASE SAVEPOINT " + std::string(prepareSavepoint));
    }
    // The name is kept only once the prepare has succeeded.
    m_name = name;
    try {
        // The description supplies the parameter types that OpenCursor reuses and the result
        // columns behind ColumnCount, ColumnName and the typed getters; if it fails, the fresh
        // prepared statement is deallocated before rethrowing.
        db.CheckSent(PQsendDescribePrepared(db.m_conn, name.c_str()));
        auto described = db.Collect(PostgresDatabase::Stoppable::Yes);
        m_description = std::move(described.back());
    } catch (...) {
        db.RunQuietly("DEALLOCATE " + m_name);
        throw;
    }
}

// The fetch-ahead is settled and the cursor closed before deallocating. In a failed transaction
// the server would refuse DEALLOCATE, so the name waits in m_pendingCleanUp until CleanUp runs
// after the block ends.
PostgresStatement::~PostgresStatement() {
    if (Empty()) {
        return;
    }
    m_db.Settle();
    CloseCursor();
    try {
        if (PQtransactionStatus(m_db.m_conn) == PQTRANS_INERROR) {
            m_db.m_pendingCleanUp.push_back(m_name);
        } else {
            m_db.RunQuietly("DEALLOCATE " + m_name);
        }
    } catch (...) {
        // Only a leaked prepared statement, freed with the connection.
    }
}

// The first Step runs the statement or opens its cursor, and m_row starts at -1, so the first
// increment lands on row 0. With a batch of 3 rows, the calls return true for rows 0, 1 and 2; the
// next call sees m_row 3 and no more to fetch, so it closes and returns false. The guard at the
// increment keeps repeated calls after the end from pushing m_row further.
bool PostgresStatement::Step() {
    if (Empty()) {
        return false;
    }
    // Decoded bytea values belong to the current row, so they are dropped on each step.
    m_decoded.clear();
    if (!m_started) {
        m_started = true;
        m_row = -1;
        if (m_cursorQuery) {
            OpenCursor();
        } else {
            Run();
        }
    }
    // A command that returns no rows leaves m_rows empty, so its first Step runs it and returns
    // false.
    if (!m_rows) {
        return false;
    }
    if (m_row < PQntuples(m_rows.get())) {
        ++m_row;
    }
    if (m_row < PQntuples(m_rows.get())) {
        return true;
    }
    // When a full batch is used up, Fetch replaces m_rows with the next one. If the earlier
    // batches held all the rows (for example exactly 2000), the next batch is empty and Step falls
    // through to close.
    if (m_moreToFetch) {
        Fetch();
        m_row = 0;
        if (m_row < PQntuples(m_rows.get())) {
            return true;
        }
    }
    // For a statement without a cursor, this only settles; m_rows stays and m_row stays at its
    // end, so later calls keep returning false.
    CloseCursor();
    return false;
}

// Bound parameters are kept, so the next Step reruns the statement with the same values.
// CloseCursor has already settled any fetch-ahead, which makes it safe to drop its result here.
void PostgresStatement::Reset() {
    CloseCursor();
    m_fetchedAhead.reset();
    m_fetchAheadError = nullptr;
    m_started = false;
    m_moreToFetch = false;
    m_rows.reset();
    m_row = -1;
    m_decoded.clear();
}

// WITH HOLD lets the cursor outlive the commit of the transaction it was declared in, and NO
// SCROLL fits its use, since Fetch only moves forward; the cursor name is kept across Reset and
// reused.
void PostgresStatement::OpenCursor() {
    m_db.CleanUp();
    if (m_cursorName.empty()) {
        m_cursorName = m_db.NextName("zc");
    }
    // A cursor declared outside a block is sure to exist until closed. One declared inside a block
    // vanishes if that block rolls back, so m_cursorCertain false makes CloseCursor look in
    // pg_cursors first.
    const bool inTransaction = m_db.InTransaction();
    const std::string declare =
        "DECLARE " + m_cursorName + " NO SCROLL CURSOR WITH HOLD FOR " + m_translated;
    WireParameters wire = MakeWire(m_parameters);
    // The types the server gave the parameters when it prepared the statement.
    for (std::size_t i = 0; i < wire.types.size(); ++i) {
        if (wire.types[i] == 0) {
            wire.types[i] = PQparamtype(m_description.get(), static_cast<int>(i));
        }
    }
    m_db.CheckSent(PQsendQueryParams(
        m_db.m_conn, declare.c_str(), static_cast<int>(wire.values.size()), wire.types.data(),
        wire.values.data(), wire.lengths.data(), wire.formats.data(), 0));
    m_db.Collect(PostgresDatabase::Stoppable::Yes);
    m_cursorOpen = true;
    m_cursorCertain = !inTransaction;
    Fetch();
}

void PostgresStatement::Fetch() {
    // Settle moves any outstanding fetch-ahead, possibly this statement's own, into m_fetchedAhead
    // or m_fetchAheadError, and that stored result is then used instead of sending another FETCH.
    m_db.Settle();
    m_rows.reset();
    m_moreToFetch = false;
    if (m_fetchAheadError) {
        // A failed fetch may have dropped the cursor.
        m_cursorCertain = false;
        std::rethrow_exception(std::exchange(m_fetchAheadError, nullptr));
    }
    const std::string fetch =
        "FETCH FORWARD " + std::to_string(fetchBatch) + " FROM " + m_cursorName;
    if (m_fetchedAhead) {
        m_rows = std::move(m_fetchedAhead);
    } else {
        try {
            m_db.CheckSent(PQsendQueryParams(m_db.m_conn, fetch.c_str(), 0, nullptr, nullptr,
                                             nullptr, nullptr, 0));
            auto results = m_db.Collect(PostgresDatabase::Stoppable::Yes);
            m_rows = std::move(results.back());
        } catch (...) {
            m_cursorCertain = false;
            throw;
        }
    }
    // For example, 2500 rows come as 1000, 1000 and 500, and the short last batch stops the
    // fetching.
    m_moreToFetch = PQntuples(m_rows.get()) == fetchBatch;
    if (m_moreToFetch) {
        // The server works on the next batch while this one is read; whatever uses the
        // connection first takes its result off (PostgresDatabase::Settle).
        m_db.CheckSent(PQsendQueryParams(m_db.m_conn, fetch.c_str(), 0, nullptr, nullptr, nullptr,
                                         nullptr, 0));
        m_fetchAheadSent = true;
        m_db.m_fetchingAhead = this;
    }
}

// An error is stored instead of thrown, because Settle runs on behalf of whatever needs the
// connection; the next Fetch rethrows it.
void PostgresStatement::SettleFetchAhead() {
    m_fetchAheadSent = false;
    try {
        auto results = m_db.Collect(PostgresDatabase::Stoppable::Yes);
        m_fetchedAhead = std::move(results.back());
    } catch (...) {
        m_fetchAheadError = std::current_exception();
    }
}

// The bound values go to the prepared statement, and its result adds to the database's change
// count.
void PostgresStatement::Run() {
    m_db.CleanUp();
    const WireParameters wire = MakeWire(m_parameters);
    m_db.CheckSent(PQsendQueryPrepared(m_db.m_conn, m_name.c_str(),
                                       static_cast<int>(wire.values.size()), wire.values.data(),
                                       wire.lengths.data(), wire.formats.data(), 0));
    auto results = m_db.Collect(PostgresDatabase::Stoppable::Yes);
    PostgresResult result = std::move(results.back());
    m_db.AddChanges(result.get());
    // With the appended RETURNING, the id of the last returned row becomes the last insert row id,
    // so a multi-row INSERT records its final row; the rows themselves are not exposed.
    if (m_returnsRowIds) {
        if (const int rows = PQntuples(result.get()); rows > 0) {
            m_db.m_lastInsertRowId = LeadingInteger(PQgetvalue(result.get(), rows - 1, 0));
        }
        return;
    }
    // Only a row-returning result is kept; a command's result is dropped, so Step returns false.
    if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
        m_rows = std::move(result);
    }
}

void PostgresStatement::CloseCursor() {
    // Settling first frees the connection for the CLOSE or the pg_cursors lookup below.
    m_db.Settle();
    if (!m_cursorOpen) {
        return;
    }
    m_cursorOpen = false;
    m_rows.reset();
    m_moreToFetch = false;
    try {
        const auto status = PQtransactionStatus(m_db.m_conn);
        // A failed transaction rejects every command until it ends, so the name is queued for
        // CleanUp.
        if (status == PQTRANS_INERROR) {
            m_db.m_pendingCleanUp.push_back(m_cursorName);
        } else if (m_cursorCertain && status == PQTRANS_IDLE) {
            m_db.RunQuietly("CLOSE " + m_cursorName);
        } else {
            // Declared in a transaction that may have been rolled back since: closing a
            // cursor that is gone would fail the transaction now open.
            auto found = m_db.Query("SELECT 1 FROM pg_cursors WHERE name = $1", {m_cursorName},
                                    PostgresDatabase::Stoppable::No);
            if (PQntuples(found.get()) > 0) {
                m_db.RunQuietly("CLOSE " + m_cursorName);
            }
        }
    } catch (...) {
        // The connection went; the cursor with it.
    }
}

// A statement with the appended RETURNING reports no columns, hiding the row id.
int PostgresStatement::ColumnCount() const {
    return m_description && !m_returnsRowIds ? PQnfields(m_description.get()) : 0;
}

std::string PostgresStatement::ColumnName(int column) const {
    const char* name =
        column < ColumnCount() && column >= 0 ? PQfname(m_description.get(), column) : nullptr;
    return name ? name : "";
}

unsigned PostgresStatement::ColumnType(int column) const {
    return column < ColumnCount() && column >= 0 ? PQftype(m_description.get(), column) : 0;
}

// A type modifier of -1 means none, so sized is negative. varchar(30) has modifier 34, giving
// sized 30. numeric(10,2) packs 10 << 16 | 2 after the header, so the high half gives precision
// 10, and the low 11 bits, sign-extended, give scale 2 (0x7FE would give -2).
std::string PostgresStatement::DeclaredType(int column) const {
    const int modifier =
        column < ColumnCount() && column >= 0 ? PQfmod(m_description.get(), column) : -1;
    // A type modifier holds a 4-byte header ahead of the length, or precision and scale.
    const int sized = modifier - 4;
    switch (ColumnType(column)) {
    case int2Oid:
        return "smallint";
    case int4Oid:
        return "integer";
    case int8Oid:
        return "bigint";
    case float4Oid:
        return "real";
    case float8Oid:
        return "double precision";
    case numericOid:
        if (sized < 0) {
            return "numeric";
        }
        return "numeric(" + std::to_string((sized >> 16) & 0xFFFF) + "," +
               std::to_string(((sized & 0x7FF) ^ 1024) - 1024) + ")";
    case boolOid:
        return "boolean";
    case dateOid:
        return "date";
    case timeOid:
        return "time";
    case timestampOid:
        return "timestamp";
    case byteaOid:
        return "bytea";
    case varcharOid:
        return sized < 0 ? "varchar" : "varchar(" + std::to_string(sized) + ")";
    case bpcharOid:
        return sized < 0 ? "char" : "char(" + std::to_string(sized) + ")";
    default:
        // Text, and every type a client has no field for (intervals, UUIDs, JSON, ...), which
        // it reads as the server's text.
        return "text";
    }
}

// A null pointer stands for SQL NULL as well as for a position outside the current row or batch;
// results come in libpq's text format.
const char* PostgresStatement::Value(int column) const {
    if (!m_rows || m_row < 0 || m_row >= PQntuples(m_rows.get()) || column < 0 ||
        column >= PQnfields(m_rows.get()) || PQgetisnull(m_rows.get(), m_row, column)) {
        return nullptr;
    }
    return PQgetvalue(m_rows.get(), m_row, column);
}

// Booleans count as integers because Integer and Float map 't' to 1, and numeric counts as float.
Storage PostgresStatement::ColumnStorage(int column) const {
    if (!Value(column)) {
        return Storage::Null;
    }
    switch (ColumnType(column)) {
    case int2Oid:
    case int4Oid:
    case int8Oid:
    case oidOid:
    case boolOid:
        return Storage::Integer;
    case float4Oid:
    case float8Oid:
    case numericOid:
        return Storage::Float;
    case byteaOid:
        return Storage::Blob;
    default:
        return Storage::Text;
    }
}

// Booleans read 't' as 1; other columns go through LeadingInteger, so the numeric "12.7" gives 12
// and the text "abc" gives 0.
std::int64_t PostgresStatement::Integer(int column) const {
    const char* value = Value(column);
    if (!value) {
        return 0;
    }
    if (ColumnType(column) == boolOid) {
        return value[0] == 't' ? 1 : 0;
    }
    return LeadingInteger(value);
}

double PostgresStatement::Float(int column) const {
    const char* value = Value(column);
    if (!value) {
        return 0;
    }
    if (ColumnType(column) == boolOid) {
        return value[0] == 't' ? 1 : 0;
    }
    return LeadingFloat(value);
}

// bytea arrives as hex text, since bytea_output is set at connect, and is decoded once per column
// and row into m_decoded. The returned view stays valid until the next Step or Reset, and for
// other types it points into libpq's result for the current batch.
std::string_view PostgresStatement::Bytes(int column) const {
    const char* value = Value(column);
    if (!value) {
        return {};
    }
    switch (ColumnType(column)) {
    case boolOid:
        return value[0] == 't' ? "1" : "0";
    case byteaOid: {
        auto found = m_decoded.find(column);
        if (found == m_decoded.end()) {
            std::size_t size = 0;
            unsigned char* bytes =
                PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &size);
            if (!bytes) {
                throw EDatabaseError("Out of memory decoding a bytea value");
            }
            found =
                m_decoded.emplace(column, std::string(reinterpret_cast<char*>(bytes), size)).first;
            PQfreemem(bytes);
        }
        return found->second;
    }
    default:
        return {value, static_cast<std::size_t>(PQgetlength(m_rows.get(), m_row, column))};
    }
}

std::string PostgresStatement::ParameterName(int index) const {
    // Parameter indexes are 1-based; anything out of range gives an empty name.
    return index >= 1 && index <= ParameterCount()
               ? m_parameterNames[static_cast<std::size_t>(index - 1)]
               : std::string();
}

// The name must match exactly; the first match wins for a name that appears twice, and an empty or
// unknown name gives 0.
int PostgresStatement::ParameterIndex(const std::string& name) const {
    if (name.empty()) {
        return 0;
    }
    const auto found = std::find(m_parameterNames.begin(), m_parameterNames.end(), name);
    return found == m_parameterNames.end() ? 0
                                           : static_cast<int>(found - m_parameterNames.begin()) + 1;
}

PostgresStatement::Parameter& PostgresStatement::ParameterAt(int index) {
    if (index < 1 || index > ParameterCount()) {
        throw EDatabaseError("Parameter " + std::to_string(index) +
                             " is out of range: the statement has " +
                             std::to_string(ParameterCount()));
    }
    return m_parameters[static_cast<std::size_t>(index - 1)];
}

void PostgresStatement::BindNull(int index) {
    // A default Parameter has no value, which MakeWire sends as NULL.
    ParameterAt(index) = Parameter{};
}

void PostgresStatement::BindInteger(int index, std::int64_t value) {
    // The number goes as untyped text, and the server converts it to the type its context needs.
    ParameterAt(index) = Parameter{std::to_string(value), false};
}

void PostgresStatement::BindFloat(int index, double value) {
    ParameterAt(index) = Parameter{FloatText(value), false};
}

void PostgresStatement::BindText(int index, std::string_view text) {
    Parameter& parameter = ParameterAt(index);
    // libpq reads text parameters as zero-terminated strings, so a zero byte would silently cut
    // the value short; it is rejected instead.
    if (text.find('\0') != std::string_view::npos) {
        const std::string name = ParameterName(index);
        throw EDatabaseError("The text for parameter " +
                             (name.empty() ? std::to_string(index) : name) +
                             " holds a zero byte, which PostgreSQL text cannot hold");
    }
    parameter = Parameter{std::string(text), false};
}

void PostgresStatement::BindBlob(int index, std::string_view bytes) {
    // Blobs go in binary bytea format, so any bytes, zero bytes included, arrive unchanged.
    ParameterAt(index) = Parameter{std::string(bytes), true};
}

// ---------------------------------------------------------------------------------------------

PostgresDatabase::PostgresDatabase(const DatabaseSettings& settings) {
    char* parseError = nullptr;
    // Parsing first reports a malformed string apart from a failed connection; the parsed options
    // are only freed.
    if (PQconninfoOption* options = PQconninfoParse(settings.target.c_str(), &parseError)) {
        PQconninfoFree(options);
    } else {
        std::string message = Trimmed(parseError);
        PQfreemem(parseError);
        // The message may quote part of the string, which may hold a password.
        const bool secret = settings.target.find('@') != std::string::npos ||
                            settings.target.find("assword") != std::string::npos;
        throw EDatabaseError("Cannot connect to PostgreSQL: the connection string is not valid" +
                             (secret || message.empty() ? std::string() : " (" + message + ")"));
    }
    // PQconnectdb blocks until the connection is made or fails, and returns null only when libpq
    // cannot allocate.
    m_conn = PQconnectdb(settings.target.c_str());
    if (!m_conn) {
        throw EDatabaseError("Cannot connect to PostgreSQL: out of memory");
    }
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // The message is read before PQfinish frees the connection that owns it.
        const std::string message = Trimmed(PQerrorMessage(m_conn));
        PQfinish(m_conn);
        throw EDatabaseError("Cannot connect to PostgreSQL: " + message);
    }
    PQsetNoticeProcessor(m_conn, &IgnoreNotice, nullptr);
    try {
        // These settings fix the text forms that the readers here expect, such as ISO dates and
        // hex bytea for PQunescapeBytea.
        std::string setUp = "SET client_encoding = 'UTF8'; SET DateStyle = 'ISO';"
                            " SET IntervalStyle = 'postgres'; SET extra_float_digits = 1;"
                            " SET bytea_output = 'hex'; SET standard_conforming_strings = on;";
        // The count is scaled by 1000 for statement_timeout's milliseconds, so 30 becomes 30000;
        // zero or less sets no timeout.
        if (settings.statementTimeout.count() > 0) {
            setUp += " SET statement_timeout = " +
                     std::to_string(settings.statementTimeout.count() * 1000) + ";";
        }
        Execute(setUp);
        if (!settings.allowOtherFiles) {
            CheckFileAccess();
        }
        auto schema = Query("SELECT current_schema()");
        // current_schema() is null when no schema on the search_path exists.
        if (PQgetisnull(schema.get(), 0, 0)) {
            throw EDatabaseError("The PostgreSQL session has no current schema: its search_path "
                                 "names no schema that exists");
        }
        m_schema = PQgetvalue(schema.get(), 0, 0);
    } catch (...) {
        PQfinish(m_conn);
        throw;
    }
}

PostgresDatabase::~PostgresDatabase() {
    PQfinish(m_conn);
}

// One row reports the role, its superuser flag ('t' or 'f'), the file-access or superuser roles it
// is a member of, and the file functions it may execute. The first of these reasons found, in that
// order, is thrown; with none, the method returns.
void PostgresDatabase::CheckFileAccess() {
    auto access =
        Query("SELECT current_user, (SELECT rolsuper FROM pg_roles WHERE rolname = current_user),"
              // A member of a superuser role may become it with SET ROLE.
              " array_to_string(ARRAY(SELECT quote_ident(r.rolname) FROM pg_roles r"
              " WHERE (r.rolsuper OR r.rolname IN ('pg_read_server_files',"
              " 'pg_write_server_files', 'pg_execute_server_program'))"
              " AND r.rolname <> current_user AND pg_has_role(r.oid, 'MEMBER') ORDER BY 1), ', '),"
              " array_to_string(ARRAY(SELECT DISTINCT p.proname::text FROM pg_proc p"
              " WHERE p.pronamespace = 'pg_catalog'::regnamespace AND p.proname IN ('pg_read_file',"
              " 'pg_read_binary_file', 'pg_ls_dir', 'pg_stat_file', 'lo_import', 'lo_export')"
              " AND has_function_privilege(p.oid, 'EXECUTE') ORDER BY 1), ', ')");
    const std::string role = QuoteIdentifier(PQgetvalue(access.get(), 0, 0));
    std::string reason;
    if (std::string_view(PQgetvalue(access.get(), 0, 1)) == "t") {
        reason = "is a superuser";
    } else if (const std::string roles = PQgetvalue(access.get(), 0, 2); !roles.empty()) {
        reason = "is a member of " + roles;
    } else if (const std::string functions = PQgetvalue(access.get(), 0, 3); !functions.empty()) {
        reason = "may run " + functions;
    } else {
        return;
    }
    throw EDatabaseError("The PostgreSQL role " + role + " " + reason +
                         ", so clients could read or write the database server's files; connect "
                         "as a role without that access, or start zephnet-server with "
                         "--allow-attach to allow it");
}

std::unique_ptr<Statement> PostgresDatabase::Prepare(std::string_view sql, std::string_view* tail) {
    return std::make_unique<PostgresStatement>(*this, sql, tail);
}

void PostgresDatabase::Execute(std::string_view sql) {
    // A zero byte would end the C string early and run only part of the text, so the whole text is
    // refused first.
    if (const auto zero = sql.find('\0'); zero != std::string_view::npos) {
        throw EDatabaseError("The SQL text holds a zero byte at offset " + std::to_string(zero) +
                             "; nothing of it was run");
    }
    CleanUp();
    // PQsendQuery accepts several statements, and each of their results adds to the change count.
    CheckSent(PQsendQuery(m_conn, std::string(sql).c_str()));
    for (const auto& result : Collect(Stoppable::Yes)) {
        AddChanges(result.get());
    }
}

bool PostgresDatabase::InTransaction() const {
    // While a fetch-ahead is pending, libpq reports the connection as active rather than its
    // transaction state, so the fetch-ahead is settled first.
    Settle();
    const auto status = PQtransactionStatus(m_conn);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

void PostgresDatabase::RollbackQuietly() {
    if (InTransaction()) {
        RunQuietly("ROLLBACK");
    }
    // After the rollback the transaction is no longer failed, so the queued DEALLOCATE and CLOSE
    // can run.
    CleanUp();
}

void PostgresDatabase::CheckSent(int sent) {
    // The PQsend functions return 0 when the command could not be sent.
    if (!sent) {
        ThrowConnectionError(Trimmed(PQerrorMessage(m_conn)));
    }
}

void PostgresDatabase::ThrowConnectionError(const std::string& what) {
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        throw EDatabaseError("Connection to PostgreSQL lost: " + what);
    }
    throw EDatabaseError(what);
}

// Every result of the sent command is read until PQgetResult returns null, as libpq requires
// before the next send. Errors are raised only afterwards, so the connection is left ready, in
// this order of priority: lost connection, stop reason, refused COPY, the first failed result, no
// result at all.
std::vector<PostgresResult> PostgresDatabase::Collect(Stoppable stoppable) {
    std::vector<PostgresResult> results;
    std::optional<std::string> stopReason;
    bool copyRefused = false;
    // PQcancel asks the server to stop the running command, which then ends with an error result;
    // that result is drained, and the stop reason is reported instead.
    auto cancel = [this] {
        if (PGcancel* handle = PQgetCancel(m_conn)) {
            char error[256];
            PQcancel(handle, error, sizeof error);
            PQfreeCancel(handle);
        }
    };
    // Waits for input, asking the stop check on each pause; false for a lost connection.
    auto await = [&]() -> bool {
        // A timeout asks the stop check, at most until it gives a reason; EINTR is treated as one
        // more pause, and any other poll error as a lost connection.
        pollfd socket{PQsocket(m_conn), POLLIN, 0};
        const int ready = poll(&socket, 1, pollIntervalMs);
        if (ready == 0) {
            if (stoppable == Stoppable::Yes && !stopReason && m_stopCheck) {
                if ((stopReason = m_stopCheck())) {
                    cancel();
                }
            }
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        return ready < 0 || PQconsumeInput(m_conn) != 0;
    };
    for (;;) {
        while (PQisBusy(m_conn)) {
            if (!await()) {
                ThrowConnectionError(Trimmed(PQerrorMessage(m_conn)));
            }
        }
        PostgresResult result(PQgetResult(m_conn));
        if (!result) {
            break;
        }
        const auto status = PQresultStatus(result.get());
        if (status == PGRES_COPY_IN) {
            // Nothing could send the data; ending the copy with an error fails the statement.
            PQputCopyEnd(m_conn, "COPY FROM STDIN is not supported through zephnet-server");
            copyRefused = true;
            continue;
        }
        if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
            copyRefused = true;
            // The transfer is cancelled, and its data read and discarded until PQgetCopyData
            // returns a negative value at the end.
            cancel();
            for (;;) {
                char* buffer = nullptr;
                const int got = PQgetCopyData(m_conn, &buffer, 1);
                if (buffer) {
                    PQfreemem(buffer);
                }
                // In async mode 0 means no data yet, so the loop waits for input.
                if (got == 0 && !await()) {
                    ThrowConnectionError(Trimmed(PQerrorMessage(m_conn)));
                }
                if (got < 0) {
                    break;
                }
            }
            continue;
        }
        results.push_back(std::move(result));
    }
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        ThrowConnectionError(Trimmed(PQerrorMessage(m_conn)));
    }
    if (stopReason) {
        throw EDatabaseError(*stopReason);
    }
    if (copyRefused) {
        throw EDatabaseError("COPY to or from the client is not supported through "
                             "zephnet-server");
    }
    for (const auto& result : results) {
        if (Failed(result.get())) {
            throw EDatabaseError(ErrorText(result.get()));
        }
    }
    // Callers take results.back(), so an empty list must not be returned.
    if (results.empty()) {
        throw EDatabaseError("PostgreSQL returned no result");
    }
    return results;
}

PostgresResult PostgresDatabase::Query(const std::string& sql,
                                       const std::vector<std::string>& parameters,
                                       Stoppable stoppable) {
    // Parameters are sent as text with no types, for the server to infer, and the last result is
    // returned.
    Settle();
    std::vector<const char*> values;
    for (const std::string& parameter : parameters) {
        values.push_back(parameter.c_str());
    }
    CheckSent(PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0));
    auto results = Collect(stoppable);
    return std::move(results.back());
}

// Errors are swallowed and the stop check is not consulted; if the send itself fails, nothing is
// collected.
void PostgresDatabase::RunQuietly(const std::string& sql) {
    Settle();
    try {
        if (PQsendQuery(m_conn, sql.c_str())) {
            Collect(Stoppable::No);
        }
    } catch (const std::exception&) {
        // Cleaning up: what failed has nothing left to clean.
    }
}

void PostgresDatabase::Settle() const {
    // The pointer is cleared before settling, so the fetch-ahead is collected only once.
    if (PostgresStatement* statement = std::exchange(m_fetchingAhead, nullptr)) {
        statement->SettleFetchAhead();
    }
}

void PostgresDatabase::CleanUp() {
    Settle();
    // A failed transaction would reject these commands, so the queue waits.
    if (m_pendingCleanUp.empty() || PQtransactionStatus(m_conn) == PQTRANS_INERROR) {
        return;
    }
    // The queue is taken out before the loop, so the entries being handled are not retried within
    // it.
    std::vector<std::string> pending = std::move(m_pendingCleanUp);
    m_pendingCleanUp.clear();
    for (const std::string& name : pending) {
        // Prepared statements carry the "zs" prefix and are simply deallocated; cursors may
        // already be gone with a rolled-back block, so they are closed only while pg_cursors lists
        // them.
        if (name.starts_with("zs")) {
            RunQuietly("DEALLOCATE " + name);
            continue;
        }
        try {
            auto found = Query("SELECT 1 FROM pg_cursors WHERE name = $1", {name}, Stoppable::No);
            if (PQntuples(found.get()) > 0) {
                RunQuietly("CLOSE " + name);
            }
        } catch (const std::exception&) {
            // As in RunQuietly.
        }
    }
}

void PostgresDatabase::AddChanges(const pg_result* result) {
    m_totalChanges += ChangedRows(result);
}

bool PostgresDatabase::IsRowTable(const std::string& name) {
    // Only positive answers are cached; a name that is not a table is looked up again each time.
    if (m_rowTables.contains(name)) {
        return true;
    }
    // to_regclass resolves the name by the search_path and gives null for an unknown name, which
    // matches no row; relkind 'r' is an ordinary table and 'p' a partitioned one.
    auto kind =
        Query("SELECT relkind FROM pg_class WHERE oid = to_regclass($1)", {name}, Stoppable::No);
    if (PQntuples(kind.get()) == 0) {
        return false;
    }
    const std::string_view relkind = PQgetvalue(kind.get(), 0, 0);
    if (relkind != "r" && relkind != "p") {
        return false;
    }
    m_rowTables.insert(name);
    return true;
}

SqlDialect PostgresDatabase::Dialect() const {
    using namespace ServerSQLOption;
    // PostgreSQL takes TRUE and FALSE for booleans, not 1 and 0.
    return IsoDialect(ssUseQuotesInFieldNames | ssUseISInNuIncompares |
                      ssNoTableNameInUpdateStatements);
}

std::string PostgresDatabase::CatalogueQuery(int kind) const {
    return PostgresCatalogueQuery(kind);
}

std::vector<std::string> PostgresDatabase::TableNames() {
    // The schema is passed quoted because to_regnamespace parses its argument as an identifier,
    // which keeps a mixed-case schema's case.
    auto tables = Query("SELECT c.relname::text FROM pg_class c"
                        " WHERE c.relnamespace = to_regnamespace($1) AND c.relkind IN ('r', 'p')"
                        " ORDER BY 1",
                        {QuoteIdentifier(m_schema)});
    std::vector<std::string> names;
    for (int i = 0; i < PQntuples(tables.get()); ++i) {
        names.emplace_back(PQgetvalue(tables.get(), i, 0));
    }
    return names;
}

std::optional<std::string> PostgresDatabase::FindTable(std::string_view name) {
    // An exact match wins; otherwise the first table in name order that SameText matches is
    // returned.
    const std::vector<std::string> names = TableNames();
    if (std::find(names.begin(), names.end(), name) != names.end()) {
        return std::string(name);
    }
    for (const std::string& table : names) {
        if (SameText(table, name)) {
            return table;
        }
    }
    return std::nullopt;
}

std::vector<TableColumn> PostgresDatabase::Columns(const std::string& table) {
    // The third column is the column's place in the primary key, and array_position's null for
    // columns outside it becomes 0; for a key (b, a), b gets 1 and a gets 2.
    auto columns = Query("SELECT a.attname::text, format_type(a.atttypid, a.atttypmod),"
                         " coalesce(array_position(k.conkey, a.attnum), 0)"
                         " FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid"
                         " LEFT JOIN pg_constraint k ON k.conrelid = c.oid AND k.contype = 'p'"
                         " WHERE c.relnamespace = to_regnamespace($1) AND c.relname = $2"
                         " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                         {QuoteIdentifier(m_schema), table});
    std::vector<TableColumn> result;
    for (int i = 0; i < PQntuples(columns.get()); ++i) {
        result.push_back({PQgetvalue(columns.get(), i, 0), PQgetvalue(columns.get(), i, 1),
                          static_cast<int>(LeadingInteger(PQgetvalue(columns.get(), i, 2)))});
    }
    return result;
}

std::string PostgresDatabase::QualifiedTable(const std::string& table) const {
    return QuoteIdentifier(m_schema) + "." + QuoteIdentifier(table);
}

std::string PostgresDatabase::ReturningRowId(const std::string& table) {
    // The qualified, quoted name makes to_regclass resolve the table in the session schema, and it
    // is also the key of the row-table cache.
    return IsRowTable(QualifiedTable(table)) ? std::string(" RETURNING ") + rowIdExpression
                                             : std::string();
}

std::string PostgresDatabase::RowIdCondition() const {
    // This reverses rowIdExpression: ctid (3,7) becomes 3 * 65536 + 7 = 196615, and ?1 = 196615
    // rebuilds '(3,7)'::tid from the quotient 3 and the remainder 7.
    return "ctid = ('(' || (?1::bigint / 65536) || ',' || (?1::bigint % 65536) || ')')::tid";
}

std::string PostgresDatabase::DemoSchemaSql() const {
    // Identity columns are BY DEFAULT, so the demo data can insert explicit ids.
    return R"(
CREATE TABLE departments (
  id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  name varchar(30) NOT NULL,
  location varchar(30)
);
CREATE TABLE employees (
  id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  first_name varchar(20) NOT NULL,
  last_name varchar(20) NOT NULL,
  department_id integer REFERENCES departments(id),
  salary double precision,
  hire_date date,
  active boolean,
  notes text
);
CREATE INDEX employees_department ON employees(department_id);
CREATE TABLE orders (
  id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  employee_id integer REFERENCES employees(id),
  customer varchar(40),
  ordered_at timestamp,
  amount double precision,
  attachment bytea
);
CREATE INDEX orders_employee ON orders(employee_id);
)";
}

std::string PostgresDatabase::DemoFinishSql() const {
    // After rows are loaded with explicit ids, setval(..., max + 1, false) makes the next
    // generated id follow the largest one; for an empty table it is 1.
    std::string sql;
    for (const char* table : {"departments", "employees", "orders"}) {
        sql += std::string("SELECT setval(pg_get_serial_sequence('") + table +
               "', 'id'), coalesce(max(id), 0) + 1, false) FROM " + table + ";\n";
    }
    return sql;
}

} // namespace oxel::server
