// zephnet query, execsql, meta and edit against zephnet-server: the rows agree with sqlite3's
// own CSV of the same database, cell for cell.

#include "tests/server/server_process.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace oxel::test {
namespace {

// One run of a program: its exit code and everything it wrote to stdout and stderr; status stays
// -1 when the run timed out.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome RunProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // Closing stdin at once gives the program end of input, so one that reads stdin cannot block.
    // The run may take up to 60000 ms before it is killed and reported as unfinished in err.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        return {-1, "", program.toStdString() + " did not finish"};
    }
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

/// RFC 4180 text as rows of cells.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // Walks the text one character at a time. Inside quotes, a doubled quote adds one quote and a
    // single quote ends the quoting. Outside, a comma ends a cell, a newline ends the cell and the
    // row, and a carriage return is dropped. Example: "\"a \"\"b\"\"\",c\r\n" gives one row, [a
    // "b", c]. A row is stored only when its newline is read, so the last row must end in one.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n') {
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') {
            cell += c;
        }
    }
    return rows;
}

/// Cells compare as numbers when both read as numbers, booleans as 0 and 1, the rest as text
/// without regard to case (blobs are hex on both sides).
bool SameCell(const std::string& ours, const std::string& theirs) {
    // Our True and False become 1 and 0 before comparing.
    const std::string truth = ours == "True" ? "1" : ours == "False" ? "0" : ours;
    char* end = nullptr;
    const double a = std::strtod(truth.c_str(), &end);
    // A cell is a number only if it is non-empty and strtod consumes all of it: "2.50" is, "2.5
    // kg" and "" are not.
    const bool aNumber = !truth.empty() && *end == '\0';
    const double b = std::strtod(theirs.c_str(), &end);
    const bool bNumber = !theirs.empty() && *end == '\0';
    if (aNumber && bNumber) {
        // The tolerance is 1e-9 times the larger of 1 and |b|. For b = 2.5 the cells may differ by
        // up to 2.5e-9; for b = 0.001, by up to 1e-9.
        return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
    }
    // Anything that is not a number on both sides is compared as text ignoring case, so hex blobs
    // agree in upper or lower case.
    return QString::fromStdString(truth).compare(QString::fromStdString(theirs),
                                                 Qt::CaseInsensitive) == 0;
}

class ClientDataSetCommands : public ::testing::Test {
protected:
    Outcome Zephnet(const QStringList& arguments) {
        // Every call points zephnet at this test's own server port, placed before the command's
        // arguments.
        return RunProgram(ZEPHNET_PATH,
                          QStringList{"--port", QString::number(server.Port())} + arguments);
    }

    ServerProcess server;
};

TEST_F(ClientDataSetCommands, QueryAgreesWithSqliteOnTheDemoTables) {
    struct Table {
        const char* name;
        const char* sqliteColumns; ///< blobs as hex, as zephnet prints them
    };
    const Table tables[] = {
        {"departments", "*"},
        {"employees", "*"},
        {"orders", "id, employee_id, customer, ordered_at, amount, hex(attachment) AS attachment"},
    };
    const QString database = server.Folder() + "/demo.db";
    for (const Table& table : tables) {
        // zephnet orders by id and prints CSV, and sqlite3 reads the same database file with
        // -header, so both outputs begin with a header row.
        const Outcome ours = Zephnet({"query", QString("select * from ") + table.name, "--order-by",
                                      "id", "--format", "csv"});
        ASSERT_EQ(ours.status, 0) << ours.err;
        const Outcome theirs = RunProgram(
            "sqlite3",
            // The server's connections may be checkpointing as they close: wait for them.
            {"-cmd", ".timeout 5000", "-csv", "-header", database,
             QString("select %1 from %2 order by id").arg(table.sqliteColumns, table.name)});
        ASSERT_EQ(theirs.status, 0) << theirs.err;
        const auto ourRows = ParseCsv(ours.out);
        const auto theirRows = ParseCsv(theirs.out);
        ASSERT_EQ(ourRows.size(), theirRows.size()) << table.name;
        // zephnet's stderr reports the number of data rows, which is the parsed row count less the
        // header.
        EXPECT_NE(ours.err.find(std::to_string(ourRows.size() - 1) + " rows returned."),
                  std::string::npos)
            << ours.err;
        for (std::size_t r = 0; r < ourRows.size(); ++r) {
            ASSERT_EQ(ourRows[r].size(), theirRows[r].size()) << table.name << " row " << r;
            for (std::size_t c = 0; c < ourRows[r].size(); ++c) {
                EXPECT_TRUE(SameCell(ourRows[r][c], theirRows[r][c]))
                    << table.name << " row " << r << " column " << c << ": " << ourRows[r][c]
                    << " against " << theirRows[r][c];
            }
        }
    }
}

TEST_F(ClientDataSetCommands, ParametersPacketsStatementsAndListings) {
    Outcome run =
        Zephnet({"query", "select id from employees where department_id = :Dept", "--param",
                 "Dept=2", "--rows", "4", "--order-by", "id", "--descending", "--no-header"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = ParseCsv(run.out);
    ASSERT_GT(rows.size(), 4u); // more than one packet
    EXPECT_GT(std::stoi(rows.front()[0]), std::stoi(rows.back()[0]));

    // Setting each location to itself changes no value, yet all five departments count as
    // affected.
    run = Zephnet({"execsql", "update departments set location = location"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "5 rows affected.\n");

    // The listing is named in upper case here and in lower case below, and both are accepted.
    run = Zephnet({"meta", "TABLES", "--no-header"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("employees"), std::string::npos) << run.out;
    run = Zephnet({"meta", "primekeys", "orders"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("id"), std::string::npos) << run.out;

    struct Failure {
        QStringList arguments;
        int status;
        const char* error;
    };
    // Server-side failures exit with 1 and bad arguments with 2; in each case the reason goes to
    // stderr and nothing goes to stdout.
    const Failure failures[] = {
        {{"query", "select * from nosuch"}, 1, "no such table: nosuch"},
        {{"execsql", "insert into nosuch values (1)"}, 1, "no such table"},
        {{"query", "select :A", "--param", "B=1"}, 2, "the query has no parameter :B"},
        {{"meta", "nothing"}, 2, "no listing named nothing"},
    };
    for (const Failure& failure : failures) {
        run = Zephnet(failure.arguments);
        EXPECT_EQ(run.status, failure.status) << failure.arguments.join(' ').toStdString();
        EXPECT_NE(run.err.find(failure.error), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

TEST_F(ClientDataSetCommands, EditAppliesAScriptAndPrintsEachStatement) {
    const QString edits = server.Folder() + "/edits.json";
    QFile file(edits);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([{"op": "edit", "locate": {"id": 2}, "set": {"location": "Oxford"}},
                   {"op": "insert", "set": {"id": 9, "name": "Research", "location": ""}}])");
    file.close();
    // With --method server, each applied statement is printed as a CSV row with the number of rows
    // it touched; identifiers are quoted inside the statement, so their quotes appear doubled.
    Outcome run = Zephnet({"edit", "select * from departments", "--table", "departments", "--edits",
                           edits, "--method", "server"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "rows,statement\n"
                       "1,\"UPDATE departments SET \"\"location\"\" = 'Oxford'  Where \"\"id\"\" = "
                       "2\"\n"
                       "1,\"Insert Into departments (\"\"id\"\",\"\"name\"\",\"\"location\"\")\r "
                       "Values (9,'Research','')\"\n");
    EXPECT_EQ(run.err, "2 statements applied.\n");
    run = Zephnet({"query", "select location from departments where id in (2, 9) order by id",
                   "--no-header"});
    EXPECT_EQ(run.out, "Oxford\n\"\"\n"); // the empty location stays empty, not NULL

    // An unknown --method value exits with 2.
    run = Zephnet({"edit", "select * from departments", "--table", "departments", "--edits", edits,
                   "--method", "some"});
    EXPECT_EQ(run.status, 2);
    // The same insert again: the key is taken, so nothing is applied.
    run =
        Zephnet({"edit", "select * from departments", "--table", "departments", "--edits", edits});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("UNIQUE constraint failed"), std::string::npos) << run.err;
}

TEST_F(ClientDataSetCommands, AListenerSeesEditsAppliedThroughTheProvider) {
    QProcess listener;
    listener.start(ZEPHNET_PATH, {"listen", "60", "--provider", "departments", "--port",
                                  QString::number(server.Port())});
    ASSERT_TRUE(listener.waitForStarted());
    std::string err;
    // The listener announces itself on stderr; poll up to 100 times for 100 ms each until the
    // announcement arrives, before any edit is made.
    for (int i = 0; i < 100 && err.find("Listening") == std::string::npos; ++i) {
        listener.waitForReadyRead(100);
        err += listener.readAllStandardError().toStdString();
    }
    ASSERT_NE(err.find("Listening for changes through provider departments"), std::string::npos)
        << err;
    const QString edits = server.Folder() + "/edits.json";
    QFile file(edits);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([{"op": "edit", "locate": {"id": 2}, "set": {"location": "Oxford"}},
                   {"op": "insert", "set": {"id": 9, "name": "Research, new", "location": null}},
                   {"op": "delete", "locate": {"id": 9}}])");
    file.close();
    // Applied through the provider, the edit prints no statements to stdout.
    const Outcome run = Zephnet({"edit", "select * from departments", "--table", "departments",
                                 "--edits", edits, "--provider", "departments"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    std::string out;
    // Polls the listener's stdout the same way until the change to Oxford shows up, then kills it.
    for (int i = 0; i < 100 && out.find("Oxford") == std::string::npos; ++i) {
        listener.waitForReadyRead(100);
        out += listener.readAllStandardOutput().toStdString();
    }
    listener.kill();
    listener.waitForFinished(10000);
    // The insert and the delete of record 9 cancel out in the client: only the change goes.
    EXPECT_EQ(out.substr(0, 2), "0,");
    EXPECT_NE(out.find(",2,"), std::string::npos) << out;
    EXPECT_NE(out.find("Oxford"), std::string::npos) << out;
    // Exactly one line arrives, carrying ",2," and Oxford.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST_F(ClientDataSetCommands, ASuitcaseFileKeepsEditsMadeAwayFromTheServer) {
    const QString folder = server.Folder();
    QProcess make;
    // dataset make reads its field list and records as JSON from stdin, which closeWriteChannel
    // ends.
    make.start(ZEPHNET_PATH, {"dataset", "make", folder + "/plain.dat"});
    ASSERT_TRUE(make.waitForStarted());
    make.write(R"({"fields": [{"name": "ID", "type": 3}, {"name": "Name", "type": 1, "size": 20}],
                   "records": [[1, "Smith"], [2, null]]})");
    make.closeWriteChannel();
    ASSERT_TRUE(make.waitForFinished(10000));
    ASSERT_EQ(make.exitCode(), 0);
    QFile script(folder + "/e.json");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(R"([{"op": "edit", "locate": {"ID": 1}, "set": {"Name": "Jones"}},
                     {"op": "delete", "locate": {"ID": 2}}])");
    script.close();
    const QString suitcase = folder + "/case.dat";
    // The edit script is applied to the plain file, and the result is saved as a suitcase file
    // with --save.
    Outcome run = RunProgram(ZEPHNET_PATH, {"dataset", "suitcase", folder + "/plain.dat", "--edits",
                                            folder + "/e.json", "--save", suitcase});
    ASSERT_EQ(run.status, 0) << run.err;
    // Reading the suitcase back prints the current rows (Smith renamed Jones, record 2 gone), a
    // blank line, then the original records with BookMark and Delta columns; stderr counts one row
    // and two pending edits.
    run = RunProgram(ZEPHNET_PATH, {"dataset", "suitcase", suitcase});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "ID,Name\r\n1,Jones\r\n\r\nBookMark,Delta,ID,Name\r\n1,0,1,Smith\r\n2,1,2,\r\n");
    EXPECT_EQ(run.err, "1 rows, 2 pending edits.\n");
    // A file that does not exist exits with 1.
    EXPECT_EQ(RunProgram(ZEPHNET_PATH, {"dataset", "suitcase", folder + "/none.dat"}).status, 1);
    // A file of another kind is named, with what is wrong with it.
    run = RunProgram(ZEPHNET_PATH, {"dataset", "suitcase", folder + "/e.json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Unable to load from " + (folder + "/e.json").toStdString() +
                           ": not a dataset or suitcase file"),
              std::string::npos)
        << run.err;
}

} // namespace
} // namespace oxel::test
