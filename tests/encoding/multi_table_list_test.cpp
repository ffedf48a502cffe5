/*
 * Checks TOxelMultiTableList, which parses Table|Field;flag lines into tables of fields with a key
 * flag and answers lookups by table name or index.
 */
#include "encoding/multi_table_list.h"
#include "platform/string_list.h"

#include <gtest/gtest.h>

namespace oxel {
namespace {

using Field = TOxelMultiTableList::Field;

TEST(MultiTableList, GroupsFieldsByTableAndMarksKeys) {
    const TOxelMultiTableList tables(
        StringList{"Emp|EmpNo;1", "Emp|Name;0", "", "Dept|DeptNo;1", "emp|Name", "NoBar;1"});
    // Table names match regardless of case, a line without a bar is filed under an empty table
    // name, and flag 1 marks a key.
    ASSERT_EQ(tables.Count(), 3);
    EXPECT_EQ(tables.TableName(0), "Emp");
    EXPECT_EQ(*tables.TableFields("EMP"),
              (std::vector<Field>{{"EmpNo", true}, {"Name", false}, {"", false}}));
    EXPECT_EQ(*tables.TableFields("Dept"), (std::vector<Field>{{"DeptNo", true}}));
    EXPECT_EQ(*tables.TableFields(""), (std::vector<Field>{{"NoBar", true}}));
    EXPECT_EQ(tables.TableFields("Other"), nullptr);
    // KeyFields lists a table's key field names, each ended by CRLF.
    EXPECT_EQ(tables.KeyFields(0), "EmpNo\r\n");
    EXPECT_EQ(tables.KeyFields(1), "DeptNo\r\n");
}

TEST(MultiTableList, LoadingReplacesTheTables) {
    TOxelMultiTableList tables(StringList{"A|x;1"});
    tables.LoadFromLines(StringList{"B|y;0", "B|z;1"});
    EXPECT_EQ(tables.Count(), 1);
    EXPECT_EQ(tables.TableFields("A"), nullptr);
    EXPECT_EQ(tables.KeyFields(0), "z\r\n");
    tables.ClearTables();
    EXPECT_EQ(tables.Count(), 0);
}

} // namespace
} // namespace oxel
