#include "cli/commands.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sstream>

namespace oxel::cli {
namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result RunDataSetCommand(const Arguments& arguments, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunZephnet(arguments, in, out, err);
    return {status, out.str(), err.str()};
}

constexpr const char* people = R"({"fields": [{"name": "ID", "type": 3},
    {"name": "Name", "type": 1, "size": 12}, {"name": "Born", "type": 9},
    {"name": "Score", "type": 6}],
  "records": [[1, "Smith", "1970-01-02", 2.5], [2, null, null, 1],
              [3, "adams", "1980-05-06", null], [4, "Adams, \"Jr\"", "2001-02-03", -1]]})";

class DataSetViewTest : public ::testing::Test {
protected:
    std::string File(const char* name) const { return (folder.path() + "/" + name).toStdString(); }

    QTemporaryDir folder;
};

TEST_F(DataSetViewTest, MadeDatasetsAreViewedInTheOrderOfAnIndex) {
    ASSERT_EQ(RunDataSetCommand({"dataset", "make", File("people.dat")}, people).status, 0);
    struct Case {
        Arguments options;
        const char* ids; ///< the first column of the rows, in order
    };
    const Case cases[] = {
        {{}, "1 2 3 4"},
        {{"--order", "Name"}, "2 4 1 3"},
        {{"--order", "Name", "--case-insensitive"}, "2 3 4 1"},
        {{"--descending", "--order", "Score"}, "1 2 4 3"},
        {{"--order", "Born;ID", "--descending"}, "4 3 1 2"},
    };
    for (const Case& c : cases) {
        Arguments arguments{"dataset", "view", File("people.dat")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Result result = RunDataSetCommand(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        std::istringstream lines(result.out);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "ID,Name,Born,Score\r");
        std::string ids;
        while (std::getline(lines, line)) {
            ids += (ids.empty() ? "" : " ") + line.substr(0, line.find(','));
        }
        EXPECT_EQ(ids, c.ids) << c.options.size();
    }
    // NULL is an empty cell; text with a comma or a quote is quoted.
    const std::string natural = RunDataSetCommand({"dataset", "view", File("people.dat")}).out;
    EXPECT_NE(natural.find("\r\n2,,,1\r\n"), std::string::npos);
    EXPECT_NE(natural.find("\r\n4,\"Adams, \"\"Jr\"\"\",2001-02-03,-1\r\n"), std::string::npos);
}

TEST_F(DataSetViewTest, BadInputIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"({"fields": [{"name": "N", "type": 2}], "records": [[1], [40000]]})",
         "record 2, field N: 40000 is outside the field's range"},
        {R"({"fields": [{"name": "N", "type": 1, "size": 3}], "records": [["abcd"]]})",
         "record 1, field N: the text is longer than the field's 3 characters"},
        {R"({"fields": [{"name": "D", "type": 9}], "records": [["tomorrow"]]})",
         "record 1, field D: "},
        {R"({"fields": [{"name": "N", "type": 3}], "records": [[1.5]]})",
         "record 1, field N: a whole number is needed, not 1.5"},
        {R"({"fields": [{"name": "N", "type": 99}]})", "field N: no field type 99"},
        {"not json", "standard input is not JSON"},
        {R"({"fields": []})", "at least one field is needed"},
    };
    for (const Case& c : cases) {
        const Result result = RunDataSetCommand({"dataset", "make", File("bad.dat")}, c.json);
        EXPECT_EQ(result.status, 1) << c.json;
        EXPECT_EQ(result.err.rfind(std::string("zephnet: ") + c.error, 0), 0u) << result.err;
        EXPECT_FALSE(QFile::exists(folder.path() + "/bad.dat")) << c.json;
    }

    ASSERT_EQ(RunDataSetCommand({"dataset", "make", File("dup.dat")},
                                R"({"fields": [{"name": "ID", "type": 3}], "records": [[1], [1]]})")
                  .status,
              0);
    const Result unique =
        RunDataSetCommand({"dataset", "view", File("dup.dat"), "--order", "ID", "--unique"});
    EXPECT_EQ(unique.status, 1);
    EXPECT_EQ(unique.err, "zephnet: Duplicate record in unique index view(ID)\n");
    EXPECT_EQ(RunDataSetCommand({"dataset", "view"}).status, 2);
    EXPECT_EQ(RunDataSetCommand({"dataset", "view", "--help"}).status, 0);
}

TEST_F(DataSetViewTest, FiltersLocatesAndDetails) {
    ASSERT_EQ(RunDataSetCommand({"dataset", "make", File("people.dat")}, people).status, 0);
    const Result filtered = RunDataSetCommand({"dataset", "view", File("people.dat"), "--filter",
                                               "name = 'ADAMS*'", "--case-insensitive"});
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    EXPECT_EQ(filtered.out, "ID,Name,Born,Score\r\n3,adams,1980-05-06,\r\n"
                            "4,\"Adams, \"\"Jr\"\"\",2001-02-03,-1\r\n");
    EXPECT_EQ(
        RunDataSetCommand({"dataset", "view", File("people.dat"), "--filter", "Score >"}).status,
        1);

    const Result found =
        RunDataSetCommand({"dataset", "locate", File("people.dat"), "--fields", "Name", "--values",
                           "ada", "--partial", "--case-insensitive"});
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, "ID,Name,Born,Score\r\n3,adams,1980-05-06,\r\n");
    const Result missing = RunDataSetCommand(
        {"dataset", "locate", File("people.dat"), "--fields", "ID;Name", "--values", "1;Jones"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");

    ASSERT_EQ(RunDataSetCommand({"dataset", "make", File("teams.dat")},
                                R"({"fields": [{"name": "Lead", "type": 3}],
                                    "records": [[3], [2]]})")
                  .status,
              0);
    const Result details =
        RunDataSetCommand({"dataset", "detail", File("teams.dat"), File("people.dat"),
                           "--master-fields", "Lead", "--detail-fields", "ID"});
    ASSERT_EQ(details.status, 0) << details.err;
    EXPECT_EQ(details.out, "Lead\r\n3\r\nID,Name,Born,Score\r\n3,adams,1980-05-06,\r\n\r\n"
                           "Lead\r\n2\r\nID,Name,Born,Score\r\n2,,,1\r\n\r\n");
}

TEST_F(DataSetViewTest, AggregatesWholeAndPerGroup) {
    ASSERT_EQ(RunDataSetCommand({"dataset", "make", File("staff.dat")},
                                R"({"fields": [{"name": "Dept", "type": 1, "size": 8},
                                    {"name": "Team", "type": 1, "size": 8},
                                    {"name": "Pay", "type": 3}],
                                  "records": [["Sales", "b", 2], ["Eng", "a", null],
                                              ["Sales", "a", 4], ["Eng", "a", 5],
                                              [null, "a", 1]]})")
                  .status,
              0);
    struct Case {
        Arguments options;
        const char* out;
    };
    const Case cases[] = {
        {{"--kind", "count"}, "5\r\n"},
        {{"--kind", "count", "--field", "Pay"}, "4\r\n"},
        {{"--kind", "avg", "--field", "Pay"}, "3\r\n"},
        {{"--kind", "sum", "--field", "Pay", "--filter", "Pay > 100"}, "\r\n"},
        {{"--kind", "count", "--filter", "Pay > 100"}, "0\r\n"},
        {{"--kind", "sum", "--field", "Pay", "--group", "Dept"},
         "Dept,SUM(Pay)\r\n,1\r\nEng,5\r\nSales,6\r\n"},
        {{"--kind", "avg", "--field", "Pay", "--group", "Dept;Team", "--level", "1"},
         "Dept,AVG(Pay)\r\n,1\r\nEng,5\r\nSales,3\r\n"},
        {{"--kind", "max", "--field", "Pay", "--group", "Dept;Team"},
         "Dept,Team,MAX(Pay)\r\n,a,1\r\nEng,a,5\r\nSales,a,4\r\nSales,b,2\r\n"},
        {{"--kind", "min", "--field", "Pay", "--group", "Team", "--filter", "Pay > 1"},
         "Team,MIN(Pay)\r\na,4\r\nb,2\r\n"},
    };
    for (const Case& c : cases) {
        Arguments arguments{"dataset", "aggregate", File("staff.dat")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Result result = RunDataSetCommand(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out) << arguments.back();
    }
    struct Failure {
        Arguments options;
        int status;
    };
    const Failure failures[] = {
        {{"--kind", "median", "--field", "Pay"}, 2},
        {{"--kind", "sum"}, 2},
        {{"--kind", "sum", "--field", "Pay", "--level", "1"}, 2},
        {{"--kind", "sum", "--field", "Pay", "--group", "Dept", "--level", "2"}, 2},
        {{"--kind", "sum", "--field", "Wage"}, 1},
    };
    for (const Failure& f : failures) {
        Arguments arguments{"dataset", "aggregate", File("staff.dat")};
        arguments.insert(arguments.end(), f.options.begin(), f.options.end());
        EXPECT_EQ(RunDataSetCommand(arguments).status, f.status) << arguments[4];
    }
}

} // namespace
} // namespace oxel::cli
