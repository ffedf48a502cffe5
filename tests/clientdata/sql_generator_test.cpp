/*
 * Turns the audit rows of a cached TOxel2AuditDataset into SQL text through SqlGenerator, and
 * checks that text exactly. Each fixture loads its seed rows under umManual and only then switches
 * to umCached, so only the edits a test makes afterwards become audit rows that the generator
 * reads. Parameter tables pair dialect options, update syntax, update mode and dataset options
 * with an edit and the statements it must yield. Other tests check single literals from
 * FormatFieldValue, blob markers and their parameter lists, and the statement list with and
 * without a multi-table layout. The RoundTrip tests run the generated INSERT, UPDATE and DELETE
 * against in-memory SQLite to prove that every literal reads back and that every Where clause
 * matches the stored row again.
 */
#include "clientdata/sql_generator.h"
#include "dataset/framework/field.h"
#include "messaging/protocol_numbers.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <ostream>
#include <sqlite3.h>

namespace oxel {
namespace {

using namespace ServerSQLOption;
using namespace SelectOption;
using test::ErrorText;

/// Joins lines with "|" so a whole script compares in one string.
std::string Joined(const StringList& lines) {
    // The separator goes in only once out is non-empty, so a leading empty line adds nothing: {"",
    // "a"} joins to "a".
    std::string out;
    for (const std::string& line : lines) {
        out += (out.empty() ? "" : "|") + line;
    }
    return out;
}

/// The customer table: ID 7 Smith (born 1999-12-31, active) and ID 9 Jones (no birthday, not
/// active), loaded before auditing starts.
class Customers : public ::testing::Test {
public:
    void SetUp() override {
        // Each line gives a field name followed by two numbers; the fields come out in this order,
        // and AppendRecord fills them in the same order.
        data.FastFields().SetText("ID,3,0\nNAME,1,30\nBORN,9,0\nACTIVE,5,0\n");
        // Rows appended under umManual leave no audit rows, so these two records are the old
        // values that the generator compares against.
        data.SetUpdateMethod(TOxelUpdateMethod::umManual);
        data.Open();
        data.AppendRecord(
            {Variant(7), Variant("Smith"), Variant(EncodeDate(1999, 12, 31)), Variant(true)});
        data.AppendRecord({Variant(9), Variant("Jones"), Variant::Null(), Variant(false)});
        // From here on each Post, Delete and AppendRecord is audited and later becomes a
        // statement.
        data.SetUpdateMethod(TOxelUpdateMethod::umCached);
        settings.UpdateTableName = "customer";
        // ID is the key column for the Where clause in key-only mode; with no prime fields the
        // clause is a bare "Where ".
        settings.PrimeFields.SetText("ID");
    }

    // An ASSERT in a helper returns only from the helper, so a caller goes on after a failed
    // Locate; gtest still marks the test as failed.
    void Go(int id) { ASSERT_TRUE(data.Locate("ID", {Variant(id)}, {})); }
    // One Edit/Post cycle on the record found by ID, changing one field.
    void Set(int id, const char* field, const Variant& value) {
        Go(id);
        data.Edit();
        data.FieldByName(field).SetAsVariant(value);
        data.Post();
    }
    // Values are in field order: ID, NAME, BORN, ACTIVE.
    void Insert(const std::vector<Variant>& values) { data.AppendRecord(values); }

    /// The statements between the transaction lines, joined by "|".
    std::string Statements() {
        // Every call builds a new generator from the same audit rows, so several calls in one test
        // see the same changes plus any made in between.
        SqlGenerator generator(data, settings, dialect);
        StringList script = generator.BuildStatementScript();
        EXPECT_EQ(script[0], "BEGIN TRANSACTION");
        EXPECT_EQ(script[script.Count() - 1], "COMMIT");
        // Removes COMMIT first, then BEGIN TRANSACTION. A script with no changes has just those
        // two lines and joins to "", which is what the "yields nothing" cases expect.
        script.Delete(script.Count() - 1);
        script.Delete(0);
        return Joined(script);
    }

    TOxel2AuditDataset data;
    SqlUpdateSettings settings;
    SqlDialect dialect;
};

// options goes to dialect.Options, syntax to dialect.UpdateSyntax, mode to settings.UpdateMode and
// dataSetOptions to settings.SQLOptions; expected is the statements joined by "|".
struct StatementCase {
    const char* name;
    std::uint32_t options;
    TOxelUpdateSQL syntax;
    TOxelUpdateMode mode;
    std::int32_t dataSetOptions;
    std::function<void(Customers&)> edit;
    const char* expected;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const StatementCase& c, std::ostream* out) {
    *out << c.name;
}

void RenameSeven(Customers& c) {
    // The apostrophe checks that a quote inside a string literal is doubled.
    c.Set(7, "NAME", Variant("O'Hara"));
}
void DeleteSeven(Customers& c) {
    c.Go(7);
    c.data.Delete();
}
// BORN and ACTIVE are null, so the INSERT lists only ID and NAME.
void InsertLee(Customers& c) {
    c.Insert({Variant(8), Variant("Lee"), Variant::Null(), Variant::Null()});
}
void RenameNine(Customers& c) {
    c.Set(9, "NAME", Variant("Jonas"));
}

// The expected texts keep the generator's exact spacing: two blanks before "Where", a "\r" before
// " Values", and a trailing blank after Where clauses built from several columns.
const StatementCase statementCases[] = {
    {"update", 0, usBDE, upWhereKeyOnly, 0, RenameSeven,
     "UPDATE customer SET customer.NAME = 'O''Hara'  Where customer.ID = 7"},
    {"delete", 0, usBDE, upWhereKeyOnly, 0, DeleteSeven,
     "DELETE FROM customer  Where customer.ID = 7"},
    {"insert leaves the null out", 0, usBDE, upWhereKeyOnly, 0, InsertLee,
     "Insert Into customer (ID,NAME)\r Values (8,'Lee')"},
    {"quoted names", ssUseQuotesInFieldNames, usBDE, upWhereKeyOnly, 0, RenameSeven,
     "UPDATE customer SET customer.\"NAME\" = 'O''Hara'  Where customer.\"ID\" = 7"},
    {"quotes win over brackets", ssUseQuotesInFieldNames | ssBracketsInFieldNames, usBDE,
     upWhereKeyOnly, 0, RenameSeven,
     "UPDATE customer SET customer.\"NAME\" = 'O''Hara'  Where customer.\"ID\" = 7"},
    {"brackets", ssBracketsInFieldNames, usBDE, upWhereKeyOnly, 0, RenameSeven,
     "UPDATE customer SET customer.[NAME] = 'O''Hara'  Where customer.[ID] = 7"},
    {"no table names", ssNoTableNameInUpdateStatements, usBDE, upWhereKeyOnly, 0, RenameSeven,
     "UPDATE customer SET NAME = 'O''Hara'  Where ID = 7"},
    {"insert names qualified", ssTableNameInInsertStatments, usBDE, upWhereKeyOnly, 0, InsertLee,
     "Insert Into customer (customer.ID,customer.NAME)\r Values (8,'Lee')"},
    {"access never qualifies insert names", ssTableNameInInsertStatments, usAccess, upWhereKeyOnly,
     0,
     [](Customers& c) {
         // All four columns carry values, so the Access forms show up: #date# and True. The text
         // ends in a semicolon although ssTerminateWithSemiColon is not set.
         c.Insert({Variant(8), Variant("Lee"), Variant(EncodeDate(1999, 12, 31)), Variant(true)});
     },
     "Insert Into customer (ID,NAME,BORN,ACTIVE)\r Values (8,'Lee',#1999-12-31#,True);"},
    {"semicolons", ssTerminateWithSemiColon, usBDE, upWhereKeyOnly, 0,
     [](Customers& c) {
         // Two statements in the order of their rows, each ending in its own semicolon.
         DeleteSeven(c);
         InsertLee(c);
     },
     "DELETE FROM customer  Where customer.ID = 7;|Insert Into customer (ID,NAME)\r Values "
     "(8,'Lee');"},
    {"where all ends in one blank", 0, usBDE, upWhereAll, 0, RenameNine,
     "UPDATE customer SET customer.NAME = 'Jonas'  Where customer.ID = 9 AND customer.NAME = "
     "'Jones' AND customer.BORN = NULL AND customer.ACTIVE = False "},
    {"where all with IS NULL", ssUseISInNuIncompares, usBDE, upWhereAll, 0, RenameNine,
     "UPDATE customer SET customer.NAME = 'Jonas'  Where customer.ID = 9 AND customer.NAME = "
     "'Jones' AND customer.BORN IS NULL AND customer.ACTIVE = False "},
    {"where changed: keys and changed columns", 0, usBDE, upWhereChanged, 0, RenameNine,
     "UPDATE customer SET customer.NAME = 'Jonas'  Where customer.ID = 9 AND customer.NAME = "
     "'Jones' "},
    {"where changed ignores forcing", 0, usBDE, upWhereChanged, soForceChange, RenameNine,
     "UPDATE customer SET customer.ID = 9,customer.NAME = 'Jonas',customer.BORN = "
     "NULL,customer.ACTIVE = False  Where customer.ID = 9 AND customer.NAME = 'Jones' "},
    {"booleans as integers", ssBooleanAsInteger, usBDE, upWhereKeyOnly, 0,
     [](Customers& c) { c.Set(9, "ACTIVE", Variant(true)); },
     "UPDATE customer SET customer.ACTIVE = 1  Where customer.ID = 9"},
    {"double-quoted strings", ssDoubleQuoteStrings, usBDE, upWhereKeyOnly, 0,
     [](Customers& c) {
         // Inside double quotes the apostrophe stays single, while each double quote in row 9's
         // text is doubled.
         RenameSeven(c);
         c.Set(9, "NAME", Variant("say \"hi\""));
     },
     "UPDATE customer SET customer.NAME = \"O'Hara\"  Where customer.ID = 7|UPDATE customer SET "
     "customer.NAME = \"say \"\"hi\"\"\"  Where customer.ID = 9"},
    {"an empty string is inserted as ''", 0, usBDE, upWhereKeyOnly, 0,
     [](Customers& c) {
         // An empty string is not treated as null: NAME stays in the column list as ''.
         c.Insert({Variant(8), Variant(""), Variant::Null(), Variant::Null()});
     },
     "Insert Into customer (ID,NAME)\r Values (8,'')"},
    {"a value set to the empty string", 0, usBDE, upWhereKeyOnly, 0,
     [](Customers& c) { c.Set(7, "NAME", Variant("")); },
     "UPDATE customer SET customer.NAME = ''  Where customer.ID = 7"},
    {"a value set to null", 0, usBDE, upWhereKeyOnly, 0,
     [](Customers& c) { c.Set(7, "BORN", Variant::Null()); },
     "UPDATE customer SET customer.BORN = NULL  Where customer.ID = 7"},
    {"force change sets every column", 0, usBDE, upWhereKeyOnly, soForceChange, RenameSeven,
     "UPDATE customer SET customer.ID = 7,customer.NAME = 'O''Hara',customer.BORN = "
     "'1999-12-31',customer.ACTIVE = True  Where customer.ID = 7"},
    {"an edit changed back yields nothing", 0, usBDE, upWhereKeyOnly, 0,
     [](Customers& c) {
         // Setting the name back to its loaded value leaves no net change, so no statement is
         // made.
         RenameSeven(c);
         c.Set(7, "NAME", Variant("Smith"));
     },
     ""},
    {"inserted and deleted yields nothing", 0, usBDE, upWhereKeyOnly, 0,
     [](Customers& c) {
         // Delete acts on the record just appended; an insert that is then deleted yields no
         // statement at all.
         InsertLee(c);
         c.data.Delete();
     },
     ""},
    {"edited then deleted deletes by the old key", 0, usBDE, upWhereKeyOnly, 0,
     [](Customers& c) {
         // The key is changed to 70 before the delete, yet the DELETE finds the row by its loaded
         // key 7.
         c.Set(7, "ID", Variant(70));
         c.data.Delete();
     },
     "DELETE FROM customer  Where customer.ID = 7"},
    {"a key change updates by the old key", 0, usBDE, upWhereKeyOnly, 0,
     [](Customers& c) { c.Set(7, "ID", Variant(70)); },
     "UPDATE customer SET customer.ID = 70  Where customer.ID = 7"},
};

class StatementTable : public Customers, public ::testing::WithParamInterface<StatementCase> {};

// Applies the case's four settings, runs its edit, then compares the joined statements with the
// expected text.
TEST_P(StatementTable, WritesTheExactText) {
    const StatementCase& c = GetParam();
    dialect.Options = c.options;
    dialect.UpdateSyntax = c.syntax;
    settings.UpdateMode = c.mode;
    settings.SQLOptions = c.dataSetOptions;
    c.edit(*this);
    EXPECT_EQ(Statements(), c.expected);
}

// gtest accepts only letters, digits and underscores in test names, so any other character becomes
// '_'; "where changed: keys" becomes "where_changed__keys". The cast to unsigned char keeps
// isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Customers, StatementTable, ::testing::ValuesIn(statementCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST_F(Customers, ScriptHasTheTransactionLinesAndRestoresRecordAndFilter) {
    RenameSeven(*this);
    InsertLee(*this);
    // The filter hides records 7 and 8, yet the script below still holds their statements: the
    // generator reads every audit row, not just the visible records.
    data.SetFilter("ID = 9");
    data.SetFilteredFlag(true);
    data.First();
    ASSERT_EQ(data.FieldByName("ID").AsInteger(), 9);
    SqlGenerator generator(data, settings, dialect);
    // The two arguments replace the default BEGIN TRANSACTION and COMMIT lines.
    EXPECT_EQ(Joined(generator.BuildStatementScript("BEGIN", "END")),
              "BEGIN|UPDATE customer SET customer.NAME = 'O''Hara'  Where customer.ID = "
              "7|Insert Into customer (ID,NAME)\r Values (8,'Lee')|END");
    // After the script is built, the filter, the current record (ID 9) and the enabled controls of
    // both datasets are all as they were before.
    EXPECT_TRUE(data.Filtered());
    EXPECT_EQ(data.FieldByName("ID").AsInteger(), 9);
    EXPECT_FALSE(data.ControlsDisabled());
    EXPECT_FALSE(data.AuditDataSet()->ControlsDisabled());
}

TEST_F(Customers, StatementKindFollowsTheDeltaAndFindsTheRecord) {
    RenameSeven(*this);
    Set(9, "NAME", Variant("Jones")); // no change: no row
    DeleteSeven(*this);
    InsertLee(*this);
    Set(9, "ACTIVE", Variant(true));
    SqlGenerator generator(data, settings, dialect);
    std::string kinds;
    TOxelDataSet& audit = *data.AuditDataSet();
    // Walks the audit rows directly. StatementKind and GenerateKeyWhere both read the audit row
    // that is current at the time of the call.
    for (audit.First(); !audit.Eof(); audit.Next()) {
        const SqlStatementKind kind = generator.StatementKind();
        kinds += kind == SqlStatementKind::Update   ? "U"
                 : kind == SqlStatementKind::Delete ? "D"
                 : kind == SqlStatementKind::Insert ? "I"
                                                    : "-";
        if (kind == SqlStatementKind::Update || kind == SqlStatementKind::Insert) {
            kinds += generator.GenerateKeyWhere() + ";";
        }
    }
    // Rows in record-id order: 7 deleted, 9 updated (current key), Lee inserted.
    EXPECT_EQ(kinds, "DU Where customer.ID = 9;I Where customer.ID = 8;");

    // A cached row whose record is gone is not found: the current record is another's.
    audit.Last();
    audit.Prior();
    ASSERT_EQ(audit.FieldByName("Delta").AsInteger(), AuditModified);
    audit.Edit();
    // No record has bookmark 99. After the Post, the ASSERT below confirms that this row now reads
    // as last.
    audit.FieldByName("BookMark").SetAsInteger(99);
    audit.Post();
    audit.Last();
    ASSERT_EQ(audit.FieldByName("BookMark").AsInteger(), 99);
    // Under umCached a row whose bookmark matches no record gives None. The same row reads as
    // Update under umAfterPost, and the method is then put back to umCached.
    EXPECT_EQ(generator.StatementKind(), SqlStatementKind::None);
    data.SetUpdateMethod(TOxelUpdateMethod::umAfterPost);
    EXPECT_EQ(generator.StatementKind(), SqlStatementKind::Update);
    data.SetUpdateMethod(TOxelUpdateMethod::umCached);

    // A row whose BookMark is 0 is not found.
    ASSERT_TRUE(audit.Locate("Delta", {Variant(AuditInserted)}, {}));
    audit.Edit();
    audit.FieldByName("BookMark").SetAsInteger(0);
    audit.Post();
    audit.First();
    ASSERT_EQ(audit.FieldByName("Delta").AsInteger(), AuditInserted);
    EXPECT_EQ(generator.StatementKind(), SqlStatementKind::None);
}

TEST_F(Customers, KeyOnlyWithoutPrimeFieldsIsABareWhere) {
    // With no prime fields the key-only Where has no terms, so the statement ends in "Where "
    // followed directly by the semicolon.
    settings.PrimeFields.Clear();
    dialect.Options = ssTerminateWithSemiColon;
    RenameSeven(*this);
    EXPECT_EQ(Statements(), "UPDATE customer SET customer.NAME = 'O''Hara'  Where ;");
}

TEST_F(Customers, UnknownPrimeOrNoSQLFieldRaisesFieldNotFound) {
    RenameSeven(*this);
    settings.PrimeFields.SetText("CUSTNO");
    // ErrorText catches the EDatabaseError thrown while the script is built and returns its
    // message.
    EXPECT_EQ(ErrorText<EDatabaseError>([&] { Statements(); }), "Field 'CUSTNO' not found");
    settings.PrimeFields.SetText("ID");
    // NAME exists and NOPE does not; the message names the unknown entry.
    settings.NoSQLFields.SetText("NAME\nNOPE");
    EXPECT_EQ(ErrorText<EDatabaseError>([&] { Statements(); }), "Field 'NOPE' not found");
    // The record and the controls are back after the failure.
    EXPECT_FALSE(data.ControlsDisabled());
}

TEST_F(Customers, ExcludedColumnsAndTheOracleSequence) {
    // "active" and "id" are written in lower case yet still match ACTIVE and ID. The
    // auto-increment column drops out of the INSERT, and the excluded column drops out too, even
    // though it holds true.
    settings.NoSQLFields.SetText("active");
    settings.AutoIncrementField = "id";
    Insert({Variant(8), Variant("Lee"), Variant::Null(), Variant(true)});
    EXPECT_EQ(Statements(), "Insert Into customer (NAME)\r Values ('Lee')");
    // With a sequence set, the auto-increment column comes back and takes the sequence's NextVal
    // in place of its value.
    settings.OracleSequence = "CUST_SEQ";
    EXPECT_EQ(Statements(), "Insert Into customer (ID,NAME)\r Values (CUST_SEQ.NextVal,'Lee')");
    // A read-only field is left out of the INSERT as well, which leaves only the sequence column.
    data.FieldByName("NAME").SetReadOnly(true);
    EXPECT_EQ(Statements(), "Insert Into customer (ID)\r Values (CUST_SEQ.NextVal)");
}

TEST_F(Customers, CustomSyntaxReplacesOneLiteral) {
    RenameNine(*this);
    // upWhereAll makes every column appear in the Where clause, so the callback is asked about
    // each of them.
    settings.UpdateMode = upWhereAll;
    SqlGenerator generator(data, settings, dialect);
    std::string seen;
    // sender is always the audited dataset. ds is the dataset itself when a new value is formatted
    // for SET, and the audit dataset when an old value is formatted for Where.
    generator.OnCustomSQLSyntax = [&](DataSet& sender, DataSet& ds, const std::string& name,
                                      std::string& result, bool& handled) {
        EXPECT_EQ(&sender, &data);
        seen += (&ds == &data ? "data." : "audit.") + name + " ";
        if (name == "NAME") {
            result = "UPPER('x')";
            handled = true;
        } else if (name == "ACTIVE") {
            // handled set without a result still yields the usual literal, here False.
            handled = true; // without a text: the usual literal
        }
    };
    StringList script = generator.BuildStatementScript();
    EXPECT_EQ(script[1], "UPDATE customer SET customer.NAME = UPPER('x')  Where customer.ID = 9 "
                         "AND customer.NAME = UPPER('x') AND customer.BORN = NULL AND "
                         "customer.ACTIVE = False ");
    // SET asks only about the changed NAME, while Where asks about all four old values, in field
    // order.
    EXPECT_EQ(seen, "data.NAME audit.ID audit.NAME audit.BORN audit.ACTIVE ");
}

TEST(CalculatedFields, StayOutOfEveryClause) {
    TOxel2AuditDataset data;
    data.FastFields().SetText("ID,3,0\nNAME,1,20\n");
    // ID and NAME are added as stored fields, and LABEL below as a calculated one whose value
    // comes from OnCalcFields.
    for (const auto& [type, name] : {std::pair{ftInteger, "ID"}, std::pair{ftString, "NAME"}}) {
        auto field = CreateField(type, type == ftString ? 20 : 0);
        field->SetFieldName(name);
        data.AddField(std::move(field));
    }
    auto label = CreateField(ftString, 30);
    label->SetFieldName("LABEL");
    label->SetKind(FieldKind::Calculated);
    data.AddField(std::move(label));
    data.OnCalcFields = [](DataSet& d) {
        d.FieldByName("LABEL").SetAsString("#" + d.FieldByName("NAME").AsString());
    };
    data.SetUpdateMethod(TOxelUpdateMethod::umManual);
    data.Open();
    // Only the two stored values are given; LABEL is filled in by OnCalcFields.
    data.AppendRecord({Variant(1), Variant("a")});
    data.SetUpdateMethod(TOxelUpdateMethod::umCached);
    data.Edit();
    data.FieldByName("NAME").SetAsString("b");
    data.Post();
    SqlUpdateSettings settings;
    settings.UpdateTableName = "t";
    settings.UpdateMode = upWhereAll;
    // Even when every column is forced into SET and upWhereAll compares every column, LABEL
    // appears in neither clause.
    settings.SQLOptions = soForceChange;
    SqlGenerator generator(data, settings, SqlDialect{});
    EXPECT_EQ(generator.BuildStatementScript()[1],
              "UPDATE t SET t.ID = 1,t.NAME = 'b'  Where t.ID = 1 AND t.NAME = 'a' ");
}

// ---- literals of every type ----

class Literals : public ::testing::Test {
protected:
    void SetUp() override {
        // One field per type under test; the second number on each line is a size, used here for S
        // and G.
        data.FastFields().SetText("D,9,0\nT,10,0\nDT,11,0\nF,6,0\nC,7,0\nB,5,0\nS,1,20\nI,3,0\n"
                                  "L,25,0\nG,35,38\nW,2,0\n");
        data.SetUpdateMethod(TOxelUpdateMethod::umManual);
        data.Open();
        data.AppendRecord({Variant(EncodeDate(1999, 12, 31)), Variant(EncodeTime(13, 5, 9, 0)),
                           Variant(EncodeDate(1999, 12, 31) + EncodeTime(13, 5, 9, 0)),
                           Variant(0.5), Variant(2.25), Variant(true), Variant("it's"), Variant(-3),
                           Variant(std::int64_t{1} << 40),
                           Variant("{01234567-89AB-CDEF-0123-456789ABCDEF}"), Variant(-2)});
    }
    std::string Literal(const char* name, int kind = 0) {
        // Default settings, so only the fixture's dialect affects the text. kind is passed on to
        // FormatFieldValue: 0 gives a bare literal, while 1 and 2 prefix an operator.
        SqlGenerator generator(data, {}, dialect);
        return generator.FormatFieldValue(data, name, kind);
    }
    TOxel2AuditDataset data;
    SqlDialect dialect;
};

struct DateCase {
    const char* name;
    TOxelUpdateSQL syntax;
    std::uint32_t options;
    const char* dateMask;
    const char* timeMask;
    const char* dateTimeMask;
    const char* date;
    const char* time;
    const char* dateTime;
};

// The masked cases show how masks are written: "mmmm d, yyyy hh:nn" gives "December 31, 1999
// 13:05" and "ddd yyyy-mm-dd" gives "Fri 1999-12-31". An empty time mask under ODBC keeps the {t
// ...} form.
const DateCase dateCases[] = {
    {"odbc", usODBC, 0, "", "", "", "'1999-12-31'", "{t '13:05:09'}", "{ts '1999-12-31 13:05:09'}"},
    {"odbc old writes valid times", usODBCOld, 0, "", "", "", "'1999-12-31'", "{t '13:05:09'}",
     "{ts '1999-12-31 13:05:09'}"},
    {"bde", usBDE, 0, "", "", "", "'1999-12-31'", "'13:05:09'", "'1999-12-31 13:05:09'"},
    {"bde us dates", usBDE, ssUSDatesForLocalSQL, "", "", "", "'12/31/1999'", "'13:05:09'",
     "'12/31/1999 13:05:09'"},
    {"bde unquoted", usBDE, ssNoQuotesInDates, "", "", "", "1999-12-31", "13:05:09",
     "1999-12-31 13:05:09"},
    {"access", usAccess, 0, "", "", "", "#1999-12-31#", "#13:05:09#", "#1999-12-31 13:05:09#"},
    {"oracle", usOracle, 0, "", "", "", "'31-Dec-1999'", "{t '13:05:09'}",
     "'31-Dec-1999 13:05:09'"},
    {"masks", usAccess, 0, "dd.mm.yyyy", "hh.nn", "mmmm d, yyyy hh:nn", "'31.12.1999'", "'13.05'",
     "'December 31, 1999 13:05'"},
    {"masks unquoted", usODBC, ssNoQuotesInDates, "yyyymmdd", "", "ddd yyyy-mm-dd", "19991231",
     "{t '13:05:09'}", "Fri 1999-12-31"},
};

void PrintTo(const DateCase& c, std::ostream* out) {
    *out << c.name;
}

class DateLiterals : public Literals, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateLiterals, ByTheSyntaxAndMasks) {
    const DateCase& c = GetParam();
    dialect.UpdateSyntax = c.syntax;
    dialect.Options = c.options;
    dialect.DateMask = c.dateMask;
    dialect.TimeMask = c.timeMask;
    dialect.DateTimeMask = c.dateTimeMask;
    EXPECT_EQ(Literal("D"), c.date);
    EXPECT_EQ(Literal("T"), c.time);
    EXPECT_EQ(Literal("DT"), c.dateTime);
}

// Only blanks need replacing, because every case name here holds nothing but letters and blanks.
INSTANTIATE_TEST_SUITE_P(Syntaxes, DateLiterals, ::testing::ValuesIn(dateCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 name += *p == ' ' ? '_' : *p;
                             }
                             return name;
                         });

TEST_F(Literals, OtherTypesAndOperatorPrefixes) {
    // The float drops its leading zero: 0.5 is written ".5".
    EXPECT_EQ(Literal("F"), ".5");
    EXPECT_EQ(Literal("C"), "2.25");
    EXPECT_EQ(Literal("B"), "True");
    EXPECT_EQ(Literal("S"), "'it''s'");
    EXPECT_EQ(Literal("I"), "-3");
    EXPECT_EQ(Literal("L"), "1099511627776");
    EXPECT_EQ(Literal("G"), "'{01234567-89AB-CDEF-0123-456789ABCDEF}'");
    EXPECT_EQ(Literal("W"), "-2");
    EXPECT_EQ(Literal("I", 1), " = -3");
    EXPECT_EQ(Literal("I", 2), " = -3");
    data.Edit();
    data.FieldByName("I").Clear();
    // Negative zero comes out as "0", with no sign.
    data.FieldByName("F").SetAsFloat(-0.0);
    data.Post();
    EXPECT_EQ(Literal("I"), "NULL");
    EXPECT_EQ(Literal("I", 1), " = NULL");
    EXPECT_EQ(Literal("I", 2), " = NULL");
    EXPECT_EQ(Literal("F"), "0");
    // Options is assigned, not or-ed, so each step below replaces the previous one. With the IS
    // option, kind 1 writes " IS NULL" while kind 2 keeps " = NULL".
    dialect.Options = ssUseISInNuIncompares;
    EXPECT_EQ(Literal("I", 1), " IS NULL");
    EXPECT_EQ(Literal("I", 2), " = NULL");
    dialect.Options = ssBooleanAsInteger;
    EXPECT_EQ(Literal("B"), "1");
    // No SQL literal exists for these: the field is named rather than the server failing.
    for (const double odd : {std::nan(""), HUGE_VAL}) {
        data.Edit();
        data.FieldByName("F").SetAsFloat(odd);
        data.Post();
        // "Field 'F' holds " is exactly 16 characters; the rest of the message is not checked.
        EXPECT_EQ(ErrorText([&] { Literal("F"); }).substr(0, 16), "Field 'F' holds ");
    }
}

TEST_F(Literals, OraclePresetMasks) {
    dialect.ApplyPreset(sqlOracle);
    EXPECT_EQ(Literal("D"), "'31-Dec-1999'");
    EXPECT_EQ(Literal("DT"), "'31-Dec-1999 13:05:09'");
    // The dialect is reset before the second preset so that none of Oracle's settings carry over.
    dialect = SqlDialect{};
    dialect.ApplyPreset(sqlAdvantage);
    EXPECT_EQ(Literal("DT"), "'1999-12-31 13:05:09'");
}

// ---- blobs ----

class Blobs : public ::testing::Test {
protected:
    void SetUp() override {
        // "Long Text" holds a blank, which the marker names below turn into an underscore.
        data.FastFields().SetText("ID,3,0\nLong Text,16,0\nPicture,15,0\nCode,12,4\n");
        data.SetUpdateMethod(TOxelUpdateMethod::umManual);
        data.Open();
        data.AppendRecord({Variant(1), Variant("old"), Variant::Null(), Variant::Null()});
        data.SetUpdateMethod(TOxelUpdateMethod::umCached);
        settings.UpdateTableName = "notes";
        settings.PrimeFields.SetText("ID");
        // Memos and blobs are fetched, but bytes are not, so the Code field is left out of the
        // first test.
        settings.SQLOptions = soFetchMemos | soFetchBlobs;
    }
    void Change() {
        data.Edit();
        data.FieldByName("Long Text").SetAsString("new text");
        // The length is given explicitly because the bytes begin with a NUL, which would otherwise
        // end the string.
        data.FieldByName("Picture").SetAsString(std::string("\x00\xff\x01", 3));
        data.FieldByName("Code").SetAsString("abcd");
        data.Post();
    }
    TOxel2AuditDataset data;
    SqlUpdateSettings settings;
    SqlDialect dialect;
};

TEST_F(Blobs, MarkersInTheStatementValuesInTheBlobList) {
    Change();
    SqlGenerator generator(data, settings, dialect);
    // Each value is a marker, a prefix plus the name with blanks as underscores: "Long Text"
    // becomes ":MemoLong_Text". The values themselves go into the blob list.
    EXPECT_EQ(generator.BuildStatementScript()[1],
              "UPDATE notes SET notes.Long Text = :MemoLong_Text,notes.Picture = :BlobPicture  "
              "Where notes.ID = 1");
    // TakeBlobParams hands the list over, so BlobParams is null afterwards.
    std::unique_ptr<TOxelParamList> blobs = generator.TakeBlobParams();
    ASSERT_NE(blobs, nullptr);
    ASSERT_EQ(blobs->Count(), 2);
    EXPECT_EQ((*blobs)[0].Name(), "Long Text");
    EXPECT_EQ((*blobs)[0].DataType(), ftMemo);
    EXPECT_EQ((*blobs)[0].StoredValue(), "new text");
    EXPECT_EQ((*blobs)[1].Name(), "Picture");
    EXPECT_EQ((*blobs)[1].DataType(), ftBlob);
    EXPECT_EQ((*blobs)[1].StoredValue(), std::string("\x00\xff\x01", 3));
    EXPECT_EQ(generator.BlobParams(), nullptr);
}

TEST_F(Blobs, BytesNeedTheirOptionAndManualDatasetsOnlyInTheList) {
    settings.SQLOptions |= soFetchBytes;
    Change();
    {
        SqlGenerator generator(data, settings, dialect);
        EXPECT_EQ(generator.BuildStatementScript()[1],
                  "UPDATE notes SET notes.Long Text = :MemoLong_Text,notes.Picture = "
                  ":BlobPicture,notes.Code = :BytesCode  Where notes.ID = 1");
    }
    // The audit rows stay while the dataset stops auditing; only the list admits blobs then.
    data.SetUpdateMethod(TOxelUpdateMethod::umManual);
    SqlGenerator generator(data, settings, dialect);
    // Only the two transaction lines are left, because the script takes no statements from a
    // dataset that is not auditing.
    EXPECT_EQ(generator.BuildStatementScript().Count(), 2);
    // Read back as the server reads it: the blob list follows its statement in an item of its
    // own, whole.
    const std::unique_ptr<TOxelParamList> list =
        TOxelParamList::CreateFromString(generator.BuildStatementList()->SaveToString(true), 0);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ((*list)[0].AsString(),
              "UPDATE notes SET notes.Long Text = :MemoLong_Text,notes.Picture = "
              ":BlobPicture,notes.Code = :BytesCode  Where notes.ID = 1");
    EXPECT_EQ((*list)[1].Name(), "BlobParams");
    const std::unique_ptr<TOxelParamList> blobs =
        TOxelParamList::CreateFromString((*list)[1].AsString(), 0);
    ASSERT_EQ(blobs->Count(), 3);
    EXPECT_EQ((*blobs)[2].Name(), "Code");
    EXPECT_EQ((*blobs)[2].StoredValue(), "abcd");
}

// ---- the statement list ----

TEST_F(Customers, StatementListWithoutLayoutMatchesTheScript) {
    RenameSeven(*this);
    InsertLee(*this);
    SqlGenerator generator(data, settings, dialect);
    const std::unique_ptr<TOxelParamList> list = generator.BuildStatementList();
    ASSERT_EQ(list->Count(), 2);
    // Items are named FastAdd followed by their index, and each one is an input parameter.
    EXPECT_EQ((*list)[0].Name(), "FastAdd0");
    EXPECT_EQ((*list)[0].ParamType(), ptInput);
    EXPECT_EQ((*list)[0].AsString(),
              "UPDATE customer SET customer.NAME = 'O''Hara'  Where customer.ID = 7");
    EXPECT_EQ((*list)[1].AsString(), "Insert Into customer (ID,NAME)\r Values (8,'Lee')");
}

TEST_F(Customers, MultiTableListHasOneStatementPerTable) {
    // Each line is table|field;flag. The fields flagged 1 are the ones the expected Where clauses
    // use for their table.
    settings.MultiTable.SetText("person|ID;1\nperson|NAME;0\nextra|ID;1\nextra|BORN;0\n"
                                "extra|ACTIVE;0\n");
    settings.UpdateMode = upWhereKeyOnly;
    RenameSeven(*this);
    Set(9, "BORN", Variant(EncodeDate(2000, 1, 2)));
    Set(9, "NAME", Variant("Jonas"));
    InsertLee(*this);
    // Only checks that Lee is there; DeleteSeven moves to record 7 by itself.
    Go(8);
    DeleteSeven(*this);
    SqlGenerator generator(data, settings, dialect);
    const std::unique_ptr<TOxelParamList> list = generator.BuildStatementList();
    std::vector<std::string> statements;
    for (const auto& item : *list) {
        statements.push_back(item->AsString());
    }
    // The DELETE keeps the base table. The update of 9 splits by the table of each changed column,
    // and Lee's INSERT into extra lists only ID because BORN and ACTIVE are null.
    EXPECT_EQ(statements, (std::vector<std::string>{
                              "DELETE FROM customer  Where customer.ID = 7",
                              "UPDATE person SET person.NAME = 'Jonas'  Where person.ID = 9",
                              "UPDATE extra SET extra.BORN = '2000-01-02'  Where extra.ID = 9",
                              "Insert Into person (ID,NAME)\r Values (8,'Lee')",
                              "Insert Into extra (ID)\r Values (8)",
                          }));
    // The base table and prime fields are as before the list was built; Text() ends each line with
    // "\r\n".
    EXPECT_EQ(generator.Settings().UpdateTableName, "customer");
    EXPECT_EQ(generator.Settings().PrimeFields.Text(), "ID\r\n");
    // The script ignores the layout.
    EXPECT_EQ(generator.BuildStatementScript().Count(), 5);
}

// ---- every literal reads back from SQLite ----

/// An in-memory SQLite database for running the generated statements.
class Sqlite {
public:
    Sqlite() { sqlite3_open(":memory:", &m_db); }
    ~Sqlite() { sqlite3_close(m_db); }
    // The destructor closes the handle, so a copy would close the same connection twice.
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    /// Runs one statement, binding blob parameters by their markers; the rows it changed.
    int Exec(const std::string& sql, const TOxelParamList* blobs = nullptr,
             const std::vector<std::string>& markers = {}) {
        sqlite3_stmt* statement = nullptr;
        // A length of -1 makes SQLite read the SQL up to its terminating NUL.
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(m_db) << " in " << sql;
            return -1;
        }
        // The i-th marker takes the i-th blob item. Index 0 means the marker is not in the
        // statement, and a null item is left unbound, which SQLite reads as NULL.
        for (std::size_t i = 0; blobs != nullptr && i < markers.size(); ++i) {
            const int index = sqlite3_bind_parameter_index(statement, markers[i].c_str());
            const TOxelParamItem& item = (*blobs)[static_cast<int>(i)];
            if (index > 0 && !item.IsNull()) {
                sqlite3_bind_blob(statement, index, item.StoredValue().data(),
                                  static_cast<int>(item.StoredValue().size()), SQLITE_TRANSIENT);
            }
        }
        const int rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE) {
            ADD_FAILURE() << sqlite3_errmsg(m_db) << " in " << sql;
            return -1;
        }
        // The number of rows the last INSERT, UPDATE or DELETE changed. On a new connection a
        // CREATE TABLE gives 0, which the fixtures assert.
        return sqlite3_changes(m_db);
    }

    /// Runs a query of one row and hands it to read.
    void Row(const std::string& sql, const std::function<void(sqlite3_stmt*)>& read) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(m_db);
        // read runs only when the query returned a row.
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        read(statement);
        sqlite3_finalize(statement);
    }

private:
    sqlite3* m_db = nullptr;
};

struct RoundTripRow {
    const char* name;
    std::int32_t i;
    std::int64_t l;
    double f;
    std::string s;
    double d;
    double t;
    double dt;
    bool b;
};

void PrintTo(const RoundTripRow& row, std::ostream* out) {
    *out << row.name;
}

double Day(int y, int m, int d) {
    return EncodeDate(y, m, d);
}
double Time(int h, int n, int s) {
    return EncodeTime(h, n, s, 0);
}
/// A date-time: the time goes away from zero for days before 1899-12-30.
double At(double day, double time) {
    // Before the epoch the day count is negative and the time is subtracted: 1899-12-28 06:00 is
    // At(-2, 0.25) = -2.25.
    return day < 0 ? day - time : day + time;
}

// Each row pushes a literal to an edge: the integer limits, the largest double and the smallest
// denormal, quotes and comment characters in strings, dates at both ends of the range and either
// side of the epoch.
const RoundTripRow roundTripRows[] = {
    {"typical", 7, std::int64_t{1} << 40, 1.5, "O'Hara", Day(1999, 12, 31), Time(13, 5, 9),
     At(Day(1999, 12, 31), Time(13, 5, 9)), true},
    {"largest", std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int64_t>::max(),
     std::numeric_limits<double>::max(), "", Day(9999, 12, 31), Time(23, 59, 59),
     At(Day(9999, 12, 31), Time(23, 59, 59)), false},
    {"smallest", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int64_t>::min(),
     std::numeric_limits<double>::denorm_min(), "a\"b'';--\\", Day(1, 1, 1), Time(0, 0, 0),
     At(Day(1, 1, 1), Time(0, 0, 1)), false},
    {"before 1900", 0, -1, -0.30000000000000004, "\xc3\xa9t\xc3\xa9 \t\r\n", Day(1899, 12, 29),
     Time(12, 0, 0), At(Day(1850, 6, 15), Time(6, 30, 0)), true},
    {"negative numbers", -1, 0, -1e308, "x", Day(1900, 2, 28), Time(1, 2, 3),
     At(Day(2100, 3, 1), Time(0, 0, 0)), true},
    {"fractions", 1, 1, 123456789.125e-20, "y", Day(2000, 2, 29), Time(11, 59, 59),
     At(Day(1899, 12, 30), Time(18, 0, 0)), false},
    {"big fraction", 1, 1, 2.2250738585072014e-308, "z", Day(1970, 1, 1), Time(0, 0, 1),
     At(Day(1970, 1, 1), Time(0, 0, 0)), false},
    {"whole", 1, 1, 123456789012345678.0, "w", Day(1600, 3, 1), Time(23, 0, 0),
     At(Day(1600, 3, 1), Time(23, 0, 0)), false},
};

class RoundTrip : public ::testing::TestWithParam<RoundTripRow> {
protected:
    void SetUp() override {
        data.FastFields().SetText("I,3,0\nL,25,0\nF,6,0\nS,1,40\nD,9,0\nT,10,0\nDT,11,0\n"
                                  "B,5,0\nN,3,0\n");
        // Auditing starts before the row is appended, so the appended row becomes an INSERT.
        data.SetUpdateMethod(TOxelUpdateMethod::umCached);
        data.Open();
        settings.UpdateTableName = "t";
        settings.PrimeFields.SetText("I");
        settings.UpdateMode = upWhereAll;
        dialect.UpdateSyntax = usBDE;
        // SQLite takes no table name before a column in SET.
        dialect.Options = ssNoTableNameInUpdateStatements;
        ASSERT_EQ(db.Exec("CREATE TABLE t (I INTEGER, L INTEGER, F REAL, S TEXT, D TEXT, T TEXT, "
                          "DT TEXT, B INTEGER, N INTEGER)"),
                  0);
    }

    std::string Script() {
        SqlGenerator generator(data, settings, dialect);
        StringList script = generator.BuildStatementScript();
        // One statement between the transaction lines. Emptying the audit dataset afterwards makes
        // each later call see only the changes made after this one.
        EXPECT_EQ(script.Count(), 3);
        const std::string statement = script.Count() == 3 ? script[1] : "";
        data.AuditDataSet()->EmptyDataSet();
        return statement;
    }

    TOxel2AuditDataset data;
    SqlUpdateSettings settings;
    SqlDialect dialect;
    Sqlite db;
};

TEST_P(RoundTrip, InsertedUpdatedAndFoundAgain) {
    const RoundTripRow& row = GetParam();
    data.AppendRecord({Variant(row.i), Variant(row.l), Variant(row.f), Variant(row.s),
                       Variant(row.d), Variant(row.t), Variant(row.dt), Variant(row.b),
                       Variant::Null()});
    const std::string insert = Script();
    ASSERT_EQ(db.Exec(insert), 1) << insert;
    // SQLite takes a time-only text as a time on 2000-01-01, so subtracting that day's julianday
    // leaves the time as a fraction of a day.
    db.Row("SELECT I, L, F, S, julianday(D), julianday(T) - julianday('2000-01-01'), "
           "julianday(DT), B, N IS NULL FROM t",
           [&](sqlite3_stmt* r) {
               const double epoch = 2415018.5; // julian day of 1899-12-30
               EXPECT_EQ(sqlite3_column_int(r, 0), row.i);
               EXPECT_EQ(sqlite3_column_int64(r, 1), row.l);
               EXPECT_EQ(sqlite3_column_type(r, 2), SQLITE_FLOAT);
               // Exact equality means the written literal must round-trip every bit of the double.
               EXPECT_EQ(sqlite3_column_double(r, 2), row.f) << insert;
               EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(r, 3)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(r, 3))),
                         row.s);
               // A date before 1899-12-30 counts its day down and its time up.
               const auto value = [&](double jd) {
                   const double days = jd - epoch;
                   const double day = std::floor(days);
                   // Undoes At: a stored value of -1.75 has floor -2 and fraction 0.25, which
                   // gives At(-2, 0.25) = -2.25, the encoded value of 1899-12-28 06:00.
                   return day < 0 && days != day ? At(day, days - day) : days;
               };
               EXPECT_NEAR(value(sqlite3_column_double(r, 4)), row.d, 1e-6) << insert;
               EXPECT_NEAR(sqlite3_column_double(r, 5), row.t, 1e-6) << insert;
               EXPECT_NEAR(value(sqlite3_column_double(r, 6)), row.dt, 1e-6) << insert;
               EXPECT_EQ(sqlite3_column_int(r, 7), row.b ? 1 : 0);
               EXPECT_EQ(sqlite3_column_int(r, 8), 1);
           });

    // Every old value must match the stored row again, or the update finds nothing.
    data.Edit();
    for (Field* field : data.Fields()) {
        if (field->FieldName() != "I") {
            field->Clear();
        }
    }
    // N was null in the stored row, so its old value must be compared with IS NULL in the update.
    data.FieldByName("N").SetAsInteger(1);
    data.Post();
    // In SQL "N = NULL" is never true, so without this option the Where clause would match no row
    // and Exec would return 0.
    dialect.Options |= ssUseISInNuIncompares;
    const std::string update = Script();
    ASSERT_EQ(db.Exec(update), 1) << update;
    db.Row("SELECT L IS NULL AND F IS NULL AND S IS NULL AND D IS NULL AND T IS NULL AND DT IS "
           "NULL AND B IS NULL, N FROM t",
           [&](sqlite3_stmt* r) {
               EXPECT_EQ(sqlite3_column_int(r, 0), 1);
               EXPECT_EQ(sqlite3_column_int(r, 1), 1);
           });

    // The delete's Where clause now compares the cleared columns, which relies on the IS option
    // set above.
    data.Delete();
    // SQLite accepts a statement that ends in a semicolon.
    dialect.Options |= ssTerminateWithSemiColon;
    const std::string deletion = Script();
    ASSERT_EQ(db.Exec(deletion), 1) << deletion;
}

INSTANTIATE_TEST_SUITE_P(Values, RoundTrip, ::testing::ValuesIn(roundTripRows),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 name += *p == ' ' ? '_' : *p;
                             }
                             return name;
                         });

TEST(BlobRoundTrip, MarkersBindTheBlobList) {
    TOxel2AuditDataset data;
    data.FastFields().SetText("ID,3,0\nLong Text,16,0\nPicture,15,0\n");
    // No update method is set, yet the appended row still yields an INSERT, as the expected text
    // shows.
    data.Open();
    const std::string bytes("\x00\x01\xfe\xff", 4);
    data.AppendRecord({Variant(1), Variant("memo 'text'"), Variant(bytes)});
    SqlUpdateSettings settings;
    settings.UpdateTableName = "notes";
    settings.SQLOptions = soFetchMemos | soFetchBlobs;
    SqlGenerator generator(data, settings, SqlDialect{});
    const std::string insert = generator.BuildStatementScript()[1];
    EXPECT_EQ(insert, "Insert Into notes (ID,Long Text,Picture)\r Values "
                      "(1,:MemoLong_Text,:BlobPicture)");
    // The column names hold a blank; quoted for SQLite, the markers stay as written.
    Sqlite db;
    ASSERT_EQ(db.Exec("CREATE TABLE notes (ID INTEGER, \"Long Text\" TEXT, Picture BLOB)"), 0);
    const std::unique_ptr<TOxelParamList> blobs = generator.TakeBlobParams();
    // No column list is given, so the blank in "Long Text" does not need quoting here. The markers
    // are passed in the same order as the blob list.
    ASSERT_EQ(db.Exec("INSERT INTO notes VALUES (1,:MemoLong_Text,:BlobPicture)", blobs.get(),
                      {":MemoLong_Text", ":BlobPicture"}),
              1);
    db.Row("SELECT \"Long Text\", Picture FROM notes", [&](sqlite3_stmt* r) {
        // The memo was bound as a blob, so its bytes, apostrophes included, come back unchanged.
        EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(r, 0)),
                              static_cast<std::size_t>(sqlite3_column_bytes(r, 0))),
                  "memo 'text'");
        EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(r, 1)),
                              static_cast<std::size_t>(sqlite3_column_bytes(r, 1))),
                  bytes);
    });
}

} // namespace
} // namespace oxel
