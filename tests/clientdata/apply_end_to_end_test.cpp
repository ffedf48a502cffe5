// Edits made through a client dataset and applied on zephnet-server leave the SQLite database
// exactly as the edits say, for every update mode, transaction method and place the SQL is
// written; read back with SQLite itself.

#include "clientdata/client_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/command_line.h"
#include "platform/exceptions.h"
#include "tests/server/server_process.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace oxel::test {
namespace {

// Runs a real server process, connects one client socket to it and drives a cached client dataset
// over a freshly rebuilt items table. It then reads the server's database file directly with
// SQLite and compares the rows with a fixed expected text. Each test calls OpenItems first, which
// closes the dataset, recreates the table through throwaway statement datasets on the same socket,
// and reopens it with id as key. MakeEdits then records one update, one delete and one insert, and
// ApplyUpdates sends them. Rows and Pending are the checks: what the database holds, and how many
// audit rows stay unapplied.
class AppliedEdits : public ::testing::Test {
protected:
    // Members are built in declaration order, so server already exists here and its port is known;
    // the socket connects before any test body runs, with a wait limit of 20000.
    AppliedEdits() {
        socket.Arguments = CommandLine();
        socket.Port = server.Port();
        socket.Wait().TimeLimit = 20000;
        socket.ConnectAndWait();
        // The dataset gets the socket only after it has connected.
        data.SetOxelClientSocket(&socket);
    }

    // Runs one statement on a separate dataset that shares the socket, so the tested dataset keeps
    // its own SQL and state; the temporary is destroyed on return.
    void Exec(const std::string& sql) {
        TOxelClientDataSet statement;
        statement.SetOxelClientSocket(&socket);
        statement.SetSQL(sql);
        statement.ExecSQL();
    }

    /// A fresh items table with three rows, open in the dataset with its edits cached.
    void OpenItems() {
        // Closing first means no result of the old table is open in data while it is dropped and
        // rebuilt; the loops in the first test call this twelve times on one dataset.
        data.Close();
        Exec("DROP TABLE IF EXISTS items");
        Exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(30), price FLOAT, "
             "born DATE, note MEMO)");
        // Row 2 has a null born and note, and row 3 is never edited, so EditedRows shows it
        // unchanged.
        Exec("INSERT INTO items VALUES (1, 'bolt', 0.25, '1999-12-31', 'steel'), "
             "(2, 'nut', 0.1, NULL, NULL), (3, 'washer', 2.5, '2001-02-03', 'zinc')");
        data.SetSQL("select * from items order by id");
        data.Open();
        // From here on Post only records audit rows; nothing reaches the server until
        // ApplyUpdates, after which a success leaves Pending at 0.
        data.SetUpdateMethod(TOxelUpdateMethod::umCached);
        data.SetUpdateTableName("items");
        // id is the field the generated WHERE clauses match rows on.
        data.PrimeFields().SetText("id");
    }

    // A failed ASSERT ends only this helper, not the calling test; the failure is still recorded.
    void Locate(int id) { ASSERT_TRUE(data.Locate("id", {Variant(id)}, {})); }

    /// An update with a quote, a value made null, a delete and an insert with an empty string
    /// and a null.
    void MakeEdits() {
        Locate(1);
        data.Edit();
        // The apostrophes check that quoting survives SQL generation and comes back unchanged from
        // SQLite.
        data.FieldByName("name").SetAsString("O'Brien's bolt");
        data.FieldByName("price").Clear();
        data.Post();
        Locate(2);
        data.Delete();
        // The new row has an empty name, which must arrive as an empty value rather than NULL, and
        // a price with a tiny exponent; born and note are left null.
        data.Append();
        data.FieldByName("id").SetAsInteger(4);
        data.FieldByName("name").SetAsString("");
        data.FieldByName("price").SetAsFloat(1e-300);
        data.Post();
    }

    // Row 2 is gone, row 1 is renamed with a null price, and row 4 has nothing between its first
    // two bars and its price in SQLite's text form.
    static constexpr const char* EditedRows = "1|O'Brien's bolt|NULL|1999-12-31|steel\n"
                                              "3|washer|2.5|2001-02-03|zinc\n"
                                              "4||1.0e-300|NULL|NULL\n";

    /// The items rows as SQLite holds them: id|name|price|born|note, NULL for null.
    std::string Rows() {
        sqlite3* db = nullptr;
        // The file is opened read-only, beside the server rather than through the client, so the
        // check sees what was committed and not the dataset's cache.
        const std::string path = (server.Folder() + "/demo.db").toStdString();
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        std::string rows;
        if (sqlite3_prepare_v2(db, "SELECT id, name, price, born, note FROM items ORDER BY id", -1,
                               &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                for (int i = 0; i < 5; ++i) {
                    // A SQL NULL gives a null pointer and is written as NULL; any other value
                    // comes as SQLite's text for it, for example the float 2.5 as 2.5.
                    const auto* text = sqlite3_column_text(statement, i);
                    rows += (i > 0 ? "|" : "") +
                            std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
                }
                rows += "\n";
            }
        }
        // sqlite3_finalize accepts a null statement, so cleanup runs even when prepare failed.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }

    // Counts the audit rows still unapplied; a dataset with no audit dataset counts as 0.
    int Pending() { return data.AuditDataSet() ? data.AuditDataSet()->RecordCount() : 0; }

    ServerProcess server;
    TOxelClientSocket socket;
    TOxelClientDataSet data;
};

// Twelve runs, one for each of the three update modes with each of the four transaction methods;
// each run rebuilds the table, so no run sees another's edits.
TEST_F(AppliedEdits, EveryModeAndMethodStoresExactlyTheEdits) {
    for (const TOxelUpdateMode mode : {upWhereKeyOnly, upWhereChanged, upWhereAll}) {
        for (const std::uint8_t method :
             {tmNoTransaction, tmSQLTransaction, tmServerTransaction, tmCommitAnySuccess}) {
            // The trace names the mode and method in any failure, since every run fails on the
            // same lines.
            SCOPED_TRACE("mode " + std::to_string(mode) + ", method " + std::to_string(method));
            OpenItems();
            data.SetUpdateMode(mode);
            MakeEdits();
            data.ApplyUpdates(method);
            // The server's log is printed only when the rows differ.
            EXPECT_EQ(Rows(), EditedRows) << server.Log();
            EXPECT_EQ(Pending(), 0);
        }
    }
}

// With a provider name and server-side generation the SQL is written by the server, and the result
// must be the same EditedRows.
TEST_F(AppliedEdits, TheServerWritesTheSqlThroughTheProvider) {
    OpenItems();
    data.SetProviderName("items");
    data.SetSQLGenerateLocation(gsServer);
    data.SetUpdateTableName("items");
    data.PrimeFields().SetText("id");
    MakeEdits();
    data.ApplyUpdates(tmServerTransaction);
    EXPECT_EQ(Rows(), EditedRows);
    EXPECT_EQ(Pending(), 0);
}

// Row 3 is changed behind the dataset after Open. With upWhereAll the update of row 3 still
// expects the name washer and matches nothing, while the update of row 1 matches.
TEST_F(AppliedEdits, AnEditOfARowChangedMeanwhileIsAConflictAndStaysPending) {
    for (const std::uint8_t method : {tmSQLTransaction, tmServerTransaction, tmCommitAnySuccess}) {
        SCOPED_TRACE(int(method));
        OpenItems();
        Exec("UPDATE items SET name = 'changed' WHERE id = 3");
        data.SetUpdateMode(upWhereAll);
        Locate(1);
        data.Edit();
        data.FieldByName("name").SetAsString("one");
        data.Post();
        Locate(3);
        data.Edit();
        data.FieldByName("name").SetAsString("three");
        data.Post();
        const std::string error = ErrorText([&] { data.ApplyUpdates(method); });
        EXPECT_NE(error.find("Record changed or deleted by another user"), std::string::npos)
            << error;
        // Only the conflicting edit is pending; the server transaction kept nothing.
        EXPECT_EQ(Pending(), method == tmServerTransaction ? 2 : 1);
        // With a server transaction nothing is committed, so row 1 still starts with 1|bolt; the
        // other methods commit row 1 and give 1|one|.
        EXPECT_EQ(Rows().substr(0, 6), method == tmServerTransaction ? "1|bolt" : "1|one|");
    }
}

// Inserts without ids. SQLite gives an INTEGER PRIMARY KEY the next value after the largest, so
// rivet gets 4 and pin gets 5, and the refetch on id must write these keys back into the records.
TEST_F(AppliedEdits, AnAutoIncrementKeyComesBackIntoTheInsertedRecord) {
    OpenItems();
    data.SetAutoIncrementField("id");
    data.RefetchOnInsert().SetText("id");
    data.Append();
    data.FieldByName("name").SetAsString("rivet");
    data.Post();
    data.Append();
    data.FieldByName("name").SetAsString("pin");
    data.Post();
    data.ApplyUpdates(tmSQLTransaction);
    // Found by name, because the ids are only known after the apply.
    ASSERT_TRUE(data.Locate("name", {Variant("rivet")}, {}));
    EXPECT_EQ(data.FieldByName("id").AsInteger(), 4);
    ASSERT_TRUE(data.Locate("name", {Variant("pin")}, {}));
    EXPECT_EQ(data.FieldByName("id").AsInteger(), 5);
    EXPECT_EQ(Pending(), 0);
}

} // namespace
} // namespace oxel::test
