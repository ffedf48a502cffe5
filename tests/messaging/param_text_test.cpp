/*
 * Checks the readers of param_text against TOxelParamList parsing the same bytes, which serves as
 * the reference. ReadCompactRowTexts turns a compact binary row into texts, and StandardItemReader
 * walks the items of a standard list text. HasOnlyInputItems reports whether a text holds input
 * items only, and MultiRowResult splits a reply into field names and rows. Inputs include cut,
 * malformed and empty texts, so the readers must match the list's handling there as well. Date
 * values are also checked at random and under changed default format settings.
 */
#include "encoding/param_list.h"
#include "encoding/string_utils.h"
#include "messaging/feature_requests.h"
#include "messaging/param_text.h"
#include "platform/format_settings.h"
#include "platform/scope_guard.h"
#include "tests/support/error_text.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace oxel {
namespace {

/// A length-prefixed block of a list text.
std::string Block(const std::string& payload) {
    return IntToBytes(static_cast<std::int32_t>(payload.size())) + payload;
}

/// One item of the compact binary form: name 00, type, ParamType, null flag, length, value.
std::string CompactItem(int type, const std::string& value, bool isNull = false,
                        const std::string& name = "f") {
    // CompactItem(10, "abc") gives "f", a zero byte, type 10, ParamType 1, null flag 0, the length
    // 3 and then "abc", all behind Block's length word.
    std::string payload = name + '\0';
    payload += static_cast<char>(type);
    payload += '\x01';
    payload += isNull ? '\x01' : '\0';
    payload += IntToBytes(static_cast<std::int32_t>(value.size()));
    return Block(payload + value);
}

std::string Day(std::int32_t day) {
    return IntToBytes(day);
}

std::string Double(double value) {
    std::string bytes(8, '\0');
    // The raw bytes of the double in host byte order, copied without conversion.
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

/// The texts as the list itself reads them.
std::vector<std::string> ReferenceTexts(const std::string& row) {
    std::vector<std::string> texts;
    const auto list = TOxelParamList::CreateFromString(row, plfCompactBinary);
    for (const auto& item : *list) {
        texts.push_back(item->AsString());
    }
    return texts;
}

std::vector<std::string> InPlaceTexts(const std::string& row) {
    // The four stale entries make sure ReadCompactRowTexts replaces the vector's contents, because
    // rows with fewer or more items than four must still equal the reference exactly.
    std::vector<std::string> texts{"left over", "from", "a longer row", "before"};
    ReadCompactRowTexts(row, texts);
    return texts;
}

TEST(ParamText, CompactRowTextsAreTheListsOwn) {
    // Rows include values shorter than their type needs, a block holding only a name, a length
    // word of 1000 with four bytes behind it, and a lone trailing byte; the in-place texts must
    // equal whatever the list makes of each one.
    const struct {
        const char* name;
        std::string row;
    } rows[] = {
        {"text, cut at a zero byte, and empty",
         CompactItem(10, "abc") + CompactItem(10, std::string("ab\0cd", 5)) + CompactItem(10, "")},
        {"integers of every width code",
         CompactItem(1, Day(-7)) + CompactItem(3, Day(-75008)) + CompactItem(0x83, Day(42))},
        {"booleans and floats", CompactItem(4, "\x01") + CompactItem(4, std::string(1, '\0')) +
                                    CompactItem(6, Double(1.25)) + CompactItem(5, Double(-1e20))},
        {"dates, times and date-times, in range and not",
         CompactItem(7, Day(36526)) + CompactItem(7, Day(-5)) + CompactItem(7, Day(100000000)) +
             CompactItem(8, Day(3723004)) + CompactItem(8, Day(-1)) +
             CompactItem(9, Day(36526) + Day(86399999)) + CompactItem(9, Day(-3) + Day(43200000))},
        {"blobs and unknown types keep every byte",
         CompactItem(11, std::string("a\0b", 3)) + CompactItem(12, std::string("x\0y", 3))},
        {"nulls and empty values of every type",
         CompactItem(10, "set", true) + CompactItem(7, Day(1), true) + CompactItem(6, "") +
             CompactItem(7, "") + CompactItem(9, "") + CompactItem(3, "")},
        {"values, blocks and lengths cut short",
         CompactItem(9, Day(36526)) + CompactItem(6, "\x01\x02") + Block("name only") +
             IntToBytes(1000) + "rest"},
        {"a stray last byte", CompactItem(3, Day(5)) + "z"},
        {"nothing", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(InPlaceTexts(row.row), ReferenceTexts(row.row)) << row.name;
    }

    // Other formats take the general formatter's way.
    FormatSettings& settings = DefaultFormatSettings();
    const FormatSettings saved = settings;
    // Restores the default settings when the test ends, so later tests never see the changed
    // formats.
    ScopeGuard restore([&] { settings = saved; });
    // A comma separator and different date and time masks check that the reader follows the
    // current default settings, just as the list's own formatter does.
    settings = {',', "dd/mm/yy", "hh:nn:ss.zzz"};
    for (const auto& row : rows) {
        EXPECT_EQ(InPlaceTexts(row.row), ReferenceTexts(row.row)) << row.name << ", other formats";
    }
}

TEST(ParamText, DateTextsMatchForAnyStoredDayAndTime) {
    const auto seed = static_cast<std::uint32_t>(
        std::hash<std::string>{}(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int32_t> any;
    // Day numbers drawn from this range stay within the calendar, while the full int32 range used
    // on odd passes tests the extreme values.
    std::uniform_int_distribution<std::int32_t> days(-800000, 3000000);
    std::string row;
    for (int i = 0; i < 500; ++i) {
        row += CompactItem(7, Day(i % 2 ? any(random) : days(random)));
        row += CompactItem(8, Day(any(random)));
        // 86399999 - i puts even-numbered times just below that value, so the end-of-day edge is
        // exercised as well as random times.
        row += CompactItem(9, Day(days(random)) + Day(i % 2 ? any(random) : 86399999 - i));
    }
    EXPECT_EQ(InPlaceTexts(row), ReferenceTexts(row)) << "seed " << seed;
}

TEST(ParamText, StandardItemsAreReadAsTheListReadsThem) {
    TOxelParamList list;
    // The \x06 inside the value is the same byte the hand-built blocks below use between fields,
    // so reading must rely on the stored length.
    list.AddParam(ftString, "In", ptInput).SetAsString("a\x06value");
    list.AddParam(ftFloat, "Out", ptOutput).SetAsFloat(2.5);
    list.AddParam(ftBlob, "Both", ptInputOutput).SetAsBlob(std::string("\0\x06", 2));
    list.AddParam(ftInteger, "Null", ptInput).SetNull();
    // false saves all four items, while SaveToString(true) below keeps input items only.
    const std::string valid = list.SaveToString(false);
    // onlyInput is what HasOnlyInputItems must report: false for the full list and for a header
    // missing its separators, and true for the input-only text, both malformed item pairs, the cut
    // length word and the empty text.
    const struct {
        const char* name;
        std::string text;
        bool onlyInput;
    } texts[] = {
        {"a list of every kind", valid, false},
        {"input items only", list.SaveToString(true), true},
        {"a header without its separators",
         Block("name\x06"
               "15"),
         false},
        {"a value length past the block and below zero",
         Block("a\x06"
               "1\x06"
               "1\x06"
               "0\x06"
               "99\x06xy") +
             Block("b\x06"
                   "1\x06"
                   "257\x06"
                   "0\x06"
                   "-4\x06xy"),
         true},
        {"a block cut short, then a stray byte", valid.substr(0, valid.size() - 3), false},
        {"a length word cut short",
         Block("a\x06"
               "1\x06"
               "1\x06"
               "0\x06"
               "0\x06") +
             "\x05\x00",
         true},
        {"nothing", "", true},
    };
    for (const auto& c : texts) {
        const auto reference = TOxelParamList::CreateFromString(c.text, plfStandard);
        StandardItemReader reader(c.text);
        int count = 0;
        // Items are compared field by field with the reference at the same index, and the reader
        // must never yield more items than the reference holds.
        for (StandardItemView item; reader.Next(item); ++count) {
            ASSERT_LT(count, reference->Count()) << c.name;
            const TOxelParamItem& expected = (*reference)[count];
            EXPECT_EQ(item.name, expected.Name()) << c.name;
            EXPECT_EQ(item.dataType, expected.DataType()) << c.name;
            EXPECT_EQ(item.paramType, expected.ParamType()) << c.name;
            EXPECT_EQ(item.isNull, expected.IsNull()) << c.name;
            EXPECT_EQ(item.storedValue, expected.StoredValue()) << c.name;
            // Each item's block must parse on its own as a list of exactly one item.
            EXPECT_EQ(TOxelParamList::CreateFromString(item.block, plfStandard)->Count(), 1)
                << c.name;
        }
        EXPECT_EQ(count, reference->Count()) << c.name;
        EXPECT_EQ(HasOnlyInputItems(c.text), c.onlyInput) << c.name;
    }
}

TEST(ParamText, MultiRowResultsReadTheirRowsAsTheListWould) {
    TOxelParamList reply;
    // Field names come from the item values cut at their zero byte, not from the item names, which
    // are all "f": "id\0" reads as "id".
    reply.AddParam(ftBlob, "Fields", ptInput)
        .SetAsBlob(CompactItem(10, std::string("id\0", 3)) +
                   CompactItem(10, std::string("when\0", 5)));
    reply.AddParam(ftBlob, "1", ptInput)
        .SetAsBlob(CompactItem(3, Day(1), false, "id") + CompactItem(7, Day(36526)));
    // A null item still counts as a row, so RowCount covers the items "1" to "4", which makes
    // four.
    reply.AddParam(ftBlob, "2", ptInput).SetNull();
    // An item of a formatting type: its text, not its bytes, is read as the row.
    reply.AddParam(ftFloat, "3", ptInput).SetAsFloat(2.5);
    reply.AddParam(ftString, "4", ptInput).SetAsString(CompactItem(10, "last"));
    const std::string text = reply.SaveToString(true);

    const MultiRowResult result(text);
    EXPECT_EQ(result.FieldNames(), (std::vector<std::string>{"id", "when"}));
    ASSERT_EQ(result.RowCount(), 4u);
    const auto list = TOxelParamList::CreateFromString(text, plfStandard);
    for (std::size_t row = 0; row < result.RowCount(); ++row) {
        // Row r must equal the compact texts of item r + 1's AsString, so Day(36526) as a date
        // gives "2000-01-01" in Row(0).
        EXPECT_EQ(result.Row(row), ReferenceTexts((*list)[static_cast<int>(row) + 1].AsString()))
            << "row " << row;
    }
    EXPECT_EQ(result.Row(0), (std::vector<std::string>{"1", "2000-01-01"}));

    TOxelParamList fieldsOnly;
    fieldsOnly.AddParam(ftBlob, "Fields", ptInput).SetAsBlob(CompactItem(10, "id"));
    // A reply with Fields and nothing else has no rows.
    EXPECT_EQ(MultiRowResult(fieldsOnly.SaveToString(true)).RowCount(), 0u);
    TOxelParamList error;
    error.AddParam(ftString, "Error", ptInput).SetAsString("no such table: t");
    error.AddParam(ftBlob, "1", ptInput).SetAsBlob("ignored");
    // An Error item makes the constructor throw its text even when row items come with it.
    EXPECT_EQ(test::ErrorText([&] { MultiRowResult{error.SaveToString(true)}; }),
              "no such table: t");
    // An empty reply throws this text instead of giving an empty result.
    EXPECT_EQ(test::ErrorText([] { MultiRowResult{std::string()}; }), "No reply from the server");
}

} // namespace
} // namespace oxel
