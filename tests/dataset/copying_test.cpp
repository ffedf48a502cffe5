/*
 * Tests copying between TOxelDataSets. DefineFieldsFrom copies field descriptions.
 * AdoptStructureOf takes another dataset's fast fields and indexes, keeps the persistent fields
 * that match and the calculated ones, and leaves the target closed. CloneFrom copies structure,
 * indexes and records without firing insert events. AppendRecordsFrom matches fields by name,
 * copies blobs only on request, and puts the source's position and both datasets' controls back
 * even when a record fails. Each of the three refuses to copy a dataset onto itself.
 */
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace oxel {
namespace {

using test::ErrorText;

// 2^40 + 1 pushes Big past 32 bits. Staff id 1 gets 1099511627778, as in allStaff.
constexpr std::int64_t big = (std::int64_t{1} << 40) + 1;

/// Every record's fields as text ("null" for null), "|" between fields, " / " between
/// records, in the current order; the cursor ends where it was.
std::string Records(TOxelCustomDataSet& dataSet) {
    // The bookmark is taken first and restored at the end, so callers' later checks on the current
    // record still hold.
    const Bookmark position = dataSet.GetBookmark();
    std::string text;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        // The separator goes only between records, so an empty dataset gives "".
        text += text.empty() ? "" : " / ";
        for (const Field* field : dataSet.Fields()) {
            text +=
                (field->Index() == 0 ? "" : "|") + (field->IsNull() ? "null" : field->AsString());
        }
    }
    dataSet.GotoBookmark(position);
    return text;
}

// Adds a persistent field of the given type and size, named as given. Tests call it before Open.
void AddData(TOxelCustomDataSet& dataSet, TFieldType type, const char* name, std::int32_t size) {
    auto field = CreateField(type, size);
    field->SetFieldName(name);
    dataSet.AddField(std::move(field));
}

// The index is only added and configured. Callers choose it with SetIndexName.
TOxelIndex& AddIndex(TOxelCustomDataSet& dataSet, const char* name, const char* fields,
                     TOxelIndexOptions options = {}) {
    TOxelIndex& index = dataSet.Indexes().Add();
    index.SetName(name);
    index.SetFields(fields);
    index.SetOptions(options);
    return index;
}

/// Staff with a 64-bit number and a photo blob, three records.
class Copying : public ::testing::Test {
protected:
    void SetUp() override {
        staff.FastFields().SetText("ID,3,0\nBig,25,0\nName,1,20\nPhoto,15,0\n");
        staff.Open();
        Add(1, "Ann", "png1");
        // An empty photo leaves Photo null, as Add does for any empty string.
        Add(2, "Bob", "");
        Add(3, "Cy", "png3");
    }

    void Add(std::int32_t id, const char* name, const char* photo) {
        staff.Append();
        staff.FieldByName("ID").SetAsInteger(id);
        staff.FieldByName("Big").SetAsLargeInt(big + id);
        staff.FieldByName("Name").SetAsString(name);
        // An empty photo string means the field is never set, so it stays null.
        if (*photo != '\0') {
            staff.FieldByName("Photo").SetAsString(photo);
        }
        staff.Post();
    }

    // The expected text of the three staff records in append order.
    static constexpr const char* allStaff = "1|1099511627778|Ann|png1 / 2|1099511627779|Bob|null / "
                                            "3|1099511627780|Cy|png3";
    TOxelDataSet staff;
};

TEST(DefineFieldsFrom, WritesBcdAsFloatAndWideStringsAsStringsUnlessTheFieldsAgree) {
    TOxelDataSet source;
    source.FastFields().SetText("ID,3,0\nAmount,8,0\nTitle,24,30\n");
    source.Open();
    // The copied descriptions come out with CRLF line breaks, as Text() writes them.
    const std::string copied = "ID,3,0\r\nAmount,6,0\r\nTitle,1,30\r\n";
    struct Case {
        const char* name;
        const char* target; // "" for a dataset without structure
        bool reset;
        std::string fastFields;
    };
    // The target keeps its own descriptions only when each field has the same name, case included,
    // and agrees in type or size. A case-only name difference, a missing field, or a field that
    // differs in both gets the copied descriptions.
    const Case cases[] = {
        {"no structure yet", "", false, copied},
        {"types differ, sizes agree", "ID,3,0\nAmount,6,0\nTitle,1,30\n", true,
         "ID,3,0\r\nAmount,6,0\r\nTitle,1,30\r\n"},
        {"sizes differ, types agree", "ID,3,0\nAmount,8,0\nTitle,24,20\n", true,
         "ID,3,0\r\nAmount,8,0\r\nTitle,24,20\r\n"},
        {"type and size differ", "ID,3,0\nAmount,8,0\nTitle,1,20\n", true, copied},
        {"names differ in case", "id,3,0\nAmount,8,0\nTitle,24,30\n", true, copied},
        {"one field fewer", "ID,3,0\nAmount,8,0\n", true, copied},
    };
    for (const Case& c : cases) {
        TOxelDataSet target;
        // An empty target string means the target is left unopened with no structure.
        if (*c.target != '\0') {
            target.FastFields().SetText(c.target);
            target.Open();
        }
        target.DefineFieldsFrom(source, c.reset);
        EXPECT_EQ(target.FastFields().Text(), c.fastFields) << c.name;
    }
}

TEST_F(Copying, AdoptStructureOfKeepsCalculatedAndMatchingFieldsAndTakesIndexes) {
    AddIndex(staff, "ByName", "Name", {ioDescending});
    TOxelDataSet target;
    AddData(target, ftString, "Name", 20);
    AddData(target, ftInteger, "Old", 0);
    // Matching by name alone is not enough: this field should be dropped because its type differs.
    AddData(target, ftFloat, "ID", 0); // the name matches, the type does not
    auto calc = CreateField(ftString, 30);
    calc->SetFieldName("Shout");
    calc->SetKind(FieldKind::Calculated);
    target.AddField(std::move(calc));
    // The target's own fast fields, which AdoptStructureOf replaces.
    target.FastFields().SetText("Name,1,20\nOld,3,0\nID,6,0\n");
    Field* name = target.FindField("Name");
    target.OnCalcFields = [](DataSet& d) {
        d.FieldByName("Shout").SetAsString(d.FieldByName("Name").AsString() + "!");
    };
    target.Open();

    // Old has no counterpart and ID has the wrong type, so both go. Name and the calculated Shout
    // stay.
    target.AdoptStructureOf(staff);

    EXPECT_FALSE(target.Active());
    EXPECT_EQ(target.FastFields().Text(), "ID,3,0\r\nBig,25,0\r\nName,1,20\r\nPhoto,15,0\r\n");
    ASSERT_EQ(target.FieldCount(), 2);
    // The kept field is the same object, not a copy.
    EXPECT_EQ(target.Fields()[0], name);
    EXPECT_EQ(target.Fields()[1]->FieldName(), "Shout");
    // Shout is renumbered to index 1 once the dropped fields are gone.
    EXPECT_EQ(target.Fields()[1]->Index(), 1);
    ASSERT_EQ(target.Indexes().Count(), 1);
    EXPECT_EQ(target.Indexes()[0].Fields(), "Name");
    target.Open();
    // Records are copied by name into Name only, without blobs. Shout is recalculated for each
    // record.
    target.AppendRecordsFrom(staff, false);
    target.SetIndexName("ByName");
    // The adopted index is descending by Name.
    EXPECT_EQ(Records(target), "Cy|Cy! / Bob|Bob! / Ann|Ann!");
}

TEST_F(Copying, CloneFromCopiesStructureIndexesAndRecordsWithBlobsWithoutInsertEvents) {
    AddIndex(staff, "ByName", "Name", {ioDescending});
    TOxelDataSet clone;
    clone.FastFields().SetText("Other,3,0\n");
    clone.Open();
    clone.AppendRecord({Variant(5)});
    int afterInserts = 0;
    clone.AfterInsert = [&](DataSet&) {
        ++afterInserts;
    };

    // CloneFrom replaces the clone's own field and record rather than merging with them.
    clone.CloneFrom(staff);

    EXPECT_TRUE(clone.Active());
    EXPECT_FALSE(clone.CopyingIn());
    // AfterInsert never fires during the copy, and CopyingIn is back to false afterwards.
    EXPECT_EQ(afterInserts, 0);
    EXPECT_EQ(clone.FastFields().Text(), staff.FastFields().Text());
    EXPECT_EQ(Records(clone), allStaff);
    ASSERT_EQ(clone.Indexes().Count(), 1);
    clone.SetIndexName("ByName");
    // An empty Verify result means the copied index agrees with the records.
    EXPECT_EQ(clone.Indexes()[0].Verify(), "");
    EXPECT_EQ(Records(clone), "3|1099511627780|Cy|png3 / 2|1099511627779|Bob|null / "
                              "1|1099511627778|Ann|png1");
}

TEST_F(Copying, AppendRecordsFromCopiesByNameWithOrWithoutBlobsAndReturnsTheSource) {
    struct Case {
        bool copyBlobs;
        const char* records;
    };
    const Case cases[] = {
        {true, "7|null|null / Ann|png1|1099511627778 / Bob|null|1099511627779 / "
               "Cy|png3|1099511627780"},
        {false, "7|null|null / Ann|null|1099511627778 / Bob|null|1099511627779 / "
                "Cy|null|1099511627780"},
    };
    for (const Case& c : cases) {
        TOxelDataSet target;
        // The target has no ID field and a different field order, so values must be matched by
        // name.
        target.FastFields().SetText("Name,1,20\nPhoto,15,0\nBig,25,0\n");
        target.Open();
        target.AppendRecord({Variant("7")});
        AddIndex(target, "ByName", "Name", {ioUnique});
        target.SetIndexName("ByName");
        // The source is left on its second record to show that copying starts from the first and
        // returns here.
        staff.Last();
        staff.Prior();

        target.AppendRecordsFrom(staff, c.copyBlobs);

        // "7" sorts before the copied names in the unique Name index. Without blobs, Photo stays
        // null.
        EXPECT_EQ(Records(target), c.records) << c.copyBlobs;
        // After the copy the target's cursor is on its first record in index order.
        EXPECT_EQ(target.FieldByName("Name").AsString(), "7") << "on the first record";
        EXPECT_EQ(target.Indexes()[0].Verify(), "");
        EXPECT_EQ(staff.FieldByName("ID").AsInteger(), 2) << "the source is back";
        EXPECT_FALSE(staff.ControlsDisabled());
        EXPECT_FALSE(target.ControlsDisabled());
    }
}

TEST_F(Copying, AppendRecordsFromOpensTheTargetAndDoesNothingForAnEmptySource) {
    TOxelDataSet target;
    target.FastFields().SetText("ID,3,0\n");
    // A closed target is opened before the copy. Only ID exists in it, so only ids are copied.
    target.AppendRecordsFrom(staff, true);
    EXPECT_TRUE(target.Active());
    EXPECT_EQ(Records(target), "1 / 2 / 3");

    TOxelDataSet empty;
    empty.FastFields().SetText("ID,3,0\n");
    empty.Open();
    target.Close();
    // An empty source copies nothing and does not even open the closed target.
    target.AppendRecordsFrom(empty, true);
    EXPECT_FALSE(target.Active());
}

TEST_F(Copying, ADatasetIsNotCopiedOntoItself) {
    const std::string self = "Cannot copy a dataset onto itself";
    // The same message comes from all three operations, and staff is unchanged afterwards.
    EXPECT_EQ(ErrorText([&] { staff.AppendRecordsFrom(staff, true); }), self);
    EXPECT_EQ(ErrorText([&] { staff.CloneFrom(staff); }), self);
    EXPECT_EQ(ErrorText([&] { staff.AdoptStructureOf(staff); }), self);
    EXPECT_EQ(Records(staff), allStaff);
}

TEST_F(Copying, AppendRecordsFromThatFailsKeepsWhatItAppendedAndRestoresEverything) {
    TOxelDataSet target;
    target.FastFields().SetText("ID,3,0\nName,1,20\n");
    target.Open();
    AddIndex(target, "ByName", "Name", {ioDescending});
    target.SetIndexName("ByName");
    // The BeforePost handler rejects the third staff record and aborts the copy partway through.
    target.BeforePost = [](DataSet& d) {
        if (d.FieldByName("ID").AsInteger() == 3) {
            throw EDatabaseError("no Cy");
        }
    };
    staff.First();

    // The handler's error propagates unchanged.
    EXPECT_EQ(ErrorText([&] { target.AppendRecordsFrom(staff, true); }), "no Cy");

    EXPECT_EQ(target.State(), DataSetState::Browse);
    // Index upkeep is back on and the index is consistent, even though the copy aborted.
    EXPECT_TRUE(target.Indexes().Upkeep());
    EXPECT_EQ(target.Indexes()[0].Verify(), "");
    // Records 1 and 2, already appended, are kept and shown in descending Name order.
    EXPECT_EQ(Records(target), "2|Bob / 1|Ann");
    EXPECT_EQ(target.FieldByName("Name").AsString(), "Bob") << "on the first record";
    EXPECT_EQ(staff.FieldByName("ID").AsInteger(), 1) << "the source is back";
    EXPECT_FALSE(staff.ControlsDisabled());
    EXPECT_FALSE(target.ControlsDisabled());
}

TEST_F(Copying, AppendRecordsFromThatBreaksAUniqueIndexSaysSoAndKeepsTheRecords) {
    TOxelDataSet target;
    target.FastFields().SetText("ID,3,0\n");
    target.Open();
    target.AppendRecord({Variant(2)});
    AddIndex(target, "ByID", "ID", {ioUnique});
    target.SetIndexName("ByID");

    // The duplicate id 2 breaks the unique index. The error names the index and its fields.
    EXPECT_EQ(ErrorText([&] { target.AppendRecordsFrom(staff, true); }),
              "Duplicate record in unique index ByID(ID)");

    // All four records stay, including both with id 2.
    EXPECT_EQ(target.RecordCount(), 4);
    EXPECT_EQ(Records(target), "1 / 2 / 2 / 3") << "still in the index's order";
    EXPECT_FALSE(target.ControlsDisabled());
    EXPECT_FALSE(staff.ControlsDisabled());
}

} // namespace
} // namespace oxel
