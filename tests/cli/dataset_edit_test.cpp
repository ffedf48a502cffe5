/*
 * Tests the dataset edit command on a small file made by "dataset make" in a fresh temporary
 * folder for each test. A JSON script of locate/set operations is applied, and the command prints
 * two CSV tables with CRLF line ends, separated by a blank line. The first table holds the records
 * after editing and the second holds the audit rows that record each change. Bad scripts must fail
 * before anything is printed or saved.
 */
#include "cli/commands.h"
#include "tests/support/run_command.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

namespace oxel::cli {
namespace {

using test::CommandResult;

CommandResult RunEdit(const Arguments& arguments, const std::string& input = "") {
    return test::RunCommand(RunZephnet, arguments, input);
}

constexpr const char* people = R"({"fields": [{"name": "ID", "type": 3},
    {"name": "Name", "type": 1, "size": 12}],
  "records": [[1, "Smith"], [2, "Jones"], [3, "Brown"]]})";

constexpr const char* edits = R"([
  {"op": "edit", "locate": {"ID": 2}, "set": {"Name": "O'Hara"}},
  {"op": "edit", "locate": {"ID": 2}, "set": {"Name": "twice"}},
  {"op": "insert", "set": {"ID": 9, "Name": "New"}},
  {"op": "delete", "locate": {"ID": 3}},
  {"op": "cancel-edit", "locate": {"ID": 1}, "set": {"Name": "dropped"}}])";

class DataSetEditTest : public ::testing::Test {
protected:
    // Setup stops the test if make fails, because every test reads people.dat and edits.json from
    // this folder.
    void SetUp() override {
        ASSERT_EQ(RunEdit({"dataset", "make", File("people.dat")}, people).status, 0);
        Write("edits.json", edits);
    }
    std::string File(const char* name) const { return (folder.path() + "/" + name).toStdString(); }
    void Write(const char* name, const std::string& text) const {
        std::ofstream(File(name), std::ios::binary) << text;
    }

    // QTemporaryDir removes the folder and its files when the fixture is destroyed, so tests do
    // not see each other's files.
    QTemporaryDir folder;
};

TEST_F(DataSetEditTest, PrintsTheRecordsAndTheAuditRows) {
    const CommandResult result =
        RunEdit({"dataset", "edit", File("people.dat"), "--script", File("edits.json")});
    ASSERT_EQ(result.status, 0) << result.err;
    // Trace of the script: ID 2 is edited twice and ends as "twice", 9 is inserted, 3 is deleted,
    // and the cancelled edit leaves Smith. The audit table holds one row for ID 2, with its values
    // from before the first edit, one for the deleted Brown, and one with empty fields for the
    // insert. Each row has its own Delta value.
    EXPECT_EQ(result.out, "ID,Name\r\n1,Smith\r\n2,twice\r\n9,New\r\n"
                          "\r\n"
                          "BookMark,Delta,ID,Name\r\n2,0,2,Jones\r\n3,1,3,Brown\r\n5,2,,\r\n");
}

// With --cancel-updates, the records print and save unchanged and the audit table is only its
// header. The saved copy is read back with "dataset view" to prove it.
TEST_F(DataSetEditTest, CancelUpdatesAndManualLeaveNoRows) {
    CommandResult result = RunEdit({"dataset", "edit", "--cancel-updates", File("people.dat"),
                                    "--script", File("edits.json"), "--save", File("out.dat")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "ID,Name\r\n1,Smith\r\n2,Jones\r\n3,Brown\r\n\r\nBookMark,Delta,ID,Name\r\n");
    result = RunEdit({"dataset", "view", File("out.dat")});
    EXPECT_EQ(result.out, "ID,Name\r\n1,Smith\r\n2,Jones\r\n3,Brown\r\n");

    result = RunEdit({"dataset", "edit", File("people.dat"), "--script", File("edits.json"),
                      "--update-method", "manual"});
    ASSERT_EQ(result.status, 0) << result.err;
    // With the manual update method, the audit header has no field columns after BookMark and
    // Delta.
    EXPECT_NE(result.out.find("\r\n\r\nBookMark,Delta\r\n"), std::string::npos) << result.out;
}

TEST_F(DataSetEditTest, BadScriptsFailNamingTheEdit) {
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {R"([{"op": "edit", "locate": {"ID": 5}, "set": {"Name": "x"}}])",
         "edit 1: no record where {\"ID\":5}"},
        {R"([{"op": "insert"}, {"op": "rename"}])", "edit 2: unknown op \"rename\""},
        {R"([{"op": "edit", "locate": {"ID": 1}, "set": {"Nope": 1}}])", "edit 1: "},
        {R"({"op": "insert"})", "the script must be an array"},
        {"not json", "is not JSON"},
    };
    for (const Case& c : cases) {
        Write("bad.json", c.script);
        const CommandResult result = RunEdit({"dataset", "edit", File("people.dat"), "--script",
                                              File("bad.json"), "--save", File("never.dat")});
        EXPECT_EQ(result.status, 1) << c.script;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << c.script;
        // A failing script must not create the --save file at all.
        EXPECT_FALSE(std::ifstream(File("never.dat")).good()) << c.script;
    }
}

} // namespace
} // namespace oxel::cli
