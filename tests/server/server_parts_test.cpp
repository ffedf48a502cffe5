/*
 * Unit tests for the server's parts, each run on its own without starting a server. They cover how
 * declared SQL column types map to field types and sizes, and how SQL date and time text becomes
 * day numbers. They also cover the login guard's delays and lockouts, the bounded message log,
 * path checks under a file root, SQL script splitting and salted password lines. Statement tests
 * share a fixture that builds a small two-row table in a fresh SQLite file, and encode those rows
 * both as row text and in the compact forms the client readers take. The other tests make their
 * own temporary folders.
 */
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/data_list.h"
#include "encoding/param_list.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "server/file_root.h"
#include "server/login_guard.h"
#include "server/message_log.h"
#include "server/result_encoding.h"
#include "server/sql_script.h"
#include "server/sqlite_database.h"
#include "server/user_store.h"
#include "tests/support/error_text.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace oxel::server {
namespace {

namespace fs = std::filesystem;

// Each case pairs a declared type with the field type and size expected. Only strings carry a
// size: an explicit length is kept even with spaces inside the parentheses, while unsized text and
// an unrecognised name like JSON fall back to 255.
TEST(ResultEncodingTest, DeclaredTypesMapToFieldTypes) {
    struct Case {
        const char* declared;
        TFieldType type;
        std::int32_t size;
    };
    for (const Case& c :
         {Case{"VARCHAR(20)", ftString, 20}, Case{"text", ftString, 255},
          Case{"CHAR( 8 )", ftString, 8}, Case{"INTEGER", ftInteger, 0},
          Case{"BIGINT", ftLargeint, 0}, Case{"FLOAT", ftFloat, 0},
          Case{"NUMERIC(10,2)", ftFloat, 0}, Case{"DATE", ftDate, 0},
          Case{"DATETIME", ftDateTime, 0}, Case{"TIME", ftTime, 0}, Case{"BOOLEAN", ftBoolean, 0},
          Case{"MEMO", ftMemo, 0}, Case{"BLOB", ftBlob, 0}, Case{"JSON", ftString, 255}}) {
        const auto column = ColumnFromDeclaredType(c.declared);
        ASSERT_TRUE(column) << c.declared;
        EXPECT_EQ(column->type, c.type) << c.declared;
        EXPECT_EQ(column->size, c.size) << c.declared;
    }
    // A blank declared type yields no column at all, while an unknown name still maps to a string.
    EXPECT_FALSE(ColumnFromDeclaredType(" "));
}

TEST(ResultEncodingTest, SqlDateTimesBecomeDayNumbers) {
    // Day numbers count from 1899-12-30 as day 0, and the time of day is the fraction: 12:00 adds
    // 0.5 and 06:00 adds 0.25.
    EXPECT_EQ(ParseSqlDateTime("1899-12-30"), 0.0);
    EXPECT_EQ(ParseSqlDateTime("2000-01-01 12:00"), *TryEncodeDate(2000, 1, 1) + 0.5);
    EXPECT_EQ(ParseSqlDateTime("2000-01-01T06:00:00.5"),
              *TryEncodeDate(2000, 1, 1) + *TryEncodeTime(6, 0, 0, 500));
    // Before day 0 the time fraction takes the same sign as the day, so day -1 plus six hours
    // gives -1.25 rather than -0.75.
    EXPECT_EQ(ParseSqlDateTime("1899-12-29 06:00:00"), -1.25);
    // A time with no date is a fraction of day 0, so 18:00 reads 0.75.
    EXPECT_EQ(ParseSqlDateTime("18:00:00"), 0.75);
    // An impossible date, trailing junk, a word, empty text and an hour out of range each give no
    // value rather than a number.
    for (const char* bad : {"2000-02-30", "2000-01-01x", "noon", "", "25:00"}) {
        EXPECT_FALSE(ParseSqlDateTime(bad)) << bad;
    }
}

TEST(LoginGuardTest, RefusalsDoubleTheDelayThenLockTheAddressOut) {
    using namespace std::chrono_literals;
    LoginGuard guard(LoginPolicy{100ms, 300ms, 4, 60s});
    const auto start = LoginGuard::Clock::time_point();
    struct Step {
        const char* address;
        std::chrono::seconds at;
        std::chrono::milliseconds delay;
        bool lockedAfter;
    };
    // Address a doubles from 100ms to 200ms, is capped at 300ms instead of 400ms, and is locked
    // out on its fourth refusal while its delay starts over at 100ms. Address b, refused in
    // between, is counted on its own.
    for (const Step& step :
         {Step{"a", 0s, 100ms, false}, Step{"a", 1s, 200ms, false}, Step{"b", 1s, 100ms, false},
          Step{"a", 2s, 300ms, false}, Step{"a", 3s, 100ms, true}}) {
        EXPECT_EQ(guard.Refused(step.address, start + step.at), step.delay) << step.at.count();
        EXPECT_EQ(guard.LockedFor(step.address, start + step.at) > 0s, step.lockedAfter);
    }
    // The lockout that began at 3s lasts 60s, so 30s remain at 33s and none at 63s.
    EXPECT_EQ(guard.LockedFor("a", start + 33s), 30s);
    EXPECT_EQ(guard.LockedFor("a", start + 63s), 0s);
    EXPECT_EQ(guard.LockedFor("b", start + 3s), 0s);

    // A verified login forgets the refusals; a long quiet spell does too.
    guard.Accepted("b");
    EXPECT_EQ(guard.Refused("b", start + 4s), 100ms);
    // Almost 200s after b's last refusal its count has lapsed, so the delay is the first step
    // again instead of 200ms.
    EXPECT_EQ(guard.Refused("b", start + 200s), 100ms);
}

TEST(MessageLogTest, KeepsTheNewestEntries) {
    MessageLog log;
    // Adding one entry more than the limit pushes out the oldest.
    for (std::size_t i = 0; i <= MessageLog::MaxEntries; ++i) {
        log.Add("entry " + std::to_string(i));
    }
    const auto stream = DataSetFromString(log.StreamImage());
    EXPECT_EQ(stream->RecordCount(), static_cast<int>(MessageLog::MaxEntries));
    stream->First();
    // IDs count on from 1 across removals, so after entry 0 (ID 1) is dropped the oldest record
    // left has ID 2.
    EXPECT_EQ(stream->FieldByName("LogID").AsInteger(), 2);
}

// Gives each test table t: one row with every column filled and one row that is mostly NULL, so
// encoders meet both values and nulls.
class StatementTest : public testing::Test {
protected:
    StatementTest() {
        db.Execute("CREATE TABLE t (i INTEGER, s VARCHAR(10), f REAL, d DATE, b BLOB, m MEMO,"
                   " ok BOOLEAN, dt DATETIME);"
                   "INSERT INTO t VALUES (7, 'Smith', NULL, '2000-01-02', x'00ff', 'memo', 1,"
                   " '2000-01-02 06:00:00');"
                   "INSERT INTO t VALUES (NULL, NULL, 2.5, NULL, NULL, NULL, 0, NULL);");
    }
    // Declared before db, so the folder exists before the database file opens in it and is removed
    // only after db is destroyed.
    QTemporaryDir folder;
    SqliteDatabase db{(folder.path() + "/t.db").toStdString()};
};

TEST_F(StatementTest, RowTextCarriesEachTypeInItsForm) {
    SqliteStatement statement(db, "SELECT i, s, f, b, m, ok FROM t ORDER BY rowid");
    ASSERT_TRUE(statement.Step());
    // True tells ShapeColumns that Step found a row; the compact test passes the result of Step
    // instead.
    const auto columns = ShapeColumns(statement, true);
    std::string text;
    AppendRowText(text, statement, columns);
    ASSERT_TRUE(statement.Step());
    AppendRowText(text, statement, columns);
    const std::string doubleBytes("\x00\x00\x00\x00\x00\x00\x04\x40", 8); // 2.5
    using namespace std::string_literals;
    // Values are joined by 0x02 and each row ends with 0x04. A NULL becomes 0x03, a double 0x05
    // plus eight raw bytes, and a blob or memo 0x06 plus a four-byte length and its bytes. Other
    // values are plain text, so a boolean reads 1 or 0.
    EXPECT_EQ(text, "7\x02Smith\x02\x03\x02\x06\x02\x00\x00\x00\x00\xff\x02\x06\x04\x00\x00\x00memo"
                    "\x02"
                    "1\x04"s +
                        "\x03\x02\x03\x02\x05"s + doubleBytes +
                        "\x02\x03\x02\x03\x02"
                        "0\x04"s);
}

TEST_F(StatementTest, TextTheRowsCannotCarryIsRefused) {
    // Text holding the row-end byte, or a single column reading NULL, would be misread by a
    // reader, since a lone NULL followed by the row end marks the end of the rows. Encoding either
    // one throws.
    for (const char* sql : {"SELECT 'a' || char(4) AS x", "SELECT 'NULL' AS x"}) {
        SqliteStatement statement(db, sql);
        ASSERT_TRUE(statement.Step());
        std::string text;
        EXPECT_THROW(AppendRowText(text, statement, ShapeColumns(statement, true)), EDatabaseError)
            << sql;
    }
    // With a second column the text NULL is no end mark.
    SqliteStatement statement(db, "SELECT 'NULL' AS x, 1 AS y");
    ASSERT_TRUE(statement.Step());
    std::string text;
    AppendRowText(text, statement, ShapeColumns(statement, true));
    EXPECT_EQ(text, "NULL\x02"
                    "1\x04");
}

// Encodes the first row both as compact param-list items and through the data-list image, then
// checks that the client readers decode both to the same values.
TEST_F(StatementTest, CompactFormsReadBackWithTheClientReaders) {
    SqliteStatement statement(db, "SELECT i, s, f, d, b, ok, dt FROM t ORDER BY rowid");
    bool hasRow = statement.Step();
    const auto columns = ShapeColumns(statement, hasRow);
    DataListImageWriter image(columns);
    std::string firstRowItems;
    // Items are built only for the first row, while every row, the first included, goes into the
    // image.
    for (; hasRow; hasRow = statement.Step()) {
        if (firstRowItems.empty()) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                // The field type picks the compact type, and that type decides how CompactValue
                // reads the statement's column.
                const int type = CompactTypeOf(columns[i].type);
                AppendCompactItem(firstRowItems, columns[i].name, type,
                                  CompactValue(statement, static_cast<int>(i), type));
            }
        }
        image.AddRow(statement);
    }
    const auto items = TOxelParamList::CreateFromString(firstRowItems, plfCompactBinary);
    const TOxelDataList list(image.Finish());
    ASSERT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.FieldName(list.FieldDescriptor(6)), "dt");
    const auto row = list.RowAsParamList(0, true);
    for (const auto* values : {items.get(), row.get()}) {
        ASSERT_EQ(values->Count(), 7);
        EXPECT_EQ((*values)[0].AsInteger(), 7);
        EXPECT_EQ((*values)[1].AsString(), "Smith");
        EXPECT_TRUE((*values)[2].IsNull());
        EXPECT_EQ((*values)[3].AsDate(), *TryEncodeDate(2000, 1, 2));
        // The blob holds a zero byte, so the expected value is built with an explicit length of
        // two.
        EXPECT_EQ((*values)[4].StoredValue(), std::string("\0\xff", 2));
        EXPECT_TRUE((*values)[5].AsBoolean());
        // dt was stored as 06:00 on that day, which is a quarter day.
        EXPECT_EQ((*values)[6].AsDateTime(), *TryEncodeDate(2000, 1, 2) + 0.25);
    }
    const auto second = list.RowAsParamList(1, false);
    EXPECT_TRUE((*second)[0].IsNull());
    EXPECT_DOUBLE_EQ((*second)[2].AsFloat(), 2.5);
    EXPECT_FALSE((*second)[5].AsBoolean());
}

TEST(FileRootTest, HandheldPathsMapUnderTheRootAndNothingLeavesIt) {
    QTemporaryDir folder;
    const FileRoot root(folder.path().toStdString() + "/files");
    const fs::path base = root.Folder();
    // A drive letter is dropped and backslashes become separators, so DOS-style paths land under
    // the root. An absolute path already inside the root maps to itself.
    EXPECT_EQ(root.Resolve("c:\\autoexec.bat"), base / "autoexec.bat");
    EXPECT_EQ(root.Resolve("\\data\\a.txt"), base / "data/a.txt");
    EXPECT_EQ(root.Resolve("notes/b.txt"), base / "notes/b.txt");
    EXPECT_EQ(root.Resolve((base / "c.txt").string()), base / "c.txt");

    // A link inside the root points back out to the temporary folder, so a path through it is
    // checked as well.
    fs::create_directory_symlink(folder.path().toStdString(), base / "link");
    // Empty names, parent steps that climb out (with or without a drive), absolute paths
    // elsewhere, the root itself and any path through the link all throw.
    for (const char* name : {"", "..\\x", "c:\\..\\x", "a/../../x", "/etc/passwd", ".", "link/x"}) {
        EXPECT_THROW(root.Resolve(name), Exception) << name;
    }
}

TEST(SqlScriptTest, LinesSplitOnlyWhereAStatementEnds) {
    QTemporaryDir folder;
    SqliteDatabase db((folder.path() + "/s.db").toStdString());
    db.Execute("CREATE TABLE t (id INTEGER, v VARCHAR(5))");
    // Three inserts result. The first ends at its line break, the second runs across a lone CR to
    // its semicolon, and the third follows on the same line.
    EXPECT_EQ(RunSqlScript(db, "INSERT INTO t VALUES (1, 'a')\r\nINSERT INTO t\r VALUES (2, 'b');"
                               " INSERT INTO t VALUES (3, 'c')\r\n"),
              3);
    // The WHERE on the next line continues the DELETE instead of leaving an unfiltered one, so
    // only the row with id 2 goes.
    EXPECT_EQ(RunSqlScript(db, "DELETE FROM t\r\nWHERE id = 2\r\n"), 1);
    EXPECT_EQ(RunSqlScript(db, "UPDATE t\r\nSET v = 'z'\r\nWHERE id = 1"), 1);
    // A failing statement surfaces as an EDatabaseError carrying SQLite's own message text.
    EXPECT_EQ(test::ErrorText<EDatabaseError>([&] { RunSqlScript(db, "DELETE FROM nowhere"); }),
              "no such table: nowhere");
}

TEST(UserStoreTest, SaltedHashesVerifyOnlyTheRightPassword) {
    QTemporaryDir folder;
    const std::string fileName = folder.path().toStdString() + "/users";
    const std::string line = UserStore::HashLine("ann", "pw");
    // The password never appears in clear text in the line.
    EXPECT_EQ(line.find("pw"), std::string::npos);
    EXPECT_NE(line, UserStore::HashLine("ann", "pw")) << "each line has its own salt";
    // The file starts with a comment line, which loading skips over.
    std::ofstream(fileName) << "# users\n" << line << "\n";
    const UserStore users = UserStore::LoadFromFile(fileName);
    EXPECT_TRUE(users.Verify("ann", "pw"));
    // Case matters, and an unknown user gives false rather than an error.
    EXPECT_FALSE(users.Verify("ann", "pW"));
    EXPECT_FALSE(users.Verify("bob", "pw"));

    // A line without a salted hash is refused when loading, and the error text begins with the
    // file name and its line number.
    std::ofstream(fileName) << "ann:plain-password\n";
    EXPECT_EQ(
        test::ErrorText([&] { UserStore::LoadFromFile(fileName); }).find(fileName + " line 1"), 0u);
}

} // namespace
} // namespace oxel::server
