/*
 * Tests a nested dataset whose records are the contents of one field of its parent's current
 * record. The fixture gives an Orders parent two records and binds a closed Lines child to the
 * parent's Lines field, and each test places the parent cursor before opening the child. The cases
 * check that the child follows the parent and writes its records back into the parent field, and
 * that it keeps a pending edit. They also check audit rows that name the parent record, opening
 * and closing with the parent, failing without a bound field, and waiting on a pending parent
 * until it opens, closes, is destroyed or runs out of time.
 */
#include "dataset/framework/field.h"
#include "dataset/nested_data_set.h"
#include "platform/exceptions.h"
#include "platform/user_interaction.h"
#include "tests/support/error_text.h"

#include <functional>
#include <gtest/gtest.h>

namespace oxel {
namespace {

using test::ErrorText;

/// Orders whose Lines field holds each order's lines as a nested dataset.
class Nested : public ::testing::Test {
protected:
    // The parent is opened and filled before the child is bound, and the child is left closed so
    // each test can pick the parent record first.
    void SetUp() override {
        orders.SetName("Orders");
        orders.FastFields().SetText("ID,3,0\nLines,29,0\n");
        orders.Open();
        // Only ID gets a value, so the Lines field of both orders starts null and the child shows
        // no records for either.
        orders.AppendRecord({Variant(1)});
        orders.AppendRecord({Variant(2)});
        lines.SetName("Lines");
        lines.FastFields().SetText("Item,1,10\nQty,3,0\n");
        lines.SetDataSetField(orders.FindField("Lines"));
    }

    // Collects the Item of each child record in cursor order, leaving the child cursor at its end.
    std::vector<std::string> Items() {
        std::vector<std::string> items;
        for (lines.First(); !lines.Eof(); lines.Next()) {
            items.push_back(lines.FieldByName("Item").AsString());
        }
        return items;
    }

    void AddLine(const std::string& item) {
        lines.Append();
        lines.FieldByName("Item").SetAsString(item);
        lines.Post();
    }

    // Declared before lines, so lines is destroyed first while the parent it is bound to still
    // exists.
    TOxelDataSet orders;
    TOxelNestedDataSet lines;
};

TEST_F(Nested, FollowsTheParentAndWritesBack) {
    orders.First();
    lines.Open();
    EXPECT_TRUE(Items().empty()); // the order's field is null
    AddLine("bolt");
    AddLine("nut");
    EXPECT_EQ(orders.State(), DataSetState::Edit); // editing lines edits the order

    orders.Next(); // the order is posted with its lines; order 2 has none
    EXPECT_TRUE(Items().empty());
    EXPECT_TRUE(orders.FieldByName("Lines").IsNull());

    // Coming back to order 1 reloads the child from the field value posted on leaving it, in the
    // order the lines were added.
    orders.First();
    EXPECT_FALSE(orders.FieldByName("Lines").IsNull());
    EXPECT_EQ(Items(), (std::vector<std::string>{"bolt", "nut"}));
}

TEST_F(Nested, APendingLineEditIsKeptWhenTheParentMoves) {
    orders.First();
    lines.Open();
    AddLine("bolt");
    orders.Post();
    lines.First();
    lines.Edit();
    lines.FieldByName("Item").SetAsString("screw");
    // The child is still in Edit here. The check below expects screw, so moving the parent carries
    // the unposted change into order 1's field rather than dropping it.
    orders.Next();
    orders.First();
    EXPECT_EQ(Items(), (std::vector<std::string>{"screw"}));
}

TEST_F(Nested, AuditRowsNameTheParentRecord) {
    // The last order is used so the bookmark compared below belongs to order 2, not to the first
    // record.
    orders.Last();
    lines.Open();
    AddLine("bolt");
    ASSERT_NE(lines.AuditDataSet(), nullptr);
    TOxelDataSet& audit = *lines.AuditDataSet();
    EXPECT_EQ(audit.Fields()[0]->FieldName(), "MasterBookMark");
    // The audit row holds the parent's current bookmark in the integer form BookmarkId gives it.
    EXPECT_EQ(audit.FieldByName("MasterBookMark").AsInteger(),
              TOxelCustomDataSet::BookmarkId(orders.GetBookmark()));
    EXPECT_EQ(audit.FieldByName("Delta").AsInteger(), AuditInserted);
    EXPECT_EQ(lines.UpdateStatus(), TUpdateStatus::Inserted);
}

TEST_F(Nested, OpensItsParent) {
    orders.Close();
    lines.Open();
    EXPECT_TRUE(orders.Active());
    EXPECT_TRUE(lines.Active());
    orders.Close();
    EXPECT_FALSE(lines.Active()); // nothing to show without the parent's records
}

TEST(NestedWithoutField, EveryUseNeedsTheField) {
    TOxelNestedDataSet orphan;
    const std::string undefined = "DataSetField is undefined !";
    EXPECT_EQ(ErrorText([&] { orphan.Open(); }), undefined);
    EXPECT_EQ(ErrorText([&] { orphan.ReloadFromParent(); }), undefined);
    EXPECT_EQ(ErrorText([&] { orphan.UpdateParentField(); }), undefined);
    EXPECT_FALSE(orphan.Active());
}

/// A dataset whose open stays pending until the test lets it complete.
class PendingDataSet : public TOxelDataSet {
public:
    // While false, OpenCursor reports failure and the dataset does not open.
    bool ready = false;

protected:
    bool OpenCursor() override { return ready && TOxelDataSet::OpenCursor(); }
};

/// Runs the test's step each time the library serves pending events.
class PumpingInteraction : public UserInteraction {
public:
    void ShowMessage(const std::string&) override {}
    // Runs onPump, if set, each time the library serves pending events, so a waiting open sees the
    // case's step.
    void ProcessPendingEvents() override {
        if (onPump) {
            onPump();
        }
    }
    std::function<void()> onPump;
};

TEST(NestedWaiting, WaitsForThePendingParentOrGivesUp) {
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<PendingDataSet>&)> pump;
        std::string error; // "no exception": the wait ends with the dataset open
    };
    const std::vector<Case> cases = {
        {"parent opens",
         [](std::unique_ptr<PendingDataSet>& parent) {
             parent->ready = true;
             parent->Open();
         },
         "no exception"},
        {"parent closed", [](std::unique_ptr<PendingDataSet>& parent) { parent->Close(); },
         "Lines: Cannot open: its parent dataset was closed before it opened"},
        {"parent destroyed", [](std::unique_ptr<PendingDataSet>& parent) { parent.reset(); },
         "Lines: Cannot open: its parent dataset was destroyed before it opened"},
        {"parent never opens", [](std::unique_ptr<PendingDataSet>&) {},
         "Lines: Cannot open: its parent dataset did not open within 30 ms"},
    };
    for (const Case& c : cases) {
        auto parent = std::make_unique<PendingDataSet>();
        parent->FastFields().SetText("ID,3,0\nLines,29,0\n");
        // The parent is opened once with ready set and the child is bound to its Lines field. The
        // parent is then closed and made not ready, so the child's open leaves the parent pending
        // until the case's step runs.
        parent->ready = true;
        parent->Open();
        TOxelNestedDataSet lines;
        lines.SetName("Lines");
        // A 30 ms limit, which the last case's error text names.
        lines.SetParentWaitLimit(30);
        lines.FastFields().SetText("Item,1,10\n");
        lines.SetDataSetField(parent->FindField("Lines"));
        parent->Close();
        parent->ready = false;

        lines.Open();
        // Open returns without throwing and the child waits in Opening.
        EXPECT_EQ(lines.State(), DataSetState::Opening) << c.what;
        PumpingInteraction pump;
        pump.onPump = [&] {
            c.pump(parent);
        };
        InstallInteraction(&pump);
        // First needs the child's records, so it waits on the parent while events are pumped and
        // the case's step runs.
        const std::string error = ErrorText([&] { lines.First(); });
        InstallInteraction(nullptr);
        EXPECT_EQ(error, c.error) << c.what;
        const bool opened = c.error == "no exception";
        EXPECT_EQ(lines.Active(), opened) << c.what;
        if (!opened) {
            // A failed wait leaves the child fully closed, not stuck in Opening.
            EXPECT_EQ(lines.State(), DataSetState::Inactive) << c.what;
        }
    }
}

} // namespace
} // namespace oxel
