/*
 * Tests how a dataset chooses and finds records: filter text and options, master-detail filtering
 * through a DataSource, Locate with and without a fitting index, Lookup, Find navigation over
 * accepted records, and field and record constraints. The fixture holds four orders. Ids turns a
 * full cursor walk into a space-separated list of IDs, so each expectation shows exactly which
 * records a selection lets through and in which order.
 */
#include "dataset/custom_data_set.h"
#include "dataset/framework/data_source.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

namespace oxel {
namespace {

using test::ErrorText;

/// Orders with a department number, a customer and an amount.
class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        orders.SetName("Orders");
        orders.FastFields().SetText("ID,3,0\nDept,3,0\nCustomer,1,12\nAmount,6,0\n");
        orders.Open();
        // Depts 7, 8, 7, 9; customers Smith, Jones, Smithers, Brown; amounts 120, 80, 45, 300.
        for (const auto& [id, dept, customer, amount] :
             std::vector<std::tuple<int, int, const char*, double>>{{1, 7, "Smith", 120},
                                                                    {2, 8, "Jones", 80},
                                                                    {3, 7, "Smithers", 45},
                                                                    {4, 9, "Brown", 300}}) {
            orders.AppendRecord(
                {Variant(id), Variant(dept), Variant(std::string(customer)), Variant(amount)});
        }
    }

    /// The IDs in the order the cursor walks.
    std::string Ids(TOxelDataSet& dataSet) {
        std::string ids;
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
            ids += (ids.empty() ? "" : " ") + dataSet.FieldByName("ID").AsString();
        }
        return ids;
    }

    TOxelDataSet orders;
};

TEST_F(SelectionTest, FiltersCompileOnChangeAndKeepTheDatasetOnAFailedOne) {
    // Setting the text alone hides nothing until the filtered flag is on.
    orders.SetFilter("Amount > 50");
    EXPECT_EQ(Ids(orders), "1 2 3 4");
    orders.SetFilteredFlag(true);
    // Order 3, with amount 45, is the only one not above 50.
    EXPECT_EQ(Ids(orders), "1 2 4");
    orders.SetFilter("Customer = 'Smith*'");
    // The trailing asterisk makes a prefix match, so both Smith and Smithers pass.
    EXPECT_EQ(Ids(orders), "1 3");
    orders.SetFilterOptionsValue({false, true}); // no partial compare
    // Without partial compare the asterisk no longer matches a prefix, and no customer passes.
    EXPECT_EQ(Ids(orders), "");
    orders.SetFilterOptionsValue({});

    // A text that does not parse is refused; the filter in force stays.
    EXPECT_NE(ErrorText([&] { orders.SetFilter("Amount >"); }), "no exception");
    EXPECT_EQ(orders.Filter(), "Customer = 'Smith*'");
    EXPECT_EQ(Ids(orders), "1 3");
    EXPECT_EQ(orders.VisibleRecordCount(), 2);
    // VisibleRecord counts from zero over the records the filter passes, so index 1 is order 3,
    // while RecordCount still counts all four.
    EXPECT_EQ(orders.VisibleRecord(1)->Id(), 3);
    EXPECT_EQ(orders.RecordCount(), 4);

    // A filter that fails on a record switches filtering off and passes the error on.
    EXPECT_NE(ErrorText([&] { orders.SetFilter("Customer"); }).find("is not a valid boolean"),
              std::string::npos);
    // Customer gives a string rather than a boolean, so evaluating it fails.
    EXPECT_FALSE(orders.Filtered());
    EXPECT_EQ(Ids(orders), "1 2 3 4");
}

TEST_F(SelectionTest, DetailsFollowTheirMaster) {
    TOxelDataSet departments;
    departments.FastFields().SetText("Number,1,4\nName,1,10\n");
    departments.Open();
    departments.AppendRecord({Variant(std::string("7")), Variant(std::string("Sales"))});
    departments.AppendRecord({Variant(std::string("9")), Variant(std::string("Stores"))});
    DataSource source(&departments);

    // Detail fields are matched by position to the fields named in SetMasterFields, here Dept to
    // Number.
    orders.SetDetailFilter("Dept");
    orders.SetMasterSource(&source);
    orders.SetMasterFields("Number");
    departments.First();
    EXPECT_EQ(Ids(orders), "1 2 3 4"); // not filtered: every record
    orders.SetFilteredFlag(true);
    EXPECT_EQ(Ids(orders), "1 3"); // integer 7 equals text "7"
    departments.Next();
    EXPECT_EQ(Ids(orders), "4");

    // A new detail record takes the master's values; names past a missing field are skipped.
    orders.SetFilteredFlag(false);
    // Paired by position: Dept to Number, Nowhere to Name, Customer to Name. Dept takes 9,
    // converted from department 9's text, while Customer stays null because it comes after the
    // missing Nowhere.
    orders.SetDetailFilter("Dept;Nowhere;Customer");
    orders.SetMasterFields("Number;Name;Name");
    orders.Append();
    EXPECT_EQ(orders.FieldByName("Dept").AsInteger(), 9);
    EXPECT_TRUE(orders.FieldByName("Customer").IsNull());
    orders.Cancel();

    DataSource ordersSource(&orders);
    // Orders already follows departments, so making departments follow orders would form a loop
    // and is refused.
    EXPECT_EQ(ErrorText([&] { departments.SetMasterSource(&ordersSource); }),
              "Circular Reference to DataSource");
}

TEST_F(SelectionTest, LocateWithAndWithoutAFittingIndex) {
    int beforeScroll = 0;
    int afterScroll = 0;
    orders.BeforeScroll = [&](DataSet&) {
        ++beforeScroll;
    };
    orders.AfterScroll = [&](DataSet&) {
        ++afterScroll;
    };
    struct Case {
        const char* fields;
        std::vector<Variant> values;
        LocateOptions options;
        int id; ///< 0: not found
    };
    // smi with both options set finds Smith, the first in order, while Smi with the defaults finds
    // nothing, so by default the whole value must match. The two-field case needs Dept 7 and
    // Smithers, which Smith does not meet.
    const Case cases[] = {
        {"Customer", {Variant(std::string("Smithers"))}, {}, 3},
        {"Customer", {Variant(std::string("smi"))}, {true, true}, 1},
        {"Customer", {Variant(std::string("Smi"))}, {}, 0},
        {"Dept;Customer", {Variant(7), Variant(std::string("Smithers"))}, {}, 3},
        {"Dept", {Variant(8)}, {false, true}, 2},
        {"Amount", {Variant(45.0)}, {}, 3},
    };
    // Every case runs twice: first with no index, then with Customer as the index field names and
    // a unique Dept;Customer index added. Each case must give the same result both ways.
    for (const bool indexed : {false, true}) {
        if (indexed) {
            orders.SetIndexFieldNames("Customer");
            TOxelIndex& byDept = orders.Indexes().Add();
            byDept.SetFields("Dept;Customer");
            byDept.SetOptions({ioUnique});
        }
        for (const Case& c : cases) {
            // Each search starts from the first record so its result does not depend on where the
            // previous one left the cursor.
            orders.First();
            const bool found = orders.Locate(c.fields, c.values, c.options);
            EXPECT_EQ(found, c.id != 0) << c.fields << " indexed " << indexed;
            if (found) {
                EXPECT_EQ(orders.FieldByName("ID").AsInteger(), c.id) << c.fields;
            }
        }
    }

    // A record the filter hides is not found, and the cursor stays.
    orders.SetFilter("Amount < 100");
    orders.SetFilteredFlag(true);
    orders.First();
    const int current = orders.FieldByName("ID").AsInteger();
    beforeScroll = afterScroll = 0;
    // Smith's amount is 120, so the Amount < 100 filter hides that record. Locate still fires
    // BeforeScroll once but no AfterScroll, and the cursor does not move.
    EXPECT_FALSE(orders.Locate("Customer", {Variant(std::string("Smith"))}, {}));
    EXPECT_EQ(orders.FieldByName("ID").AsInteger(), current);
    EXPECT_EQ(beforeScroll, 1);
    EXPECT_EQ(afterScroll, 0);
}

TEST_F(SelectionTest, LookupNeverMoves) {
    orders.First();
    orders.Next();
    // Values come back in the order the result fields are named, and a customer that is not found
    // yields null.
    EXPECT_EQ(orders.Lookup("Customer", {Variant(std::string("Brown"))}, "ID;Amount"),
              (std::vector<Variant>{Variant(4), Variant(300.0)}));
    EXPECT_TRUE(orders.Lookup("Customer", {Variant(std::string("Nobody"))}, "ID").front().IsNull());
    // Still order 2, where First and Next left it.
    EXPECT_EQ(orders.FieldByName("ID").AsInteger(), 2);
}

TEST_F(SelectionTest, FindRecordWalksTheAcceptedRecords) {
    orders.SetFilter("Dept = 7");
    orders.SetFilteredFlag(true);
    // Dept 7 accepts orders 1 and 3. FindNext at the last accepted record fails without moving,
    // and FindPrior skips order 2 to reach 1.
    EXPECT_TRUE(orders.FindLast());
    EXPECT_EQ(orders.FieldByName("ID").AsInteger(), 3);
    EXPECT_FALSE(orders.FindNext());
    EXPECT_EQ(orders.FieldByName("ID").AsInteger(), 3);
    EXPECT_TRUE(orders.FindPrior());
    EXPECT_EQ(orders.FieldByName("ID").AsInteger(), 1);
}

TEST(ConstraintTest, ConstraintsJudgeTheValuesAboutToBeWritten) {
    TOxelDataSet items;
    items.FastFields().SetText("Qty,3,0\nNote,1,10\nBonus,3,0\n");
    for (const auto& [type, name, size] :
         {std::tuple{ftInteger, "Qty", 0}, std::tuple{ftString, "Note", 10},
          std::tuple{ftInteger, "Bonus", 0}}) {
        // Field objects for the three columns are created and added before Open, and the
        // constraint and default settings below are made on them.
        auto field = CreateField(type, size);
        field->SetFieldName(name);
        items.AddField(std::move(field));
    }
    items.FieldByName("Qty").SetCustomConstraint("Qty > 0");
    items.FieldByName("Qty").SetConstraintErrorMessage("positive");
    CheckConstraint& record = items.Constraints().Add();
    record.CustomConstraint = "Note <> 'x'";
    record.ErrorMessage = "no x";
    CheckConstraint& bonus = items.Constraints().Add();
    // Not a comparison: it fails while Bonus is null and passes once Bonus is 1.
    bonus.CustomConstraint = "Bonus * 2";
    bonus.ErrorMessage = "bonus";
    items.FieldByName("Note").SetDefaultExpression("'new'");
    items.Open();

    items.Append();
    EXPECT_EQ(items.FieldByName("Note").AsString(), "new"); // its default expression
    // A field constraint is checked when the value is assigned, not at Post.
    EXPECT_EQ(ErrorText([&] { items.FieldByName("Qty").SetAsInteger(0); }),
              "Field [Qty] custom constraint failed.\r\n[positive]");
    items.FieldByName("Qty").SetAsInteger(3);
    items.FieldByName("Note").SetAsString("x");
    EXPECT_EQ(ErrorText([&] { items.Post(); }), "Record custom constraint failed.\r\n[no x]");
    // The failed Post leaves the record in Insert so it can be corrected and posted again.
    EXPECT_EQ(items.State(), DataSetState::Insert);
    // Null is a failure too.
    items.FieldByName("Note").SetAsString("ok");
    EXPECT_EQ(ErrorText([&] { items.Post(); }), "Record custom constraint failed.\r\n[bonus]");
    items.FieldByName("Bonus").SetAsInteger(1);
    // Both record constraints now pass and the record is stored.
    items.Post();
    EXPECT_EQ(items.RecordCount(), 1);

    items.Close();
    items.FieldByName("Qty").SetCustomConstraint("Qty >");
    // Constraint text is compiled at Open, so text that does not parse makes Open fail with a
    // message starting with this prefix.
    EXPECT_EQ(ErrorText([&] {
                  items.Open();
              }).rfind("Failed to compile field [Qty] custom constraint\r\n[", 0),
              0u);
}

} // namespace
} // namespace oxel
