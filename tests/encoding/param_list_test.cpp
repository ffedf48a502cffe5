/*
 * Checks TOxelParamItem and TOxelParamList, covering several areas. These are typed values and
 * their stored form, and the serialized list forms read by CreateFromString and written by
 * SaveToString. They also include name lookups and the SQL helpers that find :name parameters and
 * substitute literals. Most tests set values through typed setters or text, then compare either
 * exact bytes or the Describe rendering of each item. Two scope guards swap process-wide state,
 * the format settings and the user interaction hook, and restore it on destruction.
 */
#include "encoding/param_list.h"
#include "encoding/string_utils.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "platform/string_list.h"
#include "platform/user_interaction.h"
#include "tests/support/error_text.h"
#include "tests/support/hex.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace oxel {
namespace {

using test::FromHex;
using test::ToHex;

/// Switches the process-wide format settings for one test.
class FormatSettingsScope {
public:
    // Saves the current settings before replacing them, and the destructor puts them back, so date
    // and number text in later tests uses the defaults again.
    explicit FormatSettingsScope(FormatSettings settings) : m_saved(DefaultFormatSettings()) {
        DefaultFormatSettings() = std::move(settings);
    }
    ~FormatSettingsScope() { DefaultFormatSettings() = m_saved; }

private:
    FormatSettings m_saved;
};

/// Records message boxes instead of showing them.
class RecordingInteraction : public UserInteraction {
public:
    // Installs itself as the process-wide interaction and removes itself on destruction, so
    // messages raised while it lives land in messages instead of being shown.
    RecordingInteraction() { InstallInteraction(this); }
    ~RecordingInteraction() override { InstallInteraction(nullptr); }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

using test::ErrorCause;
using test::ErrorText;

/// name|type|paramType|null|stored-hex of every item.
std::vector<std::string> Describe(const TOxelParamList& list) {
    // One entry per item in list order; an empty fourth field means not null.
    std::vector<std::string> rows;
    for (const auto& item : list) {
        rows.push_back(item->Name() + "|" + std::to_string(item->DataType()) + "|" +
                       std::to_string(item->ParamType()) + "|" + (item->IsNull() ? "null" : "") +
                       "|" + ToHex(item->StoredValue()));
    }
    return rows;
}

// Prefixes the body with its length as four little-endian bytes, the frame every block-based form
// uses.
std::string Block(std::string_view body) {
    return AddLengthPrefix(body);
}

TEST(ParamList, StandardFormOfOneIntegerIsByteExact) {
    TOxelParamList list;
    list.AddParam(ftInteger, "RowsToReturn", ptInput).SetAsInteger(10);
    // A four-byte length (0x17 = 23) comes first, then six fields split by byte 06. They are the
    // name, data type 3 for ftInteger, param type 1 for ptInput, null flag 0, value length 2, and
    // the value text 10.
    EXPECT_EQ(ToHex(list.SaveToString(false)), ToHex(FromHex("17 00 00 00") + "RowsToReturn\x06"
                                                                              "3\x06"
                                                                              "1\x06"
                                                                              "0\x06"
                                                                              "2\x06"
                                                                              "10"));
}

TEST(ParamList, FloatIsStoredAsTaggedDoubleWhateverTheSeparator) {
    FormatSettings comma;
    comma.DecimalSeparator = ',';
    FormatSettingsScope scope(comma);
    TOxelParamList list;
    list.Add().SetAsFloat(1.5);
    // Floats are stored as tag byte 05 and the eight bytes of the double, so the stored form
    // ignores the decimal separator; only text conversion follows it.
    EXPECT_EQ(ToHex(list[0].StoredValue()), "05 00 00 00 00 00 00 f8 3f");
    EXPECT_EQ(list[0].AsString(), "1,5");
    const auto read = TOxelParamList::CreateFromString(list.SaveToString(false), plfStandard);
    EXPECT_EQ(read->Items(0).AsFloat(), 1.5);
    list[0].SetAsText("2,25");
    EXPECT_EQ(list[0].AsFloat(), 2.25);
}

TEST(ParamList, StandardFormRoundTripsEveryKindOfItem) {
    TOxelParamList list;
    // Length-counted values let the 06 separator and a zero byte survive inside a string.
    list.Add().SetAsString(std::string("a\x06\0b", 4));
    list.Add().SetAsInteger(-7);
    list.Add().SetAsBoolean(true);
    list.Add().SetAsDateTime(46000.5);
    list.Add().SetAsBlob(std::string("\0\xff\r\n", 4));
    list.Add().SetAsString("");
    TOxelParamItem& output = list.Add();
    output.SetAsInteger(3);
    output.SetParamType(ptOutput);
    output.SetNull();
    const auto read = TOxelParamList::CreateFromString(list.SaveToString(false), plfStandard);
    EXPECT_EQ(Describe(*read), Describe(list));

    // Passing true writes input items only, so the output item is left out and 7 items become 6.
    const auto inputs = TOxelParamList::CreateFromString(list.SaveToString(true), plfStandard);
    EXPECT_EQ(inputs->Count(), 6);
}

TEST(ParamList, EmptyListAndEmptyTextInEveryForm) {
    EXPECT_EQ(TOxelParamList().SaveToString(false), "");
    // Formats 0 to 6 all accept empty text and give an empty list; 7 is rejected.
    for (int format = 0; format <= 6; ++format) {
        EXPECT_EQ(TOxelParamList::CreateFromString("", format)->Count(), 0) << format;
    }
    EXPECT_THROW(TOxelParamList::CreateFromString("", 7), EOxelParamException);
}

TEST(ParamList, EmptyStringIsNullThroughAsStringButNotThroughSetAsText) {
    TOxelParamList list;
    TOxelParamItem& item = list.Add();
    // The saved block then has null flag 1 and value length 0.
    item.SetAsString("");
    EXPECT_TRUE(item.IsNull());
    EXPECT_EQ(list.SaveToString(false), Block("Param1\x06"
                                              "1\x06"
                                              "1\x06"
                                              "1\x06"
                                              "0\x06"));
    // SetAsText of the same text leaves the item non-null and of type ftString.
    item.SetAsText("");
    EXPECT_FALSE(item.IsNull());
    EXPECT_EQ(item.DataType(), ftString);
}

TEST(ParamItem, AssigningAFloatVariantKeepsTheItemsType) {
    TOxelParamItem item;
    item.SetDataType(ftInteger);
    // SetValue with a double keeps the existing ftInteger type but stores the tagged double, which
    // AsInteger then reads as 0.
    item.SetValue(2.5);
    EXPECT_EQ(item.DataType(), ftInteger);
    EXPECT_EQ(ToHex(item.StoredValue()), "05 00 00 00 00 00 00 04 40");
    EXPECT_EQ(item.AsInteger(), 0);
}

TEST(ParamItem, ValueWriteByVariantType) {
    struct Case {
        const char* name;
        Variant value;
        TFieldType type;
        std::string stored;
        bool isNull;
    };
    // The Variant's own type picks the item type. An unsigned 65535 is stored as the signed -1 of
    // ftSmallint. A date Variant is stored as the same tagged double as a plain double. Null and
    // empty Variants both leave the item null with no type.
    const Case cases[] = {
        {"null", Variant::Null(), ftUnknown, "", true},
        {"empty", Variant(), ftUnknown, "", true},
        {"small", Variant(std::int16_t{-3}), ftSmallint, "-3", false},
        {"word", Variant(std::uint16_t{65535}), ftSmallint, "-1", false},
        {"integer", Variant(42), ftInteger, "42", false},
        {"int64", Variant(std::int64_t{5000000000}), ftLargeint, "5000000000", false},
        {"double", Variant(1.5), ftFloat, FromHex("05 00 00 00 00 00 00 f8 3f"), false},
        {"date", Variant::FromDateTime(1.5), ftDateTime, FromHex("05 00 00 00 00 00 00 f8 3f"),
         false},
        {"string", Variant("abc"), ftString, "abc", false},
        {"boolean", Variant(false), ftBoolean, "False", false},
    };
    for (const auto& c : cases) {
        TOxelParamItem item;
        item.SetValue(c.value);
        EXPECT_EQ(item.DataType(), c.type) << c.name;
        EXPECT_EQ(ToHex(item.StoredValue()), ToHex(c.stored)) << c.name;
        EXPECT_EQ(item.IsNull(), c.isNull) << c.name;
    }
}

TEST(ParamItem, ValueReadByDataType) {
    struct Case {
        TFieldType type;
        std::string stored;
        Variant expected;
    };
    // Reading goes by the item's data type. ftSmallint keeps 16 bits, so 70000 - 65536 = 4464.
    // ftWord reads -2 as 65534. Boolean text matches regardless of case. ftBCD and ftTime read the
    // tagged double. ftBytes and ftGuid give Null.
    const Case cases[] = {
        {ftString, "x", Variant("x")},
        {ftMemo, "m", Variant("m")},
        {ftBlob, "b", Variant("b")},
        {ftSmallint, "70000", Variant(std::int16_t{4464})},
        {ftWord, "-2", Variant(std::uint16_t{65534})},
        {ftInteger, "12", Variant(12)},
        {ftIDispatch, "12", Variant(12)},
        {ftBoolean, "TRUE", Variant(true)},
        {ftFloat, FloatToBytes(0.25), Variant(0.25)},
        {ftBCD, FloatToBytes(0.25), Variant(0.25)},
        {ftTime, FloatToBytes(0.25), Variant::FromDateTime(0.25)},
        {ftLargeint, "-5000000000", Variant(std::int64_t{-5000000000})},
        {ftBytes, "zz", Variant::Null()},
        {ftGuid, "{x}", Variant::Null()},
    };
    for (const auto& c : cases) {
        TOxelParamItem item;
        item.SetDataType(c.type);
        item.SetStoredValue(c.stored);
        EXPECT_EQ(item.Value(), c.expected) << int(c.type);
    }
    TOxelParamItem null;
    null.SetAsInteger(1);
    null.SetNull();
    // SetNull makes Value null but keeps the stored text.
    EXPECT_TRUE(null.Value().IsNull());
    EXPECT_EQ(null.StoredValue(), "1");
}

TEST(ParamItem, SetAsTextConvertsByDataType) {
    struct Case {
        TFieldType before;
        const char* text;
        TFieldType after;
        std::string stored;
    };
    // SetAsText converts by the current type, and every case ends non-null. The smaller integer
    // types become ftInteger, and bad integer text stores 0. Boolean text is trimmed, and anything
    // but true stores False. Empty ftCurrency text becomes ftFloat 0, and empty date text stays
    // ftDate with no stored bytes. ftBytes ignores the text.
    const Case cases[] = {
        {ftUnknown, "abc", ftString, "abc"},
        {ftSmallint, "12", ftInteger, "12"},
        {ftWord, "x", ftInteger, "0"},
        {ftAutoInc, "-4", ftInteger, "-4"},
        {ftLargeint, "5000000000", ftLargeint, "5000000000"},
        {ftBoolean, " true ", ftBoolean, "True"},
        {ftBoolean, "yes", ftBoolean, "False"},
        {ftCurrency, "", ftFloat, FloatToBytes(0)},
        {ftFloat, "2.5", ftFloat, FloatToBytes(2.5)},
        {ftDate, "2026-12-16", ftDate, FloatToBytes(46372)},
        {ftDate, "", ftDate, ""},
        {ftTime, "06:00:00", ftTime, FloatToBytes(0.25)},
        {ftDateTime, "2026-12-16 18:00:00", ftDateTime, FloatToBytes(46372.75)},
        {ftBlob, "raw", ftBlob, "raw"},
        {ftMemo, "memo", ftMemo, "memo"},
        {ftBytes, "ignored", ftBytes, ""},
    };
    for (const auto& c : cases) {
        TOxelParamItem item;
        item.SetDataType(c.before);
        item.SetNull();
        item.SetAsText(c.text);
        EXPECT_EQ(item.DataType(), c.after) << c.text;
        EXPECT_EQ(ToHex(item.StoredValue()), ToHex(c.stored)) << c.text;
        EXPECT_FALSE(item.IsNull()) << c.text;
    }
}

TEST(ParamItem, SetAsTextFailureNamesTheItem) {
    // For each float and date-time type, unparsable text raises EOxelParamException naming the
    // item.
    for (TFieldType type : {ftFloat, ftDate, ftTime, ftDateTime}) {
        TOxelParamItem item;
        item.SetName("When");
        item.SetDataType(type);
        EXPECT_EQ(ErrorText<EOxelParamException>([&] { item.SetAsText("not it"); }),
                  "Unable to call SetAsText for When")
            << int(type);
    }
}

TEST(ParamItem, RewrappedErrorsKeepTheConversionErrorAsTheirCause) {
    TOxelParamItem item;
    item.SetName("When");
    item.SetDataType(ftDate);
    // The parse error survives as the cause of the rethrown exception, both from SetAsText and
    // from PrepareFromDesignList.
    EXPECT_EQ(ErrorCause<EOxelParamException>([&] { item.SetAsText("not it"); }),
              "'not it' is not a valid date");
    TOxelParamList list;
    const StringList bad{"X\x06"
                         "in\x06"
                         "1\x06"};
    EXPECT_EQ(ErrorCause<EDatabaseError>([&] { list.PrepareFromDesignList(&bad); }),
              "'in' is not a valid integer value");
}

TEST(ParamItem, TypedReadersAndNulls) {
    TOxelParamItem item;
    item.SetAsSmallInt(-2);
    EXPECT_EQ(item.AsWord(), 65534);
    item.SetNull();
    EXPECT_EQ(item.AsSmallInt(), -2); // no null test
    // AsWord, AsInteger and AsString do test null and give 0 or empty text.
    EXPECT_EQ(item.AsWord(), 0);
    EXPECT_EQ(item.AsInteger(), 0);
    EXPECT_EQ(item.AsString(), "");
    // The test expects this GUID text to leave the item null and AsString to give the full-width
    // zero GUID; the non-zero GUID below makes it non-null.
    item.SetAsGuid("{00000000-0000-0000-0000-00000000000}");
    EXPECT_TRUE(item.IsNull());
    EXPECT_EQ(item.AsString(), "{00000000-0000-0000-0000-000000000000}");
    item.SetAsGuid("{12345678-1234-1234-1234-123456789012}");
    EXPECT_FALSE(item.IsNull());
    item.SetAsDispatch(77);
    EXPECT_EQ(item.DataType(), ftIDispatch);
    EXPECT_EQ(item.AsInteger(), 77);
    // Eight zero bytes read as 0.0, and so does the plain text 1.5, which is not the tagged double
    // form.
    item.SetStoredValue(std::string(8, '\0'));
    item.SetDataType(ftFloat);
    EXPECT_EQ(item.AsFloat(), 0.0);
    item.SetStoredValue("1.5");
    EXPECT_EQ(item.AsFloat(), 0.0);
}

TEST(ParamItem, DatesReadAsTextInTheFormatSettings) {
    TOxelParamItem item;
    item.SetAsDate(46372);
    // Date text follows DefaultFormatSettings at read time, so changing ShortDateFormat below
    // changes the text of the same stored value.
    EXPECT_EQ(item.AsString(), "2026-12-16");
    item.SetAsTime(0.75);
    EXPECT_EQ(item.AsString(), "18:00:00");
    item.SetAsDateTime(46372.75);
    EXPECT_EQ(item.AsString(), "2026-12-16 18:00:00");
    FormatSettings german;
    german.ShortDateFormat = "dd.mm.yyyy";
    FormatSettingsScope scope(german);
    EXPECT_EQ(item.AsString(), "16.12.2026 18:00:00");
}

TEST(ParamItem, SizeIsKeptOnlyForSizedTypes) {
    TOxelParamItem item;
    item.SetDataType(ftInteger);
    // ftInteger ignores SetSize, while each sized type keeps 20 across the type changes and
    // SetSize(-1) leaves it in place.
    item.SetSize(10);
    EXPECT_EQ(item.Size(), 0);
    for (TFieldType type : {ftString, ftBytes, ftBlob, ftMemo, ftGraphic, ftGuid}) {
        item.SetDataType(type);
        item.SetSize(20);
        item.SetSize(-1);
        EXPECT_EQ(item.Size(), 20) << int(type);
    }
}

TEST(ParamItem, StreamsAndFiles) {
    TOxelParamItem item;
    MemoryStream stream(std::string("a\0b", 3));
    stream.SetPosition(2);
    // LoadFromStream takes the whole stream, not just from position 2, and makes the item ftBlob.
    item.LoadFromStream(stream);
    EXPECT_EQ(item.DataType(), ftBlob);
    EXPECT_EQ(item.StoredValue(), std::string("a\0b", 3));
    EXPECT_EQ(item.AsStream()->Bytes(), item.StoredValue());
    EXPECT_EQ(item.ValueLength(), 3);

    const auto path = std::filesystem::temp_directory_path() / "oxel_param_item_test.bin";
    MemoryStream("file bytes").SaveToFile(path.string());
    item.LoadFromFile(path.string());
    std::filesystem::remove(path);
    EXPECT_EQ(item.StoredValue(), "file bytes");
    // The file is gone by now, so loading it raises EStreamError.
    EXPECT_THROW(item.LoadFromFile(path.string()), EStreamError);
}

TEST(ParamList, ItemNamesAndLookups) {
    TOxelParamList list;
    // Add names a new item Param plus one more than the count, moving on while that name is taken
    // in any case. With two items, Param3 clashes with param3, so it picks Param4. AddValue uses
    // FastAdd plus the count before adding and makes an input item.
    EXPECT_EQ(list.Add().Name(), "Param1");
    list.Add().SetName("param3");
    EXPECT_EQ(list.Add().Name(), "Param4"); // Param3 is taken, whatever its case
    EXPECT_EQ(list.AddValue(5).Name(), "FastAdd3");
    EXPECT_EQ(list[3].ParamType(), ptInput);
    EXPECT_EQ(TOxelParamList().AddValue(1).Name(), "FastAdd0");

    list[1].SetName("  Spaced ");
    // Lookups ignore surrounding spaces and case; FindParam returns nullptr where ParamByName
    // throws.
    EXPECT_EQ(list.FindParam("SPACED"), &list[1]);
    EXPECT_EQ(list.FindParam("none"), nullptr);
    EXPECT_EQ(ErrorText<EOxelParamException>([&] { list.ParamByName("none"); }),
              "Parameter Not Found: none");
    EXPECT_EQ(ErrorText<EOxelParamException>([&] { list.Items(4); }), "Index 4 Out of bounds");
    EXPECT_EQ(ErrorText<EOxelParamException>([&] { list.Items(-1); }), "Index -1 Out of bounds");

    // SetParamValue sets a matching item or adds a new one, so the count grows from 4 to 5.
    list.SetParamValue("spaced", "v");
    EXPECT_EQ(list[1].AsString(), "v");
    list.SetParamValue("New", 9);
    EXPECT_EQ(list.ParamByName("new").AsInteger(), 9);
    EXPECT_EQ(list.Count(), 5);
}

TEST(ParamList, DisplayNameRefusesDuplicates) {
    TOxelParamList list;
    list.Add().SetName("A");
    TOxelParamItem& b = list.Add();
    b.SetName("B");
    // SetDisplayName compares with the other items regardless of case and ignores the item's own
    // name in another case. SetName never checks, so FindParam then returns the first A.
    EXPECT_EQ(ErrorText<EOxelParamException>([&] { b.SetDisplayName("a"); }),
              "Error: Duplicate Param Name");
    b.SetDisplayName("b");
    EXPECT_EQ(b.Name(), "B"); // the same name, ignoring case: nothing happens
    b.SetDisplayName("C");
    EXPECT_EQ(b.Name(), "C");
    b.SetName("A"); // the plain setter does not test
    EXPECT_EQ(list.FindParam("A"), &list[0]);
}

TEST(ParamList, CloneAndAssignParamsCopyItemsAndTwoOptions) {
    TOxelParamList list;
    list.LiteralOptions().AccessDateDelimiters = true;
    list.LiteralOptions().QuoteDates = false;
    list.LiteralOptions().DoubleQuoteStrings = true;
    TOxelParamItem& item = list.AddParam(ftString, "S", ptOutput);
    item.SetAsString("x");
    item.SetSize(9);
    const auto copy = list.Clone();
    // Clone copies every item with its size and two of the three literal options;
    // DoubleQuoteStrings comes back false.
    EXPECT_EQ(Describe(*copy), Describe(list));
    EXPECT_EQ(copy->Items(0).Size(), 9);
    EXPECT_TRUE(copy->LiteralOptions().AccessDateDelimiters);
    EXPECT_FALSE(copy->LiteralOptions().QuoteDates);
    EXPECT_FALSE(copy->LiteralOptions().DoubleQuoteStrings);

    TOxelParamList dest;
    dest.Add();
    // false appends to dest, true replaces its items, and assigning a list to itself keeps its two
    // items.
    list.AssignParams(dest, false);
    EXPECT_EQ(dest.Count(), 2);
    list.AssignParams(dest, true);
    EXPECT_EQ(dest.Count(), 1);
    list.AssignParams(list, false);
    EXPECT_EQ(list.Count(), 2);
}

TEST(ParamList, TextLinesForm) {
    // Lines may end in CRLF, LF or CR and carry no length prefix. Non-numeric type and param type
    // fields read as 0, and a null item stores nothing.
    const auto list = TOxelParamList::CreateFromString("A\x06"
                                                       "3\x06"
                                                       "1\x06"
                                                       "0\x06"
                                                       "2\x06"
                                                       "42\r\n"
                                                       "B\x06"
                                                       "1\x06"
                                                       "2\x06"
                                                       "1\x06"
                                                       "0\x06\n"
                                                       "C\x06"
                                                       "x\x06"
                                                       "y\x06"
                                                       "0\x06"
                                                       "3\x06"
                                                       "abc\r",
                                                       plfTextLines);
    EXPECT_EQ(Describe(*list),
              (std::vector<std::string>{"A|3|1||34 32", "B|1|2|null|", "C|0|0||61 62 63"}));
}

TEST(ParamList, SQLTypeTextForm) {
    const auto block = [](std::string_view name, std::string_view type, std::string_view isNull,
                          std::string_view value) {
        return Block(std::string(name) + "\x06" + std::string(type) +
                     "\x06"
                     "1\x06" +
                     std::string(isNull) + "\x06" + std::to_string(value.size()) + "\x06" +
                     std::string(value));
    };
    // Codes 91, 92 and 93 parse date, time and date-time text, and an impossible date gives 0 but
    // keeps ftDate. Code -5 is a 64-bit integer, 6 a float, and -2 binary stored as ftBlob. Code 4
    // is an integer that stores nothing when null, -7 a boolean, and 12 gives ftString.
    const auto list = TOxelParamList::CreateFromString(
        block("D", "91", "0", "2026-12-16") + block("T", "92", "0", "06:00:00") +
            block("DT", "93", "0", "2026-12-16 18:00:00") + block("Bad", "91", "0", "2026-02-30") +
            block("Big", "-5", "0", "5000000000") + block("F", "6", "0", "1.5") +
            block("Bin", "-2", "0", std::string("\0\x06", 2)) + block("Nul", "4", "1", "7") +
            block("Bool", "-7", "0", "true") + block("Other", "12", "0", "text"),
        plfSQLTypeText);
    ASSERT_EQ(list->Count(), 10);
    EXPECT_EQ(list->Items(0).AsDate(), 46372);
    EXPECT_EQ(list->Items(1).AsTime(), 0.25);
    EXPECT_EQ(list->Items(2).AsDateTime(), 46372.75);
    EXPECT_EQ(list->Items(3).AsDate(), 0);
    EXPECT_EQ(list->Items(3).DataType(), ftDate);
    EXPECT_EQ(list->Items(4).AsLargeInt(), 5000000000);
    EXPECT_EQ(list->Items(5).AsFloat(), 1.5);
    EXPECT_EQ(list->Items(6).StoredValue(), std::string("\0\x06", 2));
    EXPECT_EQ(list->Items(6).DataType(), ftBlob);
    EXPECT_TRUE(list->Items(7).IsNull());
    EXPECT_EQ(list->Items(7).DataType(), ftInteger);
    EXPECT_EQ(list->Items(7).StoredValue(), "");
    EXPECT_TRUE(list->Items(8).AsBoolean());
    EXPECT_EQ(list->Items(9).DataType(), ftString);
}

// The name ends in a zero byte. One byte each follows for type, param type and null flag, then a
// four-byte value length and the value, all length-prefixed.
std::string CompactBlock(std::string_view name, int type, bool isNull, std::string_view value) {
    std::string body(name);
    body += '\0';
    body += static_cast<char>(type);
    body += '\x01';
    body += isNull ? '\x01' : '\0';
    body += IntToBytes(static_cast<std::int32_t>(value.size()));
    body += value;
    return Block(body);
}

TEST(ParamList, CompactBinaryFormUnderAllThreeCodes) {
    // Type 1 reads a 32-bit integer, 4 gives true for a non-zero byte, and 5 and 0x86 both read an
    // untagged eight-byte double. 7 reads a day count as ftDate, 8 a time count, 9 both, and 11
    // keeps raw bytes. The unknown 99 becomes ftString, and a null 7 still takes ftDate.
    const std::string text =
        CompactBlock("S", 10, false, std::string("abc\0zz", 6)) +
        CompactBlock("I", 1, false, IntToBytes(-5)) + CompactBlock("B", 4, false, "\x02") +
        CompactBlock("F5", 5, false, FloatToBytes(0.5).substr(1)) +
        CompactBlock("F6", 0x86, false, FloatToBytes(0.5).substr(1)) +
        CompactBlock("D", 7, false, IntToBytes(46372)) +
        CompactBlock("T", 8, false, IntToBytes(21600000)) +
        CompactBlock("DT", 9, false, IntToBytes(46372) + IntToBytes(64800000)) +
        CompactBlock("Blob", 11, false, std::string("\0\1", 2)) +
        CompactBlock("U", 99, false, "free") + CompactBlock("N", 7, true, IntToBytes(1)) +
        CompactBlock("E", 10, false, "");
    // Codes 3, 4 and 5 all select this reader and must give the same items.
    for (int format : {3, 4, 5}) {
        const auto list = TOxelParamList::CreateFromString(text, format);
        ASSERT_EQ(list->Count(), 12) << format;
        EXPECT_EQ(list->Items(0).AsString(), "abc");
        EXPECT_EQ(list->Items(1).DataType(), ftInteger);
        EXPECT_EQ(list->Items(1).AsInteger(), -5);
        EXPECT_TRUE(list->Items(2).AsBoolean());
        EXPECT_EQ(list->Items(3).AsFloat(), 0.5);
        EXPECT_EQ(list->Items(4).AsFloat(), 0.5);
        EXPECT_EQ(list->Items(5).AsDate(), 46372);
        EXPECT_EQ(list->Items(5).DataType(), ftDate);
        EXPECT_EQ(list->Items(6).AsTime(), 0.25);
        EXPECT_EQ(list->Items(7).AsDateTime(), 46372.75);
        EXPECT_EQ(list->Items(8).StoredValue(), std::string("\0\1", 2));
        EXPECT_EQ(list->Items(9).DataType(), ftString);
        EXPECT_EQ(list->Items(9).AsString(), "free");
        EXPECT_TRUE(list->Items(10).IsNull());
        EXPECT_EQ(list->Items(10).DataType(), ftDate);
        EXPECT_EQ(list->Items(10).AsString(), "");
        EXPECT_EQ(list->Items(11).DataType(), ftString);
        EXPECT_EQ(list->Items(11).ParamType(), ptInput);
    }
}

TEST(ParamList, CompactTextForm) {
    // Fields are split by 06 as in the standard form, but type code 10 maps to ftString. An
    // integer value arrives as four binary bytes and is stored as text, 258 here.
    const auto list = TOxelParamList::CreateFromString(Block("Name\x06"
                                                             "10\x06"
                                                             "1\x06"
                                                             "0\x06"
                                                             "3\x06"
                                                             "abc") +
                                                           Block("Num\x06"
                                                                 "3\x06"
                                                                 "2\x06"
                                                                 "0\x06"
                                                                 "4\x06" +
                                                                 IntToBytes(258)) +
                                                           Block("Nul\x06"
                                                                 "3\x06"
                                                                 "1\x06"
                                                                 "5\x06"
                                                                 "4\x06"),
                                                       plfCompactText);
    EXPECT_EQ(Describe(*list), (std::vector<std::string>{"Name|1|1||61 62 63", "Num|3|2||32 35 38",
                                                         "Nul|3|1|null|"}));
    // Unlike the text lines form, a non-numeric type field here raises EConvertError.
    EXPECT_THROW(TOxelParamList::CreateFromString(Block("N\x06"
                                                        "x\x06"
                                                        "1\x06"
                                                        "0\x06"
                                                        "0\x06"),
                                                  plfCompactText),
                 EConvertError);
}

TEST(ParamList, ReadersNeverPassTheEndOfTheText) {
    struct Case {
        const char* name;
        std::string text;
        int format;
        std::vector<std::string> items;
    };
    // A length past the end reads only to the end, and a negative length yields an empty item with
    // parsing going on after it. One trailing byte is dropped while two make an empty item.
    // Compact blocks cut short keep what they hold, such as the single byte 7 stored as the text
    // 7.
    const Case cases[] = {
        {"length past the end gives the rest",
         FromHex("ff 00 00 00") + "A\x06"
                                  "1\x06"
                                  "1\x06"
                                  "0\x06"
                                  "9\x06"
                                  "ab",
         0,
         {"A|1|1||06 31 06 30 06 39 06 61 62"}},
        {"negative length moves on",
         FromHex("fe ff ff ff") + Block("B\x06"
                                        "1\x06"
                                        "1\x06"
                                        "0\x06"
                                        "1\x06"
                                        "x"),
         0,
         {"|0|0||", "B|1|1||78"}},
        {"one trailing byte is not read",
         Block("C\x06"
               "3\x06"
               "1\x06"
               "0\x06"
               "1\x06"
               "5") +
             "\x01",
         0,
         {"C|3|1||35"}},
        {"two trailing bytes make an empty item",
         Block("") + std::string("\x01\x00", 2),
         0,
         {"|0|0||", "|0|0||"}},
        {"compact block cut inside its header", Block(std::string("Nm\0\x03", 4)), 3, {"Nm|3|0||"}},
        {"compact value shorter than its type",
         Block(std::string("I\0\x03\x01\0\x04\0\0\0\x07", 10)),
         3,
         {"I|3|1||37"}},
        {"compact name without terminator", Block("NoEnd"), 3, {"NoEnd|0|0||"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Describe(*TOxelParamList::CreateFromString(c.text, c.format)), c.items) << c.name;
    }
}

TEST(ParamList, ItemLimitCountsEveryBlockBeforeBuilding) {
    // Twelve zero bytes are three zero-length blocks in formats 0, 2 and 3, so a limit of 3 passes
    // and 2 fails; three text lines fail the same way.
    const std::string threeEmpty(12, '\0');
    const std::string tooMany = "Too many items in a param list (limit 2)";
    for (const int format : {0, 2, 3}) {
        EXPECT_EQ(TOxelParamList::CreateFromString(threeEmpty, format, 3)->Count(), 3) << format;
        EXPECT_EQ(test::ErrorText<EOxelParamException>(
                      [&] { TOxelParamList::CreateFromString(threeEmpty, format, 2); }),
                  tooMany)
            << format;
    }
    EXPECT_EQ(test::ErrorText<EOxelParamException>(
                  [] { TOxelParamList::CreateFromString("a\r\nb\nc", plfTextLines, 2); }),
              tooMany);
}

TEST(ParamList, ExtractSQLParamNames) {
    struct Case {
        const char* sql;
        std::vector<std::string> names;
    };
    // A name ends at a space or at characters such as , ) ; + - *. Colons inside quotes are
    // skipped, and a repeated name is listed once. A colon followed by a space names nothing, and
    // names differing only in case are kept apart.
    const Case cases[] = {
        {"where x=':y' and z=:z", {"z"}},
        {"select :a, :b from t where c = :a", {"a", "b"}},
        {"(:first) and :second;", {"first", "second"}},
        {"values (:p1,:p2)", {"p1", "p2"}},
        {":x+:y-:z*:w", {"x", "y", "z", "w"}},
        {"a = : b", {}},
        {"case :A and :a", {"A", "a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TOxelParamList::ExtractSQLParamNames(c.sql), c.names) << c.sql;
    }
    // Two colons in a row are rejected.
    EXPECT_EQ(ErrorText<EOxelParamException>([] { TOxelParamList::ExtractSQLParamNames(":a::b"); }),
              "Please check Syntax :param:param must be :param:param");
}

TEST(ParamList, OpenQuoteIsReportedAndScanningGoesOn) {
    RecordingInteraction interaction;
    // An unclosed quote is reported once through the installed interaction, and the scan still
    // finds :b.
    EXPECT_EQ(TOxelParamList::ExtractSQLParamNames("where a = 'x and b = :b"),
              std::vector<std::string>{"b"});
    EXPECT_EQ(interaction.messages,
              std::vector<std::string>{"There is an open quote in your SQL String"});
}

TEST(ParamList, CreateParamsFromSQL) {
    TOxelParamList list;
    list.Add();
    // The existing item is dropped, and names are collected across all lines, each once, as input
    // items of type 0.
    list.CreateParamsFromSQL(StringList{"select * from t", "where a = :a and", "b = :b or c = :a"});
    EXPECT_EQ(Describe(list), (std::vector<std::string>{"a|0|1||", "b|0|1||"}));
}

TEST(ParamList, PrepareFromDesignList) {
    TOxelParamList list;
    // Each design line is name, param type and data type, each ended by 06. Integer items start
    // with the text 0, and string items get size 50. The non-numeric data type x gives ftString,
    // while a non-numeric param type fails.
    const StringList lines{"Id\x06"
                           "1\x06"
                           "3\x06",
                           "Name\x06"
                           "2\x06"
                           "x\x06",
                           "When\x06"
                           "1\x06"
                           "11\x06"};
    list.PrepareFromDesignList(&lines);
    EXPECT_EQ(Describe(list),
              (std::vector<std::string>{"Id|3|1||30", "Name|1|2||", "When|11|1||"}));
    EXPECT_EQ(list[1].Size(), 50);
    EXPECT_EQ(ErrorText<EDatabaseError>([&] { list.PrepareFromDesignList(nullptr); }),
              "Nil list pass to prepare from design list");
    const StringList bad{"X\x06"
                         "in\x06"
                         "1\x06"};
    // The message quotes the whole bad line followed by CRLF.
    EXPECT_EQ(ErrorText<EDatabaseError>([&] { list.PrepareFromDesignList(&bad); }),
              "Problem created params from X\x06"
              "in\x06"
              "1\x06\r\n");
}

TEST(ParamList, SubstituteParamsMakesNullsIsNull) {
    TOxelParamList list;
    list.AddParam(ftInteger, "a", ptInput).SetNull();
    // A null item turns = :a into IS NULL padded with spaces.
    EXPECT_EQ(list.SubstituteParams(StringList{"select * from t where a = :a"}, {}),
              "select * from t where a   IS NULL  ");
}

TEST(ParamList, SubstituteParamsWritesLiteralsLastItemFirst) {
    TOxelParamList list;
    list.AddParam(ftString, "id", ptInput).SetAsString("it's");
    list.AddParam(ftInteger, "id2", ptInput).SetAsInteger(7);
    // Items are substituted from the last one back, so :id2 is replaced before :id could match its
    // first three characters. Quotes inside strings are doubled.
    EXPECT_EQ(list.SubstituteParams(StringList{"where a = :id2", "and b = :id"}, {}),
              "where a =  7  and b =  'it''s'  ");
}

TEST(ParamList, SubstituteParamsAsksTheHandlerFirst) {
    TOxelParamList list;
    list.AddParam(ftInteger, "a", ptInput).SetAsInteger(1);
    list.AddParam(ftInteger, "b", ptInput).SetNull();
    // The handler runs before the default literal, and setting handled makes its text replace the
    // reference as is. The test expects the null b, left unhandled, to become only spaces.
    const auto handler = [](TOxelParamList& sender, TOxelParamItem& item, std::string& result,
                            bool& handled) {
        EXPECT_EQ(&sender, item.Owner());
        if (item.Name() == "a") {
            result = "?A";
            handled = true;
        }
    };
    EXPECT_EQ(list.SubstituteParams(StringList{"x = :a and y = :b"}, {}, handler),
              "x =  ?A and y =    ");
}

TEST(ParamList, SubstituteParamsLiteralOptions) {
    const double when = 46372.75;
    struct Case {
        const char* name;
        SQLLiteralOptions options;
        TFieldType type;
        std::string expected;
    };
    // Options passed to SubstituteParams pick delimiters, date order and masks, and the list's own
    // options stay untouched.
    SQLLiteralOptions access;
    access.AccessDateDelimiters = true;
    SQLLiteralOptions us;
    us.USDateFormats = true;
    SQLLiteralOptions bare;
    bare.QuoteDates = false;
    SQLLiteralOptions masked;
    masked.DateTimeMask = "yyyymmdd hhnn";
    masked.DateMask = "dd/mm/yy";
    masked.TimeMask = "hh";
    const Case cases[] = {
        {"default", {}, ftDateTime, "'2026-12-16 18:00:00'"},
        {"access", access, ftDate, "#2026-12-16#"},
        {"us date", us, ftDate, "'12/16/2026'"},
        {"us date-time", us, ftDateTime, "'12/16/2026 18:00:00'"},
        {"us time", us, ftTime, "'18:00:00'"},
        {"unquoted", bare, ftDateTime, "2026-12-16 18:00:00"},
        {"date-time mask", masked, ftDateTime, "'20261216 1800'"},
        {"date mask", masked, ftDate, "'16/12/26'"},
        {"time mask", masked, ftTime, "'18'"},
    };
    for (const auto& c : cases) {
        TOxelParamList list;
        TOxelParamItem& item = list.AddParam(c.type, "d", ptInput);
        item.SetStoredValue(FloatToBytes(when));
        // One reference gives a space, the literal and two spaces.
        EXPECT_EQ(list.SubstituteParams(StringList{":d"}, c.options), " " + c.expected + "  ")
            << c.name;
        EXPECT_FALSE(list.LiteralOptions().USDateFormats) << c.name;
    }
}

TEST(ParamItem, FormatSQLLiteralQuotesStringTypes) {
    TOxelParamList list;
    TOxelParamItem& item = list.Add();
    item.SetAsString("a'b\"c");
    // Single quotes wrap strings and double embedded single quotes. With DoubleQuoteStrings the
    // text is wrapped in double quotes and embedded double quotes are doubled too. Booleans,
    // floats and blobs are written bare.
    EXPECT_EQ(item.FormatSQLLiteral(), "'a''b\"c'");
    list.LiteralOptions().DoubleQuoteStrings = true;
    EXPECT_EQ(item.FormatSQLLiteral(), "\"a''b\"\"c\"");
    item.SetDataType(ftFixedChar);
    EXPECT_EQ(item.FormatSQLLiteral(), "\"a''b\"\"c\"");
    item.SetAsBoolean(true);
    EXPECT_EQ(item.FormatSQLLiteral(), "True");
    item.SetAsFloat(0.5);
    EXPECT_EQ(item.FormatSQLLiteral(), "0.5");
    item.SetAsBlob("it's");
    EXPECT_EQ(item.FormatSQLLiteral(), "it's");
}

TEST(ParamList, BuildDesignSQLUsesTypeDefaults) {
    TOxelParamList list;
    list.AddParam(ftString, "s", ptInput);
    list.AddParam(ftGuid, "g", ptInput);
    list.AddParam(ftFloat, "f", ptInput);
    list.AddParam(ftDate, "d", ptInput);
    const StringList sql =
        list.BuildDesignSQL(StringList{"select :s, :g, :f", "", ":d"}, "yyyy", "yyyy hh");
    ASSERT_EQ(sql.Count(), 2);
    EXPECT_EQ(sql[0], "select '', '{00000000-0000-0000-0000-000000000000}', 0");
    int year, month, day;
    // The expected year comes from today's date, so the test holds whenever it runs.
    DecodeDate(Date(), year, month, day);
    EXPECT_EQ(sql[1], "'" + std::to_string(year) + "'");
    EXPECT_EQ(list[2].DataType(), ftInteger);
    EXPECT_TRUE(list[0].IsNull());
}

} // namespace
} // namespace oxel
