/*
 * Checks the loading of row text into records and of field definitions into FastFields lines.
 * Helpers build the text by hand: Row joins values with #2 and ends them with #4, Dbl and Blob
 * write the escapes inside a value, and EndOfData is the row that stops loading. LoadableDataSet
 * opens an in-memory dataset from FastFields text and calls LoadRowText with a context of itself,
 * its record-id source and an optional progress callback; Rows reads the result back as text. The
 * tests cover conversion by field type, packet indicators, per-row blob indexes and the errors on
 * cut-short or malformed text.
 */
#include "clientdata/row_text.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <gtest/gtest.h>

namespace oxel {
namespace {

using test::ErrorText;

/// A row text value of the double escape: #5 and the 8 bytes, little-endian.
std::string Dbl(double value) {
    std::string bytes = "\x05";
    // The escape byte, then the double's bits lowest byte first: Dbl(1.0) gives #5 then 00 00 00
    // 00 00 00 F0 3F.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        bytes += static_cast<char>(bits >> (8 * i) & 0xFF);
    }
    return bytes;
}

/// The blob escape: #6, the 4-byte length and the bytes.
std::string Blob(const std::string& bytes, std::int32_t length) {
    std::string escape = "\x06";
    for (int i = 0; i < 4; ++i) {
        // The length goes through uint32 so a negative one keeps its two's-complement bytes: -5
        // gives FB FF FF FF.
        escape += static_cast<char>(static_cast<std::uint32_t>(length) >> (8 * i) & 0xFF);
    }
    return escape + bytes;
}
std::string Blob(const std::string& bytes) {
    return Blob(bytes, static_cast<std::int32_t>(bytes.size()));
}

/// One row: the values joined by #2, then #4.
std::string Row(std::initializer_list<std::string> values) {
    std::string row;
    const char* separator = "";
    for (const std::string& value : values) {
        // No separator before the first value, #2 before each later one: Row({"a", "b"}) is a, #2,
        // b, #4.
        row += separator + value;
        separator = "\x02";
    }
    return row + "\x04";
}

// A row holding only NULL ends the data; rows after it are not loaded.
const std::string EndOfData = "NULL\x04";

/// An in-memory dataset that draws the ids of loaded records as its own.
class LoadableDataSet : public TOxelDataSet {
public:
    explicit LoadableDataSet(const std::string& fastFields) {
        FastFields().SetText(fastFields);
        Open();
    }
    int Load(std::int32_t indicator, std::string_view text,
             std::function<void(std::size_t)> progress = {}) {
        // Record ids come from NewRecordId, so loaded records and records added later draw from
        // the same sequence.
        return LoadRowText({*this, [this] { return NewRecordId(); }, std::move(progress)},
                           indicator, text);
    }
    /// Every record's fields as text, "NULL" for null, "|" between fields.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (First(); !Eof(); Next()) {
            std::string row;
            const char* separator = "";
            for (Field* field : Fields()) {
                row += separator + (field->IsNull() ? std::string("NULL") : field->AsString());
                separator = "|";
            }
            rows.push_back(row);
        }
        return rows;
    }
};

TEST(FieldDefsText, EntriesBecomeFastFieldsLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    // Each entry is name #2 type #2 size #2 #4 and becomes name,type,size; a size below 1 becomes
    // 25, as Price shows. Z#4 has no closing #2 after its name, so even the name is empty and type
    // and size fall back to 1 and 25.
    const Case cases[] = {
        {"three entries",
         "ID\x02"
         "3\x02"
         "0\x02\x04Name\x02"
         "1\x02"
         "40\x02\x04Price\x02"
         "6\x02"
         "0\x02\x04",
         {"ID,3,25", "Name,1,40", "Price,6,25"}},
        {"text after the last #4 is ignored",
         "A\x02"
         "3\x02"
         "4\x02\x04"
         "B\x02"
         "3\x02",
         {"A,3,4"}},
        {"fixed and wide strings are strings",
         "F\x02"
         "23\x02"
         "5\x02\x04W\x02"
         "24\x02"
         "6\x02\x04",
         {"F,1,5", "W,1,6"}},
        {"a bad or missing type is a string",
         "X\x02"
         "abc\x02"
         "3\x02\x04Y\x02-4\x02"
         "3\x02\x04Z\x04",
         {"X,1,3", "Y,1,3", ",1,25"}},
        {"a part without its closing #2 is empty",
         "N\x02"
         "3\x02"
         "8\x04",
         {"N,3,25"}},
        {"parts past the third are ignored",
         "N\x02"
         "1\x02"
         "9\x02more\x02\x04",
         {"N,1,9"}},
        {"a comma stays in the name",
         "a,b\x02"
         "1\x02"
         "2\x02\x04",
         {"a,b,1,2"}},
        {"no entry", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FastFieldsFromFieldDefs(c.text), c.lines) << c.name;
    }
}

TEST(RowText, ValuesAreStoredByFieldType) {
    struct Case {
        const char* fastField;
        std::string value;
        std::string stored;
    };
    // A value past the size is cut (12 characters into size 10 keep 10); #3 alone is null, #3
    // after text stays text. Inside a value an escape becomes text: a blob its index in the row,
    // so a+blob+b reads a0b, and a double its printed value, so 1+Dbl(0.5) reads 10.5 while
    // Dbl(2.5)+x is no number and stores 0. Unparsable or out-of-range integers store 0; 70000
    // stores 4464, which is 70000 - 65536.
    const Case cases[] = {
        {"V,1,10", "Smith", "Smith"},
        {"V,1,10", "0123456789ab", "0123456789"},
        {"V,1,10", "", ""},
        {"V,1,10", "\x03", "NULL"},
        {"V,1,10", "a\x03", "a\x03"},
        {"V,1,20", Dbl(0.1 + 0.2), "0.3"},
        {"V,1,20", Dbl(-2.5), "-2.5"},
        {"V,1,20", Dbl(7), "7"},
        {"V,1,20", "x" + Dbl(1e-16), "x0"},
        {"V,1,10", "a" + Blob("zz") + "b", "a0b"},
        {"V,35,38", "{0}", "{0}"},
        {"V,2,0", "-7", "-7"},
        {"V,2,0", "70000", "4464"},
        {"V,2,0", "x", "0"},
        {"V,2,0", "\x03", "NULL"},
        {"V,4,0", "65535", "65535"},
        {"V,3,0", "2147483647", "2147483647"},
        {"V,3,0", "2147483648", "0"},
        {"V,3,0", "12abc", "0"},
        {"V,3,0", "", "0"},
        {"V,14,0", "42", "42"},
        {"V,25,0", "9007199254740993", "9007199254740993"},
        {"V,25,0", "nine", "0"},
        {"V,5,0", "1", "True"},
        {"V,5,0", "0", "False"},
        {"V,5,0", "True", "False"},
        {"V,6,0", "2.5", "2.5"},
        {"V,6,0", "-1E3", "-1000"},
        {"V,6,0", "1" + Dbl(0.5), "10.5"},
        {"V,6,0", Dbl(2.5) + "x", "0"},
        {"V,6,0", "abc", "0"},
        {"V,6,0", "\x03", "NULL"},
        {"V,7,0", "12.25", "12.25"},
        {"V,9,0", "45000", "2023-03-15"},
        {"V,9,0", Dbl(45000.75), "2023-03-15"},
        {"V,9,0", "", "1899-12-30"},
        {"V,9,0", "\x03", "NULL"},
        {"V,10,0", Dbl(0.5), "12:00:00"},
        {"V,11,0", Dbl(45000.25), "2023-03-15 06:00:00"},
        {"V,12,4", Blob(std::string("a\0b", 3)), std::string("a\0b\0", 4)},
        {"V,12,4", "", "NULL"},
        {"V,16,0", Blob("memo text"), "memo text"},
        {"V,16,0", Blob("", 0), "NULL"},
        {"V,16,0", Blob("", -5), "NULL"},
        {"V,15,0", Blob(std::string("\x02\x04\x05\x06", 4)), std::string("\x02\x04\x05\x06", 4)},
    };
    // Among the boolean inputs only 1 reads as true; a zero or negative blob length is null, and
    // bytes shorter than the field's size are padded with a zero byte, so a\0b in size 4 gives
    // a\0b\0.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fastField) + " <- " + c.value);
        LoadableDataSet dataSet(c.fastField);
        // One row and the end row, so Load reports 1.
        EXPECT_EQ(dataSet.Load(0, Row({c.value}) + EndOfData), 1);
        EXPECT_EQ(dataSet.Rows(), std::vector<std::string>{c.stored});
    }
}

TEST(RowText, LoneDoubleReachesFloatFieldWithItsBinaryValue) {
    // Each value must come back as the same bits, down to the smallest subnormal 5e-324.
    const double values[] = {0.1 + 0.2, 1.0 / 3.0, 123456789.123456789, 1e-300, 5e-324};
    for (const double value : values) {
        LoadableDataSet dataSet("F,6,0\nC,7,0\nD,11,0\n");
        // No end row here: a row closed by #4 loads without one.
        dataSet.Load(0, Row({Dbl(value), Dbl(value), Dbl(45000.123456789)}));
        dataSet.First();
        EXPECT_EQ(std::bit_cast<std::uint64_t>(dataSet.FieldByName("F").AsFloat()),
                  std::bit_cast<std::uint64_t>(value));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(dataSet.FieldByName("C").AsFloat()),
                  std::bit_cast<std::uint64_t>(value));
        // A date-time is kept to the millisecond.
        EXPECT_NEAR(dataSet.FieldByName("D").AsDateTime(), 45000.123456789, 1e-8);
    }
}

TEST(RowText, RowsEndAtTheEndOfDataRow) {
    LoadableDataSet dataSet("ID,3,0\nName,1,10\nNote,1,10\n");
    // Three columns holding 7, Smith and a null; "NULL" as a row of its own ends the data.
    std::vector<std::size_t> positions;
    const std::string text =
        std::string("7\x02Smith\x02\x03\x04") + "NULL\x02x\x04" + EndOfData + Row({"8", "lost"});
    EXPECT_EQ(dataSet.Load(0, text, [&](std::size_t position) { positions.push_back(position); }),
              2);
    EXPECT_EQ(dataSet.Rows(), (std::vector<std::string>{"7|Smith|NULL", "0|x|"}));
    // Progress reports the offset just after each row: the first row is 10 bytes (7, #2, Smith,
    // #2, #3, #4), the second 7 more (NULL, #2, x, #4).
    EXPECT_EQ(positions, (std::vector<std::size_t>{10, 17}));

    // Missing values are empty, values past the last column ignored; no end row is needed,
    // but a row the text does not end is no row.
    EXPECT_EQ(dataSet.Load(0, Row({"1"}) + Row({"2", "a", "b", "c", "d"}) + "3\x02cut"), 2);
    EXPECT_EQ(dataSet.Rows(), (std::vector<std::string>{"1||", "2|a|b"}));
    EXPECT_EQ(dataSet.Load(0, EndOfData), 0);
    EXPECT_TRUE(dataSet.Rows().empty());

    // In a one-column result a row holding the text NULL is the end, however it was written.
    LoadableDataSet names("Name,1,10\n");
    // Only a loads: the end check reads the value without its escapes, so N, an empty blob and ULL
    // count as NULL.
    EXPECT_EQ(names.Load(0, Row({"a"}) + Row({"N" + Blob("", 0) + "ULL"}) + Row({"b"})), 1);
}

TEST(RowText, BlobIndexesCountFromZeroInEveryRow) {
    LoadableDataSet dataSet("ID,3,0\nA,16,0\nB,15,0\nC,12,3\n");
    // In row 3, A's 1 names the row's second blob, xyz, which C also holds; in row 2 the empty B
    // and the zero-length C are null.
    const std::string text = Row({"1", Blob("first"), Blob("second"), Blob("abc")}) +
                             Row({"2", Blob("third"), "", Blob("", 0)}) +
                             // A value may name a blob that comes later in its row.
                             Row({"3", "1", Blob("b0"), Blob("xyz")}) + EndOfData;
    EXPECT_EQ(dataSet.Load(0, text), 3);
    EXPECT_EQ(dataSet.Rows(), (std::vector<std::string>{"1|first|second|abc", "2|third|NULL|NULL",
                                                        "3|xyz|b0|xyz"}));
    EXPECT_EQ(dataSet.Blobs().Count(), 5);
}

TEST(RowText, PacketsAppendOrReplaceAndKeepIndexesAndAggregates) {
    LoadableDataSet dataSet("ID,3,0\nName,1,10\nAmount,6,0\n");
    TOxelIndex& index = dataSet.Indexes().Add();
    index.SetName("ByName");
    index.SetFields("Name");
    index.SetOptions({});
    dataSet.SetIndexName("ByName");
    TOxelAggregate& sum = dataSet.Aggregates().Add();
    sum.SetAggKind(akSum);
    sum.SetFieldName("Amount");
    sum.SetActive(true);

    // Indicator 7, like any of 0 or more, replaces whatever the dataset held.
    EXPECT_EQ(dataSet.Load(7, Row({"1", "m", "1"}) + Row({"2", "c", "2"})), 2);
    // Last under ByName is m, ID 1; the appends below must leave the cursor there.
    dataSet.Last();
    // A packet with indicator -1 or -2 adds its rows and says how many.
    EXPECT_EQ(dataSet.Load(-1, Row({"3", "x", "4"}) + Row({"4", "a", "8"}) + EndOfData), 2);
    EXPECT_EQ(dataSet.FieldByName("ID").AsInteger(), 1) << "the cursor stays on its record";
    EXPECT_EQ(dataSet.Load(-2, Row({"5", "k", "16"}) + EndOfData), 1);
    EXPECT_EQ(dataSet.Rows(),
              (std::vector<std::string>{"4|a|8", "2|c|2", "5|k|16", "1|m|1", "3|x|4"}));
    // 1+2+4+8+16 = 31: the sum takes in the appended rows.
    EXPECT_EQ(sum.Value().AsDouble(), 31);
    // Both checks must report nothing, so the index and the aggregate stayed in step with the
    // appended rows.
    EXPECT_EQ(dataSet.Indexes().Selected()->Verify(), "");
    EXPECT_EQ(dataSet.Aggregates().Verify(), "");

    // Records added afterwards take ids no loaded record has.
    dataSet.AppendRecord({Variant(6), Variant("b"), Variant(32.0)});
    std::vector<std::int32_t> ids;
    for (const TOxelDBListItem* record : *dataSet.Store()) {
        ids.push_back(record->Id());
    }
    std::sort(ids.begin(), ids.end());
    // Sorting and then looking for equal neighbours finds any id shared by two records.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());

    // An indicator of 0 or more replaces them.
    EXPECT_EQ(dataSet.Load(0, Row({"9", "z", Dbl(0.5)}) + EndOfData), 1);
    EXPECT_EQ(dataSet.Rows(), std::vector<std::string>{"9|z|0.5"});
    EXPECT_EQ(sum.Value().AsDouble(), 0.5);
}

TEST(RowText, RowsLoadedBeforeOpenStayInTheStore) {
    TOxelDataSet dataSet;
    // Lines built from field definitions, loaded before Open; the id source here is a plain
    // counter.
    for (const std::string& line : FastFieldsFromFieldDefs("ID\x02"
                                                           "3\x02"
                                                           "0\x02\x04Memo\x02"
                                                           "16\x02"
                                                           "0\x02\x04")) {
        dataSet.FastFields().Add(line);
    }
    std::int32_t nextId = 0;
    EXPECT_EQ(LoadRowText({dataSet, [&] { return ++nextId; }, {}}, 0,
                          Row({"1", Blob("one")}) + Row({"2", "\x03"})),
              2);
    // Open keeps the two stored records rather than starting empty.
    dataSet.Open();
    EXPECT_EQ(dataSet.RecordCount(), 2);
    dataSet.Last();
    EXPECT_EQ(dataSet.FieldByName("ID").AsInteger(), 2);
    EXPECT_TRUE(dataSet.FieldByName("Memo").IsNull());
    dataSet.First();
    EXPECT_EQ(dataSet.FieldByName("Memo").AsString(), "one");
}

TEST(RowText, BrokenTextIsRefusedAndTheRecordsStay) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // good is 14 bytes (5, #2, e, #2, #6, four length bytes, five, #4), so each broken row starts
    // at position 14.
    const std::string good = Row({"5", "e", Blob("five")});
    // Positions count from 0 and point past the escape byte: in the first case #5 sits at 16, its
    // bytes start at 17 and only 3 of the 8 are given. A blob index never reaches into an earlier
    // row, so a lone 0 in a row without blobs fails.
    const Case cases[] = {
        {"double cut short", good + "1\x02" + Dbl(1.5).substr(0, 4),
         "Row text cut short: the double at position 17 needs 8 bytes, 3 are left"},
        {"blob length cut short", good + std::string("1\x02x\x02\x06\x01\x00", 7),
         "Row text cut short: the blob length at position 19 needs 4 bytes, 2 are left"},
        {"blob cut short", good + "1\x02x\x02" + Blob("abc", 100),
         "Row text cut short: the blob at position 19 declares 100 bytes, 3 are left"},
        {"huge blob length", good + "1\x02x\x02" + Blob("abc", 0x7FFFFFFF),
         "Row text cut short: the blob at position 19 declares 2147483647 bytes, 3 are left"},
        {"index of no blob", good + Row({"1", "x", "0" + Blob("a") + "2"}),
         "Row text, row 2, field Memo: no blob 2 in the row (it has 1)"},
        {"index of a blob of another row", good + Row({"1", "x", "0"}),
         "Row text, row 2, field Memo: no blob 0 in the row (it has 0)"},
        {"no number", good + Row({"1", "x", "memo"}),
         "Row text, row 2, field Memo: 'memo' is no blob index"},
        {"negative index", good + Row({"1", "x", "-1"}),
         "Row text, row 2, field Memo: '-1' is no blob index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Appending and replacing loads must both throw with nothing changed: the two rows, the
        // cursor on ID 2 and the single blob all stay.
        for (const std::int32_t indicator : {-1, 0}) {
            LoadableDataSet dataSet("ID,3,0\nName,1,10\nMemo,16,0\n");
            // The empty Memo value in row 2 loads as null, so the store holds just one blob.
            dataSet.Load(0, Row({"1", "a", Blob("one")}) + Row({"2", "b", ""}));
            dataSet.Last();
            EXPECT_EQ(ErrorText<EDatabaseError>([&] { dataSet.Load(indicator, c.text); }), c.error);
            EXPECT_EQ(dataSet.FieldByName("ID").AsInteger(), 2);
            EXPECT_EQ(dataSet.Rows(), (std::vector<std::string>{"1|a|one", "2|b|NULL"}));
            EXPECT_EQ(dataSet.Blobs().Count(), 1);
        }
    }
}

} // namespace
} // namespace oxel
