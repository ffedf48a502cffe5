/*
 * Tests the core TOxelDataSet: the byte layout of its stream, navigation and bookmarks, insert,
 * edit, cancel and delete, record ids across reopening, and string slots cut or padded to size. It
 * also covers event suppression, filtering, data-link notices, parsing of fast fields, calculated
 * fields, blobs, and loading from strings and files. Most tests use the LogDataSet fixture, an
 * open dataset with LogID, DT and a 20-byte Msg. DataSetToString and DataSetFromString carry a
 * dataset through its stream form.
 */
#include "dataset/custom_data_set.h"
#include "dataset/framework/data_source.h"
#include "dataset/framework/field.h"
#include "dataset/record_store.h"
#include "encoding/string_utils.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "tests/support/error_text.h"
#include "tests/support/hex.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace oxel {
namespace {

using test::FromHex;
using test::ToHex;

using test::ErrorCause;
using test::ErrorText;

/// The application's message log layout.
class LogDataSet : public ::testing::Test {
protected:
    void SetUp() override {
        log.SetName("ADS");
        // Msg has a 20-byte slot, which the string-size test relies on.
        log.FastFields().SetText("LogID,3,0\nDT,11,0\nMsg,1,20\n");
        log.Open();
    }

    // Appends one record with LogID and Msg set and DT left null.
    void AppendLog(std::int32_t id, const std::string& message) {
        log.Append();
        log.FieldByName("LogID").SetAsInteger(id);
        log.FieldByName("Msg").SetAsString(message);
        log.Post();
    }

    std::vector<std::int32_t> LogIds() {
        std::vector<std::int32_t> ids;
        for (log.First(); !log.Eof(); log.Next()) {
            ids.push_back(log.FieldByName("LogID").AsInteger());
        }
        return ids;
    }

    TOxelDataSet log;
};

// Prefixes the text with a single length byte. Only names shorter than 256 bytes fit that byte.
std::string ShortString(std::string_view text) {
    return std::string(1, static_cast<char>(text.size())) + std::string(text);
}

TEST_F(LogDataSet, OneRecordStreamIsByteExact) {
    AppendLog(7, "abc");
    // The expected record image is built slot by slot for LogID 7 and message "abc", padded to the
    // 20-byte Msg slot.
    std::string image =
        FromHex("07 00 00 00") + std::string(8, '\0') + "abc" + std::string(17, '\0');
    image += FromHex("00 05 00 00 00 00 00 00");
    // The expected stream is the field list with each field's description, then the record list
    // holding the one image, then an empty blob list.
    const std::string expected =
        "\x06" + ShortString("TOxelFieldList") + "\x01" + FromHex("02 01 02 04 02 00 02 03 06") +
        ShortString("LogID") + FromHex("02 02 02 08 02 04 02 0b 06") + ShortString("DT") +
        FromHex("02 03 02 14 02 0c 02 01 06") + ShortString("Msg") + std::string(1, '\0') + "\x06" +
        ShortString("TOxelDBList") + "\x01" + FromHex("02 01 06 28") + image +
        std::string(1, '\0') + "\x06" + ShortString("TOxelBlobList") + FromHex("01 00");
    // Both sides are compared as hex, so a mismatch prints readable bytes.
    EXPECT_EQ(ToHex(DataSetToString(&log)), ToHex(expected));
}

TEST_F(LogDataSet, EmptyDataSetReadsNothing) {
    // An empty dataset is at both Bof and Eof with RecNo 0.
    EXPECT_TRUE(log.Bof());
    EXPECT_TRUE(log.Eof());
    EXPECT_TRUE(log.IsEmpty());
    EXPECT_EQ(log.RecordCount(), 0);
    EXPECT_EQ(log.RecNo(), 0);
    // Next and Last on an empty dataset leave it at Eof without failing.
    log.Next();
    log.Last();
    EXPECT_TRUE(log.Eof());
    const std::string stream = DataSetToString(&log);
    // Only the tail is compared: the record list and the blob list with no record image between
    // them.
    const std::string tail = "\x06" + ShortString("TOxelDBList") + FromHex("01 00") + "\x06" +
                             ShortString("TOxelBlobList") + FromHex("01 00");
    EXPECT_EQ(ToHex(stream.substr(stream.size() - tail.size())), ToHex(tail));
    // Setting a field outside Edit or Insert raises an EDatabaseError.
    EXPECT_EQ(ErrorText<EDatabaseError>([&] { log.FieldByName("Msg").SetAsString("x"); }),
              "DataSet Not in Edit or Insert Mode");
}

TEST_F(LogDataSet, NavigationAndBookmarks) {
    for (int i = 1; i <= 5; ++i) {
        AppendLog(i * 10, "m" + std::to_string(i));
    }
    EXPECT_EQ(LogIds(), (std::vector<std::int32_t>{10, 20, 30, 40, 50}));
    log.First();
    EXPECT_TRUE(log.Bof());
    // MoveBy returns the distance actually moved. From record 4, a move of 5 goes only 1 and
    // reaches Eof.
    EXPECT_EQ(log.MoveBy(3), 3);
    EXPECT_EQ(log.RecNo(), 4);
    EXPECT_EQ(log.MoveBy(5), 1);
    EXPECT_TRUE(log.Eof());
    EXPECT_EQ(log.FieldByName("LogID").AsInteger(), 50);
    // From the last record, -10 moves back only 4, to the first.
    EXPECT_EQ(log.MoveBy(-10), -4);
    EXPECT_TRUE(log.Bof());
    log.SetRecNo(2);
    EXPECT_EQ(log.FieldByName("Msg").AsString(), "m2");
    const Bookmark second = log.GetBookmark();
    log.Last();
    const Bookmark last = log.GetBookmark();
    EXPECT_EQ(log.CompareBookmarks(second, last), -1);
    EXPECT_EQ(log.CompareBookmarks(last, second), 1);
    // An empty bookmark compares greater than a real one.
    EXPECT_EQ(log.CompareBookmarks(Bookmark(), second), 1);
    log.GotoBookmark(second);
    EXPECT_EQ(log.FieldByName("LogID").AsInteger(), 20);
    log.Delete();
    // After Delete the cursor moves to the following record.
    EXPECT_EQ(log.FieldByName("LogID").AsInteger(), 30);
    EXPECT_FALSE(log.BookmarkValid(second));
    EXPECT_TRUE(log.BookmarkValid(last));
    // The deleted record's bookmark no longer resolves, and going to it raises EOxelBookMarkError.
    EXPECT_EQ(ErrorText<EOxelBookMarkError>([&] { log.GotoBookmark(second); }),
              "Bookmark not found");
}

TEST_F(LogDataSet, InsertEditCancelAndDelete) {
    AppendLog(1, "one");
    AppendLog(3, "three");
    log.First();
    log.Next();
    // Insert on the second record places the new one before it, giving 1, 2, 3.
    log.Insert();
    log.FieldByName("LogID").SetAsInteger(2);
    log.Post();
    EXPECT_EQ(log.FieldByName("LogID").AsInteger(), 2);
    EXPECT_EQ(LogIds(), (std::vector<std::int32_t>{1, 2, 3}));

    log.First();
    log.Edit();
    log.FieldByName("Msg").SetAsString("changed");
    log.Cancel();
    EXPECT_EQ(log.FieldByName("Msg").AsString(), "one");
    log.Edit();
    log.FieldByName("Msg").SetAsString("edited");
    log.Post();
    EXPECT_EQ(log.FieldByName("Msg").AsString(), "edited");

    log.Last();
    log.Delete();
    // Deleting the last record leaves the cursor on the new last one.
    EXPECT_EQ(log.FieldByName("LogID").AsInteger(), 2);
    EXPECT_EQ(log.RecordCount(), 2);

    log.Append();
    // A cancelled Append adds no record.
    log.Cancel();
    EXPECT_EQ(log.RecordCount(), 2);
}

TEST_F(LogDataSet, RecordIdsAndReopening) {
    AppendLog(1, "a");
    AppendLog(2, "b");
    // After two appends the next id reads 2.
    EXPECT_EQ(log.NextRecordId(), 2);
    log.Close();
    log.Open();
    EXPECT_EQ(log.RecordCount(), 2);
    // Reopening recomputes the counter from the stored records.
    EXPECT_EQ(log.NextRecordId(), 3); // moved past the ids in use
    log.EmptyDataSet();
    EXPECT_EQ(log.RecordCount(), 0);
    AppendLog(9, "again");
    // After EmptyDataSet the ids start again at 1.
    EXPECT_EQ(TOxelCustomDataSet::BookmarkId(log.GetBookmark()), 1);
}

TEST_F(LogDataSet, StringsAreCutToTheirSizeAndFillTheSlot) {
    AppendLog(1, std::string(20, 'x'));
    EXPECT_EQ(log.FieldByName("Msg").AsString(), std::string(20, 'x'));
    // A 20-character string fills the slot exactly, with no terminator.
    EXPECT_EQ(log.Store()->Record(0).Slot(2), std::string(20, 'x'));
    log.Edit();
    log.FieldByName("Msg").SetAsString(std::string(25, 'y'));
    log.Post();
    // Strings longer than the slot are cut to 20 characters.
    EXPECT_EQ(log.FieldByName("Msg").AsString(), std::string(20, 'y'));
    log.Edit();
    log.FieldByName("Msg").SetAsString("ab");
    log.Post();
    // Shorter strings are padded with NUL bytes to the full slot.
    EXPECT_EQ(log.Store()->Record(0).Slot(2), "ab" + std::string(18, '\0'));
    log.Edit();
    log.FieldByName("Msg").Clear();
    log.Post();
    EXPECT_TRUE(log.FieldByName("Msg").IsNull());
    // DT was never set, so it reads as null.
    EXPECT_TRUE(log.FieldByName("DT").IsNull());
}

TEST_F(LogDataSet, EventsAndTheirSuppression) {
    std::vector<std::string> events;
    log.BeforePost = [&](DataSet&) {
        events.push_back("BeforePost");
    };
    log.AfterPost = [&](DataSet&) {
        events.push_back("AfterPost");
    };
    log.OnNewRecord = [&](DataSet& d) {
        events.push_back("OnNewRecord");
        // OnNewRecord fires before the caller's own SetAsString. AppendLog's empty message then
        // overwrites "default".
        d.FieldByName("Msg").SetAsString("default");
    };
    log.BeforeDelete = [&](DataSet&) {
        events.push_back("BeforeDelete");
    };
    AppendLog(1, "");
    EXPECT_EQ(events, (std::vector<std::string>{"OnNewRecord", "BeforePost", "AfterPost"}));
    events.clear();
    // With the internal-operation flag on, Append, Post and Delete fire none of the handlers.
    log.SetInternalOperation(true);
    log.Append();
    log.Post();
    log.Delete();
    log.SetInternalOperation(false);
    EXPECT_TRUE(events.empty());
    log.EmptyDataSet();
    EXPECT_TRUE(events.empty()); // deletes while emptying are silent
}

TEST_F(LogDataSet, OnFilterRecordHidesRecords) {
    for (int i = 1; i <= 6; ++i) {
        AppendLog(i, "m");
    }
    // Only even LogIDs pass the filter.
    log.OnFilterRecord = [](DataSet& d, bool& accept) {
        accept = d.FieldByName("LogID").AsInteger() % 2 == 0;
    };
    log.SetFilteredFlag(true);
    EXPECT_EQ(LogIds(), (std::vector<std::int32_t>{2, 4, 6}));
    // RecordCount counts every stored record, not just the visible ones.
    EXPECT_EQ(log.RecordCount(), 6); // the count ignores the filter
    // Emptying while filtered removes only the records the filter passes, so the odd ids remain.
    log.EmptyDataSet();
    log.SetFilteredFlag(false);
    EXPECT_EQ(LogIds(), (std::vector<std::int32_t>{1, 3, 5}));
}

TEST_F(LogDataSet, DataLinksHearOfChanges) {
    struct Recorder : DataLink {
        std::vector<std::string> heard;
        void ActiveChanged() override { heard.push_back("active"); }
        void EditingChanged() override { heard.push_back("editing"); }
        void DataSetChanged() override { heard.push_back("dataset"); }
        void RecordChanged(Field* field) override {
            heard.push_back(field ? "field " + field->FieldName() : "record");
        }
    } recorder;
    DataSource source(&log);
    recorder.SetDataSource(&source);
    // Attaching the link gives a single "active" notice.
    EXPECT_EQ(recorder.heard, std::vector<std::string>{"active"});
    recorder.heard.clear();
    log.Append();
    log.FieldByName("LogID").SetAsInteger(1);
    // Append gives "editing" and "dataset" notices, and setting a field gives a notice naming that
    // field.
    EXPECT_EQ(recorder.heard, (std::vector<std::string>{"editing", "dataset", "field LogID"}));
    recorder.heard.clear();
    log.DisableControls();
    log.Post();
    // With controls disabled, Post still sends the "editing" notice but not the "dataset" one.
    EXPECT_EQ(recorder.heard, std::vector<std::string>{"editing"});
    log.EnableControls();
    // EnableControls sends the held-back "dataset" notice. The earlier "editing" is still in the
    // list because it was not cleared.
    EXPECT_EQ(recorder.heard, (std::vector<std::string>{"editing", "dataset"}));
}

TEST(CustomDataSet, FastFieldsParseFromTheirEnd) {
    TOxelDataSet dataSet;
    // Each line is parsed from its end, so a name containing a comma stays whole. "Bad line"
    // yields no field.
    dataSet.FastFields().SetText("City, State,1,30\nBad line\nId,3,0\n");
    dataSet.AddFastField("Key", ftGuid, 10);
    // AddFastField writes the fourth line with 38 in place of the size passed in.
    EXPECT_EQ(dataSet.FastFields()[3], "Key,35,38");
    dataSet.Open();
    ASSERT_EQ(dataSet.FieldCount(), 3);
    EXPECT_EQ(dataSet.Fields()[0]->FieldName(), "City, State");
    // The record length is checked against the listed sum, covering the three parsed fields.
    EXPECT_EQ(dataSet.Store()->RecordLength(), 30 + 4 + 38 + 8);
}

TEST(CustomDataSet, PersistentFieldMustMatchADefinition) {
    TOxelDataSet dataSet;
    dataSet.SetName("ADS");
    dataSet.FastFields().SetText("LogID,3,0\n");
    auto field = CreateField(ftString, 10);
    field->SetFieldName("Missing");
    dataSet.AddField(std::move(field));
    // A persistent field with no matching fast field stops Open. The message is prefixed with the
    // dataset's name.
    EXPECT_EQ(ErrorText<EDatabaseError>([&] { dataSet.Open(); }), "ADS:Field 'Missing' not found");
    EXPECT_FALSE(dataSet.Active());
}

TEST(CustomDataSet, CalculatedFieldsComeFromOnCalcFields) {
    TOxelDataSet dataSet;
    dataSet.FastFields().SetText("Price,6,0\nCount,3,0\n");
    auto data = [&](TFieldType type, const char* name) {
        auto field = CreateField(type, 0);
        field->SetFieldName(name);
        dataSet.AddField(std::move(field));
    };
    data(ftFloat, "Price");
    data(ftInteger, "Count");
    auto total = CreateField(ftFloat, 0);
    total->SetFieldName("Total");
    total->SetKind(FieldKind::Calculated);
    dataSet.AddField(std::move(total));
    dataSet.OnCalcFields = [](DataSet& d) {
        d.FieldByName("Total").SetAsFloat(d.FieldByName("Price").AsFloat() *
                                          d.FieldByName("Count").AsInteger());
    };
    dataSet.Open();
    dataSet.AppendRecord({Variant(2.5), Variant(4)});
    EXPECT_EQ(dataSet.FieldByName("Total").AsFloat(), 10.0);
    dataSet.Edit();
    dataSet.FieldByName("Count").SetAsInteger(2);
    // The calculated field updates during the edit, as soon as Count changes and before Post.
    EXPECT_EQ(dataSet.FieldByName("Total").AsFloat(), 5.0);
    dataSet.Post();
    // Only the two data fields are stored. Total is not in the store's field list.
    EXPECT_EQ(dataSet.Store()->Fields().Count(), 2); // FastFields describe the stored fields
}

class MemoDataSet : public ::testing::Test {
protected:
    void SetUp() override {
        // Notes is the blob field whose values live outside the record image.
        dataSet.FastFields().SetText("Id,3,0\nNotes,16,0\n");
        dataSet.Open();
    }
    void AppendNote(std::int32_t id, const std::string& text) {
        dataSet.Append();
        dataSet.FieldByName("Id").SetAsInteger(id);
        dataSet.FieldByName("Notes").SetAsString(text);
        dataSet.Post();
    }
    TOxelDataSet dataSet;
};

TEST_F(MemoDataSet, BlobsLiveOutsideTheRecord) {
    AppendNote(1, "first memo");
    AppendNote(2, std::string(300, 'z'));
    // Each note takes one item in the blob list.
    EXPECT_EQ(dataSet.Blobs().Count(), 2);
    dataSet.First();
    EXPECT_EQ(dataSet.FieldByName("Notes").AsString(), "first memo");
    dataSet.Edit();
    dataSet.FieldByName("Notes").SetAsString("rewritten");
    EXPECT_EQ(dataSet.FieldByName("Notes").AsString(), "rewritten");
    dataSet.Cancel();
    // Cancel restores the blob value from before the edit.
    EXPECT_EQ(dataSet.FieldByName("Notes").AsString(), "first memo");
    dataSet.Delete();
    // Deleting the record removes its blob item.
    EXPECT_EQ(dataSet.Blobs().Count(), 1);
    EXPECT_EQ(dataSet.FieldByName("Notes").AsString(), std::string(300, 'z'));

    // A round trip through the stream keeps the blob. The fast fields then carry the sizes read
    // from the stream.
    const auto copy = DataSetFromString(DataSetToString(&dataSet));
    EXPECT_EQ(copy->FieldByName("Notes").AsString(), std::string(300, 'z'));
    EXPECT_EQ(copy->FastFields(), (StringList{"Id,3,4", "Notes,16,4"}));
}

TEST_F(MemoDataSet, EmptyStreamsNullTheFieldButKeepTheItem) {
    AppendNote(1, "text");
    dataSet.Edit();
    MemoryStream empty;
    // An empty stream makes the field null, but the record's blob item is kept.
    dataSet.SetBlobFromStream(dataSet.FieldByName("Notes"), empty);
    dataSet.Post();
    EXPECT_TRUE(dataSet.FieldByName("Notes").IsNull());
    EXPECT_EQ(dataSet.Blobs().Count(), 1);

    dataSet.Append();
    dataSet.SetBlobFromStream(dataSet.FieldByName("Notes"), empty);
    EXPECT_TRUE(dataSet.FieldByName("Notes").IsNull());
    dataSet.Cancel();
    // The blob set during the cancelled Append leaves no extra item.
    EXPECT_EQ(dataSet.Blobs().Count(), 1);
}

TEST(DataSetStrings, NoStoreNoStreamAndFilesThatCannotBeOpened) {
    TOxelDataSet never;
    // A dataset that was never opened, and a null pointer, both stream to an empty string. An
    // empty string loads as null.
    EXPECT_EQ(DataSetToString(&never), "");
    EXPECT_EQ(DataSetToString(nullptr), "");
    EXPECT_EQ(DataSetFromString(""), nullptr);
    const std::string missing =
        (std::filesystem::temp_directory_path() / "oxel_no_such_file").string();
    // A missing file raises EDatabaseError naming the path.
    EXPECT_EQ(ErrorText<EDatabaseError>([&] { never.LoadFromFileWithFields(missing); }),
              "Unable to load from " + missing);
}

TEST(DataSetStrings, AFileThatCannotBeOpenedKeepsTheOpenErrorAsTheCause) {
    TOxelDataSet log;
    const std::string missing =
        (std::filesystem::temp_directory_path() / "oxel_no_such_dir" / "log.dat").string();
    for (auto load : {&TOxelDataSet::LoadFromFile, &TOxelDataSet::LoadFromFileWithFields}) {
        // Both load methods give the same outer message and keep the file-open error as its cause.
        EXPECT_EQ(ErrorText<EDatabaseError>([&] { (log.*load)(missing); }),
                  "Unable to load from " + missing);
        EXPECT_EQ(ErrorCause<EDatabaseError>([&] { (log.*load)(missing); }),
                  "Cannot open file \"" + missing + "\"");
    }
}

TEST(DataSetStrings, ImagesOfAStreamLaidOutOtherwiseAreFittedToTheRebuiltLayout) {
    // An integer field described with 6 bytes: the stream's records are 14 bytes long, the
    // layout rebuilt from the descriptions makes them 12.
    TOxelDBList store;
    store.AddField("X", ftInteger, 0);
    // Widening the integer's description to 6 bytes lengthens the stored records to 14.
    store.Fields()[0].Size = 6;
    store.ComputeLayout();
    ASSERT_EQ(store.RecordLength(), 14);
    const std::string image = FromHex("07 00 00 00 aa bb cc dd ee ff 01 02 03 04");
    store.AddRecord(1).SetImage(image);
    store.AddRecord(2).SetImage(image);
    MemoryStream stream;
    store.SaveToStream(stream);
    // An empty blob list follows the records, completing the stream that DataSetFromString reads.
    TOxelBlobList().SaveToStream(stream);

    const auto loaded = DataSetFromString(stream.Bytes());
    // The fast field keeps the described size of 6, even though the rebuilt layout is shorter.
    EXPECT_EQ(loaded->FastFields(), StringList{"X,3,6"});
    ASSERT_EQ(loaded->Store()->RecordLength(), 12);
    ASSERT_EQ(loaded->Store()->Count(), 2);
    for (const TOxelDBListItem* record : *loaded->Store()) {
        // Each loaded image keeps only its first 12 bytes.
        EXPECT_EQ(ToHex(record->Image()), ToHex(image.substr(0, 12)));
    }
    // The next id continues after the loaded ids 1 and 2.
    EXPECT_EQ(loaded->NextRecordId(), 3);
}

TEST_F(LogDataSet, FilesRoundTripAndRecordsOnlyLoads) {
    AppendLog(5, "saved");
    const auto path = std::filesystem::temp_directory_path() / "oxel_log_dataset.bin";
    log.SaveToFile(path.string());
    AppendLog(6, "later");
    // LoadFromFile replaces the current records, so the later record 6 is gone.
    log.LoadFromFile(path.string());
    EXPECT_EQ(LogIds(), std::vector<std::int32_t>{5});
    TOxelDataSet other;
    // A fresh dataset takes its fields from the file and comes out open.
    other.LoadFromFileWithFields(path.string());
    // The file is removed before the checks, so a failing check does not leave it behind.
    std::filesystem::remove(path);
    EXPECT_TRUE(other.Active());
    EXPECT_EQ(other.FieldByName("Msg").AsString(), "saved");
    EXPECT_EQ(other.FastFields(), (StringList{"LogID,3,4", "DT,11,8", "Msg,1,20"}));
}

} // namespace
} // namespace oxel
