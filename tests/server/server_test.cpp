/*
 * Tests the coded request form of the server, in which a request is a message id plus a parameter
 * list and the reply is a parameter list under the same id. Request performs one exchange, Items
 * builds request lists and NameValues flattens replies for comparison. The shared server runs with
 * --push-log, so after each reply it pushes a log entry under id 3003, and Ask reads that entry
 * away to keep later replies in step. Failed requests answer with an item named Error instead of
 * an error message.
 */
#include "dataset/custom_data_set.h"
#include "encoding/data_list.h"
#include "encoding/param_list.h"
#include "encoding/zlib_codec.h"
#include "messaging/tokens.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "tests/server/server_process.h"
#include "tests/support/test_postgres.h"

#include <QFile>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace oxel::test {
namespace {

using Params = std::unique_ptr<TOxelParamList>;

/// Sends a coded param list request and reads the reply's list.
Params Request(TestClient& client, std::int32_t msgId, const TOxelParamList& params) {
    // The request carries the message id, the serialised list and a trailing 1; the reply mirrors
    // this layout, so its id and trailing 1 are checked around the list.
    TOxelStringLine message = Message(tkCodedParamList);
    message.AddField(msgId);
    message.AddField(params.SaveToString(false));
    message.AddField(1);
    client.Send(message);
    TOxelStringLine reply = client.Receive();
    EXPECT_EQ(reply.Token(), tkCodedParamList);
    EXPECT_EQ(reply.ReadInteger(), msgId);
    Params list = TOxelParamList::CreateFromString(reply.ReadString(), plfStandard);
    EXPECT_EQ(reply.ReadInteger(), 1);
    return list;
}

Params Items(std::initializer_list<std::pair<const char*, Variant>> items) {
    auto list = std::make_unique<TOxelParamList>();
    for (const auto& [name, value] : items) {
        // An empty name adds an unnamed value, as statement lists and file contents need; any
        // other name sets a named item.
        if (*name) {
            list->SetParamValue(name, value);
        } else {
            list->AddValue(value);
        }
    }
    return list;
}

/// "Name:Value" per item, as the feature tester shows them.
std::vector<std::string> NameValues(const TOxelParamList& list) {
    std::vector<std::string> lines;
    for (const auto& item : list) {
        lines.push_back(item->Name() + ":" + item->AsString());
    }
    return lines;
}

class ServerTest : public testing::Test {
protected:
    // --push-log makes the server push a log entry after each request, which SkipLogEntry
    // consumes.
    static void SetUpTestSuite() { server = new ServerProcess({"--push-log"}); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static ServerProcess* server;
    TestClient client{server->Port()};

    /// Reads the log entry the server pushes after each request.
    void SkipLogEntry() {
        TOxelStringLine push = client.Receive();
        EXPECT_EQ(push.Token(), tkCodedParamList);
        EXPECT_EQ(push.ReadInteger(), 3003);
    }
    // The reply comes before the log push, so the two are read in that order.
    Params Ask(std::int32_t msgId, const TOxelParamList& params) {
        Params reply = Request(client, msgId, params);
        SkipLogEntry();
        return reply;
    }
};

ServerProcess* ServerTest::server = nullptr;

TEST_F(ServerTest, ServerTimeIsOneDateTimeItem) {
    const Params reply = Ask(1001, TOxelParamList());
    ASSERT_EQ(reply->Count(), 1);
    EXPECT_EQ((*reply)[0].DataType(), ftDateTime);
    // The tolerance of 1.0 / 24 allows one hour, with date-times counted in days.
    EXPECT_NEAR((*reply)[0].AsDateTime(), Now(), 1.0 / 24);
}

TEST_F(ServerTest, SimpleSelectGivesTheFirstRowTypedByValue) {
    const Params reply =
        Ask(1003, *Items({{"SQL", "select id, first_name, salary, notes, 5000000000 as big "
                                  "from employees order by id"}}));
    EXPECT_EQ(NameValues(*reply),
              (std::vector<std::string>{"id:1", "first_name:Ada", "salary:28000",
                                        "notes:", "big:5000000000"}));
    // Each item's type follows its value: id is ftInteger, salary is ftFloat even when whole,
    // notes is null, and 5000000000 exceeds 2147483647, so it is ftLargeint.
    EXPECT_EQ((*reply)[0].DataType(), ftInteger);
    EXPECT_EQ((*reply)[2].DataType(), ftFloat);
    EXPECT_TRUE((*reply)[3].IsNull());
    EXPECT_EQ((*reply)[4].DataType(), ftLargeint);

    // No matching row gives an empty list, not an error, while a missing table gives one Error
    // item.
    EXPECT_EQ(Ask(1003, *Items({{"SQL", "select * from employees where id < 0"}}))->Count(), 0);
    const Params error = Ask(1003, *Items({{"SQL", "select * from nowhere"}}));
    EXPECT_EQ(NameValues(*error), std::vector<std::string>{"Error:" + NoSuchTable("nowhere")});
}

TEST_F(ServerTest, TablesAndFields) {
    // Tables come back as unnamed items, one per table.
    EXPECT_EQ(NameValues(*Ask(1004, TOxelParamList())),
              (std::vector<std::string>{":departments", ":employees", ":orders"}));
    const Params fields = Ask(1006, *Items({{"Fields", "departments"}}));
    using Names = std::vector<std::string>;
    // Each field comes as an item named by its declared type, with the column name as its value;
    // the type spellings differ by backend.
    const Names expected =
        PostgresBackendWanted()
            ? Names{"integer:id", "character varying(30):name", "character varying(30):location"}
            : Names{"INTEGER:id", "VARCHAR(30):name", "VARCHAR(30):location"};
    EXPECT_EQ(NameValues(*fields), expected);
    EXPECT_EQ((*Ask(1006, *Items({{"Fields", "nowhere"}})))[0].Name(), "Error");
}

TEST_F(ServerTest, StatementsRunInOneTransaction) {
    // Each unnamed item is one statement, and all items of one request run in one transaction.
    Ask(1005, *Items({{"", "create table if not exists notes_t (id integer, text varchar(10))"}}));
    const Params done = Ask(1005, *Items({{"", "insert into notes_t values (1, 'a')"},
                                          {"", "insert into notes_t values (2, 'b')"},
                                          {"", "update notes_t set text = 'c'"}}));
    // Replies are numbered 1, 2 and 3 after the statements, each holding its rows affected: 1 for
    // each insert and 2 for the update of both rows.
    EXPECT_EQ(NameValues(*done), (std::vector<std::string>{"1:1", "2:1", "3:2"}));

    // The second statement fails, so the reply is only the Error item and the earlier delete is
    // undone.
    const Params failed =
        Ask(1005, *Items({{"", "delete from notes_t"}, {"", "insert into nowhere values (1)"}}));
    EXPECT_EQ(NameValues(*failed), std::vector<std::string>{"Error:" + NoSuchTable("nowhere")});
    // The delete was rolled back.
    EXPECT_EQ(NameValues(*Ask(1003, *Items({{"SQL", "select count(*) as n from notes_t"}}))),
              std::vector<std::string>{"n:2"});
}

TEST_F(ServerTest, MultiRowSelectSendsFieldNamesAndRowsInCompactForm) {
    // The reply is a Fields item followed by one item per row, each item a list in compact binary
    // form.
    const Params reply = Ask(1010, *Items({{"SQL", "select id, last_name, hire_date, active "
                                                   "from employees order by id"},
                                           {"RowsToReturn", 3}}));
    ASSERT_EQ(reply->Count(), 4);
    EXPECT_EQ((*reply)[0].Name(), "Fields");
    const Params names = TOxelParamList::CreateFromString((*reply)[0].AsString(), plfCompactBinary);
    EXPECT_EQ(NameValues(*names),
              (std::vector<std::string>{":id", ":last_name", ":hire_date", ":active"}));
    const Params row = TOxelParamList::CreateFromString((*reply)[1].AsString(), plfCompactBinary);
    ASSERT_EQ(row->Count(), 4);
    EXPECT_EQ((*row)[0].AsInteger(), 1);
    EXPECT_EQ((*row)[1].AsString(), "Archer");
    EXPECT_EQ((*row)[2].DataType(), ftDate);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", (*row)[2].AsDate()), "2010-01-01");
    // The first employee's date and false active flag confirm that dates and booleans keep their
    // types.
    EXPECT_FALSE((*row)[3].AsBoolean());

    // Zero rows asked means all of them.
    EXPECT_EQ(
        Ask(1010, *Items({{"SQL", "select id from employees"}, {"RowsToReturn", 0}}))->Count(), 61);
    EXPECT_EQ((*Ask(1010, *Items({{"SQL", "selec 1"}, {"RowsToReturn", 1}})))[0].Name(), "Error");
}

TEST_F(ServerTest, DataListSelectSendsTheCompactRowImage) {
    // The single reply item stores the whole result as one data list.
    const Params reply = Ask(1011, *Items({{"SQL", "select id, customer, ordered_at, amount, "
                                                   "attachment from orders order by id"},
                                           {"RowsToReturn", 4}}));
    ASSERT_EQ(reply->Count(), 1);
    const TOxelDataList list((*reply)[0].StoredValue());
    ASSERT_EQ(list.FieldCount(), 5);
    EXPECT_EQ(list.RowCount(), 4);
    EXPECT_EQ(list.FieldName(list.FieldDescriptor(1)), "customer");
    // Rows are read back as parameter lists by index; the blob keeps its zero and 0xFF bytes, 11
    // bytes in all, and row 1's attachment is null.
    const Params first = list.RowAsParamList(0, true);
    ASSERT_EQ(first->Count(), 5);
    EXPECT_EQ((*first)[1].AsString(), "Northwind Traders");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", (*first)[2].AsDateTime()), "2026-01-01 08:00");
    EXPECT_DOUBLE_EQ((*first)[3].AsFloat(), 120.5);
    EXPECT_EQ((*first)[4].StoredValue(), std::string("ORDER-1\0\x01\x02\xFF", 11));
    EXPECT_TRUE((*list.RowAsParamList(1, false))[4].IsNull());
}

TEST_F(ServerTest, FilesStayInsideTheFilesFolder) {
    // The c: drive prefix maps to the server's files folder, so c:\autoexec.bat is read from there
    // and named autoexec.bat in the reply.
    const Params got = Ask(1050, *Items({{"FileName", "c:\\autoexec.bat"}}));
    ASSERT_EQ(got->Count(), 1);
    EXPECT_EQ((*got)[0].Name(), "autoexec.bat");
    EXPECT_NE((*got)[0].StoredValue().find("@ECHO OFF"), std::string::npos);

    auto send = Items({{"FileName", "c:\\sub\\zephnetfiletest.txt"}});
    // The file content goes in an unnamed blob item of 3 bytes with a zero byte in the middle.
    send->AddValue("file").SetAsBlob(std::string("a\0b", 3));
    EXPECT_EQ(NameValues(*Ask(1051, *send)),
              std::vector<std::string>{"Result:Saved 3 bytes as c:\\sub\\zephnetfiletest.txt"});
    // The backslash path was saved under the files folder, with sub as a subfolder.
    QFile saved(server->FilesFolder() + "/sub/zephnetfiletest.txt");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), std::string("a\0b", 3));

    // Parent steps and absolute paths are refused for reading (1050) and for writing (1051),
    // including a path that goes through sub and then out of the folder.
    for (const char* name :
         {"..\\demo.db", "c:\\..\\demo.db", "/etc/passwd", "sub/../../demo.db"}) {
        EXPECT_EQ((*Ask(1050, *Items({{"FileName", name}})))[0].Name(), "Error") << name;
        auto escape = Items({{"FileName", name}});
        escape->AddValue("x");
        EXPECT_EQ((*Ask(1051, *escape))[0].Name(), "Error") << name;
    }
    // A missing file also gives an Error item, not an empty one.
    EXPECT_EQ((*Ask(1050, *Items({{"FileName", "missing.txt"}})))[0].Name(), "Error");
}

TEST_F(ServerTest, UnknownRequestIsAnError) {
    // An unknown id still gets a reply under that same id, holding one Error item that names the
    // id.
    EXPECT_EQ(NameValues(*Ask(4711, TOxelParamList())),
              std::vector<std::string>{"Error:Unknown request 4711"});
}

} // namespace
} // namespace oxel::test
