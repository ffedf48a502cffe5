// Client datasets against zephnet-server: providers with and without the socket's metadata
// cache, server datasets in packets, delayed results, field properties and listings.

#include "clientdata/client_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/command_line.h"
#include "messaging/protocol_numbers.h"
#include "tests/server/server_process.h"
#include "tests/support/error_text.h"
#include "tests/support/pump_until.h"

#include <gtest/gtest.h>

namespace oxel::test {
namespace {

using Names = std::vector<std::string>;

// Reads one column of every record as text by walking the cursor, which is left at Eof.
Names Column(DataSet& data, std::size_t column) {
    Names values;
    for (data.First(); !data.Eof(); data.Next()) {
        values.push_back(data.Fields().at(column)->AsString());
    }
    return values;
}

class DemoServerDataSets : public ::testing::Test {
protected:
    /// Connects the socket; with the cache asked for, waits until it has come.
    void Connect(TServerMetaCacheOptions cache) {
        socket.Arguments = CommandLine();
        socket.Port = server.Port();
        socket.Wait().TimeLimit = 20000;
        // Set before connecting, since the cache is fetched as part of the connection and awaited
        // below.
        socket.CacheMetaDataOptions = cache;
        socket.ConnectAndWait();
        ASSERT_TRUE(socket.Active());
        if (cache != smNoCache) {
            ASSERT_TRUE(PumpUntil([this] { return socket.MetaDataCached(); }, 10000));
        }
        data.SetOxelClientSocket(&socket);
    }

    ServerProcess server;
    TOxelClientSocket socket;
    TOxelClientDataSet data;
};

TEST_F(DemoServerDataSets, AProviderOpensItsTableWithoutTheCache) {
    Connect(smNoCache);
    data.SetProviderName("employees");
    // Without the cache the provider name still resolves to a server dataset, main plus the table
    // name, with no params.
    EXPECT_EQ(data.MetaDataRequest(), mdCustomDataSets);
    EXPECT_EQ(data.ServerDataSet(), "main.employees");
    EXPECT_EQ(data.Params().Count(), 0);
    data.Open();
    EXPECT_EQ(data.RecordCount(), 60);
    EXPECT_EQ(data.Fields()[1]->FieldName(), "first_name");
}

TEST_F(DemoServerDataSets, AProviderOpensItsTableFromTheCache) {
    Connect(smFetchOnValidate);
    data.SetProviderName("Orders");
    EXPECT_EQ(data.MetaDataRequest(), mdCustomDataSets);
    // The cached provider Orders maps to main.orders and brings its prime key field id.
    EXPECT_EQ(data.ServerDataSet(), "main.orders");
    EXPECT_EQ(Names(data.PrimeFields().begin(), data.PrimeFields().end()), Names{"id"});
    data.Open();
    EXPECT_EQ(data.RecordCount(), 120);
    // An unknown provider throws at once, with a message naming it.
    EXPECT_EQ(ErrorText([&] { data.SetProviderName("nowhere"); }), "nowhere not found");
}

TEST_F(DemoServerDataSets, AServerDataSetComesInPackets) {
    Connect(smNoCache);
    data.SetMetaDataRequest(mdCustomDataSets);
    data.SetServerDataSet("main.orders");
    // 50 per packet, so the 120 rows come as 50, 50 and 20.
    data.SetRowsToReturn(50);
    data.Open();
    EXPECT_EQ(data.RecordCount(), 50);
    EXPECT_GT(data.CursorHandle(), 0);
    EXPECT_TRUE(data.FetchAllRecords(false));
    EXPECT_EQ(data.RecordCount(), 120);
    // -1 once the last packet is in.
    EXPECT_EQ(data.CursorHandle(), -1);
    // Reopened half-way, the dataset closes its cursor and starts again.
    data.Close();
    data.Open();
    data.Close();
    data.Open();
    EXPECT_EQ(data.RecordCount(), 50);
}

TEST_F(DemoServerDataSets, DelayedResultsAndFieldPropertiesReachTheDataset) {
    Connect(smNoCache);
    using namespace SelectOption;
    // Each option set gets a fresh dataset; populated counts OnAfterPopulate, which a delayed
    // result raises only when its rows arrive.
    for (const std::int32_t options :
         {soDelayed, soFieldProperties, soDelayed | soFieldProperties}) {
        TOxelClientDataSet query;
        query.SetOxelClientSocket(&socket);
        int populated = 0;
        query.OnAfterPopulate = [&](DataSet&) {
            ++populated;
        };
        query.SetSQL("select id, first_name from employees where id <= 3 order by id");
        query.SetSQLOptions(options);
        query.Open();
        ASSERT_TRUE(PumpUntil([&] { return populated == 1; }, 10000)) << options;
        EXPECT_TRUE(query.Active()) << options;
        EXPECT_EQ(Column(query, 1), (Names{"Ada", "Ben", "Cara"})) << options;
        const std::string label = query.FieldByName("first_name").DisplayLabel();
        // Only with soFieldProperties does the server's label replace the field name.
        EXPECT_EQ(label, (options & soFieldProperties) ? "First name" : "first_name") << options;
    }
}

TEST_F(DemoServerDataSets, ListingsOfTablesFieldsAndPrimaryKeys) {
    Connect(smNoCache);
    struct Case {
        TOxelMetaData kind;
        std::string tableName;
        Names column0;
    };
    // Each listing kind with the table it is about; the table listing takes none.
    for (const Case& c : {
             Case{mdTables, "", {"departments", "employees", "orders"}},
             Case{mdFields, "departments", {"id", "name", "location"}},
             Case{mdPrimeKeys, "orders", {"id"}},
         }) {
        TOxelClientDataSet listing;
        listing.SetOxelClientSocket(&socket);
        listing.SetMetaDataRequest(c.kind);
        listing.SetTableName(c.tableName);
        listing.Open();
        EXPECT_EQ(Column(listing, 0), c.column0) << c.kind;
    }
}

} // namespace
} // namespace oxel::test
