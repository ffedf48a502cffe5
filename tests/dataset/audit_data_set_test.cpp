/*
 * Tests the audit dataset that a TOxel2AuditDataset keeps while its update method is cached. Each
 * insert, edit or delete adds a row to AuditDataSet that holds the record's values from before its
 * first change. The row is keyed by BookMark and carries a Delta: 0 for an edit, 1 for a delete
 * and 2 for an insert, as the first test shows. The fixture loads its records under the manual
 * method and then switches to cached, so only each test's own changes become rows. The tests cover
 * rows that merge or cancel out, UpdateStatus and UpdatesPending, RevertRecord, CancelUpdates and
 * field names that clash with the audit columns.
 */
#include "dataset/audit_data_set.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>
#include <random>

namespace oxel {
namespace {

using test::ErrorText;

/// Three customers loaded before auditing starts, so that only the test's changes are rows.
class Audit : public ::testing::Test {
protected:
    void SetUp() override {
        customers.SetName("Customers");
        // Big gets values above 32 bits, so the rows show whether 64-bit values survive the copy
        // into the audit dataset.
        customers.FastFields().SetText("ID,3,0\nName,1,20\nBalance,8,0\nBig,25,0\n");
        // The method must be manual before Open and loading, or the three starting records would
        // each leave an insert row.
        customers.SetUpdateMethod(TOxelUpdateMethod::umManual);
        customers.Open();
        for (int id = 1; id <= 3; ++id) {
            // Balance is id × 1.5 and Big is 1 << (40 + id), so id 2 gets 2^42, which the first
            // test compares as big2.
            customers.AppendRecord({Variant(id), Variant("c" + std::to_string(id)),
                                    Variant(id * 1.5), Variant(std::int64_t{1} << (40 + id))});
        }
        // From here on every change is audited.
        customers.SetUpdateMethod(TOxelUpdateMethod::umCached);
    }

    // An ASSERT inside a helper returns only from the helper, so a failed Locate still lets the
    // calling test go on.
    void Go(int id) { ASSERT_TRUE(customers.Locate("ID", {Variant(id)}, {})); }

    // One full Edit, set, Post cycle on the record with the given id, leaving the cursor on it.
    void Rename(int id, const std::string& name) {
        Go(id);
        customers.Edit();
        customers.FieldByName("Name").SetAsString(name);
        customers.Post();
    }

    /// The audit rows as "BookMark/Delta/ID/Name/Big", in BookMark order.
    std::vector<std::string> AuditRows() {
        std::vector<std::string> rows;
        TOxelDataSet* audit = customers.AuditDataSet();
        // No audit dataset exists under the manual method or after Close, and that case reads as
        // no rows.
        if (audit == nullptr) {
            return rows;
        }
        // The audit dataset is walked in its own current order, which the first test shows is the
        // "Prime" index.
        for (audit->First(); !audit->Eof(); audit->Next()) {
            rows.push_back(audit->FieldByName("BookMark").AsString() + "/" +
                           audit->FieldByName("Delta").AsString() + "/" +
                           audit->FieldByName("ID").AsString() + "/" +
                           audit->FieldByName("Name").AsString() + "/" +
                           audit->FieldByName("Big").AsString());
        }
        return rows;
    }

    /// The records' values (ids left out) in the current order.
    std::vector<std::string> Records() {
        std::vector<std::string> records;
        for (customers.First(); !customers.Eof(); customers.Next()) {
            records.push_back(customers.FieldByName("ID").AsString() + "/" +
                              customers.FieldByName("Name").AsString() + "/" +
                              customers.FieldByName("Balance").AsString() + "/" +
                              customers.FieldByName("Big").AsString());
        }
        return records;
    }

    // The dataset under test, rebuilt by the fixture for every test.
    TOxel2AuditDataset customers;
};

TEST_F(Audit, RowsHoldTheValuesFromBeforeTheFirstChange) {
    // Two posted edits of one record leave a single row, and that row keeps "c2" rather than
    // "first".
    Rename(2, "first");
    Rename(2, "second");
    // Insert, Post, Go(3), Edit, Post and Delete leave the cursor on record 3, which gets both an
    // edit and a delete below.
    customers.Insert();
    customers.FieldByName("ID").SetAsInteger(9);
    customers.Post();
    Go(3);
    customers.Edit();
    customers.FieldByName("Name").SetAsString("edited");
    customers.Post();
    // Deleting the edited record turns its Delta 0 row into a Delta 1 row, and the row keeps "c3"
    // from before the edit.
    customers.Delete();

    const std::string big2 = std::to_string(std::int64_t{1} << 42);
    const std::string big3 = std::to_string(std::int64_t{1} << 43);
    // The inserted record's row holds its values when the insert began; its BookMark is the id
    // its post gave it.
    EXPECT_EQ(AuditRows(),
              (std::vector<std::string>{"2/0/2/c2/" + big2, "3/1/3/c3/" + big3, "4/2///"}));
    EXPECT_EQ(customers.AuditDataSet()->IndexName(), "Prime");
}

TEST_F(Audit, ChangesThatCancelOutLeaveNoRow) {
    customers.Append();
    customers.FieldByName("ID").SetAsInteger(9);
    customers.Post();
    customers.Delete(); // inserted, then deleted before any apply

    Go(1);
    customers.Edit();
    customers.Post(); // posted without a change

    Rename(2, "kept");
    Go(2);
    customers.Edit();
    customers.FieldByName("Name").SetAsString("dropped");
    customers.Cancel(); // a second edit cancelled: the first one's row stays

    Go(3);
    customers.Edit();
    customers.FieldByName("Name").SetAsString("dropped");
    customers.Cancel(); // a first edit cancelled: its row goes

    customers.Append();
    customers.Cancel(); // an insert cancelled

    // Of the five sequences above, only Rename(2) leaves a row.
    EXPECT_EQ(AuditRows().size(), 1u);
    // Only the prefix is compared: the row holds record 2's original name, which starts with "c".
    EXPECT_EQ(AuditRows()[0].substr(0, 7), "2/0/2/c");
}

TEST_F(Audit, EditBackToTheOriginalValueDropsTheRow) {
    Rename(1, "changed");
    Rename(1, "c1");
    // Editing the value back to the original removes the row entirely, not just its changes.
    EXPECT_TRUE(AuditRows().empty());
    // With the only row gone, nothing is pending.
    EXPECT_FALSE(customers.UpdatesPending());
}

TEST_F(Audit, UpdateStatusAndUpdatesPending) {
    Go(1);
    EXPECT_EQ(customers.UpdateStatus(), TUpdateStatus::Unmodified);
    Rename(1, "changed");
    EXPECT_EQ(customers.UpdateStatus(), TUpdateStatus::Modified);
    EXPECT_TRUE(customers.UpdatesPending());

    customers.Edit(); // the row holds "c1": the record differs until it is "c1" again
    EXPECT_EQ(customers.UpdateStatus(), TUpdateStatus::Modified);
    customers.FieldByName("Name").SetAsString("c1");
    // The status compares the record buffer with the row's values, so it changes before any Post.
    EXPECT_EQ(customers.UpdateStatus(), TUpdateStatus::Unmodified);
    customers.Cancel();

    Go(2);
    customers.Edit(); // a fresh Delta 0 row, nothing changed yet
    EXPECT_EQ(customers.UpdateStatus(), TUpdateStatus::Unmodified);
    customers.FieldByName("Name").SetAsString("other");
    EXPECT_EQ(customers.UpdateStatus(), TUpdateStatus::Modified);
    customers.Cancel();

    customers.Append();
    // An insert in progress already counts as Inserted before it is posted.
    EXPECT_EQ(customers.UpdateStatus(), TUpdateStatus::Inserted);
    customers.FieldByName("ID").SetAsInteger(8);
    customers.Post();
    // After Post the record stays Inserted because its row has Delta 2.
    EXPECT_EQ(customers.UpdateStatus(), TUpdateStatus::Inserted);
}

TEST_F(Audit, UpdatesPendingInEditStateLooksAtTheEditedRecord) {
    Go(1);
    customers.Edit();
    // In the Edit state, UpdatesPending looks only at this record.
    EXPECT_FALSE(customers.UpdatesPending()); // only this record's row, nothing changed
    customers.FieldByName("Name").SetAsString("x");
    EXPECT_TRUE(customers.UpdatesPending());
    customers.Cancel();
    // A cancelled first edit removes its row, so nothing is pending.
    EXPECT_FALSE(customers.UpdatesPending());
}

TEST_F(Audit, ManualUpdateMethodNeverAudits) {
    // Going back to manual stops auditing. The audit dataset, never created, stays absent through
    // an edit, an insert and a delete.
    customers.SetUpdateMethod(TOxelUpdateMethod::umManual);
    Rename(1, "x");
    customers.Append();
    customers.Post();
    Go(2);
    customers.Delete();
    EXPECT_EQ(customers.AuditDataSet(), nullptr);
}

TEST_F(Audit, RecordsAddedWithValuesAreAudited) {
    // AppendRecord and InsertRecord are audited as inserts (Delta 2). They get bookmarks 4 and 5,
    // which follow the three loaded records.
    customers.AppendRecord({Variant(7), Variant("seven")});
    customers.InsertRecord({Variant(8), Variant("eight")});
    const std::vector<std::string> rows = AuditRows();
    ASSERT_EQ(rows.size(), 2u);
    // Rows come in BookMark order, not in the order of the records' positions.
    EXPECT_EQ(rows[0].substr(0, 4), "4/2/");
    EXPECT_EQ(rows[1].substr(0, 4), "5/2/");
}

TEST_F(Audit, AnAddedRecordThatFailsLeavesNoRow) {
    TOxelIndex& unique = customers.Indexes().Add();
    unique.SetName("ById");
    unique.SetFields("ID");
    unique.SetOptions({ioUnique});
    // Activating a unique index on ID makes an append of ID 1 collide with the existing record 1.
    unique.SetActive(true);
    EXPECT_THROW(customers.AppendRecord({Variant(1), Variant("again")}), Exception);
    // The failed append leaves neither a row nor a record.
    EXPECT_TRUE(AuditRows().empty());
    EXPECT_EQ(customers.RecordCount(), 3);
}

TEST(AuditNames, FieldsThatCollideWithTheAuditColumnsAreRefused) {
    // In each set the second field shares its name, ignoring case, with an audit column or with
    // the ID field already present.
    for (const char* fields : {"ID,3,0\nDelta,3,0\n", "ID,3,0\nbookmark,3,0\n",
                               "ID,3,0\nMasterBookMark,3,0\n", "ID,3,0\nid,3,0\n"}) {
        TOxel2AuditDataset clashing;
        clashing.FastFields().SetText(fields);
        clashing.SetUpdateMethod(TOxelUpdateMethod::umManual);
        clashing.Open();
        // The records are loaded under manual, where no check on names is made.
        clashing.AppendRecord({Variant(1), Variant(2)});
        clashing.SetUpdateMethod(TOxelUpdateMethod::umCached);
        // The refusal comes at the first audited Edit, not at the change of update method.
        const std::string error = ErrorText([&] { clashing.Edit(); });
        const std::string second = clashing.Fields()[1]->FieldName();
        EXPECT_NE(error.find("Field '" + second + "' cannot be audited"), std::string::npos)
            << error;
        // After the refused Edit the dataset stays in Browse.
        EXPECT_EQ(clashing.State(), DataSetState::Browse);
        clashing.SetUpdateMethod(TOxelUpdateMethod::umManual); // nothing else changes
        clashing.Edit();
        clashing.Fields()[1]->SetAsInteger(3);
        clashing.Post();
        // Under manual the clashing field edits and posts normally.
        EXPECT_EQ(clashing.Fields()[1]->AsInteger(), 3);
    }
}

TEST_F(Audit, RevertRecordUndoesOneRecord) {
    Rename(2, "changed");
    Go(2);
    // For a posted edit RevertRecord returns false, yet it restores the values and drops the row.
    EXPECT_FALSE(customers.RevertRecord());
    EXPECT_EQ(customers.FieldByName("Name").AsString(), "c2");
    EXPECT_TRUE(AuditRows().empty());

    customers.Append();
    customers.FieldByName("ID").SetAsInteger(9);
    // True is returned here only when an insert in progress is cancelled.
    EXPECT_TRUE(customers.RevertRecord()); // the insert is cancelled, and its row with it
    EXPECT_EQ(customers.State(), DataSetState::Browse);
    EXPECT_TRUE(AuditRows().empty());
    EXPECT_EQ(customers.RecordCount(), 3);

    Go(1);
    // Record 1 has no row, so there is nothing to revert and the result is false.
    EXPECT_FALSE(customers.RevertRecord()); // no row
}

TEST_F(Audit, CancelUpdatesRestoresInsertEditAndDelete) {
    const std::vector<std::string> before = Records();
    customers.Append();
    customers.FieldByName("ID").SetAsInteger(9);
    customers.Post();
    Rename(1, "changed");
    Go(2);
    customers.Delete();
    Go(3);
    customers.Edit();
    customers.FieldByName("Balance").SetAsFloat(99);

    customers.CancelUpdates(); // posts the pending edit first, then undoes it with the rest
    // Records compares values and order, so the deleted record 2 must come back in its place with
    // "c2".
    EXPECT_EQ(Records(), before);
    Go(2);
    // The restored record gets a fresh id above the three original ones.
    EXPECT_GT(TOxelCustomDataSet::BookmarkId(customers.GetBookmark()), 3); // back with a new id
    EXPECT_TRUE(AuditRows().empty());
    // CancelUpdates leaves no rows and nothing pending.
    EXPECT_FALSE(customers.UpdatesPending());
}

TEST_F(Audit, CancelUpdatesPutsDeletedRecordsBackWhereTheyWere) {
    const std::vector<std::string> before = Records();
    // Records are deleted in the order 1, 3, 2. Restoring them must still rebuild 1, 2, 3, not the
    // order of deletion.
    Go(1);
    customers.Delete();
    Go(3);
    customers.Delete();
    Go(2);
    customers.Delete();
    customers.CancelUpdates();
    EXPECT_EQ(Records(), before);
}

TEST_F(Audit, EmptyAndCloseDropTheRows) {
    Rename(1, "changed");
    // Emptying the dataset discards the audit rows along with the records.
    customers.EmptyDataSet();
    EXPECT_TRUE(AuditRows().empty());
    EXPECT_EQ(customers.RecordCount(), 0);
    customers.AppendRecord({Variant(5)});
    // Auditing resumes for records added after the empty.
    EXPECT_EQ(AuditRows().size(), 1u);
    customers.Close();
    // Close removes the audit dataset itself.
    EXPECT_EQ(customers.AuditDataSet(), nullptr);
}

TEST_F(Audit, FixInsertedBookmarkFillsAMissingId) {
    customers.AppendRecord({Variant(5)});
    // The audit dataset is edited directly to simulate an insert row whose BookMark was never
    // filled.
    TOxelDataSet& audit = *customers.AuditDataSet();
    audit.Edit();
    audit.FieldByName("BookMark").SetAsInteger(0);
    audit.Post();
    // The cursor is still on the record appended at 278, and FixInsertedBookmark writes that
    // record's id into the zeroed row.
    customers.FixInsertedBookmark();
    EXPECT_EQ(audit.FieldByName("BookMark").AsInteger(),
              TOxelCustomDataSet::BookmarkId(customers.GetBookmark()));
}

// Random edits, inserts, deletes, cancelled edits and reverts; CancelUpdates must bring back
// exactly the records the run started from, in their order (ids of deleted records aside).
TEST(AuditRandom, CancelUpdatesRestoresTheStart) {
    // Twenty fixed seeds make every run repeatable, and a failure names its seed.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        TOxel2AuditDataset data;
        // Thirty records are loaded under manual, so the start has no rows.
        data.FastFields().SetText("K,3,0\nS,1,8\nF,6,0\n");
        data.SetUpdateMethod(TOxelUpdateMethod::umManual);
        data.Open();
        for (int i = 0; i < 30; ++i) {
            data.AppendRecord({Variant(i), Variant("s" + std::to_string(i % 7)), Variant(i / 4.0)});
        }
        data.SetUpdateMethod(TOxelUpdateMethod::umCached);
        const auto snapshot = [&data] {
            std::vector<std::string> rows;
            for (data.First(); !data.Eof(); data.Next()) {
                rows.push_back(data.FieldByName("K").AsString() + "|" +
                               data.FieldByName("S").AsString() + "|" +
                               data.FieldByName("F").AsString());
            }
            return rows;
        };
        const std::vector<std::string> start = snapshot();
        for (int step = 0; step < 120; ++step) {
            // If every record has been deleted, there is nothing to move to, so the loop stops
            // early.
            if (data.RecordCount() == 0) {
                break;
            }
            data.First();
            // The cursor lands on a random record between the first and the last.
            data.MoveBy(static_cast<int>(random() % static_cast<unsigned>(data.RecordCount())));
            // Cases 0 and 1 both edit, so edits come twice as often as inserts, deletes, cancelled
            // edits or reverts.
            switch (random() % 6) {
            case 0:
            case 1:
                data.Edit();
                data.FieldByName("S").SetAsString("e" + std::to_string(step));
                if (random() % 2) {
                    // Half the edits also null F, so restoring null values is exercised.
                    data.FieldByName("F").Clear();
                }
                data.Post();
                break;
            case 2:
                data.Insert();
                data.FieldByName("K").SetAsInteger(1000 + step);
                data.Post();
                break;
            case 3:
                data.Delete();
                break;
            case 4:
                data.Edit();
                data.FieldByName("S").SetAsString("cancelled");
                data.Cancel();
                break;
            default:
                // The revert hits any record, including ones with no row, and its result is
                // ignored.
                data.RevertRecord();
                break;
            }
        }
        data.CancelUpdates();
        // The snapshot compares K, S and F in order and ignores ids, so restored deletions with
        // new ids still match.
        EXPECT_EQ(snapshot(), start) << "seed " << seed;
        EXPECT_FALSE(data.UpdatesPending());
    }
}

} // namespace
} // namespace oxel
