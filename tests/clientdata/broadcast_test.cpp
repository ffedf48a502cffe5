// Provider broadcasts and suitcase data of client datasets: the apply, merge and cache rules
// on a dataset working from its suitcase (no server), and two clients of one zephnet-server,
// one applying edits through a provider while the other's dataset shows them.

#include "clientdata/client_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/command_line.h"
#include "messaging/protocol_numbers.h"
#include "platform/exceptions.h"
#include "tests/clientdata/scripted_server.h"
#include "tests/server/server_process.h"
#include "tests/support/error_text.h"
#include "tests/support/pump_until.h"
#include "tests/support/test_postgres.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace oxel::test {
namespace {

/// A broadcast dataset: OxelChange, a control column, id, name.
std::unique_ptr<TOxelDataSet> Broadcast(std::vector<std::tuple<int, int, std::string>> rows) {
    // Builds broadcast datasets by hand and feeds them to client datasets in three settings.
    // OfflineDataSet works from its suitcase with no socket and calls ReceiveBroadcast directly.
    // ScriptedRegistration reads the registration requests a dataset sends to a ScriptedServer and
    // pushes tkDataSetUpdate lines back. TwoClients and TwoServers start real server processes and
    // let one client's applied edits reach another client's dataset. In the tests, an OxelChange
    // of 0 changes a row, 1 deletes it and 2 inserts it; NameOf reads the results, and the
    // broadcast and edit-row caches hold rows not yet applied.
    auto d = std::make_unique<TOxelDataSet>();
    d->AddFastField("OxelChange", ftInteger, 0);
    d->AddFastField("OxelControl", ftInteger, 0);
    d->AddFastField("ID", ftInteger, 0);
    d->AddFastField("Name", ftString, 30);
    d->Open();
    // Each tuple is change code, id, name; the control column is always 0.
    for (const auto& [change, id, name] : rows) {
        d->AppendRecord({Variant(change), Variant(0), Variant(id), Variant(name)});
    }
    return d;
}

/// The name of record id in data; "<none>" when there is no such record or it is null.
std::string NameOf(TOxelClientDataSet& data, int id) {
    // Looks the record up by id and asks for its name field.
    const auto values = data.Lookup("id", {Variant(id)}, "name");
    return values.empty() || values[0].IsNull() ? "<none>" : values[0].AsString();
}

/// A client dataset opened from its suitcase with rows 1 "a", 2 "b", edits cached.
class OfflineDataSet : public ::testing::Test {
protected:
    // With the suitcase active the dataset opens on its own fields, without a socket.
    OfflineDataSet() {
        data.AddFastField("id", ftInteger, 0);
        data.AddFastField("name", ftString, 30);
        data.SuitCaseData().SetActive(true);
        data.Open();
        // Both rows are appended before umCached is set; AuditRows reads 0 until a later edit.
        data.AppendRecord({Variant(1), Variant(std::string("a"))});
        data.AppendRecord({Variant(2), Variant(std::string("b"))});
        data.SetUpdateMethod(TOxelUpdateMethod::umCached);
        data.PrimeFields().SetText("id");
    }

    std::string Name(int id) { return NameOf(data, id); }
    int AuditRows() { return data.AuditDataSet() ? data.AuditDataSet()->RecordCount() : 0; }

    TOxelClientDataSet data;
};

TEST_F(OfflineDataSet, AutomaticBroadcastsChangeInsertAndDeleteWithoutAuditRows) {
    // Record 1 is renamed, record 2 is deleted and record 3 is inserted, while a change for the
    // unknown id 9 has no effect. That leaves records 1 and 3, so the count is 2.
    data.ReceiveBroadcast(Broadcast({{0, 1, "A"}, {1, 2, ""}, {2, 3, "c"}, {0, 9, "nobody"}}));
    EXPECT_EQ(Name(1), "A");
    EXPECT_EQ(Name(2), "<none>");
    EXPECT_EQ(Name(3), "c");
    EXPECT_EQ(data.RecordCount(), 2);
    EXPECT_EQ(AuditRows(), 0);
    EXPECT_EQ(data.UpdateMethod(), TOxelUpdateMethod::umCached);
}

// Under baCache both rows wait in BroadcastCache and record 1 keeps a. A row received under
// baIgnore is dropped, not cached, so record 2 keeps b. Switching to baAuto applies the cache and
// frees it.
TEST_F(OfflineDataSet, CachedBroadcastsWaitUntilTheActionBecomesAutomatic) {
    data.ProviderBroadCast().SetBroadCastAction(baCache);
    data.ReceiveBroadcast(Broadcast({{0, 1, "A"}}));
    data.ReceiveBroadcast(Broadcast({{2, 3, "c"}}));
    EXPECT_EQ(Name(1), "a");
    ASSERT_NE(data.Broadcasts().BroadcastCache(), nullptr);
    EXPECT_EQ(data.Broadcasts().BroadcastCache()->RecordCount(), 2);
    data.ProviderBroadCast().SetBroadCastAction(baIgnore);
    data.ReceiveBroadcast(Broadcast({{0, 2, "ignored"}}));
    data.ProviderBroadCast().SetBroadCastAction(baCache);
    data.ProviderBroadCast().SetBroadCastAction(baAuto);
    EXPECT_EQ(Name(1), "A");
    EXPECT_EQ(Name(2), "b");
    EXPECT_EQ(Name(3), "c");
    EXPECT_EQ(data.Broadcasts().BroadcastCache(), nullptr);
}

// With caching while editing, the whole broadcast waits in EditRowCache while record 1 is in Edit,
// and the field still shows the local value; Post releases it.
TEST_F(OfflineDataSet, ARowForTheEditedRecordWaitsAndRewritesItsAuditRow) {
    data.ProviderBroadCast().SetCacheBroadcastsWhenEdit(true);
    ASSERT_TRUE(data.Locate("id", {Variant(1)}, {}));
    data.Edit();
    data.FieldByName("name").SetAsString("mine");
    data.ReceiveBroadcast(Broadcast({{0, 1, "theirs"}, {0, 2, "B"}}));
    ASSERT_NE(data.Broadcasts().EditRowCache(), nullptr);
    EXPECT_EQ(data.FieldByName("name").AsString(), "mine");
    data.Post();
    // The local edit stays pending; its audit row holds the server's values now, and the
    // other record took its broadcast after the post.
    EXPECT_EQ(Name(1), "mine");
    EXPECT_EQ(Name(2), "B");
    EXPECT_EQ(data.Broadcasts().EditRowCache(), nullptr);
    ASSERT_EQ(AuditRows(), 1);
    EXPECT_EQ(data.AuditDataSet()->FieldByName("name").AsString(), "theirs");
}

// Cancelling the edit leaves record 1 with the broadcast's value and adds no audit row.
TEST_F(OfflineDataSet, ACancelledEditTakesTheServersValues) {
    ASSERT_TRUE(data.Locate("id", {Variant(1)}, {}));
    data.Edit();
    data.FieldByName("name").SetAsString("mine");
    data.ReceiveBroadcast(Broadcast({{0, 1, "theirs"}}));
    data.Cancel();
    EXPECT_EQ(Name(1), "theirs");
    EXPECT_EQ(AuditRows(), 0);
}

// Record 2 is edited and posted first. The broadcast for it calls the handler with one merge row
// per field; Name carries OldValue b, NewValue theirs and Apply false, because Name was edited
// locally.
TEST_F(OfflineDataSet, MergeKeepsLocallyEditedFieldsAndTakesTheOthers) {
    data.ProviderBroadCast().SetMergeEditRowBroadcasts(true);
    ASSERT_TRUE(data.Locate("id", {Variant(2)}, {}));
    data.Edit();
    data.FieldByName("name").SetAsString("mine");
    data.Post();
    std::vector<std::string> merged;
    // The two bool parameters are left untouched.
    data.OnProviderBroadCastEditRow = [&](TOxelBaseClientDataSet&, TOxelDataSet& m, bool&, bool&) {
        for (m.First(); !m.Eof(); m.Next()) {
            merged.push_back(m.FieldByName("Field").AsString() + ":" +
                             m.FieldByName("OldValue").AsString() + ">" +
                             m.FieldByName("NewValue").AsString() + " apply " +
                             (m.FieldByName("Apply").AsBoolean() ? "yes" : "no"));
        }
    };
    data.ReceiveBroadcast(Broadcast({{0, 2, "theirs"}}));
    EXPECT_EQ(merged, std::vector<std::string>{"Name:b>theirs apply no"});
    // The record keeps the local value, while its pending audit row takes the broadcast's name.
    EXPECT_EQ(Name(2), "mine");
    EXPECT_EQ(data.AuditDataSet()->FieldByName("name").AsString(), "theirs");
}

// A broadcast that deletes the record being edited ends the edit and removes the record. The
// pending change becomes no delete audit row, and the row for record 2 waits in the cache.
TEST_F(OfflineDataSet, AMergedDeletionOfTheEditedRecordLeavesNoDeleteToApply) {
    data.ProviderBroadCast().SetMergeEditRowBroadcasts(true);
    ASSERT_TRUE(data.Locate("id", {Variant(1)}, {}));
    data.Edit();
    data.FieldByName("name").SetAsString("mine");
    data.ReceiveBroadcast(Broadcast({{1, 1, ""}, {0, 2, "B"}}));
    EXPECT_EQ(data.State(), DataSetState::Browse);
    EXPECT_EQ(Name(1), "<none>");
    // The row for record 2 was no edit row: it waited, and follows at the next chance.
    EXPECT_EQ(Name(2), "b");
    ASSERT_NE(data.AuditDataSet(), nullptr);
    for (data.AuditDataSet()->First(); !data.AuditDataSet()->Eof(); data.AuditDataSet()->Next()) {
        // Any audit row left must not be a delete.
        EXPECT_NE(data.AuditDataSet()->FieldByName("Delta").AsInteger(), AuditDeleted);
    }
    data.Broadcasts().ApplyBroadcastCache();
    EXPECT_EQ(Name(2), "B");
}

// A broadcast received from within the apply-row handler is applied after the running one, so
// record 1 ends with the later value second.
TEST_F(OfflineDataSet, ABroadcastArrivingDuringAnApplyFollowsIt) {
    bool sent = false;
    data.OnProviderBroadCastAfterApplyRow = [&](TOxelBaseClientDataSet& sender, TOxelDataSet&) {
        // The flag limits this to one nested receive; without it, every row applied would send
        // another broadcast.
        if (!sent) {
            sent = true;
            sender.ReceiveBroadcast(Broadcast({{0, 1, "second"}}));
        }
    };
    data.ReceiveBroadcast(Broadcast({{0, 1, "first"}, {0, 2, "B"}}));
    EXPECT_EQ(Name(1), "second");
    EXPECT_EQ(Name(2), "B");
}

// The handler's exception reaches the caller, but the update method, read-only flag, Browse state
// and enabled controls are all back as before.
TEST_F(OfflineDataSet, SettingsComeBackWhenAHandlerThrows) {
    data.SetReadOnly(true);
    data.OnProviderBroadCastAfterApplyRow = [](TOxelBaseClientDataSet&, TOxelDataSet&) {
        throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(data.ReceiveBroadcast(Broadcast({{0, 1, "A"}})), std::runtime_error);
    EXPECT_EQ(data.UpdateMethod(), TOxelUpdateMethod::umCached);
    EXPECT_TRUE(data.ReadOnly());
    EXPECT_EQ(data.State(), DataSetState::Browse);
    EXPECT_FALSE(data.ControlsDisabled());
}

TEST_F(OfflineDataSet, RegistrationNeedsASocketAndAProvider) {
    // With no socket the request fails on the socket check and never reaches the provider check.
    EXPECT_EQ(ErrorText([&] { data.ProviderBroadCast().SetRegisterForBroadCast(true); }),
              "No Socket! or Socket Not Active");
}

// With SaveCachedUpdates the file holds the rows and the pending edits. A fresh dataset loading it
// has two rows, one audit row with the old name a, updates pending and an inactive suitcase.
TEST_F(OfflineDataSet, ASuitcaseFileBringsBackRowsPendingEditsAndDefinitions) {
    QTemporaryDir folder;
    const std::string file = QDir(folder.path()).filePath("items.dat").toStdString();
    data.SuitCaseData().SetSaveCachedUpdates(true);
    ASSERT_TRUE(data.Locate("id", {Variant(1)}, {}));
    data.Edit();
    data.FieldByName("name").SetAsString("edited");
    data.Post();
    data.SaveToFile(file);

    TOxelClientDataSet fresh;
    fresh.SuitCaseData().SetSaveCachedUpdates(true);
    fresh.LoadFromFile(file);
    EXPECT_FALSE(fresh.SuitCaseData().Active());
    EXPECT_EQ(fresh.RecordCount(), 2);
    ASSERT_NE(fresh.AuditDataSet(), nullptr);
    EXPECT_EQ(fresh.AuditDataSet()->RecordCount(), 1);
    EXPECT_EQ(fresh.AuditDataSet()->FieldByName("name").AsString(), "a");
    EXPECT_TRUE(fresh.UpdatesPending());

    // Loading into a dataset with a structure keeps its index and aggregate definitions.
    auto& index = fresh.Indexes().Add();
    index.SetName("byName");
    index.SetFields("name");
    index.SetOptions({});
    fresh.Indexes().SetIndexName("byName");
    fresh.LoadFromFile(file);
    EXPECT_EQ(fresh.Indexes().IndexName(), "byName");
    fresh.First();
    // Ordered by name, b comes before edited, so First lands on record 2; the audit row survived
    // the second load.
    EXPECT_EQ(fresh.FieldByName("name").AsString(), "b");
    EXPECT_EQ(fresh.AuditDataSet()->RecordCount(), 1);
}

/// The registration messages: register, 0, provider text, filter.
struct Registration {
    std::int32_t id;
    std::int32_t registering;
    std::string provider;
    std::string filter;
    // The defaulted comparison lets whole vectors of registrations be compared.
    bool operator==(const Registration&) const = default;
};

class ScriptedRegistration : public ScriptedServer {
protected:
    // Parses each recorded request, skips any that is not tkProviderRegister, and reads in order
    // the flag, a second integer it drops, the provider and the filter.
    std::vector<Registration> Registrations() {
        std::vector<Registration> found;
        for (const std::string& text : requests) {
            TOxelStringLine line;
            line.LoadFromText(text);
            if (line.Token() != tkProviderRegister) {
                continue;
            }
            Registration r{line.DataSetId(), line.ReadInteger(), "", ""};
            line.ReadInteger();
            r.provider = line.ReadString();
            r.filter = line.ReadString();
            found.push_back(r);
        }
        return found;
    }
};

TEST_F(ScriptedRegistration, RegistersAfterTheLoadAgainForANewFilterAndWithdrawsAtClose) {
    answer = [this](TOxelStringLine& request) {
        if (request.Token() == tkSelect) {
            SendDefs(request.DataSetId());
            peer.Send(RowsLine(request.DataSetId(), -1, Rows(1, 2) + "NULL\x04"));
        }
    };
    data.SetSQL("select * from items");
    data.SetProviderName("Items");
    // Registration is off for the first Open, so no registration request is sent.
    data.ProviderBroadCast().SetProviderFilter("ID > 1");
    data.ProviderBroadCast().SetRegisterForBroadCast(false);
    data.Open();
    EXPECT_TRUE(Registrations().empty());
    // Turning registration on registers with the filter ID > 1. Changing the filter withdraws and
    // registers with ID > 2, Close withdraws, and Open registers with ID > 2 again: five requests.
    data.ProviderBroadCast().SetRegisterForBroadCast(true);
    data.ProviderBroadCast().SetProviderFilter("ID > 2");
    data.Close();
    data.Open();
    // The requests arrive asynchronously, so the test pumps until all five are recorded.
    ASSERT_TRUE(PumpUntil([&] { return Registrations().size() == 5; }));
    const std::int32_t id = Registrations()[0].id;
    EXPECT_EQ(Registrations(), (std::vector<Registration>{{id, 1, "Items", "ID > 1"},
                                                          {id, 0, "Items", ""},
                                                          {id, 1, "Items", "ID > 2"},
                                                          {id, 0, "Items", ""},
                                                          {id, 1, "Items", "ID > 2"}}));

    // A broadcast for the dataset's id reaches it through the socket.
    data.PrimeFields().SetText("ID");
    TOxelStringLine update = Line(tkDataSetUpdate, id);
    update.AddField(DataSetToString(Broadcast({{0, 2, "two"}}).get()));
    // A tkDataSetUpdate line for the dataset's id carries a saved broadcast that renames record 2
    // to two.
    peer.Send(update);
    ASSERT_TRUE(PumpUntil([&] { return Names() == std::vector<std::string>{"n1", "two"}; }));
}

TEST_F(ScriptedRegistration, ABroadcastDuringADelayedResultWaitsForTheResult) {
    // The select is first answered only with tkDataSetReset, so the delayed result stays
    // outstanding. A broadcast that arrives meanwhile waits in BroadcastCache until the rows come.
    std::int32_t id = 0;
    answer = [&](TOxelStringLine& request) {
        if (request.Token() == tkSelect) {
            id = request.DataSetId();
            peer.Send(Line(tkDataSetReset, id));
        }
    };
    data.SetSQL("select * from slow");
    data.SetSQLOptions(SelectOption::soDelayed);
    data.PrimeFields().SetText("ID");
    data.Open();
    ASSERT_TRUE(data.DelayedResultOutstanding());
    TOxelStringLine update = Line(tkDataSetUpdate, id);
    update.AddField(DataSetToString(Broadcast({{0, 1, "changed"}, {2, 2, "inserted"}}).get()));
    peer.Send(update);
    ASSERT_TRUE(PumpUntil([&] { return data.Broadcasts().BroadcastCache() != nullptr; }));
    SendDefs(id);
    // The result already holds the inserted row: it is not doubled.
    peer.Send(RowsLine(id, -1, Rows(1, 2) + "NULL\x04"));
    ASSERT_TRUE(PumpUntil([&] { return !data.DelayedResultOutstanding(); }));
    // The cached rows are applied after the result loads, and the cache is freed.
    EXPECT_EQ(Names(), (std::vector<std::string>{"changed", "inserted"}));
    EXPECT_EQ(data.Broadcasts().BroadcastCache(), nullptr);
}

/// Two clients of one server, each with a dataset on the items provider.
class TwoClients : public ::testing::Test {
protected:
    void SetUp() override { Connect(server.Port()); }

    /// Connects the sender to the server and the listener to listenerPort, makes the items
    /// table and opens both datasets, registered for its broadcasts.
    void Connect(quint16 listenerPort) {
        for (TOxelClientSocket* socket : {&senderSocket, &listenerSocket}) {
            socket->Arguments = CommandLine();
            // Only the listener's port varies; TwoServers passes the second server's port.
            socket->Port = socket == &senderSocket ? server.Port() : listenerPort;
            socket->Wait().TimeLimit = 20000;
            socket->ConnectAndWait();
        }
        sender.SetOxelClientSocket(&senderSocket);
        listener.SetOxelClientSocket(&listenerSocket);
        // Two spellings of the same table and rows, a BLOB with an x'' literal and a BYTEA with a
        // backslash-x literal; row 1's note holds the three bytes 00 ff 10.
        Exec(ByBackend("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(30), note BLOB)",
                       "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(30), "
                       "note BYTEA)"));
        Exec(ByBackend("INSERT INTO items VALUES (1, 'bolt', x'00ff10'), (2, 'nut', NULL)",
                       "INSERT INTO items VALUES (1, 'bolt', '\\x00ff10'), (2, 'nut', NULL)"));
        for (TOxelClientDataSet* data : {&sender, &listener}) {
            data->SetSQL("select * from items order by id");
            data->SetProviderName("items");
            data->SetUpdateTableName("items");
            data->PrimeFields().SetText("id");
            // Both datasets register for the items provider's broadcasts; only the sender has its
            // SQL generated on the server.
            data->ProviderBroadCast().SetRegisterForBroadCast(true);
        }
        sender.SetSQLGenerateLocation(gsServer);
        // Counts broadcast rows the sender applies; its own edits must not come back to it.
        sender.OnProviderBroadCastAfterApplyRow = [this](TOxelBaseClientDataSet&, TOxelDataSet&) {
            ++senderRows;
        };
        sender.Open();
        listener.Open();
    }

    // Runs on the sender's socket, so it goes to the first server.
    void Exec(const std::string& sql) {
        TOxelClientDataSet statement;
        statement.SetOxelClientSocket(&senderSocket);
        statement.SetSQL(sql);
        statement.ExecSQL();
    }

    static std::string Name(TOxelClientDataSet& data, int id) { return NameOf(data, id); }

    // One update (row 1 to big bolt), one delete (row 2) and one insert (row 3, washer), applied
    // in a server transaction through the provider.
    void EditAndApply() {
        ASSERT_TRUE(sender.Locate("id", {Variant(1)}, {}));
        sender.Edit();
        sender.FieldByName("name").SetAsString("big bolt");
        sender.Post();
        ASSERT_TRUE(sender.Locate("id", {Variant(2)}, {}));
        sender.Delete();
        sender.Append();
        sender.FieldByName("id").SetAsInteger(3);
        sender.FieldByName("name").SetAsString("washer");
        sender.Post();
        sender.ApplyUpdates(tmServerTransaction);
    }

    ServerProcess server;
    TOxelClientSocket senderSocket;
    TOxelClientSocket listenerSocket;
    TOxelClientDataSet sender;
    TOxelClientDataSet listener;
    /// Broadcast rows the sender took.
    int senderRows = 0;
};

TEST_F(TwoClients, EditsAppliedThroughTheProviderReachTheOtherClientOnly) {
    EditAndApply();
    // The listener is pumped until the inserted row shows, with a limit of 10000.
    ASSERT_TRUE(PumpUntil([&] { return Name(listener, 3) == "washer"; }, 10000));
    EXPECT_EQ(Name(listener, 1), "big bolt");
    EXPECT_EQ(Name(listener, 2), "<none>");
    EXPECT_FALSE(listener.UpdatesPending());
    // The blob the update left alone is still in the sender's record and in the listener's.
    ASSERT_TRUE(sender.Locate("id", {Variant(1)}, {}));
    EXPECT_EQ(sender.FieldByName("note").AsString(), std::string("\x00\xff\x10", 3));
    ASSERT_TRUE(listener.Locate("id", {Variant(1)}, {}));
    EXPECT_EQ(listener.FieldByName("note").AsString(), std::string("\x00\xff\x10", 3));
    // The sender applied no broadcast row of its own edits.
    EXPECT_EQ(senderRows, 0);
}

TEST_F(TwoClients, ACachingListenerShowsTheEditsWhenItSwitchesToAutomatic) {
    // Under baCache the edits wait in the listener's cache and the old name stays until baAuto
    // applies them.
    listener.ProviderBroadCast().SetBroadCastAction(baCache);
    EditAndApply();
    ASSERT_TRUE(
        PumpUntil([&] { return listener.Broadcasts().BroadcastCache() != nullptr; }, 10000));
    EXPECT_EQ(Name(listener, 1), "bolt");
    listener.ProviderBroadCast().SetBroadCastAction(baAuto);
    EXPECT_EQ(Name(listener, 1), "big bolt");
    EXPECT_EQ(Name(listener, 3), "washer");
}

TEST_F(TwoClients, AWithdrawnDataSetGetsNothing) {
    // The withdrawal comes first and caching second, so any broadcast still delivered would appear
    // in BroadcastCache; none must.
    listener.ProviderBroadCast().SetRegisterForBroadCast(false);
    listener.ProviderBroadCast().SetBroadCastAction(baCache);
    // A request answered on the listener's connection: the server has handled the withdrawal
    // (sent before it, without a wait) before the other connection applies anything, and
    // afterwards the listener has seen whatever the server sent before the answer.
    TOxelClientDataSet probe;
    probe.SetOxelClientSocket(&listenerSocket);
    probe.SetSQL("select count(*) from items");
    probe.Open();
    EditAndApply();
    probe.Close();
    probe.Open();
    EXPECT_EQ(listener.Broadcasts().BroadcastCache(), nullptr);
    EXPECT_EQ(Name(listener, 1), "bolt");
}

TEST_F(TwoClients, RegistrationWithoutAProviderIsRefused) {
    TOxelClientDataSet plain;
    plain.SetOxelClientSocket(&listenerSocket);
    // A connected socket but no provider name is refused with this text.
    EXPECT_EQ(ErrorText([&] { plain.ProviderBroadCast().SetRegisterForBroadCast(true); }),
              "Provider required!");
}

/// The listener a client of a second server on the same PostgreSQL schema: the servers pass
/// the broadcasts of their providers on to each other.
class TwoServers : public TwoClients {
protected:
    void SetUp() override {
        // Only servers on PostgreSQL pass broadcasts between themselves, so the test is skipped
        // otherwise.
        if (!server.OnPostgres()) {
            GTEST_SKIP() << "only servers on PostgreSQL pass broadcasts on";
        }
        // The second server shares the first one's database, and both must log that they listen
        // for other servers' broadcasts before any client connects.
        second = ServerProcess::SharingDatabaseOf(server);
        for (ServerProcess* each : {&server, second.get()}) {
            ASSERT_TRUE(each->WaitForLog("listening for other servers' provider broadcasts"))
                << each->Log();
        }
        // The sender stays on the first server and the listener connects to the second.
        Connect(second->Port());
        listener.SetSQLGenerateLocation(gsServer);
        // Answered on the listener's connection: its registration, sent after the load
        // without a wait, has been handled by the second server.
        TOxelClientDataSet probe;
        probe.SetOxelClientSocket(&listenerSocket);
        probe.SetSQL("select count(*) from items");
        probe.Open();
    }

    std::unique_ptr<ServerProcess> second;
};

TEST_F(TwoServers, EditsAppliedOnOneServerReachTheOtherServersClientButNotTheSender) {
    EditAndApply();
    // The second server's log is printed if the insert never reaches the listener.
    ASSERT_TRUE(PumpUntil([&] { return Name(listener, 3) == "washer"; }, 10000)) << second->Log();
    EXPECT_EQ(Name(listener, 1), "big bolt");
    EXPECT_EQ(Name(listener, 2), "<none>");
    EXPECT_FALSE(listener.UpdatesPending());
    ASSERT_TRUE(listener.Locate("id", {Variant(1)}, {}));
    EXPECT_EQ(listener.FieldByName("note").AsString(), std::string("\x00\xff\x10", 3));

    // The way back: the sender takes the listener's row, and only that one. Had the first
    // server taken its own three rows back from the database, they would have come first, as
    // the database delivers notifications in the order their transactions committed.
    listener.Edit();
    listener.FieldByName("name").SetAsString("huge bolt");
    listener.Post();
    listener.ApplyUpdates(tmServerTransaction);
    ASSERT_TRUE(PumpUntil([&] { return Name(sender, 1) == "huge bolt"; }, 10000)) << server.Log();
    // Exactly one broadcast row reached the sender: the listener's edit.
    EXPECT_EQ(senderRows, 1);
    EXPECT_EQ(Name(sender, 3), "washer");
    EXPECT_FALSE(sender.UpdatesPending());
}

} // namespace
} // namespace oxel::test
