/*
 * Tests aggregates (count, sum, average, minimum, maximum) that run over a dataset's visible
 * records, either as a whole or per group of records sharing the leading key fields of a named
 * index. The fixture builds a staff dataset with an index on Dept;Team, and its helpers append and
 * post records, add active aggregates and read an aggregate's value for a record found by its ID
 * field. Each test builds values from scratch and then keeps them up through appends, posted or
 * cancelled edits, deletes, filtering, enabling, closing and index option changes. The aggregates'
 * and indexes' Verify texts must stay empty after each test's changes.
 */
#include "dataset/aggregates.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "platform/variant_ops.h"
#include "tests/support/error_text.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace oxel {
namespace {

using test::ErrorText;

/// Staff with an id, a department, a team and a nullable salary; an index on Dept;Team.
class AggregateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Id() reads field 0 as the ID, so ID has to stay the first field defined.
        staff.FastFields().SetText("ID,3,0\nDept,1,10\nTeam,1,10\nSalary,6,0\n");
        staff.Open();
        TOxelIndex& index = staff.Indexes().Add();
        index.SetName("ByDept");
        index.SetFields("Dept;Team");
        // Empty options leave the index case-sensitive, so "sales" and "Sales" fall into different
        // groups until ioCaseInsensitive is set.
        index.SetOptions({});
    }

    // A nullopt salary never touches Salary, so the posted record keeps it null, which the
    // aggregates must skip.
    void Add(std::int32_t id, const std::string& dept, const std::string& team,
             std::optional<double> salary) {
        staff.Append();
        staff.FieldByName("ID").SetAsInteger(id);
        staff.FieldByName("Dept").SetAsString(dept);
        staff.FieldByName("Team").SetAsString(team);
        if (salary) {
            staff.FieldByName("Salary").SetAsFloat(*salary);
        }
        staff.Post();
    }

    // An empty index name aggregates all visible records. Level is how many leading index fields
    // form a group, and 0 means the whole dataset. Activation comes last, once the definition is
    // complete; with a missing index it throws there.
    TOxelAggregate& AddAggregate(TOxelAggKind kind, const std::string& field,
                                 const std::string& index = "", int level = 0) {
        TOxelAggregate& aggregate = staff.Aggregates().Add();
        aggregate.SetAggKind(kind);
        aggregate.SetFieldName(field);
        aggregate.SetIndexName(index);
        aggregate.SetLevel(level);
        aggregate.SetActive(true);
        return aggregate;
    }

    /// The aggregate's value for the record with the id, as text; "null" for Null.
    std::string ValueAt(const TOxelAggregate& aggregate, std::int32_t id) {
        // The record is found through its store id, so any store record can be read, including one
        // a filter hides.
        const int position = staff.Store()->IndexOfId(Id(id));
        const Variant value = aggregate.ValueOf(staff.Store()->Record(position));
        return value.IsNull() ? "null" : VarToStr(value);
    }

    /// The store id of the record whose ID field is id.
    std::int32_t Id(std::int32_t id) {
        // Scans the whole store rather than the visible records, so an ID hidden by a filter still
        // resolves.
        for (const TOxelDBListItem* record : *staff.Store()) {
            if (record->GetFieldInteger(0) == id) {
                return record->Id();
            }
        }
        return -1;
    }

    // An ASSERT inside a helper only returns from the helper, so a failed Locate is reported but
    // the test goes on.
    void Go(std::int32_t id) { ASSERT_TRUE(staff.Locate("ID", {Variant(id)}, {})); }

    // Indexes are verified as well because grouped aggregates take their groups from them. The
    // streamed index number identifies which one failed.
    void ExpectVerified() {
        EXPECT_EQ(staff.Aggregates().Verify(), "");
        for (int i = 0; i < staff.Indexes().Count(); ++i) {
            EXPECT_EQ(staff.Indexes()[i].Verify(), "") << i;
        }
    }

    TOxelDataSet staff;
};

TEST_F(AggregateTest, KindsOverAllVisibleRecords) {
    struct Case {
        const char* name;
        TOxelAggKind kind;
        const char* field;
        std::vector<std::optional<double>> salaries;
        const char* expected;
    };
    // Without an index every record reads the same value. Nulls are left out of count-with-field,
    // sum, average, min and max, so the average of 2, null, 4 is (2 + 4) / 2 = 3.
    const std::vector<Case> cases = {
        {"count without a field counts records", akCount, "", {1, std::nullopt, 3}, "3"},
        {"count with a field counts non-null values", akCount, "Salary", {1, std::nullopt, 3}, "2"},
        {"sum of nulls only is null", akSum, "Salary", {std::nullopt, std::nullopt}, "null"},
        {"one value makes the sum", akSum, "Salary", {std::nullopt, 5}, "5"},
        {"average of 2, null, 4 is 6 / 2", akAvg, "Salary", {2, std::nullopt, 4}, "3"},
        {"average of nulls only is null", akAvg, "Salary", {std::nullopt}, "null"},
        {"minimum skips nulls", akMin, "Salary", {3, std::nullopt, 1, 2}, "1"},
        {"maximum skips nulls", akMax, "Salary", {3, std::nullopt, 1, 2}, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        staff.EmptyDataSet();
        staff.Aggregates().Clear();
        for (std::size_t i = 0; i < c.salaries.size(); ++i) {
            Add(static_cast<std::int32_t>(i + 1), "D", "T", c.salaries[i]);
        }
        // Computed from scratch, and kept up record by record from an empty dataset.
        TOxelAggregate& computed = AddAggregate(c.kind, c.field);
        EXPECT_EQ(ValueAt(computed, 1), c.expected);
        // The active aggregate survives EmptyDataSet, so the re-added records exercise per-append
        // maintenance instead of a fresh computation.
        staff.EmptyDataSet();
        for (std::size_t i = 0; i < c.salaries.size(); ++i) {
            Add(static_cast<std::int32_t>(i + 1), "D", "T", c.salaries[i]);
        }
        EXPECT_EQ(ValueAt(computed, 1), c.expected);
        EXPECT_EQ(ValueAt(computed, static_cast<std::int32_t>(c.salaries.size())), c.expected);
        ExpectVerified();
    }
}

TEST_F(AggregateTest, NamesAndDefinitions) {
    TOxelAggregate& aggregate = staff.Aggregates().Add();
    // Count with no field is the default kind and names itself "COUNT(*)"; a new aggregate starts
    // inactive.
    EXPECT_EQ(aggregate.Name(), "COUNT(*)");
    EXPECT_EQ(aggregate.AggKind(), akCount);
    EXPECT_FALSE(aggregate.Active());
    aggregate.SetAggKind(akSum);
    aggregate.SetFieldName("Salary");
    EXPECT_EQ(aggregate.Name(), "SUM(Salary)");
    // Setting a name equal to the derived one keeps the name derived, so the kind change below
    // renames it to MAX(Salary). A different name such as "Top" sticks through later kind changes.
    aggregate.SetName("SUM(Salary)"); // the automatic name is not stored
    aggregate.SetAggKind(akMax);
    EXPECT_EQ(aggregate.Name(), "MAX(Salary)");
    aggregate.SetName("Top");
    aggregate.SetAggKind(akMin);
    EXPECT_EQ(aggregate.GetDisplayName(), "Top");
    // Find matches names case-insensitively.
    EXPECT_EQ(staff.Aggregates().Find("top"), &aggregate);

    EXPECT_EQ(aggregate.Level(), 0);
    aggregate.SetLevel(2); // no index: no level
    EXPECT_EQ(aggregate.Level(), 0);
    aggregate.SetIndexName("ByDept");
    aggregate.SetLevel(1);
    aggregate.SetIndexName("");
    // Clearing the index resets the level to 0.
    EXPECT_EQ(aggregate.Level(), 0);

    TOxelAggregates copy(staff, staff.Indexes());
    aggregate.SetIndexName("ByDept");
    aggregate.SetLevel(1);
    // Assign copies name, field, kind, index and level into the second collection.
    copy.Assign(staff.Aggregates());
    EXPECT_EQ(copy[0].Name(), "Top");
    EXPECT_EQ(copy[0].FieldName(), "Salary");
    EXPECT_EQ(copy[0].AggKind(), akMin);
    EXPECT_EQ(copy[0].IndexName(), "ByDept");
    EXPECT_EQ(copy[0].Level(), 1);
}

TEST_F(AggregateTest, GroupsAreRunsOfTheFirstLevelKeyFields) {
    Add(1, "Sales", "North", 10);
    Add(2, "Eng", "Core", 20);
    Add(3, "Sales", "South", 30);
    Add(4, "Eng", "Core", 40);
    Add(5, "sales", "North", 50); // case matters: another department
    // Level 1 groups by Dept: Sales is 10 + 30 = 40, Eng is 20 + 40 = 60 and "sales" is 50 alone.
    // Level 2 groups by Dept and Team, so Eng/Core is 60. The lowercase "bydept" shows that index
    // names resolve case-insensitively.
    TOxelAggregate& byDept = AddAggregate(akSum, "Salary", "ByDept", 1);
    TOxelAggregate& byTeam = AddAggregate(akSum, "Salary", "bydept", 2);
    TOxelAggregate& total = AddAggregate(akSum, "Salary", "ByDept", 0);
    EXPECT_EQ(ValueAt(byDept, 1), "40");
    EXPECT_EQ(ValueAt(byDept, 3), "40");
    EXPECT_EQ(ValueAt(byDept, 2), "60");
    EXPECT_EQ(ValueAt(byDept, 5), "50");
    EXPECT_EQ(ValueAt(byTeam, 1), "10");
    EXPECT_EQ(ValueAt(byTeam, 4), "60");
    EXPECT_EQ(ValueAt(total, 5), "150");

    // The current record's group.
    Go(3);
    // Without a record argument, Value() reports the current record's group.
    EXPECT_EQ(VarToStr(byDept.Value()), "40");

    // A new record joins its group through its neighbour in the index.
    Add(6, "Sales", "East", 5);
    // Sales grows from 40 to 40 + 5 = 45, and Sales/East holds only the new 5.
    EXPECT_EQ(ValueAt(byDept, 1), "45");
    EXPECT_EQ(ValueAt(byTeam, 6), "5");
    ExpectVerified();

    // A case-insensitive index groups "sales" with "Sales" once rebuilt.
    staff.Indexes()[0].SetOptions({ioCaseInsensitive});
    // Rebuilding with ioCaseInsensitive merges "sales" (50) into Sales (45), giving 95.
    EXPECT_EQ(ValueAt(byDept, 5), "95");
    ExpectVerified();
}

TEST_F(AggregateTest, PostedEditsMoveOnlyTheEditedContribution) {
    Add(1, "Sales", "North", 10);
    Add(2, "Sales", "South", 30);
    Add(3, "Eng", "Core", 20);
    TOxelAggregate& sum = AddAggregate(akSum, "Salary", "ByDept", 1);
    TOxelAggregate& average = AddAggregate(akAvg, "Salary", "ByDept", 1);
    TOxelAggregate& maximum = AddAggregate(akMax, "Salary", "ByDept", 1);
    TOxelAggregate& count = AddAggregate(akCount, "", "", 0);

    struct Step {
        const char* name;
        std::function<void()> edit;
        const char* sales; // sum, average, max of record 2's group
        const char* eng;   // the same for record 3's group
    };
    // Steps accumulate on record 1 because no step restores the previous state. Changing Team
    // leaves level-1 groups as they were. Moving 14 to Eng gives Sales 30 alone and Eng 20 + 14 =
    // 34, average 17. Clearing it drops it from every Eng aggregate. Returning to Sales with 2
    // gives 32, average 16, with 30 still the maximum.
    const std::vector<Step> steps = {
        {"the aggregated field", [&] { staff.FieldByName("Salary").SetAsFloat(14); }, "44 22 30",
         "20 20 20"},
        {"another field", [&] { staff.FieldByName("Team").SetAsString("West"); }, "44 22 30",
         "20 20 20"},
        {"the group key", [&] { staff.FieldByName("Dept").SetAsString("Eng"); }, "30 30 30",
         "34 17 20"},
        {"to null", [&] { staff.FieldByName("Salary").Clear(); }, "30 30 30", "20 20 20"},
        {"back to Sales",
         [&] {
             staff.FieldByName("Dept").SetAsString("Sales");
             staff.FieldByName("Salary").SetAsFloat(2);
         },
         "32 16 30", "20 20 20"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Go(1);
        staff.Edit();
        step.edit();
        staff.Post();
        EXPECT_EQ(ValueAt(sum, 2) + " " + ValueAt(average, 2) + " " + ValueAt(maximum, 2),
                  step.sales);
        EXPECT_EQ(ValueAt(sum, 3) + " " + ValueAt(average, 3) + " " + ValueAt(maximum, 3),
                  step.eng);
        // Count without a field counts records, so edits never change it.
        EXPECT_EQ(ValueAt(count, 2), "3");
        ExpectVerified();
    }

    Go(2);
    staff.Edit();
    staff.FieldByName("Salary").SetAsFloat(1000);
    staff.FieldByName("Dept").SetAsString("Eng");
    // Cancel discards both changes, so no aggregate may move.
    staff.Cancel();
    EXPECT_EQ(ValueAt(sum, 2), "32");
    EXPECT_EQ(ValueAt(maximum, 3), "20");
    ExpectVerified();
}

TEST_F(AggregateTest, DeletingTheMaximumLeavesTheMaximumOfTheRest) {
    Add(1, "Sales", "North", 10);
    Add(2, "Sales", "South", 30);
    Add(3, "Sales", "South", 20);
    Add(4, "Eng", "Core", 99);
    TOxelAggregate& grouped = AddAggregate(akMax, "Salary", "ByDept", 1);
    TOxelAggregate& all = AddAggregate(akMax, "Salary");
    TOxelAggregate& lowest = AddAggregate(akMin, "Salary", "ByDept", 2);
    TOxelAggregate& sum = AddAggregate(akSum, "Salary");
    Go(2);
    // Removing the maximum 30 cannot be handled by subtraction alone: Sales must report 20 from
    // the records left. Sales/South keeps its minimum 20.
    staff.Delete();
    EXPECT_EQ(ValueAt(grouped, 1), "20");
    EXPECT_EQ(ValueAt(lowest, 3), "20");
    Go(4);
    staff.Delete();
    EXPECT_EQ(ValueAt(all, 1), "20");
    // After 30 and 99 are gone, 10 and 20 remain: maximum 20, sum 30.
    EXPECT_EQ(ValueAt(sum, 1), "30");
    ExpectVerified();
}

TEST_F(AggregateTest, FilteredOutRecordsAreNotCountedAndFilteringDoesNotRecompute) {
    Add(1, "Sales", "North", 10);
    Add(2, "Sales", "South", 30);
    Add(3, "Eng", "Core", 20);
    staff.SetFilter("Salary > 15");
    staff.SetFilteredFlag(true);
    TOxelAggregate& count = AddAggregate(akCount, "");
    TOxelAggregate& sum = AddAggregate(akSum, "Salary", "ByDept", 1);
    // Only records 2 (30) and 3 (20) pass the filter, so Sales holds just 30 and record 1 belongs
    // to no group.
    EXPECT_EQ(ValueAt(count, 2), "2");
    EXPECT_EQ(ValueAt(sum, 2), "30");
    EXPECT_EQ(ValueAt(sum, 1), "null"); // filtered out: in no group
    Add(4, "Sales", "East", 5);         // not visible: not counted
    Add(5, "Sales", "East", 50);
    EXPECT_EQ(ValueAt(count, 2), "3");
    // Record 4 (5) is hidden, while record 5 (50) joins Sales: 30 + 50 = 80, and three records are
    // visible.
    EXPECT_EQ(ValueAt(sum, 2), "80");
    ExpectVerified();

    // An edit that takes a record out of the filter takes it out of its group.
    Go(5);
    staff.Edit();
    staff.FieldByName("Salary").SetAsFloat(1);
    staff.Post();
    EXPECT_EQ(ValueAt(sum, 2), "30");
    ExpectVerified();

    staff.SetFilteredFlag(false);
    // Removing the filter leaves the values stale until RecomputeAll. Afterwards all five records
    // count, and Sales is 10 + 30 + 5 + 1 = 46.
    EXPECT_EQ(ValueAt(count, 2), "2");
    staff.Aggregates().RecomputeAll();
    EXPECT_EQ(ValueAt(count, 2), "5");
    EXPECT_EQ(ValueAt(sum, 1), "46");
}

TEST_F(AggregateTest, FailuresKeepTheSystemsTexts) {
    Add(1, "Sales", "North", 10);
    TOxelAggregate& missingIndex = staff.Aggregates().Add();
    missingIndex.SetIndexName("Nope");
    EXPECT_EQ(ErrorText([&] { missingIndex.SetActive(true); }),
              "Index with name 'Nope' does not found");
    // A failed activation leaves the aggregate uncomputed.
    EXPECT_FALSE(missingIndex.Computed());
    staff.Aggregates().Clear();

    // Wage is not a field of the dataset.
    EXPECT_THROW(AddAggregate(akSum, "Wage"), EDatabaseError);
    staff.Aggregates().Clear();

    // The collection holds at most MaxSlots active aggregates; one more throws.
    for (int i = 0; i < TOxelAggregates::MaxSlots; ++i) {
        AddAggregate(akCount, "");
    }
    EXPECT_EQ(ErrorText([&] { AddAggregate(akCount, ""); }), "Too many aggregates");
    // Deleting an aggregate frees its slot for the next one.
    staff.Aggregates().Delete(0);
    EXPECT_NO_THROW(AddAggregate(akCount, ""));
    // Index 0 is now the former second aggregate; it counts the one record.
    EXPECT_EQ(ValueAt(staff.Aggregates()[0], 1), "1");
}

TEST_F(AggregateTest, LifecycleRecomputesAndReleases) {
    Add(1, "Sales", "North", 10);
    Add(2, "Sales", "South", 30);
    TOxelAggregate& sum = AddAggregate(akSum, "Salary", "ByDept", 1);
    TOxelAggregate& count = AddAggregate(akCount, "");
    // Disabling the collection drops computed values, and re-enabling computes them again.
    staff.Aggregates().SetEnabled(false);
    EXPECT_FALSE(sum.Computed());
    staff.Aggregates().SetEnabled(true);
    EXPECT_EQ(ValueAt(sum, 1), "40");

    // Close drops computed values, and Open brings them back.
    staff.Close();
    EXPECT_FALSE(sum.Computed());
    staff.Open();
    EXPECT_EQ(ValueAt(sum, 2), "40");

    // The grouping index made inactive: the next edit finds the aggregate unable to compute;
    // active again, it is computed after the index's rebuild.
    staff.Indexes()[0].SetOptions({ioNonMaintained});
    Add(3, "Eng", "Core", 1);
    EXPECT_FALSE(sum.Computed());
    EXPECT_EQ(ValueAt(count, 3), "3");
    staff.Indexes()[0].SetOptions({});
    // Restoring the options rebuilds the index, and the sum is computed again with Sales still 40.
    EXPECT_EQ(ValueAt(sum, 2), "40");
    ExpectVerified();

    // Emptying keeps the aggregates active and consistent, so the next append starts each group
    // from that record alone.
    staff.EmptyDataSet();
    EXPECT_EQ(staff.Aggregates().Verify(), "");
    Add(3, "Eng", "Core", 7);
    EXPECT_EQ(ValueAt(sum, 3), "7");
    ExpectVerified();
    // The dataset goes with aggregates computed: slots are released before the records go
    // (the sanitized build checks it).
}

TEST_F(AggregateTest, RandomEditsKeepEveryAggregateEqualToARecomputation) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Seeding from the test name makes runs repeatable for the same standard library. The trace
    // reports the seed so a failure can be replayed.
    const auto seed = static_cast<std::uint32_t>(std::hash<std::string>{}(info->name()));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&](int count) {
        return std::uniform_int_distribution<int>(0, count - 1)(random);
    };
    const std::vector<std::string> depts = {"A", "B", "C", "D"};
    const std::vector<std::string> teams = {"x", "y"};
    const auto salary = [&]() -> std::optional<double> {
        // One draw in five gives null; otherwise a whole number from 0 to 99.
        return pick(5) == 0 ? std::nullopt : std::optional<double>(pick(100));
    };
    // Every kind runs at level 1, at level 2 and ungrouped, plus one record count by Dept.
    for (const TOxelAggKind kind : {akSum, akAvg, akCount, akMin, akMax}) {
        AddAggregate(kind, "Salary", "ByDept", 1);
        AddAggregate(kind, "Salary", "ByDept", 2);
        AddAggregate(kind, "Salary");
    }
    AddAggregate(akCount, "", "ByDept", 1);
    std::int32_t nextId = 1;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int visible = staff.VisibleRecordCount();
        // Action 0 appends and 5 deletes. Action 1 edits only Salary and 2 only a key field.
        // Action 3 does both and posts, while 4 does both and cancels. Below five visible records
        // an append is forced.
        const int action = visible < 5 ? 0 : pick(6);
        if (action != 0) {
            Go(staff.VisibleRecord(pick(visible))->GetFieldInteger(0));
        }
        if (action == 0) {
            Add(nextId, depts[pick(4)], teams[pick(2)], salary());
            ++nextId;
        } else if (action == 5) {
            staff.Delete();
        } else {
            staff.Edit();
            if (action != 2) {
                const std::optional<double> value = salary();
                value ? staff.FieldByName("Salary").SetAsFloat(*value)
                      : staff.FieldByName("Salary").Clear();
            }
            if (action != 1) {
                // Field and value are drawn independently, so Dept may receive a team letter and
                // Team a department letter, which widens the key combinations.
                staff.FieldByName(pick(2) == 0 ? "Dept" : "Team")
                    .SetAsString(pick(2) == 0 ? depts[pick(4)] : teams[pick(2)]);
            }
            action == 4 ? staff.Cancel() : staff.Post();
        }
        if (step == 200) {
            staff.SetFilter("Salary > 30");
            staff.SetFilteredFlag(true);
            // Filtering does not recompute by itself, so RecomputeAll brings every aggregate to
            // the filtered state. From then on, appends at 30 or below stay hidden.
            staff.Aggregates().RecomputeAll();
        }
        // Checking after every step pins a failure to the step that caused it.
        const std::string problems = staff.Aggregates().Verify();
        ASSERT_EQ(problems, "");
    }
}

} // namespace
} // namespace oxel
