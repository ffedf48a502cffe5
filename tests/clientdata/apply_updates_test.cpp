// Applying a client dataset's edits against a scripted server: the exact requests of each
// transaction method, refetched values, and what failures and conflicts leave pending.

#include "clientdata/update_package.h"
#include "messaging/protocol_numbers.h"
#include "platform/exceptions.h"
#include "tests/clientdata/scripted_server.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

namespace oxel::test {
namespace {

// Drives a cached client dataset against a ScriptedServer whose answer callback replies to each
// request. The constructor first answers the opening select with definitions and rows 1 to 3, then
// clears the recorded requests and switches the callback to Answer. Three fields shape Answer's
// replies and are set by tests before ApplyUpdates: refetch sends refetched values, statementRows
// pushes per-statement row counts, and failure turns the closing reply into an SQL error. Tests
// then read the recorded requests through Fields and Token, and check what stayed pending and what
// each record now holds.
class ApplyUpdates : public ScriptedServer {
protected:
    // The first callback serves only Open. Clearing requests afterwards means each test sees just
    // the requests made by its own steps, counting from index 0.
    ApplyUpdates() {
        answer = [this](TOxelStringLine& request) {
            SendDefs(request.DataSetId());
            peer.Send(RowsLine(request.DataSetId(), -1, Rows(1, 3)));
        };
        data.SetSQL("select * from customer");
        data.Open();
        data.SetUpdateMethod(TOxelUpdateMethod::umCached);
        data.SetUpdateTableName("customer");
        // ID is the key the generated WHERE clauses use, as in "Where customer.ID = 2".
        data.PrimeFields().SetText("ID");
        requests.clear();
        answer = [this](TOxelStringLine& request) {
            Answer(request);
        };
    }

    /// Answers a request as a server does that changed one row per statement, unless a failure
    /// or per-statement counts were set up.
    void Answer(TOxelStringLine& request) {
        const std::int32_t id = request.DataSetId();
        // Replies leave in a fixed order: refetched values, then the row-count push, then exactly
        // one closing reply, either the error or tkDone.
        if (!refetch.empty()) {
            TOxelStringLine values = Line(tkRefetchValues, id);
            values.AddField(refetch);
            peer.Send(values);
        }
        if (!statementRows.empty()) {
            TOxelParamList result;
            result.AddParam(ftInteger, "DatasetId", ptInput).SetAsInteger(id);
            result.AddParam(ftInteger, "RowsAffected", ptInput).SetAsInteger(1);
            // The counts are comma-separated text, one per statement of the script, for example
            // 0,0,1,0 for BEGIN, two updates and COMMIT.
            result.AddParam(ftString, "StatementRows", ptInput).SetAsString(statementRows);
            TOxelStringLine pushed = CodedReply(CodedPush::RowsAffected, result, 0);
            peer.Send(pushed);
        }
        if (!failure.empty()) {
            TOxelStringLine error = Line(tkSQLError, id);
            error.AddField(failure);
            peer.Send(error);
            // After an error no tkDone follows.
            return;
        }
        peer.Send(Line(tkDone, id));
    }

    // Setting Name to its current value and posting records no change; NothingPendingSendsNothing
    // relies on that.
    void EditName(int id, const std::string& name) {
        ASSERT_TRUE(data.Locate("ID", {Variant(id)}, {}));
        data.Edit();
        data.FieldByName("Name").SetAsString(name);
        data.Post();
    }

    std::string Name(int id) {
        EXPECT_TRUE(data.Locate("ID", {Variant(id)}, {}));
        return data.FieldByName("Name").AsString();
    }

    int Pending() { return data.AuditDataSet() ? data.AuditDataSet()->RecordCount() : 0; }

    /// Field i of the only request.
    std::string Field(int i) {
        EXPECT_EQ(requests.size(), 1u);
        return Fields(requests.size() - 1, i + 1).back();
    }

    // Parses request n again to read its token; at() throws if fewer requests were recorded.
    int Token(std::size_t n) {
        TOxelStringLine line;
        line.LoadFromText(requests.at(n));
        return line.Token();
    }

    // All three start empty, so Answer by default replies with tkDone alone.
    std::string refetch;
    std::string statementRows;
    std::string failure;
};

// An apply with nothing pending, and one after an edit that changed nothing, both send no request
// at all.
TEST_F(ApplyUpdates, NothingPendingSendsNothing) {
    data.ApplyUpdates(tmSQLTransaction);
    EditName(1, "n1"); // the same value: no statement
    data.ApplyUpdates(tmSQLTransaction);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(Pending(), 0);
}

// Each case expects one tkExecSQL request whose first field is the whole script, one statement per
// CRLF line, with the start and end texts around it when the method asks for a transaction.
TEST_F(ApplyUpdates, ScriptsCarryTheStatementsWithOrWithoutTransactionLines) {
    struct Case {
        std::uint8_t method;
        std::string start, end, script;
    };
    // The doubled space before Where and the doubled quote in O''Hara are part of the generated
    // statement.
    const std::string update =
        "UPDATE customer SET customer.Name = 'O''Hara'  Where customer.ID = 2";
    const std::vector<Case> cases = {
        {tmNoTransaction, "", "", update + "\r\n"},
        {tmSQLTransaction, "", "", "BEGIN TRANSACTION\r\n" + update + "\r\nCOMMIT\r\n"},
        {tmSQLTransaction, "BEGIN", "END", "BEGIN\r\n" + update + "\r\nEND\r\n"},
        {9, "", "", "BEGIN TRANSACTION\r\n" + update + "\r\nCOMMIT\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.method));
        requests.clear();
        socket.SQLTransactionStart = c.start;
        socket.SQLTransactionEnd = c.end;
        // Editing to n2 and then to O'Hara leaves one update for row 2 with the final value.
        EditName(2, "n2");
        EditName(2, "O'Hara");
        data.ApplyUpdates(c.method);
        EXPECT_EQ(Token(0), tkExecSQL);
        EXPECT_EQ(Fields(0, 4), (std::vector<std::string>{c.script, "", "", ""}));
        EXPECT_EQ(Pending(), 0);
        EditName(2, "n2");
        requests.clear();
        data.ApplyUpdates(tmNoTransaction);
    }
}

// With umAfterPost each Post or Delete sends its statement at once: three requests, the first for
// row 1's update and the third for row 2's delete, and nothing is left pending.
TEST_F(ApplyUpdates, AfterPostSendsEachChangeAsItIsPosted) {
    data.SetUpdateMethod(TOxelUpdateMethod::umAfterPost);
    EditName(1, "a");
    EditName(3, "c");
    ASSERT_TRUE(data.Locate("ID", {Variant(2)}, {}));
    data.Delete();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Fields(0, 1)[0],
              "UPDATE customer SET customer.Name = 'a'  Where customer.ID = 1\r\n");
    EXPECT_EQ(Fields(2, 1)[0], "DELETE FROM customer  Where customer.ID = 2\r\n");
    EXPECT_EQ(Pending(), 0);
}

// Choosing server-side generation replaces umManual with umCached.
TEST_F(ApplyUpdates, ServerGenerationMeansCachedUpdates) {
    data.SetUpdateMethod(TOxelUpdateMethod::umManual);
    data.SetSQLGenerateLocation(gsServer);
    EXPECT_EQ(data.UpdateMethod(), TOxelUpdateMethod::umCached);
}

// A disconnected socket fails the apply with this text, and the edit stays pending.
TEST_F(ApplyUpdates, WithoutAConnectionNothingIsSent) {
    EditName(1, "a");
    socket.DisconnectAndWait();
    EXPECT_EQ(ErrorText([&] { data.ApplyUpdates(tmNoTransaction); }),
              "No OxelclientSocket or it is not connected!");
    EXPECT_EQ(Pending(), 1);
}

// Without an OnPostError handler a rejected script throws the server's text behind a prefix,
// undoes both edits and leaves nothing pending. With a handler that sets Abort, the handler is
// asked once and nothing is thrown.
TEST_F(ApplyUpdates, ARejectedScriptCancelsTheEditsOrAsksThePostErrorHandler) {
    EditName(1, "a");
    EditName(2, "b");
    failure = "constraint failed";
    EXPECT_EQ(ErrorText([&] { data.ApplyUpdates(tmSQLTransaction); }),
              "[OXEL SERVER ERROR]constraint failed");
    EXPECT_EQ(Name(1), "n1");
    EXPECT_EQ(Name(2), "n2");
    EXPECT_EQ(Pending(), 0);

    int asked = 0;
    data.OnPostError = [&](DataSet&, const std::exception& error, DataAction& action) {
        ++asked;
        EXPECT_STREQ(error.what(), "[OXEL SERVER ERROR]constraint failed");
        action = DataAction::Abort;
    };
    EditName(1, "a");
    EditName(3, "c"); // the current record: its change is reverted, the other stays
    data.ApplyUpdates(tmSQLTransaction);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Name(3), "n3");
    EXPECT_EQ(Name(1), "a");
    EXPECT_EQ(Pending(), 1);
}

// One count followed by an error: the first update is kept as applied, rows 2 and 3 get their old
// names back, and no audit row remains.
TEST_F(ApplyUpdates, AFailureHalfWayKeepsWhatTheServerAlreadyApplied) {
    EditName(1, "a");
    EditName(2, "b");
    EditName(3, "c");
    statementRows = "1"; // the first statement ran, the second failed
    failure = "constraint failed";
    EXPECT_THROW(data.ApplyUpdates(tmNoTransaction), EDatabaseError);
    EXPECT_EQ(Name(1), "a");
    EXPECT_EQ(Name(2), "n2");
    EXPECT_EQ(Name(3), "n3");
    EXPECT_EQ(Pending(), 0);
}

// With counts 0,0,1,0 the update of row 1 changed nothing and is a conflict. Its audit row, with
// BookMark 1, stays, and the record keeps a; row 2's update counts as done.
TEST_F(ApplyUpdates, AStatementThatChangedNoRowIsAConflictAndStaysPending) {
    EditName(1, "a");
    EditName(2, "b");
    statementRows = "0,0,1,0"; // BEGIN, row 1 changed nothing, row 2, COMMIT
    EXPECT_EQ(ErrorText([&] { data.ApplyUpdates(tmSQLTransaction); }),
              "Record changed or deleted by another user: 1 of the edits changed no row");
    EXPECT_EQ(Pending(), 1);
    EXPECT_EQ(data.AuditDataSet()->FieldByName("BookMark").AsInteger(), 1);
    EXPECT_EQ(Name(1), "a");

    // Without counts in the reply the same retry counts as a success.
    statementRows.clear(); // a server that does not report the counts
    data.ApplyUpdates(tmSQLTransaction);
    EXPECT_EQ(Pending(), 0);
}

// A server transaction sends one tkApplyUpdates request. On failure the server text is both
// thrown, behind a Transaction Failed prefix, and returned in error, and both edits stay pending.
TEST_F(ApplyUpdates, AServerTransactionSendsTheStatementListAndKeepsEditsOnFailure) {
    EditName(1, "a");
    EditName(2, "b");
    failure = "locked";
    std::string error;
    EXPECT_EQ(ErrorText([&] { data.ApplyUpdates(tmServerTransaction, error); }),
              "[OXEL] Transaction Failed! \r[OXEL SERVER ERROR]locked");
    EXPECT_EQ(error, "[OXEL SERVER ERROR]locked");
    EXPECT_EQ(Pending(), 2);
    EXPECT_EQ(Token(0), tkApplyUpdates);
    const auto fields = Fields(0, 4);
    EXPECT_EQ(fields[0], "127.0.0.1 Transaction");
    // The second field is a saved parameter list holding one statement per edit, in edit order.
    const auto statements = TOxelParamList::CreateFromString(fields[1], plfStandard);
    ASSERT_EQ(statements->Count(), 2);
    EXPECT_EQ((*statements)[1].AsString(),
              "UPDATE customer SET customer.Name = 'b'  Where customer.ID = 2");
    const auto entries = TOxelParamList::CreateFromString(fields[3], plfStandard);
    ASSERT_EQ(entries->Count(), 1);
    // Only the part of the entry's name from its first dot is compared.
    EXPECT_EQ((*entries)[0].Name().substr((*entries)[0].Name().find('.')), ".2");

    // The retry succeeds, and the two pending edits are cleared.
    failure.clear();
    data.ApplyUpdates(tmServerTransaction);
    EXPECT_EQ(Pending(), 0);
}

// The failure reply is a marker byte followed by a saved list of failed rows, each named by its
// message and valued by its row. The thrown text becomes that message, and only the row listed,
// BookMark 2, stays pending.
TEST_F(ApplyUpdates, CommitAnySuccessLeavesOnlyTheFailedRowsPending) {
    EditName(1, "a");
    EditName(2, "b");
    EditName(3, "c");
    TOxelParamList failed;
    failed.AddParam(ftInteger, "UNIQUE constraint failed", ptInput).SetAsInteger(2);
    failure = std::string("\x04") + failed.SaveToString(false);
    EXPECT_EQ(ErrorText([&] { data.ApplyUpdates(tmCommitAnySuccess); }),
              "UNIQUE constraint failed\r");
    // This method's first field differs from the plain server transaction's by one trailing byte.
    EXPECT_EQ(Fields(0, 1)[0], "127.0.0.1 Transaction\x02");
    ASSERT_EQ(Pending(), 1);
    EXPECT_EQ(data.AuditDataSet()->FieldByName("BookMark").AsInteger(), 2);

    failure = "disk full"; // not a list of failed rows: the text as it came
    EXPECT_EQ(ErrorText([&] { data.ApplyUpdates(tmCommitAnySuccess); }),
              "[OXEL SERVER ERROR]disk full");
    EXPECT_EQ(Pending(), 1);
}

// Two records are inserted and then applied with refetch values for them. Only Name is taken from
// the refetched rows, no post events fire, and AfterRefetchOnInsert receives the record ids.
TEST_F(ApplyUpdates, RefetchedValuesFillTheInsertedRecordsWithoutPostEvents) {
    data.RefetchOnInsert().SetText("Name");
    int posts = 0;
    data.BeforePost = [&](DataSet&) {
        ++posts;
    };
    data.AfterPost = [&](DataSet&) {
        ++posts;
    };
    std::vector<std::string> bookMarks;
    data.AfterRefetchOnInsert = [&](TOxelUpdateClientDataSet&, const StringList& list) {
        for (int i = 0; i < list.Count(); ++i) {
            bookMarks.push_back(list[i]);
        }
    };
    std::vector<std::int32_t> records;
    for (int id : {7, 8}) {
        data.Append();
        data.FieldByName("ID").SetAsInteger(id);
        data.FieldByName("Name").SetAsString("new");
        data.Post();
        // Each insert's bookmark id is what the request carries and what the refetched values are
        // paired with.
        records.push_back(TOxelCustomDataSet::BookmarkId(data.GetBookmark()));
    }
    // Reset here, so only posts fired during the apply would count.
    posts = 0;
    TOxelParamList values;
    // The refetch reply is a flat list of pairs: a saved one-row dataset, then the record id it
    // belongs to. The row holds ID record*10, which must not be taken, and Name server followed by
    // the record id.
    for (const std::int32_t record : records) {
        TOxelDataSet row;
        row.AddFastField("ID", ftInteger, 0);
        row.AddFastField("Name", ftString, 10);
        row.BuildStore(false);
        row.Open();
        row.AppendRecord({Variant(record * 10), Variant("server" + std::to_string(record))});
        values.AddValue(Variant(DataSetToString(&row)));
        values.AddValue(Variant(record));
    }
    refetch = values.SaveToString(false);
    data.ApplyUpdates(tmSQLTransaction);

    const auto sent = TOxelParamList::CreateFromString(Fields(0, 4)[3], plfStandard);
    ASSERT_EQ(sent->Count(), 11); // seven settings, then a key-where and record id per insert
    // Entry 5 is expected to hold 2; entries 7 and 8 are the first insert's key clause and its
    // record id.
    EXPECT_EQ((*sent)[5].AsInteger(), 2);
    EXPECT_EQ((*sent)[7].AsString(), " Where customer.ID = 7");
    EXPECT_EQ((*sent)[8].AsInteger(), records[0]);
    const std::vector<std::string> expected = {std::to_string(records[0]),
                                               std::to_string(records[1])};
    EXPECT_EQ(bookMarks, expected);
    // The handler received the ids as text in the order sent, and posts stayed 0.
    EXPECT_EQ(posts, 0);
    // Only RefetchOnInsert's fields are taken.
    EXPECT_EQ(Name(7), "server" + expected[0]);
    EXPECT_EQ(Name(8), "server" + expected[1]);
    // The update method is umCached again after the refetch, and nothing is left pending.
    EXPECT_EQ(data.UpdateMethod(), TOxelUpdateMethod::umCached);
    EXPECT_EQ(Pending(), 0);
}

// A first value that is not a saved dataset makes ApplyRefetchedValues throw; the update method,
// the read-only flag and Browse state must still be as before.
TEST_F(ApplyUpdates, ABrokenRefetchLeavesTheSettingsAsTheyWere) {
    data.RefetchOnInsert().SetText("Name");
    data.SetReadOnly(true);
    TOxelParamList values;
    values.AddValue(Variant(std::string("not a dataset")));
    values.AddValue(Variant(1));
    EXPECT_ANY_THROW(data.ApplyRefetchedValues(values));
    EXPECT_EQ(data.UpdateMethod(), TOxelUpdateMethod::umCached);
    EXPECT_TRUE(data.ReadOnly());
    EXPECT_EQ(data.State(), DataSetState::Browse);
}

// Server-side generation sends one tkProviderApply request holding an update package instead of
// SQL; here the server rejects it, so both the edit and the delete stay pending.
TEST_F(ApplyUpdates, ServerGenerationSendsTheUpdatePackage) {
    data.SetSQLGenerateLocation(gsServer);
    EditName(2, "b");
    ASSERT_TRUE(data.Locate("ID", {Variant(3)}, {}));
    data.Delete();
    failure = "no such provider";
    std::string error;
    EXPECT_EQ(ErrorText([&] { data.ApplyUpdates(tmServerTransaction, error); }),
              "[OXEL] Transaction Failed! \r[OXEL SERVER ERROR]no such provider");
    EXPECT_EQ(Pending(), 2);
    EXPECT_EQ(Token(0), tkProviderApply);
    const auto fields = Fields(0, 5);
    // The fifth field is expected to be the text 0.
    EXPECT_EQ(fields[4], "0");
    const auto package = TOxelParamList::CreateFromString(fields[1], plfStandard);
    // Nine entries; entry 0 is the update table name and entry 4 a saved dataset of new values.
    ASSERT_EQ(package->Count(), 9);
    EXPECT_EQ((*package)[0].AsString(), "customer");
    const auto newValues = DataSetFromString((*package)[4].AsString());
    EXPECT_EQ(newValues->RecordCount(), 2);
    newValues->First();
    EXPECT_EQ(newValues->FieldByName("BookMark").AsInteger(), 2);
    EXPECT_EQ(newValues->FieldByName("Name").AsString(), "b");
    newValues->Next();
    // The second row of the new values has BookMark 0.
    EXPECT_EQ(newValues->FieldByName("BookMark").AsInteger(), 0);
}

} // namespace
} // namespace oxel::test
