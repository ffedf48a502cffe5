// What client datasets ask of the server beyond plain selects: provider listings, server
// datasets, the metadata cache, delayed results, field properties and server cursors.

#include "dataset/custom_data_set.h"
#include "dataset/field_properties.h"
#include "dataset/framework/field.h"
#include "encoding/param_list.h"
#include "messaging/protocol_numbers.h"
#include "messaging/tokens.h"
#include "platform/memory_stream.h"
#include "server/user_store.h"
#include "tests/server/server_process.h"
#include "tests/support/test_postgres.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace oxel::test {
namespace {

using Listing = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

TOxelStringLine MetaData(std::int32_t kind, const std::string& a, const std::string& b = "") {
    // Every request uses dataset id 7; the kind goes last, after a, b and an empty field.
    TOxelStringLine request = Message(tkMetaData, 7);
    request.AddField(a);
    request.AddField(b);
    request.AddField("");
    request.AddField(kind);
    return request;
}

/// A server-dataset request as a client dataset makes it.
TOxelStringLine ServerDataSet(const std::string& name, std::int32_t packetRecords,
                              std::int32_t options = 0) {
    // OxelPacketRecords -1 asks for every row at once, while a positive count asks for packets of
    // that size. options carries SelectOption bits such as soDelayed.
    TOxelParamList params;
    params.SetParamValue("ServerActionInt", Variant(0));
    params.SetParamValue("OxelPacketRecords", Variant(packetRecords));
    params.SetParamValue("OxelSQLOptions", Variant(options));
    params.SetParamValue("Provider", Variant(""));
    params.SetParamValue("Proxy", Variant(0));
    return MetaData(MetaDataKind::CustomDataSets, name, params.SaveToString(true));
}

TOxelStringLine FetchPacket(std::int32_t handle, std::int32_t rows) {
    // handle is the positive indicator of the previous packet; soPackets asks for the next packet
    // of that open cursor.
    TOxelStringLine fetch = Message(tkFetchPacket, 7);
    fetch.AddField(handle);
    fetch.AddField(rows);
    fetch.AddField(SelectOption::soPackets);
    return fetch;
}

TOxelStringLine ExecSQL(const std::string& sql) {
    TOxelStringLine exec = Message(tkExecSQL, 9);
    exec.AddField(sql);
    exec.AddField("");
    exec.AddField("");
    exec.AddField("");
    return exec;
}

/// Runs a statement; true when the server reports it done.
bool Execute(TestClient& client, const std::string& sql) {
    // A RowsAffected push may come before the final reply. Anything other than tkDone after it,
    // such as tkSQLError, gives false.
    client.Send(ExecSQL(sql));
    TOxelStringLine reply = client.Receive();
    if (reply.Token() == tkCodedParamList) {
        reply = client.Receive();
    }
    return reply.Token() == tkDone;
}

/// The column names of field definitions.
Names ColumnNames(TOxelStringLine defs) {
    EXPECT_EQ(defs.Token(), tkFieldDefs);
    const std::string text = defs.ReadString();
    Names names;
    // Each column entry ends with \x04, and its name runs up to the first \x02 after its start.
    // For example, "id\x02x\x04name\x02y\x04" gives id and name. Text after the last \x04 is
    // ignored.
    for (std::size_t begin = 0, end = text.find('\x04'); end != std::string::npos;
         begin = end + 1, end = text.find('\x04', begin)) {
        names.push_back(text.substr(begin, text.find('\x02', begin) - begin));
    }
    return names;
}

/// The columns and rows of a result that comes in one packet.
std::pair<Names, Listing> Result(TestClient& client) {
    Names columns = ColumnNames(client.Receive());
    const Packet packet = ReadRows(client);
    // Indicator 0 means the whole result came in this packet.
    EXPECT_EQ(packet.indicator, 0);
    return {columns, packet.rows};
}

class ServerDataSetTest : public testing::Test {
protected:
    // One server serves the whole suite and each test gets a new connection. Per-connection state
    // such as temp tables and cursors ends with the test, while database changes would carry over.
    static void SetUpTestSuite() { server = new ServerProcess(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static ServerProcess* server;
    TestClient client{server->Port()};
};

ServerProcess* ServerDataSetTest::server = nullptr;

TEST_F(ServerDataSetTest, ListingsDescribeTheTablesAndTheirProviders) {
    using namespace MetaDataKind;
    const Names parameterColumns{"PARAM_NAME", "PARAM_TYPE", "DATA_TYPE"};
    const Names providerColumns{"DATABASE_NAME", "TABLE_NAME", "PROVIDER_NAME"};
    struct Case {
        const char* what;
        std::int32_t kind;
        std::string a, b;
        Names columns;
        Listing rows;
    };
    // Each case's columns and rows are fixed. Names come back in lower case whatever case the
    // request used.
    for (const Case& c : {
             Case{"every provider",
                  Providers,
                  "",
                  "",
                  providerColumns,
                  {{"main", "departments", "departments"},
                   {"main", "employees", "employees"},
                   {"main", "orders", "orders"}}},
             Case{"a provider by name, in any case",
                  Providers,
                  "",
                  "Employees",
                  providerColumns,
                  {{"main", "employees", "employees"}}},
             Case{"no such provider", Providers, "", "nowhere", providerColumns, {}},
             Case{"provider parameters: none",
                  ProviderParams,
                  "employees",
                  "",
                  parameterColumns,
                  {}},
             Case{"prime fields: the primary key",
                  ProviderPrimeFields,
                  "ORDERS",
                  "",
                  {"FIELD_NAME"},
                  {{"id"}}},
             Case{"update tables",
                  ProviderUpdateTables,
                  "orders",
                  "",
                  {"PROVIDER_NAME", "UPDATE_TABLE"},
                  {{"orders", "orders"}}},
             Case{"server datasets",
                  ServerDataSets,
                  "",
                  "",
                  {"SERVER_DATASET"},
                  {{"main.departments"}, {"main.employees"}, {"main.orders"}}},
             Case{"primary keys",
                  PrimeKeys,
                  "employees",
                  "",
                  {"COLUMN_NAME", "KEY_SEQ"},
                  {{"id", "1"}}},
             Case{"indexes",
                  Indexes,
                  "employees",
                  "",
                  {"TABLE_NAME", "INDEX_NAME", "IS_UNIQUE", "ORDINAL_POSITION", "COLUMN_NAME"},
                  PostgresBackendWanted() // its primary key has an index of its own
                      ? Listing{{"employees", "employees_department", "0", "1", "department_id"},
                                {"employees", "employees_pkey", "1", "1", "id"}}
                      : Listing{{"employees", "employees_department", "0", "1", "department_id"}}},
             Case{"foreign keys",
                  ForeignKeys,
                  "Employees",
                  "",
                  {"TABLE_NAME", "COLUMN_NAME", "REFERENCED_TABLE", "REFERENCED_COLUMN"},
                  {{"employees", "department_id", "departments", "id"}}},
             Case{"views: none", Views, "", "", {"VIEW_NAME", "VIEW_SQL"}, {}},
             Case{"stored procedures: none", StoredProcs, "", "", {"PROCEDURE_NAME"}, {}},
             Case{"procedure parameters: none", StoredProcColumns, "p", "", parameterColumns, {}},
         }) {
        client.Send(MetaData(c.kind, c.a, c.b));
        EXPECT_EQ(Result(client), std::pair(c.columns, c.rows)) << c.what;
    }
    // The last column of the DBMS listing is Alias, and its first value names the backend.
    client.Send(MetaData(DBMSName, ""));
    const auto [columns, rows] = Result(client);
    EXPECT_EQ(columns.back(), "Alias");
    EXPECT_EQ(rows.at(0).front(), ByBackend("SQLite", "PostgreSQL"));
}

TEST_F(ServerDataSetTest, ATemporaryTableOfTheSameNameHidesNoTable) {
    // The temp table has the same name as main.employees. Listings and the server dataset must
    // still describe the main table, with key id and 60 rows.
    ASSERT_TRUE(Execute(client, "CREATE TEMP TABLE employees (x INTEGER PRIMARY KEY)"));
    client.Send(MetaData(MetaDataKind::PrimeKeys, "employees"));
    EXPECT_EQ(Result(client).second, (Listing{{"id", "1"}}));
    client.Send(MetaData(MetaDataKind::Fields, "employees"));
    EXPECT_EQ(Result(client).second.at(1).at(0), "first_name");
    client.Send(ServerDataSet("main.employees", -1));
    EXPECT_EQ(Result(client).second.size(), 60u);
}

TEST_F(ServerDataSetTest, AServerDataSetIsASelectOfItsTableInPackets) {
    // The five departments come in packets of two: 2 rows, then 2 with indicator -1, then the last
    // 1 with -2. The first indicator is the cursor handle used for fetching.
    client.Send(ServerDataSet("main.departments", 2));
    EXPECT_EQ(ColumnNames(client.Receive()), (Names{"id", "name", "location"}));
    const Packet first = ReadRows(client);
    ASSERT_GT(first.indicator, 0);
    EXPECT_EQ(first.rows, (Listing{{"1", "Sales", "Leeds"}, {"2", "Engineering", "Cambridge"}}));
    for (const auto& [indicator, count] : {std::pair{-1, 2u}, std::pair{-2, 1u}}) {
        client.Send(FetchPacket(first.indicator, 2));
        const Packet next = ReadRows(client);
        EXPECT_EQ(next.indicator, indicator);
        EXPECT_EQ(next.rows.size(), count);
    }

    // The table's name alone and in another case names it too; without the packet item every
    // row comes at once.
    client.Send(MetaData(MetaDataKind::CustomDataSets, "DEPARTMENTS", ""));
    EXPECT_EQ(Result(client).second.size(), 5u);
}

TEST_F(ServerDataSetTest, DelayedResultsAndFieldPropertiesComeInTheirOrder) {
    const std::string sql = "select id, first_name from employees where id <= 3 order by id";
    using namespace SelectOption;
    struct Case {
        const char* what;
        TOxelStringLine request;
        std::vector<int> tokens;
    };
    // Tokens are read in order, and then nothing more may arrive within 100 ms, so extra or
    // missing messages show. With soDelayed a reset comes first, and field properties arrive as a
    // stream before the field definitions. A request for no rows gets field definitions and
    // tkEndWait instead of rows.
    for (const Case& c : {
             Case{"delayed", Select(sql, -1, soDelayed), {tkDataSetReset, tkFieldDefs, tkRows}},
             Case{"field properties",
                  Select(sql, -1, soFieldProperties),
                  {tkDataSetStream, tkFieldDefs, tkRows}},
             Case{"both: the properties after the reset, so that they reach the result",
                  Select(sql, -1, soDelayed | soFieldProperties),
                  {tkDataSetReset, tkDataSetStream, tkFieldDefs, tkRows}},
             Case{"delayed, field definitions only: answered at once",
                  Select(sql, 0, soDelayed),
                  {tkFieldDefs, tkEndWait}},
             Case{"a server dataset, delayed",
                  ServerDataSet("main.orders", 10, soDelayed),
                  {tkDataSetReset, tkFieldDefs, tkRows}},
         }) {
        client.Send(c.request);
        std::vector<int> tokens;
        for (std::size_t i = 0; i < c.tokens.size(); ++i) {
            tokens.push_back(client.Receive().Token());
        }
        EXPECT_EQ(tokens, c.tokens) << c.what;
        EXPECT_FALSE(client.TryReceive(100)) << c.what;
    }

    client.Send(Select(sql, -1, soFieldProperties));
    TOxelStringLine properties = client.Receive();
    ASSERT_EQ(properties.Token(), tkDataSetStream);
    TOxelDataSet described;
    // The field list matches the select's columns, so the loaded properties find their fields.
    described.FastFields().SetText("id,3,0\nfirst_name,1,20\n");
    described.Open();
    MemoryStream stream(properties.ReadString());
    LoadFieldProperties(described, stream, true);
    // Labels are made from column names: first_name becomes "First name" and id becomes "Id".
    EXPECT_EQ(described.FieldByName("first_name").DisplayLabel(), "First name");
    EXPECT_EQ(described.FieldByName("first_name").DisplayWidth(), 20);
    EXPECT_EQ(described.FieldByName("id").DisplayLabel(), "Id");
}

/// The entries of a dataset text's column 0, and the dataset for the row whose column 0 is
/// name.
std::unique_ptr<TOxelDataSet> Entry(TOxelDataSet& dataSet, const std::string& name,
                                    const std::string& column) {
    // The cursor is left on the row found, which callers rely on when they read its other fields.
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        if (dataSet.Fields()[0]->AsString() == name) {
            return DataSetFromString(dataSet.FieldByName(column).AsString());
        }
    }
    // Not finding the name fails the test and returns null.
    ADD_FAILURE() << name << " not found";
    return nullptr;
}

Names ColumnZero(TOxelDataSet& dataSet) {
    Names values;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        values.push_back(dataSet.Fields()[0]->AsString());
    }
    return values;
}

/// The dataset a server information reply of kind 13 carries; null for an empty list.
std::unique_ptr<TOxelDataSet> MetaDataCache(TestClient& client) {
    TOxelStringLine request = Message(tkServerInfo);
    // The request holds the kind and an empty field; the reply repeats the kind before the saved
    // list.
    request.AddField(ServerInfoKind::MetaDataCache);
    request.AddField("");
    client.Send(request);
    TOxelStringLine reply = client.Receive();
    EXPECT_EQ(reply.Token(), tkServerInfo);
    EXPECT_EQ(reply.ReadInteger(), ServerInfoKind::MetaDataCache);
    const auto params = TOxelParamList::CreateFromString(reply.ReadString(), plfStandard);
    // An empty list gives null, which the login test expects before any login.
    return params->Count() == 0 ? nullptr : DataSetFromString((*params)[0].StoredValue());
}

TEST_F(ServerDataSetTest, TheMetaDataCacheDescribesEveryProvider) {
    const auto cache = MetaDataCache(client);
    ASSERT_TRUE(cache);
    // FServerparamsDataSet's Data holds the provider list, one row per provider.
    const auto providers = Entry(*cache, "FServerparamsDataSet", "Data");
    ASSERT_TRUE(providers);
    EXPECT_EQ(ColumnZero(*providers), (Names{"departments", "employees", "orders"}));
    const auto prime = Entry(*providers, "orders", "PrimeFields");
    ASSERT_TRUE(prime);
    EXPECT_EQ(ColumnZero(*prime), Names{"id"});
    // Reads the orders row, where Entry left the providers' cursor.
    EXPECT_EQ(providers->FieldByName("ServerDataSet").AsString(), "main.orders");
    const auto params = Entry(*providers, "orders", "Data");
    ASSERT_TRUE(params);
    // orders has no parameters, yet its parameter dataset keeps its columns.
    EXPECT_EQ(params->RecordCount(), 0);
    for (const char* column : {"ParamType", "Name", "Datatype"}) {
        EXPECT_NE(params->FindField(column), nullptr) << column;
    }
}

TEST(ServerDataSetNames, AreLookedUpInTheCatalogueAndQuoted) {
    // This test runs a server of its own, since it creates a table.
    ServerProcess server;
    TestClient client(server.Port());
    ASSERT_TRUE(
        Execute(client, "CREATE TABLE \"odd \"\"quoted\"\" name\" (id INTEGER PRIMARY KEY)"));
    ASSERT_TRUE(Execute(client, "INSERT INTO \"odd \"\"quoted\"\" name\" VALUES (7)"));
    // The name after "main." is matched against the catalogue as written, embedded quotes
    // included, and still selects the table.
    client.Send(ServerDataSet("main.odd \"quoted\" name", -1));
    EXPECT_EQ(Result(client).second, (Listing{{"7"}}));

    // Each name is absent from the catalogue or is not a main table. Each must get an error
    // starting with "No server dataset named" followed by the name. departments still holding five
    // rows afterwards shows no name ran as SQL.
    for (const char* name :
         {"main.nowhere", "departments; DROP TABLE departments", "main.\"departments\"", "",
          "main.", "sqlite_master", "temp.departments", "main.departments --"}) {
        client.Send(ServerDataSet(name, -1));
        TOxelStringLine error = client.Receive();
        EXPECT_EQ(error.Token(), tkSQLError) << name;
        EXPECT_EQ(error.ReadString().rfind("No server dataset named " + std::string(name), 0), 0u)
            << name;
    }
    client.Send(Select("select count(*) as n from departments", -1));
    EXPECT_EQ(Result(client).second, (Listing{{"5"}}));
}

TEST(ServerMetaDataCache, WaitsForALogin) {
    QTemporaryDir folder;
    const QString usersFile = folder.path() + "/users";
    QFile file(usersFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The users file holds one hashed user line.
    file.write((server::UserStore::HashLine("ann", "s3cret") + "\n").c_str());
    file.close();
    ServerProcess server({"--users", usersFile});
    TestClient client(server.Port());
    // Before login the cache answer is an empty list.
    EXPECT_FALSE(MetaDataCache(client));
    ASSERT_EQ(LoginVerdict(client, "ann", "s3cret"), 1);
    EXPECT_TRUE(MetaDataCache(client));
}

TEST_F(ServerDataSetTest, OpenCursorsAreLimitedPerConnection) {
    // Opens a cursor with packets of 10 over the employees. Any reply other than field definitions
    // is returned as it is, so the refusal reaches the test.
    const auto open = [&](std::int32_t dataSetId) {
        client.Send(Select("select id from employees", 10, 0, dataSetId));
        TOxelStringLine reply = client.Receive();
        if (reply.Token() != tkFieldDefs) {
            return reply;
        }
        return client.Receive();
    };
    // 60 employees in packets of 10 keep each cursor open after its first packet.
    for (std::int32_t id = 1; id <= 256; ++id) {
        ASSERT_EQ(open(id).Token(), tkRows) << id;
    }
    TOxelStringLine refused = open(257);
    EXPECT_EQ(refused.Token(), tkSQLError);
    EXPECT_EQ(refused.ReadString(), "Too many open cursors (limit 256): close datasets or fetch "
                                    "their last packets first");
    // Closing dataset 1's cursor frees a slot, so the next open succeeds.
    TOxelStringLine close = Message(tkCloseCursor, 1);
    close.AddField(1);
    close.AddField(0);
    client.Send(close);
    EXPECT_EQ(open(258).Token(), tkRows);
}

/// {log, checkpointed} frames of a passive checkpoint: below the log while some connection
/// still reads a snapshot older than the last write.
std::pair<std::string, std::string> Checkpoint(TestClient& client) {
    // SQLite's passive checkpoint returns the busy flag, then the log and checkpointed frame
    // counts; the last two are read.
    client.Send(Select("PRAGMA wal_checkpoint(PASSIVE)", -1));
    const Listing rows = Result(client).second;
    return {rows.at(0).at(1), rows.at(0).at(2)};
}

bool CheckpointCompletes(TestClient& client) {
    // Up to 100 tries 50 ms apart, since the server frees the snapshot on its own time.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto [log, checkpointed] = Checkpoint(client);
        if (log == checkpointed) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

TEST(ServerCursors, CloseOnRequestAndWhenTheConnectionEnds) {
    ServerProcess server;
    TestClient writer(server.Port());
    ASSERT_TRUE(Execute(writer, "CREATE TABLE probe (n INTEGER)"));
    // Runs the same check twice: first closing the cursor by request, then dropping the
    // connection.
    for (const bool disconnect : {false, true}) {
        TestClient reader(server.Port());
        reader.Send(Select("select id from employees", 10));
        ColumnNames(reader.Receive());
        // 60 rows in packets of 10 leave the cursor open; its handle is the positive indicator.
        const std::int32_t handle = ReadRows(reader).indicator;
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(Execute(writer, "INSERT INTO probe VALUES (1)"));
        // With SQLite an open cursor holds a snapshot, which checkpoints show.
        const bool checkpoints = !server.OnPostgres();
        if (checkpoints) {
            const auto [log, checkpointed] = Checkpoint(writer);
            EXPECT_NE(log, checkpointed) << "the open cursor holds its snapshot";
        }
        if (disconnect) {
            reader.Socket().disconnectFromHost();
        } else {
            TOxelStringLine close = Message(tkCloseCursor, 7);
            close.AddField(7);
            close.AddField(0);
            reader.Send(close);
            // Fetching after the close must fail, showing the handle was freed.
            reader.Send(FetchPacket(handle, 10));
            TOxelStringLine error = reader.Receive();
            EXPECT_EQ(error.Token(), tkSQLError);
            EXPECT_EQ(error.ReadString(), "Cursor " + std::to_string(handle) + " is not open");
        }
        if (checkpoints) {
            // Once the cursor is gone, no snapshot holds the log back and the checkpoint catches
            // up.
            EXPECT_TRUE(CheckpointCompletes(writer)) << (disconnect ? "disconnected" : "closed");
        }
    }
}

} // namespace
} // namespace oxel::test
