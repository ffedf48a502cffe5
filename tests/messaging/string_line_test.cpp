/*
 * Tests TOxelStringLine, a message built from a token, a data-set id and up to five typed fields.
 * The fields are described in a fixed-size header that precedes the field bytes. SetToken,
 * SetDataSetId and AddField build a message and SaveToText seals it. LoadFromText and the Read
 * methods take the fields in order and wrap back to the first. Refused input raises
 * EStringLineException and leaves the earlier state as it was.
 */
#include "messaging/string_line.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "platform/string_list.h"
#include "tests/support/error_text.h"
#include "tests/support/hex.h"

#include <gtest/gtest.h>

namespace oxel {
namespace {

using test::FromHex;
using test::ToHex;

// Token and id fill the first 5 bytes. Each descriptor that follows is 9 bytes: a type byte, then
// a start and an end, each as four bytes with the low byte first. Zeros pad the header to
// HeaderSize.
std::string Header(std::string_view tokenAndId, std::string_view descriptors) {
    std::string header = FromHex(tokenAndId);
    header.resize(5, '\0');
    header += FromHex(descriptors);
    header.resize(TOxelStringLine::HeaderSize, '\0');
    return header;
}

TEST(StringLine, SealsHeaderDescriptorsAndFields) {
    TOxelStringLine line;
    line.SetToken(28);
    // The id shows up as 04 03 02 01, with its low byte first.
    line.SetDataSetId(0x01020304);
    line.AddField("abc");
    line.AddField(-75008);
    const std::string expected = Header("1c 04 03 02 01",
                                        "00 01 00 00 00 04 00 00 00"  // text, 1..4
                                        "06 04 00 00 00 0a 00 00 00") // integer, 4..10
                                 + "abc-75008";
    EXPECT_EQ(ToHex(line.SaveToText()), ToHex(expected));
    // Sealing leaves no field data behind, so the next AddField starts a fresh message.
    EXPECT_EQ(line.DataLength(), 0u);
}

TEST(StringLine, MessageWithoutFieldsIsTheBareHeader) {
    TOxelStringLine line;
    line.SetToken(62);
    line.SetDataSetId(-1);
    // An id of -1 is written as ff ff ff ff, and a message without fields is all zeros after the
    // first five bytes.
    EXPECT_EQ(ToHex(line.SaveToText()), ToHex(Header("3e ff ff ff ff", "")));
}

TEST(StringLine, ListsStreamsAndEmptyFields) {
    TOxelStringLine line;
    line.AddField(StringList{"a", "b"});
    line.AddField(StringList{"c"}, LineField::Lines2);
    MemoryStream stream("xyz");
    stream.SetPosition(2);
    // The stream is written whole, so "xyz" fills 10..13 even though its position was 2.
    line.AddField(stream);
    line.AddField("");
    const std::string sealed = line.SaveToText();
    // Each line of a list ends with CRLF, so {"a", "b"} gives 6 bytes spanning 1..7; the empty
    // field then starts and ends at 13.
    EXPECT_EQ(sealed.substr(TOxelStringLine::HeaderSize), "a\r\nb\r\nc\r\nxyz");
    // The 36 bytes are four 9-byte descriptors, with type 01 for plain lines, 02 for Lines2, 03
    // for the stream and 00 for text.
    EXPECT_EQ(ToHex(sealed.substr(5, 36)), ToHex(FromHex("01 01 00 00 00 07 00 00 00"
                                                         "02 07 00 00 00 0a 00 00 00"
                                                         "03 0a 00 00 00 0d 00 00 00"
                                                         "00 0d 00 00 00 0d 00 00 00")));
}

TEST(StringLine, TokenOutsideRangeIsRefusedAndKept) {
    TOxelStringLine line;
    line.SetToken(62);
    // 63 is the first value above the accepted 62; negative values and 255 are refused too, and
    // none of them changes the token.
    for (int bad : {63, -1, 255}) {
        EXPECT_EQ(test::ErrorText<EStringLineException>([&] { line.SetToken(bad); }),
                  "BAD TOKEN VALUE")
            << bad;
    }
    EXPECT_EQ(line.Token(), 62);
}

TEST(StringLine, SixthFieldAndBadTypeFailButKeepEarlierFields) {
    TOxelStringLine line;
    for (int i = 1; i <= 5; ++i) {
        line.AddField(std::to_string(i));
    }
    EXPECT_EQ(test::ErrorText<EStringLineException>([&] { line.AddField("6"); }),
              "OXELSTRINGLINE ERROR: Sending more the MaxFields!  Server & "
              "client may need to be rebuilt.");
    // The refused sixth field leaves the five fields before it intact.
    EXPECT_EQ(line.SaveToText().substr(TOxelStringLine::HeaderSize), "12345");

    // Because the message was just sealed, "a" starts a new one and becomes its field one.
    line.AddField("a");
    for (auto addBadField : std::initializer_list<void (*)(TOxelStringLine&)>{
             [](TOxelStringLine& l) { l.AddField("x", 4); },
             [](TOxelStringLine& l) { l.AddField("x", LineField::Integer); },
             [](TOxelStringLine& l) { l.AddField(7, LineField::Text); },
         }) {
        // Each of these is refused: an unknown type code, a string given as Integer, and a number
        // given as Text. None of them adds a field.
        EXPECT_EQ(test::ErrorText<EStringLineException>([&] { addBadField(line); }),
                  "OXELSTRINGLINE ERROR: Bad DataType.");
    }
    line.AddField("b");
    TOxelStringLine reader;
    reader.LoadFromText(line.SaveToText());
    EXPECT_EQ(reader.ReadString(), "a");
    EXPECT_EQ(reader.ReadString(), "b");
}

TEST(StringLine, FirstFieldAfterSealingStartsANewMessage) {
    TOxelStringLine line;
    line.SetToken(3);
    line.SetDataSetId(9);
    line.AddField("old");
    line.SaveToText();
    line.AddField("new");
    TOxelStringLine reader;
    reader.LoadFromText(line.SaveToText());
    EXPECT_EQ(reader.Token(), 3);
    EXPECT_EQ(reader.DataSetId(), 9);
    // The token and the id carry over to the new message; only the fields are replaced, so
    // DataLength counts "new" alone.
    EXPECT_EQ(reader.DataLength(), 3u);
    EXPECT_EQ(reader.ReadString(), "new");
}

TEST(StringLine, ReadingWrapsToFieldOneAfterTheLast) {
    TOxelStringLine line;
    line.AddField("first");
    line.AddField(42);
    TOxelStringLine reader;
    reader.LoadFromText(line.SaveToText());
    EXPECT_EQ(reader.ReadString(), "first");
    EXPECT_EQ(reader.ReadInteger(), 42);
    // A failed conversion still moves on to the next field.
    EXPECT_THROW(reader.ReadInteger(), EConvertError);
    // The read wrapped to field one, "first"; the failed ReadInteger then moved on to field two,
    // so the stream holds "42".
    EXPECT_EQ(reader.ReadStream()->Bytes(), "42");
}

TEST(StringLine, AllFiveFieldsReadBackThenWrap) {
    TOxelStringLine line;
    for (const char* value : {"1", "22", "", "4444", "55555"}) {
        line.AddField(value);
    }
    TOxelStringLine reader;
    reader.LoadFromText(line.SaveToText());
    // The sixth read wraps back to field one and returns "1".
    for (const char* value : {"1", "22", "", "4444", "55555", "1"}) {
        EXPECT_EQ(reader.ReadString(), value);
    }
}

TEST(StringLine, EmptyMessageReadsEmptyFields) {
    TOxelStringLine reader;
    // This message has token 5 and no descriptors, so every read yields an empty field.
    reader.LoadFromText(Header("05", ""));
    EXPECT_EQ(reader.Token(), 5);
    EXPECT_EQ(reader.ReadString(), "");
    EXPECT_EQ(reader.ReadString(), "");
}

TEST(StringLine, LoadRefusesMessagesThatWouldBeReadPastTheirEnd) {
    struct Case {
        const char* name;
        std::string message;
    };
    // These cases are messages that are empty or short, and messages whose descriptors reach past
    // the data, end before they start, start below zero, or leave a valid first field followed by
    // an out-of-range second field.
    const Case cases[] = {
        {"empty", ""},
        {"49 bytes", std::string(49, '\0')},
        {"end past data", Header("01", "00 01 00 00 00 05 00 00 00") + "abc"},
        {"end before start", Header("01", "00 02 00 00 00 01 00 00 00") + "abc"},
        {"negative start", Header("01", "00 ff ff ff ff 01 00 00 00") + "abc"},
        {"second field out",
         Header("01", "00 01 00 00 00 02 00 00 00 00 02 00 00 00 ff ff ff 7f") + "abc"},
    };
    for (const auto& c : cases) {
        TOxelStringLine reader;
        // A valid message is loaded first so that each failed load can be shown to keep it.
        reader.LoadFromText(Header("07", "00 01 00 00 00 02 00 00 00") + "z");
        EXPECT_THROW(reader.LoadFromText(c.message), EStringLineException) << c.name;
        EXPECT_EQ(reader.Token(), 7) << c.name;
        EXPECT_EQ(reader.ReadString(), "z") << c.name;
    }
}

TEST(StringLine, FieldsAfterTheEndMarkerAreIgnored) {
    TOxelStringLine reader;
    // The all-zero second descriptor ends the field list, so the out-of-range third one is never
    // checked and reading wraps after one field.
    reader.LoadFromText(Header("01", "00 01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00"
                                     "00 ff 00 00 00 ff ff 00 00") +
                        "a");
    EXPECT_EQ(reader.ReadString(), "a");
    EXPECT_EQ(reader.ReadString(), "a");
}

} // namespace
} // namespace oxel
