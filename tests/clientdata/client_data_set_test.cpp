// Client datasets against a scripted server (exact requests, packets, failures) and against
// zephnet-server itself (select, packets, statements, listings).

#include "clientdata/client_data_set.h"
#include "dataset/field_properties.h"
#include "dataset/framework/data_source.h"
#include "dataset/framework/field.h"
#include "messaging/protocol_numbers.h"
#include "messaging/tokens.h"
#include "platform/application_errors.h"
#include "platform/exceptions.h"
#include "tests/clientdata/scripted_server.h"
#include "tests/server/server_process.h"
#include "tests/support/error_text.h"
#include "tests/support/pump_until.h"

#include <gtest/gtest.h>

namespace oxel::test {
namespace {

TEST_F(ScriptedServer, SelectSendsTheTextWithItsOrderAndLoadsTheRows) {
    answer = [this](TOxelStringLine& request) {
        SendDefs(request.DataSetId());
        peer.Send(RowsLine(request.DataSetId(), -1, Rows(1, 3) + "NULL\x04"));
    };
    // The order clause is trimmed and appended on a line of its own after the text, ASC by
    // default; the dataset's database name travels as the fourth field.
    data.SetSQL("select * from customer");
    data.SetOrderBy("  name ");
    data.SetDataBase("main");
    data.Open();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Fields(0, 4),
              (std::vector<std::string>{"select * from customer\r\n ORDER BY name ASC", "-1", "0",
                                        "main"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"n1", "n2", "n3"}));
    EXPECT_EQ(data.FastFields().Text(), "ID,3,25\r\nName,1,10\r\n"); // sizes below 1 become 25

    // Close first: the second open must use the new direction and parameter, not the result
    // already loaded.
    data.Close();
    data.SetAscending(false);
    data.Params().AddParam(ftInteger, "Low", ptInput).SetAsInteger(2);
    data.SetSQL("select * from customer\nwhere id >= :Low");
    // Low is set again after SetSQL, so the value sent does not depend on what parsing the new
    // text did to the param list.
    data.Params().ParamByName("Low").SetAsInteger(2);
    data.Open();
    // With a parameter the text goes out substituted: the newline becomes a space, :Low becomes "
    // 2 ", and the order clause follows on the same line with DESC and a trailing space instead of
    // a new line.
    EXPECT_EQ(Fields(1, 1)[0], "select * from customer where id >=  2  ORDER BY name DESC ");
}

TEST_F(ScriptedServer, PacketsAreFetchedOnDemand) {
    // The script answers under cursor handle 7 and, as the counts below show, gives packets of 10,
    // 10 and 5 rows.
    AnswerInPackets(5);
    data.SetSQL("select * from t");
    data.SetRowsToReturn(10);
    data.SetAutoFetchPackets(false);
    data.Open();
    // Open loads only the first packet; handle 7 stays open because rows are still waiting on the
    // server.
    EXPECT_EQ(data.CursorHandle(), 7);
    EXPECT_EQ(data.RecordCount(), 10);

    // Moving past the last loaded record fetches the next packet, whatever AutoFetchPackets.
    data.SetRecNo(10);
    data.Next();
    EXPECT_EQ(data.FieldByName("Name").AsString(), "n11");
    EXPECT_EQ(data.RecordCount(), 20);
    // The fetch request carries the open cursor handle, the packet size and the packets option.
    EXPECT_EQ(Fields(1, 3),
              (std::vector<std::string>{"7", "10", std::to_string(SelectOption::soPackets)}));

    EXPECT_EQ(data.FetchNextPacket(), 5); // the rows the last packet added
    // Handle -1 means the server has no rows left for this dataset.
    EXPECT_EQ(data.CursorHandle(), -1);
    EXPECT_EQ(data.RecordCount(), 25);
    // With the handle at -1 this returns 0 without sending a request.
    EXPECT_EQ(data.FetchNextPacket(), 0);
    EXPECT_EQ(requests.size(), 3u); // nothing more was asked

    data.Close();
    // Close sets the handle to 0, apart from both -1 (exhausted) and a positive open handle.
    EXPECT_EQ(data.CursorHandle(), 0);
}

TEST_F(ScriptedServer, PacketsFetchedForAnIndexedDataSetAreAllLoaded) {
    AnswerInPackets(10);
    // Each packet's load rebuilds the index, which asks for all records while the packet's
    // own fetch still waits: that nested fetch does nothing, and the packets still come.
    TOxelIndex& byName = data.Indexes().Add();
    byName.SetName("ByName");
    byName.SetFields("Name");
    byName.SetActive(true);
    data.SetSQL("select * from t");
    data.SetRowsToReturn(10);
    data.Open();
    // AutoFetchPackets is not turned off here, so Open keeps fetching: three packets of 10, one
    // request each.
    EXPECT_EQ(data.RecordCount(), 30);
    EXPECT_EQ(data.CursorHandle(), -1);
    EXPECT_EQ(requests.size(), 3u);
    data.SetIndexName("ByName");
    EXPECT_EQ(Names().front(), "n1");
}

TEST_F(ScriptedServer, ClosingWithAnOpenCursorClosesItOnTheServer) {
    answer = [this](TOxelStringLine& request) {
        if (request.Token() == tkSelect) {
            SendDefs(request.DataSetId());
            // Handle 4 leaves a cursor open on the server, which Close then has to release.
            peer.Send(RowsLine(request.DataSetId(), 4, Rows(1, 2)));
        }
    };
    data.SetSQL("select * from t");
    data.SetRowsToReturn(2);
    data.Open();
    data.Close();
    // The close request is awaited by pumping events until a second request has been recorded,
    // rather than checked at once.
    ASSERT_TRUE(PumpUntil([this] { return requests.size() == 2; }));
    TOxelStringLine close;
    close.LoadFromText(requests[1]);
    EXPECT_EQ(close.Token(), tkCloseCursor);
}

TEST_F(ScriptedServer, NoRowsAndAnEmptyResultOpenWithTheFields) {
    answer = [this](TOxelStringLine& request) {
        SendDefs(request.DataSetId());
        // RowsToReturn 0 gets only the definitions; any other count also gets a lone end row.
        if (data.RowsToReturn() != 0) {
            peer.Send(RowsLine(request.DataSetId(), -1, "NULL\x04"));
        }
    };
    data.SetSQL("select * from t");
    // Both counts must open with the two defined fields and no records; Close at the top makes
    // each pass start from an inactive dataset.
    for (const std::int32_t rows : {0, -1}) {
        data.Close();
        data.SetRowsToReturn(rows);
        data.Open();
        EXPECT_TRUE(data.Active()) << rows;
        EXPECT_EQ(data.FieldCount(), 2) << rows;
        EXPECT_EQ(data.RecordCount(), 0) << rows;
    }
}

TEST_F(ScriptedServer, AServerErrorLeavesTheDatasetClosed) {
    answer = [this](TOxelStringLine& request) {
        TOxelStringLine error = Line(tkSQLError, request.DataSetId());
        error.AddField("no such table: t");
        peer.Send(error);
    };
    data.SetSQL("select * from t");
    const std::string error = ErrorText<EDatabaseError>([this] { data.Open(); });
    EXPECT_NE(error.find("no such table: t"), std::string::npos) << error;
    // A failed Open leaves the dataset inactive, not half open.
    EXPECT_FALSE(data.Active());
    EXPECT_EQ(data.State(), DataSetState::Inactive);
}

TEST_F(ScriptedServer, ExecSQLReportsTheRowsAffected) {
    int affected = 3;
    // affected is captured by reference, so setting it to -1 below turns the next answer into an
    // SQL error.
    answer = [&](TOxelStringLine& request) {
        if (affected < 0) {
            TOxelStringLine error = Line(tkSQLError, request.DataSetId());
            error.AddField("constraint failed");
            peer.Send(error);
            return;
        }
        TOxelParamList result;
        result.AddParam(ftInteger, "DatasetId", ptInput).SetAsInteger(request.DataSetId());
        result.AddParam(ftInteger, "RowsAffected", ptInput).SetAsInteger(affected);
        // The count arrives as a coded RowsAffected push carrying the dataset id, then tkDone ends
        // the statement.
        TOxelStringLine reply = CodedReply(CodedPush::RowsAffected, result, 0);
        reply.SetDataSetId(request.DataSetId());
        peer.Send(reply);
        peer.Send(Line(tkDone, request.DataSetId()));
    };
    data.SetSQL("update t set a = 1");
    data.ExecSQL();
    EXPECT_EQ(data.RowsAffected(), 3);
    // The statement text is sent as its lines, each ended by \r\n.
    EXPECT_EQ(Fields(0, 1)[0], "update t set a = 1\r\n");
    affected = -1;
    EXPECT_THROW(data.ExecSQL(), EDatabaseError);
    // A failed ExecSQL resets RowsAffected to 0 instead of keeping the 3 from the previous run.
    EXPECT_EQ(data.RowsAffected(), 0);
}

TEST_F(ScriptedServer, AServerDataSetRequestLeavesParamsAsTheyWere) {
    answer = [this](TOxelStringLine& request) {
        SendDefs(request.DataSetId());
        peer.Send(RowsLine(request.DataSetId(), -1, "NULL\x04"));
    };
    data.SetProviderName("Orders"); // the server lists no such provider
    EXPECT_EQ(data.MetaDataRequest(), mdNormalQuery);
    // Clearing makes the open's request the first one recorded.
    requests.clear();
    data.Params().AddParam(ftInteger, "Provider", ptInput).SetAsInteger(42);
    data.Params().AddParam(ftString, "City", ptInput).SetAsString("Leeds");
    data.SetMetaDataRequest(mdTables);
    data.SetServerDataSet("Orders.All");
    data.OnCustomServerAction = [](TOxelBaseClientDataSet&, int& action) {
        // The action the handler sets is sent as the ServerActionInt param.
        action = 9;
    };
    data.Open();
    const std::vector<std::string> fields = Fields(0, 4);
    EXPECT_EQ(fields[0], "Orders.All");
    // The kind sent is CustomDataSets even though mdTables was set before the server dataset name.
    EXPECT_EQ(fields[3], std::to_string(MetaDataKind::CustomDataSets));
    // The second field holds the params as sent: City from the dataset, the handler's action, and
    // Provider carrying the provider name rather than the 42 set on the dataset.
    const auto sent = TOxelParamList::CreateFromString(fields[1], plfStandard);
    EXPECT_EQ(sent->ParamByName("ServerActionInt").AsInteger(), 9);
    EXPECT_EQ(sent->ParamByName("Provider").AsString(), "Orders");
    EXPECT_EQ(sent->ParamByName("City").AsString(), "Leeds");
    // Those changes went only into the sent list: the dataset still has its two params, Provider
    // still 42.
    ASSERT_EQ(data.Params().Count(), 2);
    EXPECT_EQ(data.Params()[0].AsInteger(), 42);
}

TEST_F(ScriptedServer, OutputParametersUpdateParamsByName) {
    answer = [this](TOxelStringLine& request) {
        SendDefs(request.DataSetId());
        peer.Send(RowsLine(request.DataSetId(), -1, "NULL\x04"));
        if (request.Token() != tkStoredProc) {
            return; // the listing of the procedure's parameters: none
        }
        TOxelParamList out;
        out.AddParam(ftInteger, "Total", ptOutput).SetAsInteger(17);
        out.AddParam(ftString, "Note", ptOutput).SetAsString("new");
        // The params line holds 0, the parameters as text and 0; the dataset matches what it
        // receives to its own params by name.
        TOxelStringLine params = Line(tkDataSetParams, request.DataSetId());
        params.AddField(0);
        params.AddField(out.SaveToString(false));
        params.AddField(0);
        peer.Send(params);
    };
    data.SetStoredProcedure("Totals");
    // Only Total is declared; Note comes back as well and is found afterwards, so an unknown name
    // is added.
    data.Params().AddParam(ftInteger, "Total", ptOutput);
    int received = 0;
    data.OnReceiveParams = [&](DataSet&) {
        ++received;
    };
    data.Open();
    EXPECT_EQ(Fields(1, 1)[0], "Totals");
    EXPECT_EQ(data.Params().ParamByName("Total").AsInteger(), 17);
    EXPECT_EQ(data.Params().ParamByName("Note").AsString(), "new");
    // The handler fires once, for the single params line.
    EXPECT_EQ(received, 1);
}

TEST_F(ScriptedServer, SqlAndTableNameMaintainTheParameters) {
    // SetSQL parses :A and :B into two params.
    data.SetSQL("select * from t where a = :A and b = :B");
    ASSERT_EQ(data.Params().Count(), 2);
    data.Params()[0].SetAsInteger(5);
    data.SetSQL("select * from t where a = :A and b = :B"); // the same text: nothing changes
    EXPECT_EQ(data.Params()[0].AsInteger(), 5);
    data.SetSQL("select 1");
    EXPECT_EQ(data.Params().Count(), 2); // no ":" leaves them
    data.SetTableName("orders");
    // A table name replaces the text with a generated select and leaves no params.
    EXPECT_EQ(data.SQL().Text(), "SELECT * FROM orders\r\n");
    EXPECT_EQ(data.Params().Count(), 0);
    data.SetOrderBy(" id ");
    EXPECT_EQ(data.OrderBy(), "id");
}

TEST_F(ScriptedServer, AnOpenBeforeTheSocketConnectsWaitsForTheConnect) {
    // A socket that has not connected yet, pointed at the scripted server's port.
    TOxelClientSocket offline;
    offline.Arguments = CommandLine();
    offline.Port = peer.Port();
    TOxelClientDataSet waiting;
    waiting.SetOxelClientSocket(&offline);
    waiting.SetSQL("select * from t");
    answer = [this](TOxelStringLine& request) {
        if (request.Token() == tkSelect) {
            SendDefs(request.DataSetId());
            peer.Send(RowsLine(request.DataSetId(), -1, Rows(1, 2)));
        }
    };
    waiting.Open();
    // Open on an unconnected socket is deferred: the dataset stays inactive and marks the open as
    // pending.
    EXPECT_FALSE(waiting.Active());
    EXPECT_TRUE(waiting.OpenPendingUntilConnect());
    offline.ConnectAndWait();
    // The pending open completes after the connection is made, so the test pumps until the dataset
    // turns active.
    ASSERT_TRUE(PumpUntil([&] { return waiting.Active(); }));
    EXPECT_EQ(waiting.RecordCount(), 2);
}

TEST_F(ScriptedServer, ADelayedResultCompletesWhenItsRowsArrive) {
    // The field properties come right behind the reset, before the fields they describe.
    TOxelDataSet described;
    described.FastFields().SetText("Name,1,10\n");
    described.Open();
    described.FieldByName("Name").SetDisplayLabel("Customer name");
    MemoryStream properties;
    // The properties come from a separate in-memory dataset whose Name field carries a display
    // label.
    SaveFieldProperties(described, properties);
    std::int32_t id = 0;
    answer = [&](TOxelStringLine& request) {
        // The id is kept so the test can send the definitions and rows itself later.
        id = request.DataSetId();
        peer.Send(Line(tkDataSetReset, id));
        TOxelStringLine stream = Line(tkDataSetStream, id);
        stream.AddField(properties.Bytes());
        peer.Send(stream);
    };
    TOxelIndex& byName = data.Indexes().Add();
    byName.SetName("ByName");
    byName.SetFields("Name");
    byName.SetActive(true);
    int populated = 0;
    data.OnAfterPopulate = [&](DataSet&) {
        ++populated;
    };
    data.SetSQL("select * from slow");
    data.SetSQLOptions(SelectOption::soDelayed | SelectOption::soFieldProperties);
    data.Open();
    // Open returns with only the reset and the properties in, so no records yet.
    EXPECT_EQ(data.RecordCount(), 0);
    EXPECT_EQ(populated, 0); // not yet: the result is still to come

    SendDefs(id);
    // The rows come as b then a; the index has to order them a, b.
    peer.Send(RowsLine(id, -1,
                       "2\x02"
                       "b\x04"
                       "1\x02"
                       "a\x04"));
    ASSERT_TRUE(PumpUntil([&] { return populated == 1; }));
    EXPECT_TRUE(data.Active());
    EXPECT_EQ(data.RecordCount(), 2);
    // Properties that arrived before the fields are still applied to Name once it exists.
    EXPECT_EQ(data.FieldByName("Name").DisplayLabel(), "Customer name");
    // The index the dataset had still orders the completed result.
    data.SetIndexName("ByName");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ScriptedServer, FieldPropertiesArriveWithTheResult) {
    TOxelDataSet described;
    described.FastFields().SetText("Name,1,10\n");
    described.Open();
    described.FieldByName("Name").SetDisplayLabel("Customer name");
    MemoryStream properties;
    SaveFieldProperties(described, properties);
    answer = [&](TOxelStringLine& request) {
        // Here the properties stream comes before the definitions and the rows.
        TOxelStringLine stream = Line(tkDataSetStream, request.DataSetId());
        stream.AddField(properties.Bytes());
        peer.Send(stream);
        SendDefs(request.DataSetId());
        peer.Send(RowsLine(request.DataSetId(), -1, Rows(1, 1)));
    };
    data.SetSQL("select * from t");
    data.SetSQLOptions(SelectOption::soFieldProperties);
    data.Open();
    EXPECT_EQ(data.FieldByName("Name").DisplayLabel(), "Customer name");
    // ID has no stored property, so its label stays its field name.
    EXPECT_EQ(data.FieldByName("ID").DisplayLabel(), "ID");
}

// ---- against zephnet-server ----

class DemoServer : public ::testing::Test {
protected:
    // Connects to a freshly started server process before each test and hands the socket to data.
    DemoServer() {
        socket.Arguments = CommandLine();
        socket.Port = server.Port();
        socket.Wait().TimeLimit = 20000;
        socket.ConnectAndWait();
        data.SetOxelClientSocket(&socket);
    }

    // Declared in this order so the server process exists when the constructor reads its port, and
    // on destruction the dataset goes before the socket and the socket before the server.
    ServerProcess server;
    TOxelClientSocket socket;
    TOxelClientDataSet data;
};

TEST_F(DemoServer, SelectsPacketsStatementsAndListings) {
    ASSERT_TRUE(socket.Active());
    data.SetSQL("select id, first_name, salary, hire_date, notes from employees order by id");
    data.Open();
    EXPECT_EQ(data.RecordCount(), 60);
    EXPECT_EQ(data.FieldByName("id").AsInteger(), 1);

    data.Close();
    // With 25 rows per packet a cursor stays open; FetchAllRecords(false) then loads the remaining
    // 35.
    data.SetRowsToReturn(25);
    data.Open();
    EXPECT_EQ(data.RecordCount(), 25);
    EXPECT_GT(data.CursorHandle(), 0);
    EXPECT_TRUE(data.FetchAllRecords(false));
    EXPECT_EQ(data.RecordCount(), 60);
    data.Close();

    // A statement needs no Open: ExecSQL runs it over the shared socket.
    TOxelBaseClientDataSet statement;
    statement.SetOxelClientSocket(&socket);
    statement.SetSQL("update employees set salary = salary + 1 where department_id = 1");
    statement.ExecSQL();
    EXPECT_GT(statement.RowsAffected(), 0);

    TOxelBaseClientDataSet tables;
    tables.SetOxelClientSocket(&socket);
    // A table listing: its first column holds the table names.
    tables.SetMetaDataRequest(mdTables);
    tables.Open();
    std::vector<std::string> names;
    for (tables.First(); !tables.Eof(); tables.Next()) {
        names.push_back(tables.Fields()[0]->AsString());
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "employees"), names.end());
}

TEST_F(DemoServer, ADetailFollowsItsMasterThroughItsParameters) {
    data.SetSQL("select id, name from departments order by id");
    data.Open();
    // source links the master to staff; SetMasterFields ties the master's id to the Dept param
    // named by SetDetailFilter.
    DataSource source(&data);
    TOxelBaseClientDataSet staff;
    staff.SetOxelClientSocket(&socket);
    staff.SetSQL("select id from employees where department_id = :Dept");
    staff.SetDetailFilter("Dept");
    staff.SetMasterSource(&source);
    staff.SetMasterFields("id");
    staff.Open();
    const int first = staff.RecordCount();
    EXPECT_GT(first, 0);
    // Moving the master refills the detail's Dept param from the new master record.
    data.Next();
    EXPECT_EQ(staff.Params().ParamByName("Dept").AsInteger(), 2);
    EXPECT_GT(staff.RecordCount(), 0);
}

} // namespace
} // namespace oxel::test
