/*
 * Tests the server's wire protocol end to end against a running server process. Each test sends
 * messages built from a token and fields, then checks the token, the data set id and the fields of
 * each reply in the order they arrive. One ServerProcess is shared by every ProtocolTest, so
 * anything a test creates, such as the blobs_t table, stays for later tests. A select answers with
 * field definitions, then row packets, an end-wait token or an error. The ServerOptionsTest cases
 * start their own servers to cover users files, compression, encryption and HTTP tunnelling.
 */
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/param_list.h"
#include "encoding/zlib_codec.h"
#include "messaging/tokens.h"
#include "platform/date_time.h"
#include "server/user_store.h"
#include "tests/server/server_process.h"
#include "tests/support/test_postgres.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>

namespace oxel::test {
namespace {

// Fixture whose static server is started once for the whole suite, while each test gets a fresh
// client connected to it.
class ProtocolTest : public testing::Test {
protected:
    // Runs before any fixture object is built, which matters because the client member reads
    // server->Port() when it is constructed.
    static void SetUpTestSuite() { server = new ServerProcess(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static ServerProcess* server;
    TestClient client{server->Port()};

    // Reads the reply that leads every select result and returns its single string of definitions;
    // a wrong token only records a failure, so the returned text is still compared.
    std::string ReadFieldDefs() {
        TOxelStringLine defs = client.Receive();
        EXPECT_EQ(defs.Token(), tkFieldDefs);
        return defs.ReadString();
    }
};

ServerProcess* ProtocolTest::server = nullptr;

TEST_F(ProtocolTest, SelectSendsFieldDefinitionsAndAllRows) {
    // A row count of -1 asks for every row; count(*) over () adds a column n that is 2 in both
    // rows, the size of the filtered set.
    client.Send(Select("select id, first_name, salary, hire_date, active, notes, "
                       "count(*) over () as n from employees where id in (1, 2) order by id",
                       -1));
    // Each definition is three fields joined by byte 2 (the name, a numeric code and a size) and
    // ended by byte 4; the code and size of the notes column differ between the two backends.
    EXPECT_EQ(ReadFieldDefs(), "id\x02"
                               "3\x02"
                               "0\x02\x04"
                               "first_name\x02"
                               "1\x02"
                               "20\x02\x04"
                               "salary\x02"
                               "6\x02"
                               "0\x02\x04"
                               "hire_date\x02"
                               "9\x02"
                               "0\x02\x04"
                               "active\x02"
                               "5\x02"
                               "0\x02\x04"
                               "notes\x02" +
                                   ByBackend("16\x02"
                                             "0",
                                             "1\x02"
                                             "255") +
                                   "\x02\x04"
                                   "n\x02"
                                   "25\x02"
                                   "0\x02\x04");
    // Both rows fit in one packet, so the indicator is 0, unlike the positive cursor handle that a
    // split result gets.
    const Packet packet = ReadRows(client);
    EXPECT_EQ(packet.indicator, 0);
    // Dates travel as the encoded date number printed by FloatToStr after a #5: prefix, so the
    // expected text encodes the same calendar dates.
    const double firstHired = *TryEncodeDate(2010, 1, 1);
    const double secondHired = *TryEncodeDate(2011, 2, 2);
    // Ben's notes carry a #6: prefix on one backend only; Ada's notes are null and appear as #3 on
    // both backends.
    EXPECT_EQ(packet.rows,
              (std::vector<std::vector<std::string>>{
                  {"1", "Ada", "#5:28000", "#5:" + FloatToStr(firstHired), "0", "#3", "2"},
                  {"2", "Ben", "#5:29375.25", "#5:" + FloatToStr(secondHired), "1",
                   ByBackend("#6:", "") +
                       "Employee 2 joined the team and handles the accounts of region 2.",
                   "2"}}));
}

TEST_F(ProtocolTest, ZeroRowsSendsOnlyTheFieldDefinitions) {
    // A row count of 0 still sends the definitions, followed by tkEndWait instead of any row
    // packet.
    client.Send(Select("select id from departments", 0));
    EXPECT_EQ(ReadFieldDefs(), "id\x02"
                               "3\x02"
                               "0\x02\x04");
    EXPECT_EQ(client.Receive().Token(), tkEndWait);
}

TEST_F(ProtocolTest, PacketsComeWithACursorUntilTheLast) {
    // The 25 rows arrive in packets of 10: the first packet leaves a cursor open, and two fetches
    // then return 10 and 5 rows.
    client.Send(Select("select id from employees where id <= 25 order by id", 10, 32));
    ReadFieldDefs();
    const Packet first = ReadRows(client);
    // The positive indicator is the cursor handle that each fetch below sends back.
    ASSERT_GT(first.indicator, 0);
    EXPECT_EQ(first.rows.size(), 10u);
    // The indicator becomes -1 for a middle packet and -2 for the packet that exhausts the cursor,
    // so 10 + 10 + 5 = 25 rows.
    for (const auto& [expected, count] : {std::pair{-1, 10u}, std::pair{-2, 5u}}) {
        TOxelStringLine fetch = Message(tkFetchPacket, 7);
        fetch.AddField(first.indicator);
        fetch.AddField(10);
        fetch.AddField(4);
        client.Send(fetch);
        const Packet next = ReadRows(client);
        EXPECT_EQ(next.indicator, expected);
        EXPECT_EQ(next.rows.size(), count);
    }
    // The cursor closed with its last packet.
    TOxelStringLine again = Message(tkFetchPacket, 7);
    again.AddField(first.indicator);
    again.AddField(10);
    again.AddField(4);
    client.Send(again);
    // A fetch from the closed cursor is answered with an error, not with an empty packet.
    EXPECT_EQ(client.Receive().Token(), tkSQLError);
}

TEST_F(ProtocolTest, ServerErrorsComeAsErrorMessages) {
    // The error comes back under the request's data set id 7 and carries the backend's
    // no-such-table text.
    client.Send(Select("select * from nowhere", -1));
    TOxelStringLine error = client.Receive();
    EXPECT_EQ(error.Token(), tkSQLError);
    EXPECT_EQ(error.DataSetId(), 7);
    EXPECT_EQ(error.ReadString(), NoSuchTable("nowhere"));

    // Text the row format cannot carry is refused instead of corrupting the rows.
    client.Send(Select(
        ByBackend("select 'a' || char(2) || 'b' as t", "select 'a' || chr(2) || 'b' as t"), -1));
    error = client.Receive();
    EXPECT_EQ(error.Token(), tkSQLError);
    EXPECT_NE(error.ReadString().find("control characters"), std::string::npos);
}

TEST_F(ProtocolTest, MetadataListingsComeFromTheCatalogue) {
    // Sends a catalogue request holding the object name, two empty fields and the listing kind,
    // and returns the first column name of the definitions together with all rows.
    const auto listing = [&](int kind, const std::string& name) {
        TOxelStringLine request = Message(tkMetaData, 7);
        request.AddField(name);
        request.AddField("");
        request.AddField("");
        request.AddField(kind);
        client.Send(request);
        const std::string defs = ReadFieldDefs();
        return std::pair{defs.substr(0, defs.find('\x02')), ReadRows(client).rows};
    };
    using Listing = std::vector<std::vector<std::string>>;
    // Kind 100 lists the three tables under a TABLE_NAME column.
    EXPECT_EQ(listing(100, ""), std::pair(std::string("TABLE_NAME"),
                                          Listing{{"departments"}, {"employees"}, {"orders"}}));
    // Kind 102 gives one row per column of departments in table order, so name is second.
    const auto fields = listing(102, "departments");
    ASSERT_EQ(fields.second.size(), 3u);
    EXPECT_EQ(fields.second[1][0], "name");
    // Kind 108 on employees gives a single row, id with 1; kind 105 on orders gives the link from
    // employee_id to employees.id.
    EXPECT_EQ(listing(108, "employees").second, (Listing{{"id", "1"}}));
    EXPECT_EQ(listing(105, "orders").second,
              (Listing{{"orders", "employee_id", "employees", "id"}}));
    // Kind 107 names the backend, kinds 104 and 119 give no rows, and kind 114 for Missing still
    // answers with a Junk column.
    EXPECT_EQ(listing(107, "").second[0][0], ByBackend("SQLite", "PostgreSQL"));
    EXPECT_EQ(listing(104, "").second, Listing{});
    EXPECT_EQ(listing(114, "Missing").first, "Junk");
    EXPECT_EQ(listing(119, "").second, Listing{});
}

TEST_F(ProtocolTest, ExecSQLReportsRowsAffectedThenDone) {
    // Sends tkExecSQL for data set 9 with the script and its serialised parameters, and returns
    // only the first reply; callers read the tkDone that follows.
    const auto exec = [&](const std::string& sql, const TOxelParamList& params) {
        TOxelStringLine message = Message(tkExecSQL, 9);
        message.AddField(sql);
        message.AddField(params.SaveToString(false));
        message.AddField("");
        message.AddField("");
        client.Send(message);
        return client.Receive();
    };
    TOxelParamList none;
    // The first reply is discarded here; only the trailing tkDone is checked.
    exec("create table if not exists blobs_t (id integer, data " + ByBackend("blob", "bytea") +
             ", note varchar(20))",
         none);
    EXPECT_EQ(client.Receive().Token(), tkDone);

    TOxelParamList params;
    // The blob holds a zero byte, so it is built with an explicit length of 3.
    params.AddParam(ftBlob, "data", ptInput).SetAsBlob(std::string("\0\x01\x02", 3));
    // One statement per line, as generated scripts are; the INSERT holds a bare CR.
    TOxelStringLine affected =
        exec("BEGIN TRANSACTION\r\nInsert Into blobs_t (id,data)\r Values (1,:data)\r\n"
             "Insert Into blobs_t (id,data)\r Values (2,:data)\r\nCOMMIT\r\n",
             params);
    // The two inserts give RowsAffected 2 in a list that echoes data set id 9; the BEGIN and
    // COMMIT lines add no rows.
    EXPECT_EQ(affected.Token(), tkCodedParamList);
    EXPECT_EQ(affected.DataSetId(), 9);
    EXPECT_EQ(affected.ReadInteger(), -75007);
    const auto result = TOxelParamList::CreateFromString(affected.ReadString(), plfStandard);
    EXPECT_EQ(result->ParamByName("DatasetId").AsInteger(), 9);
    EXPECT_EQ(result->ParamByName("RowsAffected").AsInteger(), 2);
    EXPECT_EQ(client.Receive().Token(), tkDone);

    // A statement typed over two lines stays one statement.
    exec("UPDATE blobs_t SET note = 'x'\r\nWHERE id = 2\r\n", none);
    EXPECT_EQ(client.Receive().Token(), tkDone);
    // Only row 2 got note x, which shows that the two-line UPDATE ran as one statement, because
    // its first line alone would have set both rows.
    client.Send(Select("select id, data, note from blobs_t order by id", -1));
    ReadFieldDefs();
    EXPECT_EQ(ReadRows(client).rows, (std::vector<std::vector<std::string>>{
                                         {"1", "#6:" + std::string("\0\x01\x02", 3), "#3"},
                                         {"2", "#6:" + std::string("\0\x01\x02", 3), "x"}}));

    // The script's first reply still arrives before the error from its broken third statement.
    EXPECT_EQ(
        exec("BEGIN TRANSACTION\r\nDELETE FROM blobs_t\r\nSELECT FROM WHERE\r\n", none).Token(),
        tkCodedParamList);
    TOxelStringLine error = client.Receive();
    EXPECT_EQ(error.Token(), tkSQLError);
    EXPECT_NE(error.ReadString().find("syntax error"), std::string::npos);
    // The failed script's transaction was rolled back.
    client.Send(Select("select count(*) as n from blobs_t", -1));
    ReadFieldDefs();
    EXPECT_EQ(ReadRows(client).rows, (std::vector<std::vector<std::string>>{{"2"}}));
}

TEST_F(ProtocolTest, ServerInformationGivesVersionAndSQLSettings) {
    // Two replies follow in order: one under 6 with a version list whose first entry is 1.0, then
    // one under 14 with named SQL settings.
    TOxelStringLine request = Message(tkServerInfo);
    request.AddField(6);
    request.AddField("");
    client.Send(request);
    TOxelStringLine version = client.Receive();
    EXPECT_EQ(version.ReadInteger(), 6);
    EXPECT_EQ((*TOxelParamList::CreateFromString(version.ReadString(), plfStandard))[0].AsString(),
              "1.0");
    TOxelStringLine settings = client.Receive();
    EXPECT_EQ(settings.ReadInteger(), 14);
    const auto items = TOxelParamList::CreateFromString(settings.ReadString(), plfStandard);
    EXPECT_EQ(items->ParamByName("DateMaskForSQL").AsString(), "YYYY-MM-DD");
    // PostgreSQL takes TRUE and FALSE for booleans, not 1 and 0.
    EXPECT_EQ(items->ParamByName("SQLOptions").AsInteger(), PostgresBackendWanted() ? 385 : 389);
}

TEST_F(ProtocolTest, ConsoleLinesArePushedToEveryClient) {
    // A second connection to the same server, so that pushes can be checked on both.
    TestClient second(server->Port());
    // Both connections must be registered before the push.
    client.Send(Select("select 1 as one", 0));
    ReadFieldDefs();
    // A select with 0 rows produces definitions and then tkEndWait; both are read so that no stale
    // reply is queued ahead of the pushes.
    client.Receive();
    second.Send(Select("select 1 as one", 0));
    second.Receive();
    second.Receive();

    // Type feeds a line to the server's console; the chat command is pushed to both clients with
    // the command word removed.
    server->Type("chat hello there");
    for (TestClient* receiver : {&client, &second}) {
        TOxelStringLine chat = receiver->Receive();
        EXPECT_EQ(chat.Token(), tkChatMessage);
        EXPECT_EQ(chat.ReadString(), "hello there");
    }
    struct Case {
        std::string line;
        int token;
        std::int32_t msgId;
    };
    // Each console command yields one push per client, with its message id as the first integer;
    // the second client's copy is read and dropped to keep its queue in step.
    for (const Case& c :
         {Case{"message hi", tkCodedMessage, 3001}, Case{"log first entry", tkCodedParamList, 3003},
          Case{"notify A=1 B=two", tkCodedParamList, 4003}}) {
        server->Type(c.line);
        TOxelStringLine push = client.Receive();
        EXPECT_EQ(push.Token(), c.token) << c.line;
        EXPECT_EQ(push.ReadInteger(), c.msgId) << c.line;
        second.Receive();
    }
    // The entry written by "log first entry" comes back as a data set streamed under id 3003,
    // holding one record whose Msg is that text.
    server->Type("logstream");
    TOxelStringLine stream = client.Receive();
    EXPECT_EQ(stream.Token(), tkCodedStream);
    EXPECT_EQ(stream.ReadInteger(), 3003);
    const auto log = DataSetFromString(stream.ReadString());
    ASSERT_EQ(log->RecordCount(), 1);
    EXPECT_EQ(log->FieldByName("Msg").AsString(), "first entry");
    // These commands only need to push some message to the first client; what they push is not
    // checked.
    for (const char* line : {"show a", "broadcast b", "terminate c"}) {
        server->Type(line);
        EXPECT_NE(client.Receive().Token(), 0) << line;
    }
}

TEST_F(ProtocolTest, BadBytesCloseOnlyThatConnection) {
    TestClient bad(server->Port());
    bad.SendBytes("\xFF\xFF\xFF\x7F"
                  "abcd"); // a block length beyond the limit
    // The server drops this connection after the bad length, and WaitClosed reports it.
    EXPECT_TRUE(bad.WaitClosed());

    TestClient garbage(server->Port());
    garbage.SendBytes(std::string("\x03\x00\x00\x00"
                                  "abc",
                                  7)); // shorter than a message header
    EXPECT_TRUE(garbage.WaitClosed());

    {
        // Sends a full select and disconnects at the end of the block, before reading the reply.
        TestClient leaving(server->Port());
        leaving.Send(Select("select * from employees", -1));
    } // gone before the reply

    // After all three bad connections, the shared server still serves the fixture's client and
    // returns the 5 department rows.
    client.Send(Select("select count(*) as n from departments", -1));
    ReadFieldDefs();
    EXPECT_EQ(ReadRows(client).rows, (std::vector<std::vector<std::string>>{{"5"}}));
    EXPECT_TRUE(server->Running());
}

TEST(ServerOptionsTest, LoginsAreCheckedAgainstTheUsersFile) {
    // Runs its own server, not the shared one, with a users file holding one line made by HashLine
    // for ann.
    QTemporaryDir folder;
    const QString usersFile = folder.path() + "/users";
    QFile file(usersFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((server::UserStore::HashLine("ann", "s3cret") + "\n").c_str());
    file.close();
    ServerProcess server({"--users", usersFile});

    // The right password gives verdict 1 and a wrong one gives 0, each on a fresh connection.
    for (const auto& [password, verdict] : {std::pair{"s3cret", 1}, std::pair{"wrong", 0}}) {
        TestClient client(server.Port());
        EXPECT_EQ(LoginVerdict(client, "ann", password), verdict) << password;
    }
    const std::string log = server.Log();
    EXPECT_NE(log.find("login of user ann refused"), std::string::npos);
    // The log names the refused user but never contains the password text.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST(ServerOptionsTest, CodedAndTunnelledConnections) {
    QTemporaryDir folder;
    const QString keyFile = folder.path() + "/key";
    QFile file(keyFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("pass phrase\n");
    file.close();
    // The key file ends in a newline that the client's key lacks, so the match depends on the
    // server reading the line without it.
    ServerProcess server(
        {"--compression", "zlib", "--encryption", "des", "--des-password-file", keyFile, "--http"});

    // The client's transform must match the server's zlib compression and DES key, or the select
    // would not decode.
    TestClient coded(server.Port());
    coded.Transform().Compression = acOxelZLib;
    coded.Transform().Encryption = etDESEncrypt;
    coded.Transform().SetDESKey("pass phrase");
    coded.Send(Select("select name from departments order by id", -1, 0, 7));
    EXPECT_EQ(coded.Receive().Token(), tkFieldDefs);
    EXPECT_EQ(ReadRows(coded).rows.front(), std::vector<std::string>{"Sales"});

    // An HTTP request carries a block; the response carries the replies, each block's
    // payload led by five bytes the client drops.
    TestClient tunnelled(server.Port());
    MessageTransform transform;
    transform.Compression = acOxelZLib;
    transform.Encryption = etDESEncrypt;
    transform.SetDESKey("pass phrase");
    TOxelStringLine request = Select("select 1 as one", 0, 0, 7);
    const std::string encoded = transform.Encode(request.SaveToText());
    // The block is a 4-byte length, copied in host byte order, followed by the encoded message;
    // Content-Length covers both.
    std::string block(4, '\0');
    const auto length = static_cast<std::uint32_t>(encoded.size());
    std::memcpy(block.data(), &length, 4);
    block += encoded;
    tunnelled.SendBytes("POST OXELSHTTP / HTTP/1.0\r\nHost: localhost\r\nContent-Length: " +
                        std::to_string(block.size()) + "\r\n\r\n" + block);
    TOxelMessageStack stack;
    stack.SetTransportMode(1);
    // Reads for up to 100 waits of 100 ms each, until two messages have arrived: the definitions
    // and the end of the 0-row result.
    for (int i = 0; i < 100 && stack.Count() < 2; ++i) {
        tunnelled.Socket().waitForReadyRead(100);
        const QByteArray bytes = tunnelled.Socket().readAll();
        stack.AppendData(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    ASSERT_EQ(stack.Count(), 2);
    TOxelStringLine defs;
    // Popped messages are still compressed and encrypted, so they are decoded with the same
    // transform.
    defs.LoadFromText(transform.Decode(stack.PopMessage()));
    EXPECT_EQ(defs.Token(), tkFieldDefs);
}

} // namespace
} // namespace oxel::test
