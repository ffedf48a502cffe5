/*
 * Tests the PostgreSQL back end in two parts: the statement cutter (CutPostgresStatement,
 * IsCursorQuery, HasReturning), which works on text alone, and PostgresDatabase run against a live
 * server. Each server test gets a fresh TestPostgresSchema and a PostgresDatabase connected to
 * that schema's target. The tests then prepare, bind and step statements and check the results.
 * Failures are compared through ErrorText, which yields the EDatabaseError message, or "no
 * exception" when nothing was thrown.
 */
#include "messaging/protocol_numbers.h"
#include "messaging/sql_dialect.h"
#include "platform/exceptions.h"
#include "server/postgres_database.h"
#include "server/postgres_sql_text.h"
#include "tests/support/error_text.h"
#include "tests/support/test_postgres.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <limits>

namespace oxel::server {
namespace {

using test::ErrorText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// --- Statement text, no server needed ----------------------------------------------------------

struct CutCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* name;
    // Input text, which may hold several statements.
    std::string_view sql;
    // Expected text of the first statement with its parameters renumbered as $n and its closing
    // semicolon left off.
    const char* translated;
    // What must remain of sql after the bytes the cut consumed.
    const char* tail;
    // One entry per parameter number up to the highest used. An entry holds the written name
    // (":b", "?2") or "" for a bare ? or for a number nothing names.
    std::vector<std::string> parameters;
};

TEST(PostgresStatementText, CutsTheFirstStatementAndNumbersItsParameters) {
    // Numbering as the cases show it: in "SELECT :a, ?1, ?3, :b, ?", :a takes $1 and ?1 reuses it.
    // ?3 takes $3, which leaves slot 2 with the name "". :b takes the next free number $4, and the
    // bare ? takes $5. In every case, text inside quotes, dollar quotes and comments is copied
    // unchanged.
    const CutCase cases[] = {
        {"semicolon ends", "SELECT 1; SELECT 2", "SELECT 1", " SELECT 2", {}},
        {"quotes hide ; and names",
         "SELECT ';:a?', \"x;:y\" FROM t WHERE b = :b AND c = :b;rest",
         "SELECT ';:a?', \"x;:y\" FROM t WHERE b = $1 AND c = $1",
         "rest",
         {":b"}},
        {"doubled quote stays inside", "SELECT 'it''s; ?' , ?", "SELECT 'it''s; ?' , $1", "", {""}},
        {"E-string backslash", "SELECT E'\\'; ?' || ?", "SELECT E'\\'; ?' || $1", "", {""}},
        {"plain string ends at backslash-quote", "SELECT 'a\\' , ?", "SELECT 'a\\' , $1", "", {""}},
        {"dollar quotes",
         "SELECT $f$ ; :x ? $f$ || $$;?$$, ?",
         "SELECT $f$ ; :x ? $f$ || $$;?$$, $1",
         "",
         {""}},
        {"casts are no names",
         "SELECT x::int, ':'::text FROM t WHERE y = :y",
         "SELECT x::int, ':'::text FROM t WHERE y = $1",
         "",
         {":y"}},
        {"nested comments and line comments",
         "SELECT /* a /* b ; ? */ ? */ 1 -- ; ?\n, ?2, ?; x",
         "SELECT /* a /* b ; ? */ ? */ 1 -- ; ?\n, $2, $3",
         " x",
         {"", "?2", ""}},
        {"?N and :name share numbers",
         "SELECT :a, ?1, ?3, :b, ?",
         "SELECT $1, $1, $3, $4, $5",
         "",
         {":a", "", "?3", ":b", ""}},
        {"a parameter right after a word",
         "SELECT a.x FROM a WHERE x=a?",
         "SELECT a.x FROM a WHERE x=a $1",
         "",
         {""}},
    };
    // Every case must give a non-empty statement and match all three expectations.
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PostgresStatementText cut = CutPostgresStatement(c.sql);
        EXPECT_FALSE(cut.empty);
        EXPECT_EQ(cut.translated, c.translated);
        // consumed counts through the first semicolon outside quotes. For "SELECT 1; SELECT 2" it
        // is 9, which leaves " SELECT 2".
        EXPECT_EQ(c.sql.substr(cut.consumed), c.tail);
        EXPECT_EQ(cut.parameterNames, c.parameters);
    }
}

// Whitespace and comments before a semicolon form an empty statement, yet they are still consumed
// so the caller can move past them.
TEST(PostgresStatementText, BlanksAndCommentsAreEmptyUpToTheirSemicolon) {
    const std::string_view sql = "  -- note ; \n /* x ; */ ; SELECT 1";
    const PostgresStatementText cut = CutPostgresStatement(sql);
    EXPECT_TRUE(cut.empty);
    EXPECT_EQ(sql.substr(cut.consumed), " SELECT 1");
    // A comment that never closes swallows the rest of the text, so the statement counts as empty
    // and the SELECT inside it is not taken.
    EXPECT_TRUE(CutPostgresStatement("  /* unclosed ; SELECT").empty);
}

// The zero byte sits after the first semicolon (offset 10 of 13 bytes), yet the whole text is
// refused. The check therefore covers all of sql, not just the first statement.
TEST(PostgresStatementText, RefusesZeroBytesAndParameterNumbersOutOfRange) {
    EXPECT_EQ(ErrorText<EDatabaseError>(
                  [] { CutPostgresStatement(std::string_view("SELECT 1; \0 x", 13)); }),
              "The SQL text holds a zero byte at offset 10; nothing of it was run");
    // Numbers start at 1, so ?0 is refused. A number too large to hold is refused in the same way.
    EXPECT_THAT(ErrorText<EDatabaseError>([] { CutPostgresStatement("SELECT ?0"); }),
                HasSubstr("?0 is out of range"));
    EXPECT_THAT(ErrorText<EDatabaseError>([] { CutPostgresStatement("SELECT ?99999999999"); }),
                HasSubstr("out of range"));
}

TEST(PostgresStatementText, TellsCursorQueriesAndInsertTargets) {
    // Only plain reads count as cursor queries. A data-modifying WITH, row locking (FOR UPDATE,
    // FOR KEY SHARE), SELECT INTO, SHOW and EXPLAIN do not. Keywords inside string literals or
    // quoted names are ignored.
    const std::pair<const char*, bool> queries[] = {
        {"SELECT * FROM t", true},
        {"  values (1)", true},
        {"TABLE t", true},
        {"WITH x AS (SELECT 1) SELECT * FROM x", true},
        {"SELECT 'delete', \"update\" FROM t", true},
        {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", false},
        {"SELECT * FROM t FOR UPDATE", false},
        {"select * from t for key share", false},
        {"SELECT 1 INTO t2", false},
        {"INSERT INTO t VALUES (1)", false},
        {"SHOW search_path", false},
        {"(SELECT 1) UNION (SELECT 2)", true},
        {"EXPLAIN SELECT 1", false},
    };
    for (const auto& [sql, cursor] : queries) {
        EXPECT_EQ(IsCursorQuery(CutPostgresStatement(sql)), cursor) << sql;
    }
    // insertTarget keeps the schema and the quoting as written, and it is found even without a
    // column list.
    EXPECT_EQ(CutPostgresStatement("insert into public.\"My T\" (a) VALUES (1)").insertTarget,
              "public.\"My T\"");
    EXPECT_EQ(CutPostgresStatement("INSERT INTO t DEFAULT VALUES").insertTarget, "t");
    EXPECT_TRUE(HasReturning(CutPostgresStatement("INSERT INTO t VALUES (1) RETURNING id")));
}

// --- Against a server --------------------------------------------------------------------------

class PostgresDatabaseTest : public ::testing::Test {
protected:
    // The test is skipped before any schema or connection exists. The schema is created first
    // because Settings reads its target.
    void SetUp() override {
        if (!test::TestPostgresBase()) {
            GTEST_SKIP() << "OXEL_TEST_POSTGRES names no PostgreSQL database";
        }
        m_schema.emplace();
        m_db = std::make_unique<PostgresDatabase>(Settings());
    }

    // Only the target is set; every other setting keeps its default.
    DatabaseSettings Settings() const {
        DatabaseSettings settings;
        settings.target = m_schema->Target();
        return settings;
    }

    /// The first column of the first row of sql.
    std::string Scalar(const std::string& sql) {
        auto statement = m_db->Prepare(sql);
        EXPECT_TRUE(statement->Step()) << sql;
        return std::string(statement->Bytes(0));
    }

    // Kept in an optional so it is built only after the skip check in SetUp.
    std::optional<test::TestPostgresSchema> m_schema;
    std::unique_ptr<PostgresDatabase> m_db;
};

// One column type, a binder for parameter 1, and what each accessor must report for the stored
// value.
struct TypeCase {
    const char* columnType;
    std::function<void(Statement&)> bind;
    const char* declared;
    Storage storage;
    std::string text;     ///< what Bytes gives
    double number;        ///< what Float gives
    std::int64_t integer; ///< what Integer gives
};

// Worked cases. 9007199254740993 is 2^53+1, which a double cannot hold, so Float gives
// 9007199254740992 while Integer stays exact. numeric 12.50 gives Integer 12. -1e300 as an integer
// clamps to the int64 minimum. Text yields its leading number: "2026-03-04" gives 2026, "12abc"
// gives 12, "Grüße" gives 0. char(3) pads "ab" to "ab ". An interval column is reported as
// declared "text". Booleans bound as integers come back as Integer storage "1" or "0".
TEST_F(PostgresDatabaseTest, ValuesOfEachTypeGoInAndComeBack) {
    const std::string blob("a\0b\xFF", 4);
    const TypeCase cases[] = {
        {"integer", [](Statement& s) { s.BindInteger(1, -42); }, "integer", Storage::Integer, "-42",
         -42, -42},
        {"bigint", [](Statement& s) { s.BindInteger(1, 9007199254740993); }, "bigint",
         Storage::Integer, "9007199254740993", 9007199254740992.0, 9007199254740993},
        {"smallint", [](Statement& s) { s.BindText(1, "7"); }, "smallint", Storage::Integer, "7", 7,
         7},
        {"numeric(10,2)", [](Statement& s) { s.BindFloat(1, 12.5); }, "numeric(10,2)",
         Storage::Float, "12.50", 12.5, 12},
        {"numeric", [](Statement& s) { s.BindText(1, "0.1"); }, "numeric", Storage::Float, "0.1",
         0.1, 0},
        {"real", [](Statement& s) { s.BindFloat(1, 0.5); }, "real", Storage::Float, "0.5", 0.5, 0},
        {"double precision", [](Statement& s) { s.BindFloat(1, 0.1 + 0.2); }, "double precision",
         Storage::Float, "0.30000000000000004", 0.1 + 0.2, 0},
        {"double precision", [](Statement& s) { s.BindFloat(1, -1e300); }, "double precision",
         Storage::Float, "-1e+300", -1e300, std::numeric_limits<std::int64_t>::min()},
        {"boolean", [](Statement& s) { s.BindInteger(1, 1); }, "boolean", Storage::Integer, "1", 1,
         1},
        {"boolean", [](Statement& s) { s.BindInteger(1, 0); }, "boolean", Storage::Integer, "0", 0,
         0},
        {"date", [](Statement& s) { s.BindText(1, "2026-03-04"); }, "date", Storage::Text,
         "2026-03-04", 2026, 2026},
        {"time", [](Statement& s) { s.BindText(1, "13:14:15"); }, "time", Storage::Text, "13:14:15",
         13, 13},
        {"timestamp", [](Statement& s) { s.BindText(1, "2026-03-04 13:14:15"); }, "timestamp",
         Storage::Text, "2026-03-04 13:14:15", 2026, 2026},
        {"varchar(20)", [](Statement& s) { s.BindText(1, "Grüße ✓"); }, "varchar(20)",
         Storage::Text, "Grüße ✓", 0, 0},
        {"char(3)", [](Statement& s) { s.BindText(1, "ab"); }, "char(3)", Storage::Text, "ab ", 0,
         0},
        {"text", [](Statement& s) { s.BindText(1, "12abc"); }, "text", Storage::Text, "12abc", 12,
         12},
        {"bytea", [&](Statement& s) { s.BindBlob(1, blob); }, "bytea", Storage::Blob, blob, 0, 0},
        {"interval", [](Statement& s) { s.BindText(1, "1 day"); }, "text", Storage::Text, "1 day",
         1, 1},
        {"integer", [](Statement& s) { s.BindNull(1); }, "integer", Storage::Null, "", 0, 0},
    };
    // The table is dropped and recreated for every case, so each type starts empty and the loop
    // can repeat column types.
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::string(c.columnType) + " " + c.text);
        m_db->Execute(std::string("DROP TABLE IF EXISTS v; CREATE TABLE v (x ") + c.columnType +
                      ")");
        auto insert = m_db->Prepare("INSERT INTO v VALUES (:x)");
        c.bind(*insert);
        // An INSERT with no RETURNING yields no row, so Step reports false once it has run.
        EXPECT_FALSE(insert->Step());
        auto select = m_db->Prepare("SELECT x FROM v");
        EXPECT_EQ(select->DeclaredType(0), c.declared); // known before a row is read
        ASSERT_TRUE(select->Step());
        EXPECT_EQ(select->ColumnStorage(0), c.storage);
        EXPECT_EQ(select->Bytes(0), c.text);
        EXPECT_EQ(select->Float(0), c.number);
        EXPECT_EQ(select->Integer(0), c.integer);
        // Exactly one row was inserted, so a second Step must end the result.
        EXPECT_FALSE(select->Step());
    }
}

TEST_F(PostgresDatabaseTest, BindingRefusesZeroBytesInTextAndUnknownParameters) {
    // Receives what follows the first statement, which Prepare does not run.
    std::string_view tail;
    auto statement = m_db->Prepare("SELECT :name::text, ?; SELECT 2", &tail);
    // Text keeps the semicolon, unlike the translated statement text checked above.
    EXPECT_EQ(statement->Text(), "SELECT :name::text, ?;");
    EXPECT_EQ(tail, " SELECT 2");
    EXPECT_EQ(statement->ParameterCount(), 2);
    // Parameter numbers are 1-based. The :: cast after :name is not mistaken for another
    // parameter.
    EXPECT_EQ(statement->ParameterName(1), ":name");
    EXPECT_EQ(statement->ParameterIndex(":name"), 1);
    // An unknown name gives 0 rather than an error, so callers can probe for parameters.
    EXPECT_EQ(statement->ParameterIndex(":other"), 0);
    EXPECT_THAT(
        ErrorText<EDatabaseError>([&] { statement->BindText(1, std::string_view("a\0b", 3)); }),
        HasSubstr(":name holds a zero byte"));
    // The statement has two parameters, so index 3 is refused.
    EXPECT_THAT(ErrorText<EDatabaseError>([&] { statement->BindInteger(3, 1); }),
                HasSubstr("out of range"));
}

// Two cursors are read in turns, with an insert and a COMMIT between fetches, and every row must
// still arrive in order.
TEST_F(PostgresDatabaseTest, CursorsStreamAcrossBatchesWhileOtherStatementsRun) {
    const int rows = 2500; // more than two batches
    m_db->Execute("CREATE TABLE n (i integer); CREATE TABLE log (i integer);"
                  " INSERT INTO n SELECT generate_series(1, " +
                  std::to_string(rows) + ")");
    auto first = m_db->Prepare("SELECT i FROM n WHERE i > ?1 ORDER BY i");
    auto second = m_db->Prepare("SELECT i FROM n ORDER BY i DESC");
    EXPECT_TRUE(first->ReadOnly());
    first->BindInteger(1, 0);
    m_db->Execute("BEGIN");
    std::int64_t count = 0, sum = 0;
    while (first->Step()) {
        ++count;
        sum += first->Integer(0);
        // At counts 700, 1400 and 2100, second is stepped once more. It gives 2500, 2499 and 2498,
        // which is rows - count/700 + 1. One log row is inserted each time.
        if (count % 700 == 0) {
            // Another cursor and a change between fetches; the transaction ends meanwhile.
            ASSERT_TRUE(second->Step());
            EXPECT_EQ(second->Integer(0), rows - count / 700 + 1);
            auto insert = m_db->Prepare("INSERT INTO log VALUES (?)");
            insert->BindInteger(1, count);
            EXPECT_FALSE(insert->Step());
            if (count == 1400) {
                // Ends the transaction opened before the loop while first is only partly read. The
                // remaining batches must still arrive.
                m_db->Execute("COMMIT");
            }
        }
    }
    EXPECT_EQ(count, rows);
    // 1 + … + 2500 = 2500·2501/2 = 3126250, so no row was skipped or repeated across batches.
    EXPECT_EQ(sum, std::int64_t{rows} * (rows + 1) / 2);
    // Three of the 700-row marks fall within 2500 rows.
    EXPECT_EQ(Scalar("SELECT count(*) FROM log"), "3");

    // Reset allows rebinding. With rows - 1 as the bound, only row 2500 qualifies.
    first->Reset();
    first->BindInteger(1, rows - 1);
    ASSERT_TRUE(first->Step());
    EXPECT_EQ(first->Integer(0), rows);
    EXPECT_FALSE(first->Step());
    second.reset(); // closes its open cursor
    // The filter leaves out this query's own cursor. Zero shows that first, read to its end, and
    // second, destroyed, left no cursor open on the server.
    EXPECT_EQ(Scalar("SELECT count(*) FROM pg_cursors WHERE statement NOT LIKE '%pg_cursors%'"),
              "0");
}

// Errors such as unknown tables or columns and bad literals surface at Prepare, not at the first
// Step. The message is the server's own text.
TEST_F(PostgresDatabaseTest, PrepareReportsTheServersErrors) {
    m_db->Execute("CREATE TABLE t (id integer)");
    const std::pair<const char*, const char*> cases[] = {
        {"SELEC 1", "syntax error at or near \"SELEC\""},
        {"SELECT * FROM nowhere", "relation \"nowhere\" does not exist"},
        {"INSERT INTO t (missing) VALUES (1)",
         "column \"missing\" of relation \"t\" does not exist"},
        {"UPDATE t SET id = 'x'", "invalid input syntax for type integer: \"x\""},
    };
    for (const auto& [sql, message] : cases) {
        EXPECT_EQ(ErrorText<EDatabaseError>([&] { m_db->Prepare(sql); }), message) << sql;
    }
    // Execute runs each statement in turn and reports the first one that fails.
    EXPECT_THAT(ErrorText<EDatabaseError>([&] { m_db->Execute("SELECT 1; SELEC 2"); }),
                HasSubstr("syntax error"));
    m_db->Execute("ALTER TABLE t ADD PRIMARY KEY (id); INSERT INTO t VALUES (1)");
    // When the server adds a detail line, it follows the main message after ": ".
    EXPECT_EQ(ErrorText<EDatabaseError>([&] { m_db->Execute("INSERT INTO t VALUES (1)"); }),
              "duplicate key value violates unique constraint \"t_pkey\": Key (id)=(1) already "
              "exists.");
    std::string_view tail;
    // Text holding only a comment prepares to an empty statement instead of an error.
    EXPECT_TRUE(m_db->Prepare(" -- nothing\n", &tail)->Empty());
}

TEST_F(PostgresDatabaseTest, InsertedAndUpdatedRowsAreFoundAgainByTheirIds) {
    m_db->Execute("CREATE TABLE t (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
                  " name text); CREATE VIEW w AS SELECT * FROM t");
    // Nothing has been inserted yet, so the id is 0.
    EXPECT_EQ(m_db->LastInsertRowId(), 0);
    auto insert = m_db->Prepare("INSERT INTO t (name) VALUES (?)");
    EXPECT_FALSE(insert->ReadOnly());
    EXPECT_EQ(insert->ColumnCount(), 0);
    // RowIdCondition is a WHERE condition with one parameter, bound to the id at position 1.
    const auto findName = [&](std::int64_t id) {
        auto find = m_db->Prepare("SELECT name FROM t WHERE " + m_db->RowIdCondition());
        find->BindInteger(1, id);
        return find->Step() ? std::string(find->Bytes(0)) : std::string("(none)");
    };
    std::vector<std::int64_t> ids;
    for (const char* name : {"first", "second"}) {
        m_db->Execute("BEGIN");
        insert->Reset();
        insert->BindText(1, name);
        EXPECT_FALSE(insert->Step());
        m_db->Execute("COMMIT");
        // The id is read after COMMIT and still names the row just inserted.
        ids.push_back(m_db->LastInsertRowId());
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(findName(ids[0]), "first");
    EXPECT_EQ(findName(ids[1]), "second");
    // One change per insert; the DDL and SELECTs add nothing.
    EXPECT_EQ(m_db->TotalChanges(), 2);

    // An UPDATE moves the row; what it returns finds it in its new place.
    EXPECT_EQ(m_db->ReturningRowId("w"), "");
    auto update =
        m_db->Prepare("UPDATE t SET name = 'renamed' WHERE id = 1" + m_db->ReturningRowId("t"));
    ASSERT_TRUE(update->Step());
    const std::int64_t moved = update->Integer(0);
    // After the UPDATE the row's id differs from the one its INSERT gave, and the old id finds
    // nothing.
    EXPECT_NE(moved, ids[0]);
    EXPECT_EQ(findName(moved), "renamed");
    EXPECT_EQ(findName(ids[0]), "(none)");

    // RETURNING of its own: the rows are the statement's, the last id stays.
    auto returning = m_db->Prepare("INSERT INTO t (name) VALUES ('third') RETURNING id, name");
    ASSERT_TRUE(returning->Step());
    EXPECT_EQ(returning->ColumnName(1), "name");
    // A statement with its own RETURNING hands its rows to the caller and leaves LastInsertRowId
    // unchanged. TotalChanges still grows: 2 inserts, 1 update and 1 insert make 4.
    EXPECT_EQ(m_db->LastInsertRowId(), ids[1]);
    EXPECT_EQ(m_db->TotalChanges(), 4);
}

TEST_F(PostgresDatabaseTest, TheStopCheckCancelsARunningStatement) {
    auto sleep = m_db->Prepare("SELECT pg_sleep(60)");
    int asked = 0;
    // The check is asked repeatedly during a running statement. It answers "stop" from its second
    // call on, which proves it is polled while pg_sleep runs.
    m_db->SetStopCheck([&]() -> std::optional<std::string> {
        return ++asked >= 2 ? std::optional<std::string>("Stopped by the test") : std::nullopt;
    });
    // The message from the check becomes the error text word for word.
    EXPECT_EQ(ErrorText<EDatabaseError>([&] { sleep->Step(); }), "Stopped by the test");
    m_db->SetStopCheck(nullptr);
    // After the cancel the connection still answers, and a null check switches checking off.
    EXPECT_EQ(Scalar("SELECT 1"), "1");
    EXPECT_EQ(ErrorText<EDatabaseError>([&] {
                  // A check that stops at once also ends Execute.
                  m_db->SetStopCheck([] { return std::optional<std::string>("Stopped again"); });
                  m_db->Execute("SELECT pg_sleep(60)");
              }),
              "Stopped again");
}

TEST_F(PostgresDatabaseTest, TheStatementTimeoutEndsLongStatements) {
    DatabaseSettings settings = Settings();
    settings.statementTimeout = std::chrono::seconds(1);
    // Uses its own connection so the one-second limit does not affect m_db.
    PostgresDatabase db(settings);
    EXPECT_THAT(ErrorText<EDatabaseError>([&] { db.Execute("SELECT pg_sleep(60)"); }),
                HasSubstr("statement timeout"));
}

TEST_F(PostgresDatabaseTest, ARoleWithFileAccessIsRefusedUnlessAllowed) {
    // Role oid 10 is the role that owns the cluster, which is a superuser.
    const std::string owner = Scalar("SELECT rolname FROM pg_roles WHERE oid = 10");
    DatabaseSettings settings = Settings();
    settings.target = test::WithConnectionSetting(settings.target, "user", owner);
    const std::string refusal = ErrorText<EDatabaseError>([&] { PostgresDatabase db(settings); });
    // Logging in as that role depends on how the server is set up, so a failed connection skips
    // the test rather than failing it.
    if (refusal.starts_with("Cannot connect")) {
        GTEST_SKIP() << "cannot log in as the cluster's owner: " << refusal;
    }
    EXPECT_THAT(refusal, HasSubstr("role \"" + owner + "\" is a superuser"));
    // The refusal names the option that allows such a role.
    EXPECT_THAT(refusal, HasSubstr("--allow-attach"));
    settings.allowOtherFiles = true;
    // With allowOtherFiles set, the same connection succeeds.
    EXPECT_EQ(ErrorText<EDatabaseError>([&] { PostgresDatabase db(settings); }), "no exception");
}

TEST_F(PostgresDatabaseTest, ConnectionErrorsNameTheCauseButNoPassword) {
    DatabaseSettings settings;
    // No server can listen in that folder, so connecting fails.
    settings.target = "host=/nonexistent-folder port=1 dbname=x";
    EXPECT_THAT(ErrorText<EDatabaseError>([&] { PostgresDatabase db(settings); }),
                HasSubstr("Cannot connect to PostgreSQL: "));
    // The trailing word makes the connection string invalid. The error must not repeat the
    // password it contains.
    settings.target = "host=/tmp password=hunter2 stray";
    const std::string malformed = ErrorText<EDatabaseError>([&] { PostgresDatabase db(settings); });
    EXPECT_THAT(malformed, HasSubstr("not valid"));
    EXPECT_THAT(malformed, Not(HasSubstr("hunter2")));
}

TEST_F(PostgresDatabaseTest, ALostConnectionSaysSo) {
    // Takes the backend process id of m_db's own connection.
    const std::string pid = Scalar("SELECT pg_backend_pid()");
    auto open = m_db->Prepare("SELECT generate_series(1, 5000)");
    // Leaves a cursor open on the connection that is about to be killed.
    ASSERT_TRUE(open->Step());
    // Waits (up to 10 s) until the server process is gone.
    m_schema->Exec("SELECT pg_terminate_backend(" + pid + ", 10000)");
    EXPECT_THAT(ErrorText<EDatabaseError>([&] { m_db->Execute("SELECT 1"); }),
                HasSubstr("Connection to PostgreSQL lost: "));
    EXPECT_THAT(ErrorText<EDatabaseError>([&] { m_db->Prepare("SELECT 1"); }),
                HasSubstr("Connection to PostgreSQL lost: "));
    // A lost connection counts as having no transaction. Rolling back and destroying the open
    // statement must not throw.
    EXPECT_FALSE(m_db->InTransaction());
    m_db->RollbackQuietly();
    open.reset(); // closes quietly
}

TEST_F(PostgresDatabaseTest, FailedTransactionsRollBackAndLeaveNothingBehind) {
    m_db->Execute("CREATE TABLE t (id integer PRIMARY KEY)");
    // The count of server-side prepared statements is taken here, so the end of the test can show
    // none were left behind.
    const std::string prepared = Scalar("SELECT count(*) FROM pg_prepared_statements");

    m_db->Execute("BEGIN; INSERT INTO t VALUES (1)");
    EXPECT_TRUE(m_db->InTransaction());
    // Failing to prepare (a script tried in pieces) leaves the transaction as it was.
    EXPECT_THROW(m_db->Prepare("INSERT INTO t"), EDatabaseError);
    EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "1");
    auto cursor = m_db->Prepare("SELECT id FROM t");
    ASSERT_TRUE(cursor->Step()); // a cursor declared in the transaction
    // The duplicate key aborts the transaction on the server. It stays open until it is rolled
    // back.
    EXPECT_THROW(m_db->Execute("INSERT INTO t VALUES (1)"), EDatabaseError);
    EXPECT_TRUE(m_db->InTransaction());
    EXPECT_THAT(ErrorText<EDatabaseError>([&] { m_db->Prepare("SELECT 1"); }),
                HasSubstr("current transaction is aborted"));
    // Destroying a cursor while the transaction has failed must not throw.
    auto leftOver = std::move(cursor); // goes while the transaction has failed
    leftOver.reset();
    m_db->RollbackQuietly();
    EXPECT_FALSE(m_db->InTransaction());
    // A second quiet rollback with nothing open does nothing.
    m_db->RollbackQuietly(); // nothing open: nothing happens

    // A cursor whose transaction was rolled back is gone; closing it must not fail the next one.
    m_db->Execute("BEGIN");
    auto stale = m_db->Prepare("SELECT generate_series(1, 5000)");
    ASSERT_TRUE(stale->Step());
    // The ROLLBACK already removed stale's cursor on the server. Destroying stale afterwards must
    // not break the new transaction.
    m_db->Execute("ROLLBACK; BEGIN");
    stale.reset();
    m_db->Execute("INSERT INTO t VALUES (2); COMMIT");
    // Only row 2 survives: row 1 was rolled back with the failed transaction.
    EXPECT_EQ(Scalar("SELECT string_agg(id::text, ',') FROM t"), "2");
    EXPECT_EQ(Scalar("SELECT count(*) FROM pg_cursors WHERE statement NOT LIKE '%pg_cursors%'"),
              "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM pg_prepared_statements"), prepared);
}

TEST_F(PostgresDatabaseTest, CopyFromOrToTheClientFailsWithoutHanging) {
    m_db->Execute("CREATE TABLE t (id integer); INSERT INTO t SELECT generate_series(1, 10)");
    // Both directions of COPY through the client are refused with an error naming COPY, and the
    // table is left unchanged.
    for (const char* copy : {"COPY t FROM STDIN", "COPY t TO STDOUT"}) {
        EXPECT_THAT(ErrorText<EDatabaseError>([&] { m_db->Execute(copy); }), HasSubstr("COPY"))
            << copy;
        EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "10");
    }
}

TEST_F(PostgresDatabaseTest, TheDemoSchemaAndTheCatalogueDescribeEachOther) {
    m_db->Execute(m_db->DemoSchemaSql());
    m_db->Execute("INSERT INTO departments (id, name) VALUES (1, 'Sales'), (2, 'Support');"
                  "INSERT INTO employees (id, first_name, last_name, department_id)"
                  " VALUES (7, 'Ada', 'Archer', 2)");
    // Rows were loaded with explicit ids. After DemoFinishSql the next generated id is 3, one past
    // the highest loaded.
    m_db->Execute(m_db->DemoFinishSql());
    auto insert = m_db->Prepare("INSERT INTO departments (name) VALUES ('Finance') RETURNING id");
    ASSERT_TRUE(insert->Step());
    EXPECT_EQ(insert->Integer(0), 3);

    // Table names come back sorted. FindTable matches regardless of case and returns the stored
    // name, or nullopt.
    EXPECT_THAT(m_db->TableNames(), ElementsAre("departments", "employees", "orders"));
    EXPECT_EQ(m_db->FindTable("EMPLOYEES"), "employees");
    EXPECT_EQ(m_db->FindTable("nobody"), std::nullopt);
    const auto columns = m_db->Columns("orders");
    ASSERT_EQ(columns.size(), 6u);
    EXPECT_EQ(columns[0].name, "id");
    // keyOrder is the column's position in the primary key, with 0 for a column outside it.
    EXPECT_EQ(columns[0].keyOrder, 1);
    EXPECT_EQ(columns[3].type, "timestamp without time zone");
    EXPECT_EQ(columns[5].keyOrder, 0);
    EXPECT_EQ(m_db->QualifiedTable("orders"), "\"" + m_schema->Schema() + "\".\"orders\"");

    struct Listing {
        int kind;
        std::vector<std::string> columns;
        // Expected text of the first column of the first row.
        std::string firstValue; ///< with ?1 = "Employees"; "" for no row
    };
    // Each catalogue kind has fixed column names. A bound filter of "Employees" still matches the
    // lower-case table, so matching ignores case.
    const Listing listings[] = {
        {MetaDataKind::Tables, {"TABLE_NAME"}, "employees"},
        {MetaDataKind::Indexes,
         {"TABLE_NAME", "INDEX_NAME", "IS_UNIQUE", "ORDINAL_POSITION", "COLUMN_NAME"},
         "employees"},
        {MetaDataKind::Fields,
         {"COLUMN_NAME", "TYPE_NAME", "NOT_NULL", "COLUMN_DEF", "PRIMARY_KEY"},
         "id"},
        {MetaDataKind::Views, {"VIEW_NAME", "VIEW_SQL"}, ""},
        {MetaDataKind::StoredProcs, {"PROCEDURE_NAME"}, ""},
        {MetaDataKind::ForeignKeys,
         {"TABLE_NAME", "COLUMN_NAME", "REFERENCED_TABLE", "REFERENCED_COLUMN"},
         "employees"},
        {MetaDataKind::DBMSName, {"DBMS_NAME", "DBMS_VERSION", "Alias"}, "PostgreSQL"},
        {MetaDataKind::PrimeKeys, {"COLUMN_NAME", "KEY_SEQ"}, "id"},
        {MetaDataKind::StoredProcColumns, {"PARAM_NAME", "PARAM_TYPE", "DATA_TYPE"}, ""},
        {MetaDataKind::ServerDataSets, {"SERVER_DATASET"}, "main.employees"},
        {MetaDataKind::Providers, {"DATABASE_NAME", "TABLE_NAME", "PROVIDER_NAME"}, "main"},
        {MetaDataKind::BusObjectParams, {"Junk"}, ""},
        {MetaDataKind::ProviderPrimeFields, {"FIELD_NAME"}, "id"},
        {MetaDataKind::ProviderUpdateTables, {"PROVIDER_NAME", "UPDATE_TABLE"}, "employees"},
        {MetaDataKind::Triggers, {"TRIGGER_NAME", "TABLE_NAME", "TRIGGER_SQL"}, ""},
        {MetaDataKind::TableFields, {"TABLE_NAME", "COLUMN_NAME", "TYPE_NAME"}, "employees"},
        {MetaDataKind::SystemTables, {"TABLE_NAME"}, "pg_aggregate"},
        {MetaDataKind::VCLFields, {"NAME"}, ""},
    };
    for (const Listing& listing : listings) {
        SCOPED_TRACE(listing.kind);
        auto query = m_db->Prepare(m_db->CatalogueQuery(listing.kind));
        std::vector<std::string> names;
        for (int i = 0; i < query->ColumnCount(); ++i) {
            names.push_back(query->ColumnName(i));
        }
        EXPECT_EQ(names, listing.columns);
        // Binds ?1 and ?2 only where the query has them, since ParameterIndex gives 0 for an
        // absent name.
        for (const char* parameter : {"?1", "?2"}) {
            if (const int index = query->ParameterIndex(parameter)) {
                query->BindText(index, "Employees");
            }
        }
        const bool row = query->Step();
        EXPECT_EQ(row ? std::string(query->Bytes(0)) : "", listing.firstValue);
    }

    auto tables = m_db->Prepare(m_db->CatalogueQuery(MetaDataKind::Tables));
    // An empty filter lists every table instead of matching none.
    tables->BindText(1, "");
    std::vector<std::string> all;
    while (tables->Step()) {
        all.emplace_back(tables->Bytes(0));
    }
    EXPECT_THAT(all, ElementsAre("departments", "employees", "orders"));
}

TEST_F(PostgresDatabaseTest, TheDialectWritesBooleansAsPostgreSqlTakesThem) {
    // PostgreSQL booleans are written as true and false rather than as integers, and field names
    // are quoted.
    EXPECT_FALSE(m_db->Dialect().Has(ServerSQLOption::ssBooleanAsInteger));
    EXPECT_TRUE(m_db->Dialect().Has(ServerSQLOption::ssUseQuotesInFieldNames));
}

} // namespace
} // namespace oxel::server
