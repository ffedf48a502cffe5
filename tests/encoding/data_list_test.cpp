/*
 * Checks how TOxelDataList decodes a compact binary image of typed fields and rows, and how it
 * behaves on empty, short or overlong input. The Image helper builds each image from field types,
 * names and cell data. This lets a test state its input as values and then patch single bytes.
 * Each test constructs the list from the bytes. It then reads field and row counts, descriptors
 * and names, or turns one row into a TOxelParamList with RowAsParamList and inspects its items.
 */
#include "encoding/data_list.h"
#include "encoding/param_list.h"
#include "encoding/string_utils.h"
#include "tests/support/hex.h"

#include <cstring>
#include <gtest/gtest.h>

namespace oxel {
namespace {

using test::FromHex;
using test::ToHex;

// Keeps the first two of the four little-endian bytes IntToBytes writes, that is the low 16 bits:
// 5 gives 05 00 and 0xFFFF gives ff ff.
std::string Word16(std::uint16_t value) {
    return IntToBytes(value).substr(0, 2);
}

/// Builds a compact row image from field types, names and rows of cell data.
struct Image {
    struct Field {
        int type;
        std::string name;
    };
    std::vector<Field> fields;
    std::vector<std::vector<std::optional<std::string>>> rows; // nullopt: NULL cell

    // The header section is a 32-bit field count, one 16-byte descriptor per field, then each name
    // as a 16-bit length, its bytes and a zero byte. That section gets a 32-bit length prefix and
    // is followed by a 32-bit row count and one length-prefixed block per row. For one field named
    // A the section is 4 + 16 + 4 = 24 bytes.
    std::string Bytes() const {
        std::string section = IntToBytes(static_cast<std::int32_t>(fields.size()));
        for (const Field& field : fields) {
            // Only the first descriptor byte, the type code, is set; the other fifteen are filler
            // that the tests never check.
            std::string descriptor(16, '\x7e');
            descriptor[0] = static_cast<char>(field.type);
            section += descriptor;
        }
        for (const Field& field : fields) {
            section += Word16(static_cast<std::uint16_t>(field.name.size())) + field.name + '\0';
        }
        std::string image =
            AddLengthPrefix(section) + IntToBytes(static_cast<std::int32_t>(rows.size()));
        for (const auto& row : rows) {
            std::string cells;
            for (const auto& cell : row) {
                // Each cell is two fixed bytes, a 16-bit length and the data; a NULL cell carries
                // the length 0xFFFF and no data.
                cells +=
                    "\xab\xcd" + (cell ? Word16(static_cast<std::uint16_t>(cell->size())) + *cell
                                       : Word16(0xFFFF));
            }
            image += AddLengthPrefix(cells);
        }
        return image;
    }
};

// Raw four bytes of a float in host order, with no tag byte in front.
std::string Single(float value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

TEST(DataList, DecodesEveryCellType) {
    // Type codes 0 to 12 in order, one cell each. The Double cell drops the leading tag byte
    // FloatToBytes adds, leaving the bare eight-byte double. The Stamp cell is a day count
    // followed by a time count.
    const Image image{
        {{0, "None"},
         {1, "Byte"},
         {2, "Word"},
         {3, "Int"},
         {4, "Bool"},
         {5, "Single"},
         {6, "Double"},
         {7, "Day"},
         {8, "Time"},
         {9, "Stamp"},
         {10, "Text"},
         {11, "Blob"},
         {12, "Other"}},
        {{std::string("zz"), std::string("\xff"), FromHex("fe ff"), IntToBytes(-9),
          std::string("\x01"), Single(0.5f), FloatToBytes(2.5).substr(1), IntToBytes(46372),
          IntToBytes(21600000), IntToBytes(46372) + IntToBytes(64800000),
          std::string("abc\0def", 7), std::string("\0\x01", 2), std::string("q")}}};
    const TOxelDataList list(image.Bytes());
    ASSERT_EQ(list.FieldCount(), 13);
    ASSERT_EQ(list.RowCount(), 1);
    const auto row = list.RowAsParamList(0, true);
    ASSERT_EQ(row->Count(), 13);
    // Codes 0 and 12 both come out as ftUnknown, but the item still carries its field name.
    EXPECT_EQ(row->Items(0).DataType(), ftUnknown);
    EXPECT_EQ(row->Items(0).Name(), "None");
    // The byte ff reads unsigned as 255, while the Word cell fe ff reads signed as -2.
    EXPECT_EQ(row->Items(1).AsSmallInt(), 255);
    EXPECT_EQ(row->Items(2).AsSmallInt(), -2);
    EXPECT_EQ(row->Items(2).DataType(), ftSmallint);
    EXPECT_EQ(row->Items(3).AsInteger(), -9);
    EXPECT_TRUE(row->Items(4).AsBoolean());
    EXPECT_EQ(row->Items(5).AsFloat(), 0.5);
    EXPECT_EQ(row->Items(6).AsFloat(), 2.5);
    // A non-NULL Day cell becomes ftDateTime holding the whole day number, whereas the next test
    // shows a NULL one keeps ftDate.
    EXPECT_EQ(row->Items(7).DataType(), ftDateTime);
    EXPECT_EQ(row->Items(7).AsDateTime(), 46372);
    // The time count 21600000 reads as 0.25, and the Stamp cell's counts 46372 and 64800000
    // combine to 46372.75.
    EXPECT_EQ(row->Items(8).AsTime(), 0.25);
    EXPECT_EQ(row->Items(9).AsDateTime(), 46372.75);
    // The text reads back only up to its first zero byte, while the Blob keeps its zero byte.
    EXPECT_EQ(row->Items(10).AsString(), "abc");
    EXPECT_EQ(row->Items(11).StoredValue(), std::string("\0\x01", 2));
    EXPECT_EQ(row->Items(12).DataType(), ftUnknown);
    EXPECT_EQ(row->Items(12).Name(), "Other");
}

TEST(DataList, NullCellsTakeTheMappedTypeAndUseNoData) {
    const Image image{{{7, "Day"}, {10, "Text"}, {3, "Int"}},
                      {{std::nullopt, std::string(""), IntToBytes(4)}}};
    // Passing false leaves item names empty, as item 0 shows below.
    const auto row = TOxelDataList(image.Bytes()).RowAsParamList(0, false);
    ASSERT_EQ(row->Count(), 3);
    EXPECT_TRUE(row->Items(0).IsNull());
    EXPECT_EQ(row->Items(0).DataType(), ftDate);
    EXPECT_EQ(row->Items(0).Name(), "");
    EXPECT_TRUE(row->Items(1).IsNull()); // an empty text
    EXPECT_EQ(row->Items(2).AsInteger(), 4);
}

// Row 0 has one cell for two fields, row 1 has none, row 2 has both.
TEST(DataList, ShortRowsAndEmptyRows) {
    const Image image{{{3, "A"}, {3, "B"}}, {{IntToBytes(1)}, {}, {IntToBytes(2), IntToBytes(3)}}};
    const TOxelDataList list(image.Bytes());
    EXPECT_EQ(list.RowCount(), 3);
    // A short row yields only the cells present, an empty row yields no list, and indexes past
    // either end also yield nullptr.
    EXPECT_EQ(list.RowAsParamList(0, true)->Count(), 1);
    EXPECT_EQ(list.RowAsParamList(1, true), nullptr);
    EXPECT_EQ(list.RowAsParamList(2, true)->Items(1).AsInteger(), 3);
    EXPECT_EQ(list.RowAsParamList(3, true), nullptr);
    EXPECT_EQ(list.RowAsParamList(-1, true), nullptr);
}

TEST(DataList, DescriptorsAndNames) {
    const Image image{{{3, "First"}, {10, ""}, {4, "Third"}}, {}};
    const TOxelDataList list(image.Bytes());
    EXPECT_EQ(list.RowCount(), 0);
    const TOxelFieldDescriptor* third = list.FieldDescriptor(2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->CompactType(), 4);
    EXPECT_EQ(list.DescriptorIndex(third), 2);
    EXPECT_EQ(list.FieldName(third), "Third");
    EXPECT_EQ(list.FieldName(list.FieldDescriptor(1)), "");
    EXPECT_EQ(list.FieldDescriptor(3), nullptr);
    // A descriptor from outside the list is not found: its index is -1 and its name is empty.
    const TOxelFieldDescriptor foreign;
    EXPECT_EQ(list.DescriptorIndex(&foreign), -1);
    EXPECT_EQ(list.FieldName(&foreign), "");
}

TEST(DataList, EmptyImages) {
    const std::string good = Image{{{3, "A"}}, {{IntToBytes(1)}}}.Bytes();
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case must give no fields and no rows. H is the first four bytes (the header length) and
    // F the next four (the field count).
    const Case cases[] = {
        {"nothing", ""},
        {"eleven bytes", good.substr(0, 11)},
        {"H is 0", IntToBytes(0) + good.substr(4)},
        {"F is 0", good.substr(0, 4) + IntToBytes(0) + good.substr(8)},
        {"H is negative", IntToBytes(-5) + good.substr(4)},
    };
    for (const auto& c : cases) {
        const TOxelDataList list(c.bytes);
        EXPECT_EQ(list.FieldCount(), 0) << c.name;
        EXPECT_EQ(list.RowCount(), 0) << c.name;
        EXPECT_EQ(list.RowAsParamList(0, true), nullptr) << c.name;
    }
    EXPECT_EQ(TOxelDataList(nullptr, 100).RowCount(), 0);
}

// Every length claims more than the image holds: what is missing is absent, never read.
TEST(DataList, LengthsPastTheEndOfTheImage) {
    const std::string good =
        Image{{{3, "A"}, {10, "B"}}, {{IntToBytes(1), std::string("xy")}}}.Bytes();
    // Renders the result as field count/row count, then each field name, then name=value for every
    // item of every row, so one string compares the whole decode.
    const auto decode = [](const std::string& bytes) {
        const TOxelDataList list(bytes);
        std::string seen =
            std::to_string(list.FieldCount()) + "/" + std::to_string(list.RowCount());
        for (int i = 0; i < list.FieldCount(); ++i) {
            seen += "/" + list.FieldName(list.FieldDescriptor(i));
        }
        for (int r = 0; r < list.RowCount(); ++r) {
            if (const auto row = list.RowAsParamList(r, true)) {
                for (const auto& item : *row) {
                    seen += "/" + item->Name() + "=" + item->AsString();
                }
            }
        }
        return seen;
    };
    EXPECT_EQ(decode(good), "2/1/A/B/A=1/B=xy");
    struct Case {
        const char* name;
        std::size_t offset;
        std::string patch;
        std::string expected;
    };
    // Offset of the row count R: H (4), F (4), two 16-byte descriptors (32), then names A and B at
    // 2 + 1 + 1 bytes each.
    const std::size_t rowsAt = 4 + 4 + 32 + 4 + 4;
    // Offset 44 is B's name length, rowsAt + 4 is the first row's length, and rowsAt + 10 is the
    // first cell's length word after its two fixed bytes. A name length past the section takes the
    // rest of it, so B's name gains its zero byte. A cell length past the row still yields A=1 but
    // drops cell B.
    const Case cases[] = {
        {"H past the end", 0, IntToBytes(0x7fffffff), "2/0/A/B"},
        // Descriptors are read while 16 bytes remain; here the names follow.
        {"F far too large", 4, IntToBytes(0x7fffffff), "2/1/A/B/A=1/B=xy"},
        {"name length past the section", 44, Word16(0xfff0),
         std::string("2/1/A/B\0/A=1/B\0=xy", 18)},
        {"R far too large", rowsAt, IntToBytes(0x7fffffff), "2/1/A/B/A=1/B=xy"},
        {"S past the end", rowsAt + 4, IntToBytes(0x7fffffff), "2/1/A/B/A=1/B=xy"},
        {"D past the row", rowsAt + 8 + 2, Word16(0x7000), "2/1/A/B/A=1"},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        bytes.replace(c.offset, c.patch.size(), c.patch);
        EXPECT_EQ(decode(bytes), c.expected) << c.name;
        // Cutting three bytes off each patched image must not throw, whatever it then decodes.
        EXPECT_NO_THROW(decode(bytes.substr(0, bytes.size() - 3))) << c.name;
    }
}

} // namespace
} // namespace oxel
