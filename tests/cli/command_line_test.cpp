// How zephnet reads its arguments, and how the commands that print rows write them.

#include "cli/commands.h"
#include "cli/row_output.h"
#include "tests/support/run_command.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace oxel::cli {
namespace {

using test::CommandResult;
using test::RunCommand;

// Each case runs zephnet through RunCommand and checks the exit status and a fragment of each
// stream. An empty fragment matches any stream, because find("") returns 0. Help and version give
// status 0, wrong usage gives 2, and a failed connection gives 1.
TEST(ZephnetArguments, PlacesHelpUnknownOptionsAndExitStatus) {
    struct Case {
        Arguments arguments;
        int status;
        const char* out; ///< found in standard output
        const char* err; ///< found in standard error
    };
    // The cases show how arguments are read. --help gives the command's own help whether it comes
    // before or after the command, even after a complex SQL argument. Out-of-range values such as
    // port 70000 or timeout 86401 are usage errors. A statement that is not a query is refused by
    // select, with a pointer to exec.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: zephnet [OPTIONS] COMMAND", ""},
        {{"select", "--help"}, 0, "Usage: zephnet select [OPTIONS] SQL", ""},
        {{"--help", "select"}, 0, "Usage: zephnet select [OPTIONS] SQL", ""},
        {{"dataset", "view", "--help"}, 0, "Usage: zephnet dataset view [OPTIONS] FILE", ""},
        {{"params", "decode", "-h"}, 0, "--format", ""},
        {{"--version"}, 0, "zephnet ", ""},
        {{}, 2, "", "Usage: zephnet [OPTIONS] COMMAND"},
        {{"nosuch"}, 2, "", "zephnet: unknown command 'nosuch'\nUsage: zephnet [OPTIONS] COMMAND"},
        {{"dataset", "nosuch"}, 2, "", "unknown command 'nosuch'\nUsage: zephnet dataset"},
        {{"time", "--bogus"}, 2, "", "not expected: --bogus\nUsage: zephnet time [OPTIONS]\n"},
        {{"--bogus", "time"}, 2, "", "not expected: --bogus"},
        {{"codec", "zlib", "encode", "--key"}, 2, "", "--key"},
        {{"codec", "rot13", "encode"}, 2, "", "rot13"},
        {{"--port", "70000", "time"}, 2, "", "--port"},
        {{"time", "--timeout", "86401"}, 2, "", "--timeout"},
        {{"multi", "select 1", "--rows", "many"}, 2, "", "--rows"},
        {{"multi", "select 1", "10"}, 2, "", "not expected: 10"},
        {{"select", "delete from orders"}, 2, "", "exec runs other statements"},
        {{"select", "/* c */ (WITH x AS (SELECT 1) SELECT * FROM x)", "--help"}, 0, "SQL", ""},
        {{"--format", "json", "params", "decode"},
         2,
         "",
         "--format does not apply to zephnet params decode"},
        {{"params", "encode", "--port", "1"}, 2, "", "--port does not apply"},
        {{"--format", "xml", "multi", "select 1"}, 2, "", "xml"},
        {{"--encryption", "des", "time"}, 2, "", "--encryption des needs --des-password-file"},
        // Options after the command count: this one connects to the port given there.
        {{"time", "--timeout", "5", "--port", "1"},
         1,
         "",
         "zephnet: cannot connect to 127.0.0.1:1: connection refused"},
    };
    for (const Case& c : cases) {
        const CommandResult result = RunCommand(RunZephnet, c.arguments, "");
        std::string line;
        // Joins the arguments with spaces so a failing case can be told apart in the test output.
        for (const std::string& argument : c.arguments) {
            line += argument + ' ';
        }
        EXPECT_EQ(result.status, c.status) << line << '\n' << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << line << '\n' << result.out;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << line << '\n' << result.err;
        // Usage errors must write nothing to standard output, so every message for them goes to
        // standard error.
        if (c.status == 2) {
            EXPECT_EQ(result.out, "") << line;
        }
    }
}

// Every command path, including subcommands such as dataset dump, must answer --help with status 0
// and a usage line naming that path.
TEST(ZephnetArguments, EveryCommandHasItsOwnHelp) {
    const std::vector<Arguments> commands = {
        {"time"},
        {"tables"},
        {"fields"},
        {"select"},
        {"exec"},
        {"multi"},
        {"datalist"},
        {"datalist", "decode"},
        {"get"},
        {"send"},
        {"listen"},
        {"params", "decode"},
        {"params", "encode"},
        {"codec"},
        {"update-sign"},
        {"dataset", "dump"},
        {"dataset", "eval"},
        {"dataset", "make"},
        {"dataset", "locate"},
        {"dataset", "detail"},
        {"dataset", "aggregate"},
    };
    // The list is copied per item so that appending --help does not change the list being looped
    // over.
    for (Arguments arguments : commands) {
        std::string path = "zephnet";
        for (const std::string& name : arguments) {
            path += ' ' + name;
        }
        arguments.push_back("--help");
        const CommandResult result = RunCommand(RunZephnet, arguments, "");
        EXPECT_EQ(result.status, 0) << path;
        // The trailing space makes the path end at a word boundary in the usage line.
        EXPECT_NE(result.out.find("Usage: " + path + " "), std::string::npos) << result.out;
    }
}

/// The rows the output tests write: every kind of value a cell may hold.
const std::vector<std::string> columns = {"id", "text", "data"};
// Row 1 sets an empty text cell against a null cell. Row 2 has a null text cell and three bytes,
// 00 ff 41. The explicit length 3 keeps the zero byte, and splitting the literal stops \xff from
// running into A as one escape. Row 3 holds a comma, quotes, a newline, a tab and a backslash,
// next to an empty Bytes cell.
const std::vector<std::vector<Cell>> rows = {
    {{"1", CellKind::Text}, {"", CellKind::Text}, {"", CellKind::Null}},
    {{"2", CellKind::Text},
     {"", CellKind::Null},
     {std::string("\0\xff"
                  "A",
                  3),
      CellKind::Bytes}},
    {{"3", CellKind::Text}, {"a,b \"q\"\nnext\tline\\", CellKind::Text}, {"", CellKind::Bytes}},
};

// Runs the whole writer sequence: construct with the columns, one Row call per row, then Finish,
// which has to come last because some formats write their closing text there.
std::string Write(OutputOptions options, bool terminal = false) {
    std::ostringstream out;
    RowWriter writer(out, options, terminal, columns);
    for (const auto& row : rows) {
        writer.Row(row);
    }
    writer.Finish();
    return out.str();
}

TEST(RowOutput, EachFormatTellsNullEmptyAndBytesApart) {
    struct Case {
        OutputOptions options;
        bool terminal;
        const char* text;
    };
    // Default CSV quotes an empty text cell as "" but leaves a null cell empty, and writes bytes
    // as hex. With the second option false, the header is dropped, and "-" replaces the empty null
    // cell. TSV writes \N for null and escapes control characters instead of quoting. The terminal
    // table pads each column to its widest value: the escaped row-3 text is 21 characters long and
    // 00ff41 is 6. JSON writes bytes as base64 and null as null.
    const Case cases[] = {
        {{},
         false,
         "id,text,data\n"
         "1,\"\",\n"
         "2,,00ff41\n"
         "3,\"a,b \"\"q\"\"\nnext\tline\\\",\"\"\n"},
        {{OutputFormat::Csv, false, "-"},
         false,
         "1,\"\",-\n"
         "2,-,00ff41\n"
         "3,\"a,b \"\"q\"\"\nnext\tline\\\",\"\"\n"},
        {{OutputFormat::Tsv, true, std::nullopt},
         false,
         "id\ttext\tdata\n"
         "1\t\t\\N\n"
         "2\t\\N\t00ff41\n"
         "3\ta,b \"q\"\\nnext\\tline\\\\\t\n"},
        {{},
         true,
         "id  text                   data\n"
         "--  ---------------------  ------\n"
         "1                          NULL\n"
         "2   NULL                   00ff41\n"
         "3   a,b \"q\"\\nnext\\tline\\\\\n"},
        {{OutputFormat::Json, true, std::nullopt},
         false,
         "[\n"
         "{\"id\":\"1\",\"text\":\"\",\"data\":null},\n"
         "{\"id\":\"2\",\"text\":null,\"data\":\"AP9B\"},\n"
         "{\"id\":\"3\",\"text\":\"a,b \\\"q\\\"\\nnext\\tline\\\\\",\"data\":\"\"}\n"
         "]\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.options, c.terminal), c.text);
    }
}

// With no rows, CSV still prints its header and JSON prints an empty array.
TEST(RowOutput, NoRowsIsAHeaderOrAnEmptyArray) {
    for (const auto& [format, text] :
         {std::pair{OutputFormat::Csv, "id,text,data\n"}, std::pair{OutputFormat::Json, "[]\n"}}) {
        std::ostringstream out;
        RowWriter writer(out, {format, true, std::nullopt}, false, columns);
        writer.Finish();
        EXPECT_EQ(out.str(), text);
    }
}

TEST(RowOutput, JsonKeepsEveryCellOfRepeatedNames) {
    std::ostringstream out;
    RowWriter writer(out, {OutputFormat::Json, true, std::nullopt}, false, {"a", "a", "a:2"});
    writer.Row({{"1", CellKind::Text}, {"2", CellKind::Text}, {"3", CellKind::Text}});
    writer.Finish();
    // Repeated names get a ":2" suffix. The second "a" becomes "a:2", which clashes with the third
    // column, so that one becomes "a:2:2" and no cell is lost.
    EXPECT_EQ(out.str(), "[\n{\"a\":\"1\",\"a:2\":\"2\",\"a:2:2\":\"3\"}\n]\n");
}

// Parses the JSON output back and checks that every Null and Text cell keeps its value. Bytes
// cells are encoded, so only row 2's base64 is checked below.
TEST(RowOutput, JsonReadsBackToTheSameValues) {
    const nlohmann::json parsed = nlohmann::json::parse(Write({OutputFormat::Json, true, {}}));
    ASSERT_EQ(parsed.size(), rows.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const Cell& cell = rows[row][i];
            const nlohmann::json& value = parsed[row][columns[i]];
            if (cell.kind == CellKind::Null) {
                EXPECT_TRUE(value.is_null());
            } else if (cell.kind == CellKind::Text) {
                EXPECT_EQ(value, cell.value);
            }
        }
    }
    EXPECT_EQ(parsed[1]["data"], "AP9B"); // base64 of 00 ff 41
}

} // namespace
} // namespace oxel::cli
