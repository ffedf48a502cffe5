/*
 * Tests "dataset sql", which reads a dataset file and a JSON edit script and prints the SQL
 * statements for the changes, one per line, for the table named by --table. The fixture makes
 * customers.dat in a fresh temporary folder, and Sql adds the common arguments in front of each
 * test's own options. The expected text is compared exactly, including doubled quotes, the two
 * spaces before Where and the carriage return inside Insert.
 */
#include "cli/commands.h"
#include "tests/support/run_command.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

namespace oxel::cli {
namespace {

using test::CommandResult;

CommandResult Zephnet(const Arguments& arguments, const std::string& input = "") {
    return test::RunCommand(RunZephnet, arguments, input);
}

constexpr const char* customers = R"({"fields": [{"name": "ID", "type": 3},
    {"name": "NAME", "type": 1, "size": 30}, {"name": "BORN", "type": 9},
    {"name": "NOTE", "type": 16}],
  "records": [[7, "Smith", "1999-12-31", null], [9, "Jones", null, null]]})";

constexpr const char* edits = R"([
  {"op": "edit", "locate": {"ID": 7}, "set": {"NAME": "O'Hara"}},
  {"op": "delete", "locate": {"ID": 9}},
  {"op": "insert", "set": {"ID": 8, "NAME": "Lee", "NOTE": "long text"}}])";

class DataSetSqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Setup stops the test if make fails, since every case reads this file.
        ASSERT_EQ(Zephnet({"dataset", "make", File("customers.dat")}, customers).status, 0);
        std::ofstream(File("edits.json"), std::ios::binary) << edits;
    }
    std::string File(const char* name) const { return (folder.path() + "/" + name).toStdString(); }
    // Builds the file, script and table arguments that every case shares, then appends the case's
    // own options.
    Arguments Sql(std::initializer_list<std::string> more) const {
        Arguments arguments{
            "dataset", "sql",     File("customers.dat"), "--edits", File("edits.json"),
            "--table", "customer"};
        arguments.insert(arguments.end(), more);
        return arguments;
    }

    QTemporaryDir folder;
};

TEST_F(DataSetSqlTest, PrintsTheStatementsWithTheSocketDefaults) {
    const CommandResult result = Zephnet(Sql({"--keys", "ID"}));
    ASSERT_EQ(result.status, 0) << result.err;
    // O'Hara is written with the quote doubled. The insert lists only ID and NAME: NOTE is set in
    // the script but is left out without the --fetch memos and --blobs options used in the next
    // test.
    EXPECT_EQ(result.out, "UPDATE customer SET customer.NAME = 'O''Hara'  Where customer.ID = 7\n"
                          "DELETE FROM customer  Where customer.ID = 9\n"
                          "Insert Into customer (ID,NAME)\r Values (8,'Lee')\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(DataSetSqlTest, OptionsSyntaxBlobsAndTransactionLines) {
    const CommandResult result =
        Zephnet(Sql({"--keys", "ID", "--options", "UseQuotesInFieldNames,ssTERMINATEWITHSEMICOLON",
                     "--syntax", "access", "--fetch", "memos", "--blobs", "--transaction"}));
    ASSERT_EQ(result.status, 0) << result.err;
    // The field-name quoting and semicolon options appear in every statement. --transaction wraps
    // the statements in BEGIN TRANSACTION and COMMIT. The memo value is sent as the :MemoNOTE
    // parameter, and its text is printed after COMMIT as a comment line.
    EXPECT_EQ(result.out,
              "BEGIN TRANSACTION\n"
              "UPDATE customer SET customer.\"NAME\" = 'O''Hara'  Where customer.\"ID\" = 7;\n"
              "DELETE FROM customer  Where customer.\"ID\" = 9;\n"
              "Insert Into customer (\"ID\",\"NAME\",\"NOTE\")\r Values (8,'Lee',:MemoNOTE);\n"
              "COMMIT\n"
              "-- NOTE: long text\n");
}

TEST_F(DataSetSqlTest, MultiTableLayoutGivesTheStatementList) {
    const CommandResult result =
        Zephnet(Sql({"--multi-table", "person|ID;1,person|NAME;0,notes|ID;1,notes|NOTE;0",
                     "--fetch", "memos", "--blobs", "--keys", "ID"}));
    ASSERT_EQ(result.status, 0) << result.err;
    // With the layout, the update and the insert are split per table, and each insert carries ID.
    // The delete still names the --table table, customer.
    EXPECT_EQ(result.out, "UPDATE person SET person.NAME = 'O''Hara'  Where person.ID = 7\n"
                          "DELETE FROM customer  Where customer.ID = 9\n"
                          "Insert Into person (ID,NAME)\r Values (8,'Lee')\n"
                          "Insert Into notes (ID,NOTE)\r Values (8,:MemoNOTE)\n"
                          "-- NOTE: long text\n");
}

TEST_F(DataSetSqlTest, RefusesWrongUsageAndReportsMissingFields) {
    CommandResult result = Zephnet(Sql({"--options", "NoSuchOption"}));
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("no option named NoSuchOption"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");

    result = Zephnet(Sql({"--syntax", "cobol"}));
    EXPECT_EQ(result.status, 2);

    // An unknown key field parses as usage and fails only when the statements are built, so it
    // gives status 1 with the field named in the message and no output.
    result = Zephnet(Sql({"--keys", "CUSTNO"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Field 'CUSTNO' not found"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

} // namespace
} // namespace oxel::cli
