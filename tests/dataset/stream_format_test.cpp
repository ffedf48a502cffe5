/*
 * Tests the tagged binary format that record stores and blob lists write to and read from streams:
 * exact segment bytes, the tag chosen for each integer and string, the list markers, and how
 * loading reacts to malformed, cut or oversized input. The helpers build hand-made segments as a
 * class name, a list-begin byte 01, the items and a closing 00. WatchedStream records the largest
 * single read, so a test can check that no read asks for more than the input holds. A dataset is
 * loaded field list first, then records, then blobs, and each reader leaves the stream right after
 * its own segment. Other tests check that a failed load keeps the records it read whole, and that
 * in-place streams end exactly as reading through Read does.
 */
#include "dataset/record_store.h"
#include "dataset/stream_format.h"
#include "platform/exceptions.h"
#include "platform/field_type.h"
#include "platform/memory_stream.h"
#include "tests/support/error_text.h"
#include "tests/support/hex.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <initializer_list>
#include <limits>
#include <vector>

namespace oxel {
namespace {

using test::ErrorText;
using test::FromHex;
using test::ToHex;

// Expected EReadError texts: invalidValue when a byte is not the tag the reader needs at that
// point, readError when the stream ends before a value is complete.
constexpr const char* invalidValue = "Invalid property value";
constexpr const char* readError = "Stream read error";

// Padding for record bytes that were never set, and for filler between hand-made parts.
std::string Zeros(std::size_t count) {
    return std::string(count, '\0');
}

/// Remembers the largest read asked of it: a reader that trusts a declared length asks for
/// more than the stream holds, after allocating that much.
class WatchedStream : public MemoryStream {
public:
    using MemoryStream::MemoryStream;
    // The requested count is recorded before delegating, so it counts even when fewer bytes come
    // back.
    std::size_t Read(void* buffer, std::size_t count) override {
        largestRead = std::max(largestRead, count);
        return MemoryStream::Read(buffer, count);
    }
    std::size_t largestRead = 0;
};

// After ComputeLayout the slots are LogID at 0 (4 bytes), DT at 4 (8 bytes) and Msg at 12 (20
// bytes). RecordLength is 40, so an image holds 8 more bytes after the 32 bytes of slots.
void AddLogFields(TOxelDBList& store) {
    store.AddField("LogID", ftInteger, 0);
    store.AddField("DT", ftDateTime, 0);
    store.AddField("Msg", ftString, 20);
    store.ComputeLayout();
}

// Builders for hand-made segments; values below 128 only, so each integer is tag 02.

std::string ShortString(std::string_view text) {
    // Tag 06, one length byte, then the raw bytes. The length byte only holds 0 to 255, so longer
    // texts would need the long form with tag 0c.
    return std::string{'\x06', static_cast<char>(text.size())} + std::string(text);
}

// Tag 02 and one byte. The cast wraps silently for values outside -128..127.
std::string SmallInt(int value) {
    return std::string{'\x02', static_cast<char>(value)};
}

// Class name as a short string, list begin 01, the items, then 00 as list end. This is the same
// shape the stores write, as the expected bytes in the first test show.
std::string Segment(std::string_view className, std::string_view items) {
    return ShortString(className) + '\x01' + std::string(items) + '\0';
}

// The items are in the order the field list is written: number, size, offset, type, then name.
// This order matches the expected hex of the first test.
std::string Field(int number, int size, int offset, int type, std::string_view name) {
    return SmallInt(number) + SmallInt(size) + SmallInt(offset) + SmallInt(type) +
           ShortString(name);
}

// The same bytes a store prepared by AddLogFields writes for its field list, with offsets 0, 4 and
// 12.
std::string LogFieldSegment() {
    return Segment("TOxelFieldList", Field(1, 4, 0, ftInteger, "LogID") +
                                         Field(2, 8, 4, ftDateTime, "DT") +
                                         Field(3, 20, 12, ftString, "Msg"));
}

// The 40-byte image of a record with LogID 7, DT never set and Msg "abc", as written in the first
// test.
const std::string logImage =
    FromHex("07 00 00 00") + Zeros(8) + "abc" + Zeros(17) + FromHex("00 05 00 00 00 00 00 00");

TEST(DatasetStream, OneLogRecordIsByteExact) {
    TOxelDBList store;
    AddLogFields(store);
    TOxelDBListItem& record = store.AddRecord(1);
    record.SetFieldInteger(0, 7);
    record.SetFieldString(2, "abc");
    TOxelBlobList blobs;
    MemoryStream stream;
    store.SaveToStream(stream);
    blobs.SaveToStream(stream);

    // Three segments in order. The field list comes first. The record list holds id 1 (02 01) and
    // its image as a short string of 0x28 = 40 bytes. Last comes the empty blob list.
    const std::string expected = FromHex("06 0e") + "TOxelFieldList" + FromHex("01") +
                                 FromHex("02 01 02 04 02 00 02 03 06 05") + "LogID" +
                                 FromHex("02 02 02 08 02 04 02 0b 06 02") + "DT" +
                                 FromHex("02 03 02 14 02 0c 02 01 06 03") + "Msg" + FromHex("00") +
                                 FromHex("06 0b") + "TOxelDBList" + FromHex("01 02 01 06 28") +
                                 FromHex("07 00 00 00") + Zeros(8) + FromHex("61 62 63") +
                                 Zeros(17) + FromHex("00 05 00 00 00 00 00 00") + FromHex("00") +
                                 FromHex("06 0d") + "TOxelBlobList" + FromHex("01 00");
    EXPECT_EQ(ToHex(stream.Bytes()), ToHex(expected));

    // Each reader stops right after its segment, whatever follows.
    MemoryStream input(expected + "trailing");
    TOxelDBList loaded;
    AddLogFields(loaded);
    loaded.LoadFromStream(input);
    // The blob segment is 17 bytes (2 + 13 name bytes + 01 + 00), so the record reader must stop
    // exactly that far before the end, not consume the trailing text.
    EXPECT_EQ(input.Position(), static_cast<std::int64_t>(expected.size()) - 17);
    TOxelBlobList loadedBlobs;
    loadedBlobs.LoadFromStream(input);
    EXPECT_EQ(input.Position(), static_cast<std::int64_t>(expected.size()));

    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded[0].Id(), 1);
    EXPECT_EQ(loaded[0].GetFieldInteger(0), 7);
    // DT was never set, so it reads back as null.
    EXPECT_TRUE(loaded[0].FieldIsNull(1));
    EXPECT_EQ(loaded[0].Slot(2), "abc" + Zeros(17));
    EXPECT_EQ(loadedBlobs.Count(), 0);
    MemoryStream again;
    loaded.SaveToStream(again);
    loadedBlobs.SaveToStream(again);
    // Saving the loaded store again must reproduce the original bytes exactly.
    EXPECT_EQ(ToHex(again.Bytes()), ToHex(expected));
}

TEST(DatasetStream, StoresWithoutRecordsOrFieldsWriteEmptySegments) {
    // A store with no items still writes its class name and an empty list, 01 then 00.
    const std::string emptyRecords = FromHex("06 0b") + "TOxelDBList" + FromHex("01 00");
    const std::string emptyBlobs = FromHex("06 0d") + "TOxelBlobList" + FromHex("01 00");

    TOxelDBList store;
    AddLogFields(store);
    MemoryStream stream;
    store.SaveToStream(stream);
    TOxelBlobList().SaveToStream(stream);
    EXPECT_EQ(ToHex(stream.Bytes()), ToHex(LogFieldSegment() + emptyRecords + emptyBlobs));

    MemoryStream bare;
    // A store with no fields still writes both its field list and its record list, each empty.
    TOxelDBList().SaveToStream(bare);
    EXPECT_EQ(ToHex(bare.Bytes()),
              ToHex(FromHex("06 0e") + "TOxelFieldList" + FromHex("01 00") + emptyRecords));
}

TEST(TaggedValues, IntegersTakeTheSmallestTagAndReadBackFromAnyTag) {
    struct Case {
        std::int32_t value;
        const char* hex;
    };
    // The shortest form is chosen: tag 02 with one byte for -128..127, tag 03 with two
    // little-endian bytes for the 16-bit range, and tag 04 with four bytes otherwise. For example,
    // 128 does not fit one signed byte, so it becomes 03 80 00.
    const Case cases[] = {
        {0, "02 00"},
        {-1, "02 ff"},
        {127, "02 7f"},
        {-128, "02 80"},
        {128, "03 80 00"},
        {-129, "03 7f ff"},
        {32767, "03 ff 7f"},
        {-32768, "03 00 80"},
        {32768, "04 00 80 00 00"},
        {-32769, "04 ff 7f ff ff"},
        {std::numeric_limits<std::int32_t>::max(), "04 ff ff ff 7f"},
        {std::numeric_limits<std::int32_t>::min(), "04 00 00 00 80"},
    };
    for (const auto& c : cases) {
        MemoryStream stream;
        TOxelWriter(stream).WriteInteger(c.value);
        EXPECT_EQ(ToHex(stream.Bytes()), c.hex) << c.value;
        stream.SetPosition(0);
        EXPECT_EQ(TOxelReader(stream).ReadInteger(), c.value) << c.value;
    }

    // The reader accepts a wider tag than needed and sign-extends. For example, 03 fe ff reads as
    // -2. Position equal to Size shows exactly the tagged bytes were consumed.
    const Case wider[] = {{127, "04 7f 00 00 00"}, {-2, "03 fe ff"}, {5, "04 05 00 00 00"}};
    for (const auto& c : wider) {
        MemoryStream stream(FromHex(c.hex));
        EXPECT_EQ(TOxelReader(stream).ReadInteger(), c.value) << c.hex;
        EXPECT_EQ(stream.Position(), stream.Size()) << c.hex;
    }
}

TEST(TaggedValues, StringsAreShortUpTo255BytesAndLongAbove) {
    struct Case {
        std::size_t length;
        const char* header;
    };
    // Up to 255 bytes use tag 06 with a one-byte length. Longer texts use tag 0c with a 4-byte
    // little-endian length, for example 70000 = 0x11170, written 70 11 01 00.
    const Case cases[] = {
        {0, "06 00"}, {255, "06 ff"}, {256, "0c 00 01 00 00"}, {70000, "0c 70 11 01 00"}};
    for (const auto& c : cases) {
        std::string text(c.length, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The bytes cycle through multiples of 7, so the text contains zero bytes. This shows
            // strings are copied by length, not ended at a zero.
            text[i] = static_cast<char>(i * 7);
        }
        MemoryStream stream;
        TOxelWriter(stream).WriteString(text);
        const std::string header = FromHex(c.header);
        EXPECT_EQ(ToHex(stream.Bytes().substr(0, header.size())), c.header) << c.length;
        EXPECT_EQ(stream.Bytes().size(), header.size() + c.length) << c.length;
        stream.SetPosition(0);
        EXPECT_EQ(TOxelReader(stream).ReadString(), text) << c.length;
    }

    // The long form is also accepted for a short text, and the embedded zero byte is kept.
    MemoryStream longForm(FromHex("0c 03 00 00 00 61 00 62"));
    EXPECT_EQ(TOxelReader(longForm).ReadString(), std::string("a\0b", 3));
}

TEST(TaggedValues, ListTagsAreCheckedAndEndOfListOnlyPeeks) {
    // EndOfList only peeks: it is true on a 00 byte and leaves the position unchanged.
    MemoryStream stream(FromHex("01 00 00"));
    TOxelReader reader(stream);
    EXPECT_FALSE(reader.EndOfList());
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(ErrorText<EReadError>([&] { reader.ReadListEnd(); }), invalidValue);
    stream.SetPosition(0);
    reader.ReadListBegin();
    EXPECT_TRUE(reader.EndOfList());
    EXPECT_EQ(stream.Position(), 1);
    // The failed ReadListBegin still consumed its 00 byte. So ReadListEnd takes the last 00, and
    // EndOfList then has nothing left to peek and throws readError instead of returning.
    EXPECT_EQ(ErrorText<EReadError>([&] { reader.ReadListBegin(); }), invalidValue);
    reader.ReadListEnd();
    EXPECT_EQ(ErrorText<EReadError>([&] { reader.EndOfList(); }), readError);
}

TEST(DatasetStream, MalformedRecordStoreStreams) {
    const std::string fields = LogFieldSegment();
    const std::string records = Segment("TOxelDBList", SmallInt(1) + ShortString(logImage));
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // Each case breaks one part of an otherwise valid stream. In "no start of list", substr(17)
    // skips the 16-byte class name and its 01 byte, and 02 takes the place of that 01. In "class
    // name as an integer", 02 03 stands where tag 06 was. The two "not closed" cases put a class
    // name tag or 01 where an item or the closing 00 should be.
    const Case cases[] = {
        {"empty stream", "", readError},
        {"class name as an integer", SmallInt(3) + fields.substr(1), invalidValue},
        {"no start of list", ShortString("TOxelFieldList") + '\x02' + fields.substr(17),
         invalidValue},
        {"field number as a string",
         Segment("TOxelFieldList",
                 ShortString("1") + SmallInt(4) + SmallInt(0) + SmallInt(3) + ShortString("LogID")),
         invalidValue},
        {"name as an integer",
         Segment("TOxelFieldList",
                 SmallInt(1) + SmallInt(4) + SmallInt(0) + SmallInt(3) + SmallInt(5)),
         invalidValue},
        {"field list not closed", fields.substr(0, fields.size() - 1) + records, invalidValue},
        {"unknown tag for an integer",
         fields + Segment("TOxelDBList", FromHex("05 01") + ShortString(logImage)), invalidValue},
        {"record id as a string",
         fields + Segment("TOxelDBList", ShortString("1") + ShortString(logImage)), invalidValue},
        {"record image as an integer", fields + Segment("TOxelDBList", SmallInt(1) + SmallInt(7)),
         invalidValue},
        {"record list not closed", fields + records.substr(0, records.size() - 1) + '\x01',
         invalidValue},
        {"short image past the end",
         fields + ShortString("TOxelDBList") + FromHex("01 02 01 06 28") + Zeros(10), readError},
        {"long image past the end",
         fields + ShortString("TOxelDBList") + FromHex("01 02 01 0c ff ff ff 7f") + Zeros(10),
         readError},
        {"long image of negative length",
         fields + ShortString("TOxelDBList") + FromHex("01 02 01 0c fe ff ff ff") + Zeros(10),
         readError},
        {"class name past the end", FromHex("0c 00 00 00 40") + "TOxelFieldList", readError},
    };
    for (const auto& c : cases) {
        TOxelDBList store;
        AddLogFields(store);
        WatchedStream stream(c.bytes);
        EXPECT_EQ(ErrorText<EReadError>([&] { store.LoadFromStream(stream); }), c.error) << c.name;
        // The bound is the input size, or 4 for shorter inputs, since a 4-byte length may be asked
        // for even from an empty stream.
        EXPECT_LE(stream.largestRead, std::max<std::size_t>(c.bytes.size(), 4)) << c.name;
    }

    // Every cut of a valid stream ends inside a segment.
    const std::string whole = fields + records;
    // Every proper prefix, including the empty one, must fail with readError, never invalidValue
    // or success.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        TOxelDBList store;
        AddLogFields(store);
        MemoryStream stream(whole.substr(0, cut));
        EXPECT_EQ(ErrorText<EReadError>([&] { store.LoadFromStream(stream); }), readError) << cut;
    }
}

TEST(DatasetStream, RecordImagesAreFittedToTheRecordLength) {
    struct Case {
        const char* name;
        std::string image;
        std::string stored;
    };
    // Each image is fitted to the 40-byte record length. A short image is padded with zeros (3
    // bytes plus 37 zeros), and a long one is cut to 40 bytes. The cut bytes are still consumed,
    // as the Position check shows.
    const Case cases[] = {
        {"as long as the record", logImage, logImage},
        {"too short", FromHex("07 00 00"), FromHex("07 00 00") + Zeros(37)},
        {"empty", "", Zeros(40)},
        {"too long", logImage + std::string(300, '\xee'), logImage},
    };
    for (const auto& c : cases) {
        TOxelDBList store;
        AddLogFields(store);
        // The stream starts at position 0 after construction, so it is moved to its end before the
        // writer appends. Otherwise the image and list end would overwrite the header bytes.
        MemoryStream stream(LogFieldSegment() + ShortString("TOxelDBList") + '\x01' + SmallInt(4));
        TOxelWriter writer(stream);
        stream.Seek(0, SeekOrigin::End);
        writer.WriteString(c.image);
        writer.WriteListEnd();
        stream.SetPosition(0);
        store.LoadFromStream(stream);
        ASSERT_EQ(store.Count(), 1) << c.name;
        EXPECT_EQ(ToHex(store[0].Image()), ToHex(c.stored)) << c.name;
        EXPECT_EQ(stream.Position(), stream.Size()) << c.name;
    }
}

TEST(DatasetStream, FailedLoadKeepsTheRecordsReadWhole) {
    TOxelDBList source;
    AddLogFields(source);
    source.AddRecord(1).SetFieldInteger(0, 11);
    source.AddRecord(2).SetFieldInteger(0, 22);
    MemoryStream saved;
    source.SaveToStream(saved);

    TOxelDBList store;
    AddLogFields(store);
    store.AddRecord(99);
    // Cutting 10 bytes from the end lands inside the second record's 40-byte image. Only record 1
    // survives, and record 99, present before the load, is gone.
    MemoryStream cut(saved.Bytes().substr(0, saved.Bytes().size() - 10));
    EXPECT_EQ(ErrorText<EReadError>([&] { store.LoadFromStream(cut); }), readError);
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(store[0].Id(), 1);
    EXPECT_EQ(store[0].GetFieldInteger(0), 11);
}

TEST(DatasetStream, LoadedFieldsOfAnotherLayoutStayInsideTheImage) {
    TOxelDBList other;
    other.AddField("Far", ftString, 20);
    other.AddField("Before", ftString, 10);
    other.AddField("Wide", ftString, 20);
    for (int i = 3; i < 300; ++i) {
        other.AddField("F" + std::to_string(i), ftUnknown, 0);
    }
    // The saved field list holds offsets and sizes that do not fit a 40-byte record: past the end,
    // negative, and a slot from 30 with the largest int32 size.
    other.Fields()[0].Offset = 1000;
    other.Fields()[1].Offset = -5;
    other.Fields()[2].Offset = 30;
    other.Fields()[2].Size = std::numeric_limits<std::int32_t>::max();
    MemoryStream saved;
    other.SaveToStream(saved);
    saved.SetPosition(0);

    TOxelDBList store;
    AddLogFields(store);
    // The loaded field list replaces the store's own (300 fields, offset 1000 kept), while
    // RecordLength stays at the 40 bytes from AddLogFields.
    store.LoadFromStream(saved);
    ASSERT_EQ(store.Fields().Count(), 300);
    EXPECT_EQ(store.Fields()[0].Offset, 1000);
    EXPECT_EQ(store.RecordLength(), 40);

    TOxelDBListItem& record = store.AddRecord(1);
    record.SetFieldString(0, "far away");
    // A write to a slot outside the image stores nothing and leaves Slot empty, although
    // FieldPresent still reports true.
    EXPECT_EQ(record.Slot(0), "");
    EXPECT_TRUE(record.FieldPresent(0));
    record.SetFieldBytes(1, "0123456789");
    EXPECT_EQ(record.Slot(1), "");
    record.SetFieldLargeint(2, -1);
    // The slot at offset 30 is clipped to the 10 bytes left in the image. The 8-byte value -1
    // fills 8 of them, and 2 zeros remain.
    EXPECT_EQ(ToHex(record.Slot(2)), "ff ff ff ff ff ff ff ff 00 00");
    record.SetFieldNull(299, false);
    EXPECT_FALSE(record.FieldPresent(299));
    // For field 299, FieldPresent stays false after SetFieldNull(299, false). None of these writes
    // changes the image size.
    EXPECT_EQ(record.Image().size(), 40u);
}

/// What loading a dataset stream into a log store leaves: the error, the stream's position
/// and the records and blobs read.
std::string LoadOutcome(Stream& stream) {
    TOxelDBList store;
    AddLogFields(store);
    TOxelBlobList blobs;
    // Both loads run inside one ErrorText, so a throw from the record load skips the blob load.
    // The result string also shows the position reached and everything kept, so two stream kinds
    // can be compared with one equality.
    std::string outcome = ErrorText<EReadError>([&] {
        store.LoadFromStream(stream);
        blobs.LoadFromStream(stream);
    });
    outcome += " at " + std::to_string(stream.Position()) + ", fields " +
               std::to_string(store.Fields().Count()) + ":";
    for (const TOxelDBListItem* record : store) {
        outcome += " " + std::to_string(record->Id()) + "=" + ToHex(record->Image());
    }
    for (int i = 0; i < blobs.Count(); ++i) {
        outcome += " blob " + std::to_string(blobs[i].BlobId) + "/" +
                   std::to_string(blobs[i].FieldNo) + "=" + ToHex(blobs[i].Content->Bytes());
    }
    return outcome;
}

TEST(TaggedValues, StreamsReadInPlaceEndAsReadingThroughReadDoes) {
    // Every value form: 8, 16 and 32-bit integers, short and long strings.
    TOxelDBList source;
    // Record ids 1, 300 and 70000 need 8-, 16- and 32-bit integers. The 260-byte blob needs a long
    // string, and the images are short strings.
    AddLogFields(source);
    source.AddRecord(1).SetFieldString(2, "one");
    source.AddRecord(300).SetFieldInteger(0, 7);
    source.AddRecord(70000);
    TOxelBlobList blobs;
    MemoryStream content(std::string(260, 'c'));
    blobs.AddBlob(&content, 3);
    MemoryStream saved;
    source.SaveToStream(saved);
    blobs.SaveToStream(saved);
    const std::string whole = saved.Bytes();

    // Every cut, and every byte turned into each tag that changes how the rest reads.
    std::vector<std::string> inputs;
    // Every prefix up to and including the whole stream.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        inputs.push_back(whole.substr(0, cut));
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
        // Every byte in turn is set to each tag value, giving malformed inputs the same length as
        // the original.
        for (const char tag : {'\x00', '\x01', '\x03', '\x04', '\x0c', '\xff'}) {
            inputs.push_back(whole);
            inputs.back()[at] = tag;
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        WatchedStream throughRead(inputs[i]);
        // The WatchedStream outcome is the reference that the MemoryStream and ByteViewStream
        // loads must equal, input by input.
        const std::string expected = LoadOutcome(throughRead);
        MemoryStream memory(inputs[i]);
        EXPECT_EQ(LoadOutcome(memory), expected) << "input " << i;
        ByteViewStream view(inputs[i]);
        EXPECT_EQ(LoadOutcome(view), expected) << "input " << i;
    }

    WatchedStream throughRead(whole);
    MemoryStream memory(whole);
    ByteViewStream view(whole);
    for (Stream* stream : std::initializer_list<Stream*>{&throughRead, &memory, &view}) {
        // A position 5 past the end is kept. Loading then fails at once with readError at that
        // position, and the field list is left empty (fields 0).
        stream->Seek(5, SeekOrigin::End);
        EXPECT_EQ(LoadOutcome(*stream), std::string(readError) + " at " +
                                            std::to_string(whole.size() + 5) + ", fields 0:");
    }
}

TEST(ByteViewStream, ReadsTheBytesInPlaceAndRefusesWrites) {
    const std::string bytes = "abcdef";
    ByteViewStream view(bytes);
    char buffer[8] = {};
    // A read past the end returns only the bytes left: 2 of the 4 asked for.
    EXPECT_EQ(view.Read(buffer, 4), 4u);
    EXPECT_EQ(view.Read(buffer + 4, 4), 2u);
    EXPECT_EQ(std::string(buffer), bytes);
    // Seeking before the start clamps to 0. Seeking past the end is kept (8), and reading there
    // returns 0 bytes.
    EXPECT_EQ(view.Seek(-10, SeekOrigin::Current), 0);
    EXPECT_EQ(view.Seek(2, SeekOrigin::End), 8);
    EXPECT_EQ(view.Read(buffer, 1), 0u);
    EXPECT_EQ(view.Position(), 8);
    // Writes and SetSize throw EStreamError and leave the size at 6.
    EXPECT_THROW(view.WriteBuffer("x", 1), EStreamError);
    EXPECT_THROW(view.SetSize(0), EStreamError);
    EXPECT_EQ(view.Size(), 6);
}

TEST(BlobStream, SegmentRoundTripsAndSetsTheCounter) {
    TOxelBlobList blobs;
    MemoryStream big(std::string(256, 'b'));
    blobs.AddBlob(&big, 2);
    TOxelBlobListItem& far = blobs.Add();
    far.BlobId = 40;
    far.FieldNo = 3;
    blobs.AddBlob(nullptr, 5);
    MemoryStream stream;
    blobs.SaveToStream(stream);
    // The 15-byte class name is followed by 01, then blob id 1 (02 01), field 2 (02 02) and the
    // 256-byte content in long form (0c 00 01 00 00).
    EXPECT_EQ(ToHex(stream.Bytes().substr(15, 10)), "01 02 01 02 02 0c 00 01 00 00");
    // After the long content come id 40 and field 3 with empty content (06 00), then id 2 and
    // field 5 from AddBlob(nullptr, 5), then the closing 00.
    EXPECT_EQ(ToHex(stream.Bytes().substr(25 + 256)), "02 28 02 03 06 00 02 02 02 05 06 00 00");

    stream.SetPosition(0);
    TOxelBlobList loaded;
    loaded.LoadFromStream(stream);
    ASSERT_EQ(loaded.Count(), 3);
    // After the load the counter is 41, one above the largest id 40, and the next AddBlob returns
    // 42.
    EXPECT_EQ(loaded.BlobIdCounter(), 41);
    EXPECT_EQ(loaded.FindBlob(1, 2)->Bytes(), std::string(256, 'b'));
    EXPECT_EQ(loaded.FindBlob(40, 3)->Size(), 0);
    EXPECT_EQ(loaded.AddBlob(nullptr, 1), 42);

    MemoryStream negative(Segment("TOxelBlobList", SmallInt(-3) + SmallInt(1) + ShortString("x")));
    // A negative id loads as is. The load replaces the three blobs with this one and leaves the
    // counter at 1.
    loaded.LoadFromStream(negative);
    EXPECT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.BlobIdCounter(), 1);

    MemoryStream cut(Segment("TOxelBlobList", SmallInt(7) + SmallInt(1) + ShortString("x") +
                                                  SmallInt(8) + SmallInt(1) + ShortString("yy"))
                         .substr(0, 30));
    EXPECT_EQ(ErrorText<EReadError>([&] { loaded.LoadFromStream(cut); }), readError);
    EXPECT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded[0].BlobId, 7);
    EXPECT_EQ(loaded.BlobIdCounter(), 8);
}

} // namespace
} // namespace oxel
