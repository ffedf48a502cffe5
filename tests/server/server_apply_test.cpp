// Client datasets' updates applied by the server: scripts with blob parameters and refetch,
// statement lists in one transaction or keeping what succeeds, and update packages whose SQL
// the server writes. What the server kept is checked in the database itself.

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/param_list.h"
#include "messaging/protocol_numbers.h"
#include "messaging/tokens.h"
#include "server/database.h"
#include "tests/server/server_process.h"

#include <gtest/gtest.h>
#include <map>

namespace oxel::test {
namespace {

using Params = std::unique_ptr<TOxelParamList>;
using Texts = std::vector<std::string>;
using Record = std::map<std::string, std::string>;

// The items table every test starts from. Its integer primary key takes the next rowid when an
// insert gives no id, which is why refetched inserts come back with id 3 or 2. The qty default of
// 7 is what refetched and queried inserts show. The two quoted columns with spaces are the ones
// the markers :Memolong_text and :Blobraw_data bind.
constexpr const char* itemsTable =
    "create table items (id integer primary key, name varchar(20) not null, "
    "qty integer default 7, \"long text\" memo, \"raw data\" blob)";
// The tests look for this text when a statement or package row reaches no row, either because the
// key is gone or because the old values no longer match.
constexpr const char* conflict = "Record changed or deleted by another user";

/// A refetch text as client datasets write it: seven settings, then (condition, record id)
/// pairs; a condition "delete" stands for a deleted row.
std::string RefetchText(int mode, const std::vector<std::pair<std::string, int>>& pairs,
                        const std::string& table = "items") {
    // The seven settings are saved in this order: table name, an empty item, "id", "qty", "id",
    // the mode and an empty item. The tests use mode 1 to find inserts by the rowid they got and
    // mode 2 by the key the statement wrote. Mode 0 pairs only name records, and 5 is an unknown
    // mode the server must refuse.
    TOxelParamList list;
    for (const Variant& value : {Variant(table), Variant(""), Variant("id"), Variant("qty"),
                                 Variant("id"), Variant(mode), Variant("")}) {
        list.AddValue(value);
    }
    // Each pair adds two items, so a well-formed text holds 7 + 2n items. The "8 items" case
    // breaks that by appending one lone condition.
    for (const auto& [condition, recordId] : pairs) {
        list.AddValue(Variant(condition));
        list.AddValue(Variant(recordId));
    }
    return list.SaveToString(true);
}

/// The fields of the first record of a dataset text, as texts ("NULL" for null).
Record RecordOf(const std::string& text) {
    // A text that does not parse yields an empty record, so the test's comparison fails instead of
    // touching a null dataset.
    const auto data = DataSetFromString(text);
    Record record;
    if (!data) {
        return record;
    }
    // Fields read the current record, so the cursor is put on the first one.
    data->First();
    for (Field* field : data->Fields()) {
        // Nulls become the text "NULL", so a null column and an empty string compare differently.
        record[field->FieldName()] = field->IsNull() ? "NULL" : field->AsString();
    }
    return record;
}

/// A dataset text with the given FastFields lines and rows.
std::string DataSetText(const Texts& fields, const std::vector<std::vector<Variant>>& rows) {
    // Fields must be defined before Open. Each row must give one value per field, in field order.
    // Field lines follow the FastFields form of a name and two numbers, as itemFields shows.
    TOxelDataSet data;
    for (const std::string& field : fields) {
        data.FastFields().Add(field);
    }
    data.Open();
    for (const auto& row : rows) {
        data.AppendRecord(row);
    }
    return DataSetToString(&data);
}

/// An update package: table, prime fields, SQLOptions, old values (BookMark, Delta, fields),
/// new values (BookMark, fields), autoincrement field, refetch fields, UpdateMode, excluded.
std::string Package(const std::string& oldValues, const std::string& newValues, int updateMode = 2,
                    const std::string& table = "items") {
    TOxelParamList package;
    // The nine items must stay in this order; the server refuses a text without nine items ("needs
    // 9"). The stale-row test passes UpdateMode 0, under which the old values go into the WHERE,
    // so a row changed since it was read matches nothing.
    for (const Variant& value :
         {Variant(table), Variant("id"), Variant(0), Variant(oldValues), Variant(newValues),
          Variant("id"), Variant("qty"), Variant(updateMode), Variant("")}) {
        package.AddValue(value);
    }
    return package.SaveToString(true);
}

// The three item columns the packages carry; the memo and blob columns are never part of a
// package.
const Texts itemFields{"id,3,0", "name,1,40", "qty,3,0"};

std::string OldValues(const std::vector<std::vector<Variant>>& rows,
                      const Texts& fields = itemFields) {
    // Old rows lead with BookMark and Delta. In these tests Delta 0 is an update paired with the
    // new row of the same BookMark, and 1 is a deletion. Delta 2 is an insertion whose values come
    // from the new row of the same, negative BookMark.
    Texts all{"BookMark,3,0", "Delta,3,0"};
    all.insert(all.end(), fields.begin(), fields.end());
    return DataSetText(all, rows);
}

std::string NewValues(const std::vector<std::vector<Variant>>& rows,
                      const Texts& fields = itemFields) {
    // New rows lead with BookMark only. A deleted row gets either a placeholder new row with
    // BookMark 0 and null fields, or no new row at all.
    Texts all{"BookMark,3,0"};
    all.insert(all.end(), fields.begin(), fields.end());
    return DataSetText(all, rows);
}

/// Everything the server answers to one update request.
struct Answer {
    // Each refetch message's DataSetId, with its parsed list of record texts, each followed by its
    // record id.
    std::vector<std::pair<std::int32_t, Params>> refetched; ///< by DataSetId
    // Stays empty when the server sends no StatementRows item. The tests check this to tell a
    // request refused before running from one that ran.
    std::optional<std::string> statementRows;
    // -1 means no RowsAffected push arrived.
    std::int32_t rowsAffected = -1;
    std::string error;
    // Set only by tkDone; a tkSQLError fills error instead.
    bool done = false;
};

// Each test constructs its own server process, so every test begins with SetUp's two rows and sees
// none of another test's changes.
class ApplyTest : public testing::Test {
protected:
    void SetUp() override {
        // The table is made through the server so that the server's database holds it. A failing
        // ASSERT here ends the test before its body runs.
        ASSERT_TRUE(Exec(itemsTable).done);
        ASSERT_TRUE(Exec("insert into items (id, name) values (1, 'one'), (2, 'two')").done);
        // The test's own handle is opened only after the rows exist. Query reads through it, which
        // checks what the server kept rather than what it answered.
        db = server::OpenDatabase({server.DatabaseTarget()});
    }

    Answer ReadAnswer() {
        Answer answer;
        // Refetch and RowsAffected messages come before the final tkDone or tkSQLError, so
        // messages are read until one of those arrives. The cap of ten keeps a wrong answer from
        // looping forever, and an unexpected token fails the test at once.
        for (int i = 0; i < 10; ++i) {
            TOxelStringLine message = client.Receive();
            switch (message.Token()) {
            case tkRefetchValues:
                answer.refetched.emplace_back(
                    message.DataSetId(),
                    TOxelParamList::CreateFromString(message.ReadString(), plfStandard));
                break;
            case tkCodedParamList: {
                // The coded list must be the RowsAffected push; any other kind fails the test but
                // is still parsed.
                EXPECT_EQ(message.ReadInteger(), CodedPush::RowsAffected);
                const auto rows =
                    TOxelParamList::CreateFromString(message.ReadString(), plfStandard);
                answer.rowsAffected = rows->ParamByName("RowsAffected").AsInteger();
                // StatementRows is looked up rather than read by name, because the refusal tests
                // expect it to be left out.
                if (const TOxelParamItem* each = rows->FindParam("StatementRows")) {
                    answer.statementRows = each->AsString();
                }
                break;
            }
            case tkSQLError:
                answer.error = message.ReadString();
                return answer;
            case tkDone:
                answer.done = true;
                return answer;
            default:
                ADD_FAILURE() << "unexpected token " << int(message.Token());
                return answer;
            }
        }
        return answer;
    }

    Answer Exec(const std::string& script, const std::string& refetch = "",
                const TOxelParamList& blobs = TOxelParamList()) {
        // Fields go in this order: script, blob list, an empty field, refetch text. Every request
        // uses dataset id 9, which is why refetch messages carry 9.
        TOxelStringLine message = Message(tkExecSQL, 9);
        message.AddField(script);
        message.AddField(blobs.SaveToString(false));
        message.AddField("");
        message.AddField(refetch);
        client.Send(message);
        return ReadAnswer();
    }

    Answer ApplyUpdates(const std::string& transactionName, const TOxelParamList& statements,
                        const TOxelParamList& entries) {
        // A transaction name ending in \x02 asks the server to keep the statements that succeed,
        // as the commit-any-success test shows. entries holds the refetch texts that give each
        // statement its record id.
        TOxelStringLine message = Message(tkApplyUpdates, 9);
        message.AddField(transactionName);
        message.AddField(statements.SaveToString(true));
        message.AddField("");
        message.AddField(entries.SaveToString(true));
        client.Send(message);
        return ReadAnswer();
    }

    Answer ProviderApply(const std::string& provider, const std::string& package,
                         const std::string& refetch = "") {
        // The provider name may carry a suffix after \x02, which the provider lookup ignores in
        // these tests.
        TOxelStringLine message = Message(tkProviderApply, 9);
        message.AddField(provider);
        message.AddField(package);
        message.AddField("");
        message.AddField(refetch);
        message.AddField(0);
        client.Send(message);
        return ReadAnswer();
    }

    /// The first column of every row, as text ("NULL" for null), read from the database.
    Texts Query(const std::string& sql) {
        const auto statement = db->Prepare(sql);
        Texts column;
        while (statement->Step()) {
            // Nulls map to "NULL" as in RecordOf, so both helpers compare the same way.
            column.push_back(statement->ColumnStorage(0) == server::Storage::Null
                                 ? "NULL"
                                 : std::string(statement->Bytes(0)));
        }
        return column;
    }

    // Ordered by id, so lists compare in key order whatever order the server wrote the rows in.
    Texts Names() { return Query("select name from items order by id"); }

    // Members are built in declaration order, so the server exists before the client takes its
    // port. db is filled only in SetUp.
    ServerProcess server;
    TestClient client{server.Port()};
    std::unique_ptr<server::Database> db;
};

TEST_F(ApplyTest, ScriptRefetchesTheRowsItWrote) {
    // By autoincrement key: the insert is found by the rowid it got, the update by its key;
    // the delete and the transaction lines have nothing to refetch.
    const Answer byRowId = Exec(
        "BEGIN TRANSACTION\r\nInsert Into items (name)\r Values ('three')\r\n"
        "UPDATE items SET qty = 9  Where items.id = 1\r\nDELETE FROM items  Where items.id = 2\r\n"
        "COMMIT\r\n",
        RefetchText(
            1, {{" Where items.id = NULL", 101}, {" Where items.id = 1", 102}, {"delete", 2}}));
    EXPECT_TRUE(byRowId.done) << byRowId.error;
    // One count per script line split at \r\n; the bare \r inside the insert does not start a
    // statement. That gives five counts: BEGIN 0, insert 1, update 1, delete 1, COMMIT 0.
    EXPECT_EQ(byRowId.statementRows, "0,1,1,1,0");
    // 3 = 1 + 1 + 1 from the three data lines.
    EXPECT_EQ(byRowId.rowsAffected, 3);
    // All pairs of one script come in a single message for the requesting dataset. The deleted row
    // adds nothing, so the list holds two records, each followed by its record id: 4 items.
    ASSERT_EQ(byRowId.refetched.size(), 1u);
    EXPECT_EQ(byRowId.refetched[0].first, 9);
    const TOxelParamList& values = *byRowId.refetched[0].second;
    ASSERT_EQ(values.Count(), 4);
    // The insert gave no id, so rowid 3 follows the existing 1 and 2. qty shows its default 7, and
    // the untouched memo and blob columns are null.
    EXPECT_EQ(RecordOf(values[0].StoredValue()), (Record{{"id", "3"},
                                                         {"name", "three"},
                                                         {"qty", "7"},
                                                         {"long text", "NULL"},
                                                         {"raw data", "NULL"}}));
    EXPECT_EQ(values[1].AsInteger(), 101);
    EXPECT_EQ(RecordOf(values[2].StoredValue())["qty"], "9");
    EXPECT_EQ(values[3].AsInteger(), 102);

    // By prime key: the key the client wrote finds the row.
    const Answer byKey = Exec("Insert Into items (id,name)\r Values (40,'forty')",
                              RefetchText(2, {{" Where \"id\" = 40", 103}}));
    EXPECT_TRUE(byKey.done) << byKey.error;
    ASSERT_EQ(byKey.refetched.size(), 1u);
    EXPECT_EQ(RecordOf((*byKey.refetched[0].second)[0].StoredValue())["qty"], "7");
    EXPECT_EQ((*byKey.refetched[0].second)[1].AsInteger(), 103);
}

TEST_F(ApplyTest, RefetchTextThatCannotBeTrustedRunsNothing) {
    // Every case must be refused before the insert runs. No StatementRows comes back and the table
    // still holds only its two rows, so row 50 never stays.
    const std::string insert = "Insert Into items (id,name)\r Values (50,'fifty')";
    // Each refetch text breaks one rule: a second statement in the condition, a clause that does
    // not compile, or an unknown table. The others are an unknown mode, two pairs for a
    // one-statement script, and an 8-item text.
    const std::vector<std::pair<std::string, std::string>> cases{
        {RefetchText(2, {{" Where id = 50; DELETE FROM items", 1}}), "read-only select"},
        {RefetchText(2, {{" Where id = 50 returning 1", 1}}), "does not compile"},
        {RefetchText(2, {{" Where id = 50", 1}}, "nosuch"), "no table named nosuch"},
        {RefetchText(5, {{" Where id = 50", 1}}), "unknown mode 5"},
        {RefetchText(2, {{" Where id = 50", 1}, {" Where id = 1", 2}}), "2 rows for 1"},
        {RefetchText(2, {}) +
             [] {
                 // Seven settings plus one condition with no record id after it.
                 TOxelParamList odd;
                 odd.AddValue(Variant(" Where id = 50"));
                 return odd.SaveToString(true);
             }(),
         "8 items"},
    };
    for (const auto& [refetch, expected] : cases) {
        const Answer answer = Exec(insert, refetch);
        // Only a substring is checked, so the wording around it may vary.
        EXPECT_NE(answer.error.find(expected), std::string::npos) << answer.error;
        EXPECT_FALSE(answer.statementRows) << expected;
    }
    EXPECT_EQ(Names(), (Texts{"one", "two"}));
}

TEST_F(ApplyTest, StatementRowsTellWhichStatementsStayed) {
    // Without a transaction each statement that ran before the error stays applied.
    const Answer halfWay = Exec("insert into items (id, name) values (3, 'a')\r\n"
                                "update items set qty = 1\r\n"
                                "insert into items (id, name) values (1, 'dup')\r\n"
                                "insert into items (id, name) values (4, 'b')\r\n");
    // The third insert reuses the existing key 1.
    EXPECT_NE(halfWay.error.find("UNIQUE"), std::string::npos) << halfWay.error;
    // Counts come only for statements that ran: 1 for the insert of 3, and 3 for the update of all
    // three rows. The failing insert and the one after it have none.
    EXPECT_EQ(halfWay.statementRows, "1,3");
    // 4 = 1 + 3.
    EXPECT_EQ(halfWay.rowsAffected, 4);
    EXPECT_EQ(Names(), (Texts{"one", "two", "a"}));

    // A transaction the script opened is taken back whole.
    const Answer rolledBack = Exec("BEGIN TRANSACTION\r\ndelete from items\r\n"
                                   "insert into items (id, name) values (9, NULL)\r\nCOMMIT");
    EXPECT_NE(rolledBack.error.find("NOT NULL"), std::string::npos) << rolledBack.error;
    // The delete had removed three rows, yet after the rollback it is reported as 0, like BEGIN,
    // and RowsAffected is 0 too.
    EXPECT_EQ(rolledBack.statementRows, "0,0");
    EXPECT_EQ(rolledBack.rowsAffected, 0);
    EXPECT_EQ(Names(), (Texts{"one", "two", "a"}));

    // Removes only row 3 ('a'), hence one count.
    const Answer fine = Exec("delete from items where id > 2");
    EXPECT_TRUE(fine.done);
    EXPECT_EQ(fine.statementRows, "1");
}

TEST_F(ApplyTest, BlobMarkersBindTheItemsNamedByTheirColumns) {
    // A marker is its prefix (Memo or Blob) followed by the column name with its space replaced by
    // an underscore. It binds the item named by that column, and the same marker may appear in two
    // statements.
    TOxelParamList blobs;
    blobs.AddParam(ftMemo, "long text", ptInput).SetAsMemo("line 1\r\nline 'two'");
    // The length argument keeps the leading zero byte, which would otherwise end the string at
    // once.
    blobs.AddParam(ftMemo, "raw data", ptInput).SetStoredValue(std::string("\0\x01\xff", 3));
    const Answer answer = Exec("Insert Into items (id,name,\"long text\",\"raw data\")\r Values "
                               "(5,'five',:Memolong_text,:Blobraw_data)\r\n"
                               "UPDATE items SET \"long text\" = :Memolong_text  Where id = 1",
                               "", blobs);
    EXPECT_TRUE(answer.done) << answer.error;
    // Row 1 was updated and row 5 inserted with the same text, line break and quotes kept.
    EXPECT_EQ(Query("select \"long text\" from items where id in (1, 5) order by id"),
              (Texts{"line 1\r\nline 'two'", "line 1\r\nline 'two'"}));
    // The memo item is stored as text and the blob item as a blob of its three bytes.
    EXPECT_EQ(Query("select typeof(\"long text\") || typeof(\"raw data\") || hex(\"raw data\") "
                    "from items where id = 5"),
              Texts{"textblob0001FF"});
}

TEST_F(ApplyTest, StatementListIsOneTransaction) {
    TOxelParamList statements;
    // A BlobParams item right after a statement carries that statement's blob list as a saved
    // list. It is not a statement, so StatementRows has two counts.
    statements.AddValue(Variant("Insert Into items (id,name,\"raw data\")\r Values "
                                "(6,'six',:Blobraw_data)"));
    TOxelParamList blobs;
    // Two bytes, zero and 'z', read back as 007A.
    blobs.AddParam(ftMemo, "raw data", ptInput).SetStoredValue(std::string("\0z", 2));
    statements.AddParam(ftBlob, "BlobParams", ptInput).SetAsBlob(blobs.SaveToString(true));
    statements.AddValue(Variant("UPDATE items SET name = 'uno'  Where id = 1"));
    // The single entry's pairs give the two statements record ids 11 and 12. The refetched list
    // holds both records with their ids: 4 items.
    TOxelParamList entries;
    entries.AddValue(Variant(RefetchText(2, {{" Where id = 6", 11}, {" Where id = 1", 12}})))
        .SetName("9.2");
    const Answer applied = ApplyUpdates("127.0.0.1 Transaction", statements, entries);
    EXPECT_TRUE(applied.done) << applied.error;
    EXPECT_EQ(applied.statementRows, "1,1");
    ASSERT_EQ(applied.refetched.size(), 1u);
    EXPECT_EQ(applied.refetched[0].second->Count(), 4);
    EXPECT_EQ(Query("select hex(\"raw data\") from items where id = 6"), Texts{"007A"});

    // A failure or a row not found takes every statement back.
    for (const auto& [second, expected] : std::vector<std::pair<std::string, std::string>>{
             {"UPDATE items SET name = 'x'  Where id = 99", std::string(conflict) + ": UPDATE"},
             {"DELETE FROM items  Where id = 99", conflict},
             {"BROKEN", "syntax error"},
             {"COMMIT", "COMMIT is not allowed"}}) {
        // Each case pairs a good insert of row 7 with a second statement that fails or reaches no
        // row. The insert must be taken back with it, so no StatementRows comes and the names stay
        // as before. An update finding no row reports the conflict with its kind, a delete the
        // conflict alone, and COMMIT is refused inside a list.
        TOxelParamList pair;
        pair.AddValue(Variant("Insert Into items (id,name)\r Values (7,'seven')"));
        pair.AddValue(Variant(second));
        const Answer failed = ApplyUpdates("127.0.0.1 Transaction", pair, TOxelParamList());
        EXPECT_NE(failed.error.find(expected), std::string::npos) << failed.error;
        EXPECT_FALSE(failed.statementRows);
    }
    // Row 1 was renamed and row 6 added by the first request; row 7 never stayed.
    EXPECT_EQ(Names(), (Texts{"uno", "two", "six"}));

    // Blob parameters cannot ride in an item's name: the list's separators cut it apart.
    TOxelParamList inName;
    // The saved blob list goes into the item's name instead of a BlobParams item. The server's
    // error then names BlobParams and nothing runs.
    inName.AddValue(Variant("UPDATE items SET name = 'x'  Where id = 2"))
        .SetName(blobs.SaveToString(true));
    EXPECT_NE(ApplyUpdates("t", inName, TOxelParamList()).error.find("BlobParams"),
              std::string::npos);
    EXPECT_EQ(Names(), (Texts{"uno", "two", "six"}));
}

TEST_F(ApplyTest, CommitAnySuccessKeepsWhatSucceededAndListsTheRest) {
    // The middle update reaches no row, while the insert and the last update succeed.
    TOxelParamList statements;
    statements.AddValue(Variant("Insert Into items (id,name)\r Values (8,'eight')"));
    statements.AddValue(Variant("UPDATE items SET name = 'gone'  Where id = 99"));
    statements.AddValue(Variant("UPDATE items SET qty = 3  Where id = 2"));
    TOxelParamList entries;
    entries
        .AddValue(Variant(
            RefetchText(0, {{" Where id = 8", 21}, {" Where id = 99", 22}, {" Where id = 2", 23}})))
        .SetName("4711");
    // The \x02 ending the transaction name chooses to keep what succeeds. The entry's pairs give
    // the three statements record ids 21, 22 and 23.
    const Answer answer = ApplyUpdates("127.0.0.1 Transaction\x02", statements, entries);
    ASSERT_FALSE(answer.error.empty());
    // An answer with failures starts with \x04, followed by a saved list with one item per failed
    // statement.
    EXPECT_EQ(answer.error[0], '\x04');
    const auto failed = TOxelParamList::CreateFromString(answer.error.substr(1), plfStandard);
    ASSERT_EQ(failed->Count(), 1);
    // The item's value is the failed statement's record id, and its name starts with the conflict
    // message.
    EXPECT_EQ((*failed)[0].AsInteger(), 22);
    EXPECT_EQ((*failed)[0].Name().find(conflict), 0u) << (*failed)[0].Name();
    // The failed statement counts 0 between the two that stayed.
    EXPECT_EQ(answer.statementRows, "1,0,1");
    EXPECT_TRUE(answer.refetched.empty()); // mode 0: the pairs only name the records
    // Row 8 was kept and row 2 got qty 3, although the statement between them failed.
    EXPECT_EQ(Query("select name || qty from items order by id"),
              (Texts{"one7", "two3", "eight7"}));

    // Without the record ids the failed rows could not be named: refused before running.
    const Answer refused = ApplyUpdates("x\x02", statements, TOxelParamList());
    EXPECT_NE(refused.error.find("record id of each statement"), std::string::npos);
}

TEST_F(ApplyTest, ProviderWritesTheSqlOfAnUpdatePackage) {
    // Quotes and a statement separator in a value must reach the row as data: the table survives
    // and row 1 holds the text unchanged.
    const std::string hostile = "O'Hara \"Q\"; DROP TABLE items; --";
    // The package updates row 1, deletes row 2, and inserts rows -5 and -6 without ids.
    const std::string package = Package(
        OldValues({{Variant(1), Variant(0), Variant(1), Variant("one"), Variant(7)},
                   {Variant(2), Variant(1), Variant(2), Variant("two"), Variant(7)},
                   {Variant(-5), Variant(2), Variant::Null(), Variant::Null(), Variant::Null()},
                   {Variant(-6), Variant(2), Variant::Null(), Variant::Null(), Variant::Null()}}),
        NewValues({{Variant(1), Variant(1), Variant(hostile), Variant(7)},
                   {Variant(0), Variant::Null(), Variant::Null(), Variant::Null()},
                   {Variant(-5), Variant::Null(), Variant("new"), Variant::Null()},
                   {Variant(-6), Variant::Null(), Variant("sixty"), Variant(2)}}));
    // The suffix after \x02 does not stop the name from naming the items provider. Mode 1 pairs
    // come one per package row, with the inserts found by their rowids.
    const Answer applied = ProviderApply(std::string("items\x02") + "SomeMethod", package,
                                         RefetchText(1, {{" Where id = 1", 1},
                                                         {"delete", 2},
                                                         {" Where id = NULL", -5},
                                                         {" Where id = NULL", -6}}));
    EXPECT_TRUE(applied.done) << applied.error;
    // One count per package row, in package order.
    EXPECT_EQ(applied.statementRows, "1,1,1,1");
    // Row 2 was deleted before the inserts, so the highest key is 1 and the inserts get 2 and 3.
    // 'new' had no qty and takes the default 7.
    EXPECT_EQ(Query("select id || ':' || name || ':' || qty from items order by id"),
              (Texts{"1:" + hostile + ":7", "2:new:7", "3:sixty:2"}));
    ASSERT_EQ(applied.refetched.size(), 1u);
    const TOxelParamList& values = *applied.refetched[0].second;
    // The deleted row adds nothing, so three records each followed by its record id.
    ASSERT_EQ(values.Count(), 6);
    // The inserted rows come back with the key and default the database gave them.
    EXPECT_EQ(RecordOf(values[2].StoredValue())["id"], "2");
    EXPECT_EQ(values[3].AsInteger(), -5);
    EXPECT_EQ(RecordOf(values[4].StoredValue())["id"], "3");

    // A row changed meanwhile is a conflict under the old values' WHERE; all is taken back.
    const Answer stale = ProviderApply(
        "items",
        Package(OldValues({{Variant(2), Variant(0), Variant(2), Variant("new"), Variant(1)},
                           {Variant(3), Variant(1), Variant(3), Variant("sixty"), Variant(2)}}),
                NewValues({{Variant(2), Variant(2), Variant("newer"), Variant(1)}}),
                /*upWhereAll*/ 0));
    // The old values say row 2 has qty 1 but it holds 7, so the update matches no row and the
    // conflict names BookMark 2. The delete of row 3 is taken back too, leaving three rows.
    EXPECT_NE(stale.error.find(std::string(conflict) + " (record 2)"), std::string::npos)
        << stale.error;
    EXPECT_EQ(Query("select count(*) from items"), Texts{"3"});
}

TEST_F(ApplyTest, ProviderRefusesNamesThatAreNotItsTables) {
    // Builds an update of row 1's name over the given field lines and table name.
    const auto update = [](const Texts& fields, const std::string& table = "items") {
        return Package(OldValues({{Variant(1), Variant(0), Variant(1), Variant("one")}}, fields),
                       NewValues({{Variant(1), Variant(1), Variant("uno")}}, fields), 2, table);
    };
    // The provider name, a column name and the package's table must each name something the server
    // knows. A text that is no package is refused for its item count. None of them may run, so the
    // names stay unchanged.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"items\"; DROP TABLE items; --", update({"id,3,0", "name,1,20"}), "No provider named"},
        {"items", update({"id,3,0", "name\" = 1; --,1,20"}), "No column name\" = 1; --"},
        {"items", update({"id,3,0", "name,1,20"}, "employees"), "provider items updates table"},
        {"items", "not a package", "needs 9"},
    };
    for (const auto& [provider, package, expected] : cases) {
        const Answer answer = ProviderApply(provider, package);
        EXPECT_NE(answer.error.find(expected), std::string::npos) << answer.error;
    }
    EXPECT_EQ(Names(), (Texts{"one", "two"}));
}

TEST_F(ApplyTest, ProviderTransactionKeepsTheRowsThatSucceed) {
    // Options hold the connection's own item and, under "9", dataset 9's settings as a saved list.
    // With ~ProviderCommitAnySuccess set there, the delete of row 99 fails while the other work
    // stays.
    TOxelParamList options;
    TOxelParamList own;
    own.SetParamValue("~ProviderCommitAnySuccess", Variant(true));
    options.SetParamValue("ClientSocket", Variant(""));
    options.SetParamValue("9", Variant(own.SaveToString(true)));
    // Dataset 9's entry as one item holding its list, dataset 10's as four items in a row.
    TOxelParamList nested;
    nested.SetParamValue("9", Variant(""));
    nested.AddValue(Variant("items"));
    nested.AddValue(Variant(
        Package(OldValues({{Variant(1), Variant(1), Variant(1), Variant("one"), Variant(7)},
                           {Variant(99), Variant(1), Variant(99), Variant("none"), Variant(7)}}),
                NewValues({}))));
    nested.AddValue(Variant(""));
    TOxelParamList entries;
    entries.AddValue(Variant(nested.SaveToString(true)));
    // Dataset 10's entry is the same four items written straight into entries. Its provider name
    // carries the prefix "main." and its package inserts 'ten'.
    entries.SetParamValue("10", Variant(""));
    entries.AddValue(Variant("main.items"));
    entries.AddValue(Variant(Package(
        OldValues({{Variant(-1), Variant(2), Variant::Null(), Variant::Null(), Variant::Null()}}),
        NewValues({{Variant(-1), Variant::Null(), Variant("ten"), Variant::Null()}}))));
    entries.AddValue(Variant(""));
    TOxelStringLine message = Message(tkProviderTransaction, 9);
    // The options list rides after \x02 in the transaction-name field.
    message.AddField("Provider transaction\x02" + options.SaveToString(true));
    message.AddField(entries.SaveToString(true));
    client.Send(message);
    const Answer answer = ReadAnswer();
    ASSERT_FALSE(answer.error.empty());
    // The failure list has the same form as with ApplyUpdates: one item whose value is the row's
    // record id, here BookMark 99.
    EXPECT_EQ(answer.error[0], '\x04');
    const auto failed = TOxelParamList::CreateFromString(answer.error.substr(1), plfStandard);
    ASSERT_EQ(failed->Count(), 1);
    EXPECT_EQ((*failed)[0].AsInteger(), 99);
    // Delete of 1, failed delete of 99 and insert of 'ten', in entry order.
    EXPECT_EQ(answer.statementRows, "1,0,1");
    // Row 1 is gone, and 'ten' took id 3 after 2.
    EXPECT_EQ(Names(), (Texts{"two", "ten"}));
}

/// Registers the client's dataset for a provider (1) or withdraws it (0), then waits for the
/// answer of a select, so that the registration has been handled.
void Register(TestClient& client, std::int32_t dataSetId, int registering,
              const std::string& provider) {
    // Fields: registering flag, 0, provider name and an empty field. The dataset id is what later
    // tkDataSetUpdate messages carry.
    TOxelStringLine message = Message(tkProviderRegister, dataSetId);
    message.AddField(registering);
    message.AddField(0);
    message.AddField(provider);
    message.AddField("");
    client.Send(message);
    client.Send(Select("select 1", -1, 0, 50));
    // At most five replies are read and dropped, the last expected to be the select's rows.
    for (int i = 0; i < 5 && client.Receive().Token() != tkRows; ++i) {
    }
}

TEST_F(ApplyTest, CommittedProviderRowsGoToTheOtherRegisteredClients) {
    // Besides the sender, registered as dataset 9, there is one connection that should get the
    // changes, one registered for another provider, and one that withdrew.
    TestClient listener{server.Port()};
    TestClient otherProvider{server.Port()};
    TestClient withdrawn{server.Port()};
    Register(client, 9, 1, "items");
    // The name still matches items despite its case and its suffix after \x02.
    Register(listener, 4, 1, std::string("ITEMS\x02") + "Method");
    Register(otherProvider, 4, 1, "departments");
    Register(withdrawn, 4, 1, "items");
    Register(withdrawn, 4, 0, "items");
    const Answer applied = ProviderApply(
        "items",
        Package(OldValues(
                    {{Variant(1), Variant(0), Variant(1), Variant("one"), Variant(7)},
                     {Variant(2), Variant(1), Variant(2), Variant("two"), Variant(7)},
                     {Variant(-5), Variant(2), Variant::Null(), Variant::Null(), Variant::Null()}}),
                NewValues({{Variant(1), Variant(1), Variant("uno"), Variant(7)},
                           {Variant(0), Variant::Null(), Variant::Null(), Variant::Null()},
                           {Variant(-5), Variant::Null(), Variant("new"), Variant::Null()}})));
    ASSERT_TRUE(applied.done) << applied.error;
    // Sent only once the package committed, under the listener's own dataset id.
    const TOxelStringLine update = listener.Receive();
    ASSERT_EQ(update.Token(), tkDataSetUpdate);
    EXPECT_EQ(update.DataSetId(), 4);
    TOxelStringLine copy = update;
    const auto rows = DataSetFromString(copy.ReadString());
    ASSERT_NE(rows, nullptr);
    ASSERT_GE(rows->FieldCount(), 4);
    // OxelChange leads every row and tells the change; the expected list shows 0 for the update, 1
    // for the delete and 2 for the insert.
    EXPECT_EQ(rows->Fields()[0]->FieldName(), "OxelChange");
    std::vector<std::string> seen;
    for (rows->First(); !rows->Eof(); rows->Next()) {
        seen.push_back(rows->FieldByName("OxelChange").AsString() + ":" +
                       rows->FieldByName("id").AsString() + ":" +
                       rows->FieldByName("name").AsString());
    }
    // The inserted row carries the key the database gave it (2 again: the highest key went).
    EXPECT_EQ(seen, (std::vector<std::string>{"0:1:uno", "1:2:two", "2:2:new"}));
    // The longer wait comes first, so a late message to any connection has had time to arrive.
    EXPECT_FALSE(client.TryReceive(300)) << "the sender got its own change back";
    EXPECT_FALSE(otherProvider.TryReceive(100));
    EXPECT_FALSE(withdrawn.TryReceive(100));

    // A rolled-back update sends nothing.
    const Answer stale = ProviderApply(
        "items",
        Package(OldValues({{Variant(1), Variant(0), Variant(1), Variant("uno"), Variant(7)},
                           {Variant(99), Variant(1), Variant(99), Variant("gone"), Variant(7)}}),
                NewValues({{Variant(1), Variant(1), Variant("eins"), Variant(7)},
                           {Variant(0), Variant::Null(), Variant::Null(), Variant::Null()}})));
    EXPECT_FALSE(stale.error.empty());
    EXPECT_EQ(Names(), (Texts{"uno", "new"}));
    // Nothing was committed, so the listener receives nothing.
    EXPECT_FALSE(listener.TryReceive(300));
}

} // namespace
} // namespace oxel::test
