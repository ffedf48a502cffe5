/*
 * Tests "dataset eval", which reads a dataset from a file or from standard input when the file
 * argument is "-", evaluates one expression per record and prints one line per record in stored
 * order. Employees builds the shared four-record image in memory. The cases cover wildcard and
 * case matching, arithmetic, dates, null results, the escaping of control characters in output,
 * and the split between status 1 for bad data or expressions and status 2 for wrong usage.
 */
#include "cli/commands.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "tests/support/run_command.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace oxel::cli {
namespace {

using test::CommandResult;

// Puts "dataset eval" in front of the given arguments, so each case lists only what follows the
// command.
CommandResult Eval(std::vector<std::string> options, const std::string& input) {
    Arguments arguments{"dataset", "eval"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return test::RunCommand(RunZephnet, arguments, input);
}

/// Four employees, the last one with nothing but a name.
std::string Employees() {
    TOxelDataSet dataSet;
    dataSet.FastFields().SetText("Name,1,20\nDept,3,0\nSalary,6,0\nHired,9,0\n");
    dataSet.Open();
    dataSet.AppendRecord({Variant("Smith"), Variant(10), Variant(1500.5), Variant("2020-01-05")});
    dataSet.AppendRecord({Variant("Smyth"), Variant(20), Variant(900.0), Variant("2021-02-03")});
    dataSet.AppendRecord({Variant("Sm*"), Variant(20), Variant(1000.0), Variant("2022-03-04")});
    dataSet.AppendRecord({Variant("Anderson"), Variant::Null(), Variant::Null(), Variant::Null()});
    return DataSetToString(&dataSet);
}

TEST(DataSetEvalCommand, PrintsOneValuePerRecordInNaturalOrder) {
    struct Case {
        std::vector<std::string> arguments;
        const char* out;
    };
    const Case cases[] = {
        {{"-", "Name = 'Sm*'"}, "True\nTrue\nTrue\nFalse\n"},
        {{"-", "Name = 'Sm*'", "--no-partial"}, "False\nFalse\nTrue\nFalse\n"},
        {{"--case-insensitive", "-", "Name = 'SMITH'"}, "True\nFalse\nFalse\nFalse\n"},
        {{"-", "Name = 'SMITH'"}, "False\nFalse\nFalse\nFalse\n"},
        {{"-", "Salary > 1000"}, "True\nFalse\nFalse\nFalse\n"},
        {{"-", "Salary < 1000"}, "False\nTrue\nFalse\nTrue\n"},
        {{"-", "Dept IN (10, 20)"}, "True\nTrue\nTrue\nFalse\n"},
        {{"-", "SUBSTRING(Name, -3, 2)"}, "it\nyt\nSm\nso\n"},
        {{"-", "Salary / 4"}, "375.125\n225\n250\nNULL\n"},
        {{"-", "Hired"}, "2020-01-05\n2021-02-03\n2022-03-04\nNULL\n"},
        {{"-", "Hired + 0.5"},
         "2020-01-05 12:00:00\n2021-02-03 12:00:00\n2022-03-04 12:00:00\nNULL\n"},
        {{"-", "Name + '\t|'"}, "Smith\\t|\nSmyth\\t|\nSm*\\t|\nAnderson\\t|\n"},
    };
    const std::string employees = Employees();
    for (const Case& c : cases) {
        const CommandResult result = Eval(c.arguments, employees);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out) << c.arguments[1];
    }
}

TEST(DataSetEvalCommand, ReadsTheFile) {
    // The process id in the file name keeps runs that happen at the same time from sharing the
    // file. The file is removed right after the run, before the checks.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("zephnet_eval_" + std::to_string(getpid()) + ".dat");
    std::ofstream(path, std::ios::binary) << Employees();
    const CommandResult result = Eval({path.string(), "UPPER(Name)"}, "");
    std::filesystem::remove(path);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "SMITH\nSMYTH\nSM*\nANDERSON\n");
}

TEST(DataSetEvalCommand, BadInputExitsOneAndWrongUsageTwo) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {{"-", "Dept IN ()"},
         1,
         "",
         "zephnet: IN predicate list may not be empty (at character 10)\n"},
        {{"-", "Name = 'x"}, 1, "", "zephnet: Unterminated string literal (at character 8)\n"},
        {{"-", "Nosuch(Name) = 1"}, 1, "", "zephnet: Unknown function call:NOSUCH\n"},
        {{"-", "Salary / (Dept - 20)"}, 1, "-150.05\n", "zephnet: Division by zero\n"},
        {{"/no/such/file", "Dept"}, 1, "", "zephnet: Unable to load from /no/such/file\n"},
    };
    const std::string employees = Employees();
    for (const Case& c : cases) {
        const CommandResult result = Eval(c.arguments, employees);
        EXPECT_EQ(result.status, c.status) << c.arguments[1];
        EXPECT_EQ(result.out, c.out) << c.arguments[1];
        EXPECT_EQ(result.err, c.err) << c.arguments[1];
    }
    EXPECT_EQ(Eval({"-"}, employees).status, 2);
    // An unknown option such as --fast is a usage error, even when the file and expression are
    // both given.
    EXPECT_EQ(Eval({"-", "Dept", "--fast"}, employees).status, 2);
    // An expression that starts with "-" reads as an option unless "--" ends them.
    EXPECT_EQ(Eval({"-", "-Dept"}, employees).status, 2);
    const CommandResult negated = Eval({"--", "-", "-Dept"}, employees);
    EXPECT_EQ(negated.status, 0) << negated.err;
    // After "--", "-Dept" is taken as the expression, and Smith's Dept of 10 gives the first line,
    // -10.
    EXPECT_EQ(negated.out.rfind("-10\n", 0), 0u) << negated.out;
    const CommandResult help = Eval({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: zephnet dataset eval [OPTIONS] FILE EXPRESSION"), std::string::npos);
}

} // namespace
} // namespace oxel::cli
