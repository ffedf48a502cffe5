/*
 * Checks the byte, number, search and field helpers of the encoding module, chiefly at their
 * edges: offsets and indexes are 1-based, and out-of-range or malformed input gives zero or empty
 * text rather than an error. Integers, length prefixes and floats are laid out little-endian.
 * Stream helpers read and write from position zero. TextToFloat is the one converter here that
 * throws on bad text.
 */
#include "encoding/string_utils.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "tests/support/hex.h"

#include <gtest/gtest.h>

namespace oxel {
namespace {

using test::FromHex;
using test::ToHex;

TEST(BinaryEncodings, LengthPrefixAndIntegersAreLittleEndian) {
    EXPECT_EQ(ToHex(AddLengthPrefix("abc")), "03 00 00 00 61 62 63");
    EXPECT_EQ(ToHex(AddLengthPrefix("")), "00 00 00 00");
    EXPECT_EQ(ToHex(IntToBytes(-2)), "fe ff ff ff");
    // The offset is 1-based: offset 2 skips the leading aa and reads 01 02 03 04 little-endian,
    // giving 0x04030201.
    EXPECT_EQ(BytesToInt(FromHex("aa 01 02 03 04"), 2), 0x04030201);
    EXPECT_EQ(WordToInt(0xFFFF), 65535);
    EXPECT_EQ(IntToWord(0x12345678), 0x5678);
}

// Bytes outside the text count as zero instead of being read.
TEST(BinaryEncodings, BytesToIntNeverReadsPastTheText) {
    // With only two bytes available, the missing high bytes are zero, so 01 02 reads as 0x0201.
    EXPECT_EQ(BytesToInt(FromHex("01 02"), 1), 0x0201);
    EXPECT_EQ(BytesToInt(FromHex("01 02"), 5), 0);
    // Offset -1 puts the two real bytes in the top half of the result: 0x02010000.
    EXPECT_EQ(BytesToInt(FromHex("01 02"), -1), 0x02010000);
}

TEST(BinaryEncodings, FloatsAreTaggedOrBare) {
    const std::string tagged = FloatToBytes(2.5);
    ASSERT_EQ(tagged.size(), 9u);
    // A tag byte 05 comes first, then the 8-byte little-endian double; 2.5 is 0x4004000000000000.
    EXPECT_EQ(ToHex(tagged), "05 00 00 00 00 00 00 04 40");
    EXPECT_EQ(BytesToFloat(tagged), 2.5);
    // The bare 8-byte form without the tag is accepted too.
    EXPECT_EQ(BytesToFloat(tagged.substr(1)), 2.5);
    EXPECT_EQ(BytesToFloat(std::string(8, '\0')), 0.0);
    // Seven bytes are too short to decode, and a first byte of 06 is not the float tag; both give
    // 0.0.
    EXPECT_EQ(BytesToFloat(tagged.substr(0, 7)), 0.0);
    EXPECT_EQ(BytesToFloat("\x06" + tagged.substr(1)), 0.0);
}

// Only a 06 tag followed by four bytes decodes; a wrong tag or a short text gives 0.
TEST(BinaryEncodings, TaggedIntegerNeedsFiveBytesAndTag6) {
    EXPECT_EQ(TaggedBytesToInt(FromHex("06 ff ff ff ff")), -1);
    EXPECT_EQ(TaggedBytesToInt(FromHex("05 01 00 00 00")), 0);
    EXPECT_EQ(TaggedBytesToInt(FromHex("06 01 00 00")), 0);
}

// StringToStream appends after existing content and rewinds to 0, while StreamToString reads from
// position zero and leaves the position at the end. Embedded NULs survive both ways.
TEST(Streams, ConvertBothWaysFromPositionZero) {
    MemoryStream stream;
    stream.WriteBuffer("xy", 2);
    StringToStream(std::string("a\0b", 3), stream);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Bytes(), std::string("xya\0b", 5));
    EXPECT_EQ(StreamToString(&stream), std::string("xya\0b", 5));
    EXPECT_EQ(stream.Position(), 5);
    EXPECT_EQ(StreamToString(nullptr), "");
    auto fresh = StringToMemoryStream("abc");
    EXPECT_EQ(fresh->Position(), 0);
    EXPECT_EQ(fresh->Bytes(), "abc");
}

TEST(Numbers, SafeConversionsGiveZeroForBadText) {
    EXPECT_EQ(StrToIntSafe("12a"), 0);
    EXPECT_EQ(StrToIntSafe(""), 0);
    EXPECT_EQ(StrToIntSafe(" 42"), 42);
    // A leading $ marks hex: $1F is 31. Trailing junk such as "12a" makes the whole result 0.
    EXPECT_EQ(StrToIntSafe("$1F"), 31);
    EXPECT_EQ(StrToInt64Safe("-9000000000"), -9000000000LL);
    EXPECT_EQ(StrToInt64Safe("9x"), 0);
    // The start is 1-based: position 6 of "port=9091" is '9'. Asking for 5 characters where only 4
    // remain still gives 9091, while a start past the end gives 0.
    EXPECT_EQ(CopyToInt("port=9091", 6, 5), 9091);
    EXPECT_EQ(CopyToInt("x", 6, 5), 0);
}

TEST(Numbers, TextToFloatIsZeroOnlyForEmptyText) {
    EXPECT_EQ(TextToFloat(""), 0.0);
    EXPECT_EQ(TextToFloat("1.5"), 1.5);
    // Unlike the Safe converters, non-numeric text throws EConvertError.
    EXPECT_THROW(TextToFloat("x"), EConvertError);
}

TEST(Search, PosOfNth) {
    // The result is the 1-based position of the nth separator; the second '|' in "a|b|c" is at 4.
    // Too few separators, or n of 0, gives 0.
    EXPECT_EQ(PosOfNth("a|b|c", '|', 2), 4);
    EXPECT_EQ(PosOfNth("a|b|c", '|', 3), 0);
    EXPECT_EQ(PosOfNth("a|b|c", '|', 0), 0);
    EXPECT_EQ(PosOfNth("", '|', 1), 0);
}

TEST(Search, PosFromWildcardAndCaseFolding) {
    struct Case {
        const char* text;
        const char* pattern;
        int start;
        int expected;
    };
    // A negative start searches from the beginning with case folding, which matches "Ab" and also
    // makes '{' match '['. A positive start is a case-sensitive 1-based origin, and '?' matches
    // any character. Empty text or pattern, a start of 0 and a start past the end all give 0.
    const Case cases[] = {
        {"xAbc", "ab", -1, 2},   {"xAbc", "ab", 1, 0},     {"abc", "a?c", 1, 1},
        {"abcabc", "abc", 2, 4}, {"abcabc", "abc", -5, 0}, {"abc", "", 1, 0},
        {"", "a", 1, 0},         {"abc", "a", 0, 0},       {"ab", "abc", 1, 0},
        {"x[", "{", -1, 2},      {"x[", "{", 1, 0},        {"abc", "c", 9, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosFrom(c.text, c.pattern, c.start), c.expected)
            << c.text << " / " << c.pattern << " from " << c.start;
    }
}

// The search resumes after the inserted text, so replacing ":p" with ":pp" ends instead of growing
// forever. An empty pattern leaves the text unchanged.
TEST(Search, ReplaceAllResumesAfterTheReplacement) {
    std::string text = ":p and :p";
    ReplaceAll(text, ":p", ":pp");
    EXPECT_EQ(text, ":pp and :pp");
    text = "aaa";
    ReplaceAll(text, "a", "");
    EXPECT_EQ(text, "");
    text = "abc";
    ReplaceAll(text, "", "x");
    EXPECT_EQ(text, "abc");
}

// A field counts only when a separator follows it, and also precedes it unless it is field 0. So
// field 2 of "a|b|c" is empty, while field 2 of "a||c|" is "c".
TEST(Fields, FieldByIndexNeedsBothSeparators) {
    EXPECT_EQ(FieldByIndex("a|b|c", 0, '|'), "a");
    EXPECT_EQ(FieldByIndex("a|b|c", 1, '|'), "b");
    EXPECT_EQ(FieldByIndex("a|b|c", 2, '|'), "");
    EXPECT_EQ(FieldByIndex("abc", 0, '|'), "");
    EXPECT_EQ(FieldByIndex("a||c|", 1, '|'), "");
    EXPECT_EQ(FieldByIndex("a||c|", 2, '|'), "c");
    EXPECT_EQ(FieldByIndex("a|b", 7, '|'), "");
}

TEST(Fields, TextAfterAndBefore) {
    // A missing separator gives the whole text from TextAfter but empty text from TextBefore.
    EXPECT_EQ(TextAfter("key=value", "="), "value");
    EXPECT_EQ(TextAfter("key", "="), "key");
    EXPECT_EQ(TextBefore("key=value=x", "="), "key");
    EXPECT_EQ(TextBefore("key", "="), "");
    // The match ignores case, and an empty needle is never found.
    EXPECT_TRUE(ContainsText("/port=9091", "Port"));
    EXPECT_FALSE(ContainsText("abc", ""));
}

TEST(Identity, ClientIdentityJoinsTheThreeNames) {
    EXPECT_EQ(ClientIdentity(), LoginUserName() + "." + NetworkUserName() + "." + ComputerName());
    EXPECT_FALSE(ComputerName().empty());
    EXPECT_LT(ComputerName().size(), 256u);
}

// Bit numbers are taken modulo 32: 33 sets bit 1, 35 tests bit 3 and -1 tests bit 31.
TEST(BitSets, BitNumbersWrapAt32) {
    std::uint32_t set = 0;
    SetBit(set, 3);
    SetBit(set, 33);
    EXPECT_EQ(set, 0b1010u);
    EXPECT_TRUE(BitIsSet(set, 35));
    ClearBit(set, 3);
    EXPECT_EQ(set, 0b10u);
    SetBit(set, 31);
    EXPECT_TRUE(BitIsSet(set, -1));
}

} // namespace
} // namespace oxel
