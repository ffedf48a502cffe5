/*
 * Tests the record store, where each record is a fixed-length byte image. TOxelDBList turns its
 * field list into slot sizes and offsets followed by a presence bitmap, and TOxelDBListItem writes
 * typed values into its slots while setting or clearing each field's presence bit. Further tests
 * cover refitting images after a layout change and id bookkeeping with MaxId, FreeIdFrom and
 * IndexOfId. Others check that records keep their addresses and start all zero when reusing
 * memory, that hooks fire on creation and destruction, and that TOxelBlobList keeps copies of blob
 * contents found by blob id and field number. AddLogFields gives most tests a three-field, 40-byte
 * layout.
 */
#include "dataset/aggregates.h"
#include "dataset/record_store.h"
#include "platform/exceptions.h"
#include "platform/field_type.h"
#include "platform/memory_stream.h"
#include "tests/support/hex.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace oxel {
namespace {

using test::FromHex;
using test::ToHex;

/// The application's log store: LogID integer, DT date-time, Msg string of 20.
void AddLogFields(TOxelDBList& store) {
    // ComputeLayout is called after all fields are added and derives each slot's offset, the
    // bitmap position and the record length from them.
    store.AddField("LogID", ftInteger, 0);
    store.AddField("DT", ftDateTime, 0);
    store.AddField("Msg", ftString, 20);
    store.ComputeLayout();
}

std::string Zeros(std::size_t count) {
    return std::string(count, '\0');
}

TEST(RecordStore, LogLayoutIsFortyBytesWithTheBitmapAtByte33) {
    TOxelDBList store;
    AddLogFields(store);
    struct Expected {
        std::int32_t fieldNo, size, offset, type;
    };
    // FieldNo counts from 1 while Offset counts from 0.
    const Expected fields[] = {{1, 4, 0, ftInteger}, {2, 8, 4, ftDateTime}, {3, 20, 12, ftString}};
    ASSERT_EQ(store.Fields().Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(store.Fields()[i].FieldNo, fields[i].fieldNo) << i;
        EXPECT_EQ(store.Fields()[i].Size, fields[i].size) << i;
        EXPECT_EQ(store.Fields()[i].Offset, fields[i].offset) << i;
        EXPECT_EQ(store.Fields()[i].DataType, fields[i].type) << i;
    }
    // Slots follow each other in field order and end at 32. The bitmap starts one byte later at
    // 33, and two words give the length 40 = 32 + 4 × 2.
    EXPECT_EQ(store.RecordLength(), 40);
    EXPECT_EQ(store.BitmapOffset(), 33);
    EXPECT_EQ(store.BitmapWords(), 2);

    TOxelDBListItem& record = store.AddRecord(1);
    // A new record is all zero, so every presence bit is clear and every field reads as null.
    EXPECT_EQ(record.Image(), Zeros(40));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(record.FieldIsNull(i)) << i;
    }
    record.SetFieldInteger(0, 7);
    record.SetFieldString(2, "abc");
    // 7 in little-endian, the untouched DT slot, abc zero-filled to 20 bytes, a zero byte at 32,
    // then bitmap byte 05 with bits 0 and 2 set for LogID and Msg.
    EXPECT_EQ(ToHex(record.Image()), ToHex(FromHex("07 00 00 00") + Zeros(8) + "abc" + Zeros(17) +
                                           FromHex("00 05 00 00 00 00 00 00")));
    EXPECT_TRUE(record.FieldPresent(0));
    EXPECT_TRUE(record.FieldIsNull(1));
    EXPECT_TRUE(record.FieldPresent(2));
}

TEST(RecordStore, BitmapWordsAroundThirtyTwoFields) {
    struct Case {
        int fields;
        std::int32_t words, bitmapOffset, length;
    };
    // Four-byte integer fields: S = 4n, the bitmap at S + 1, L = S + 4W.
    const Case cases[] = {{0, 2, 1, 8}, {31, 2, 125, 132}, {32, 3, 129, 140}, {33, 3, 133, 144}};
    // The cases fit W = n / 32 + 2 with integer division. 31 fields give S = 124, the bitmap at
    // 125 and L = 124 + 8 = 132. 32 fields need a third word, so L = 128 + 12 = 140.
    for (const auto& c : cases) {
        TOxelDBList store;
        for (int i = 0; i < c.fields; ++i) {
            store.AddField("F" + std::to_string(i), ftInteger, 0);
        }
        store.ComputeLayout();
        EXPECT_EQ(store.BitmapWords(), c.words) << c.fields;
        EXPECT_EQ(store.BitmapOffset(), c.bitmapOffset) << c.fields;
        EXPECT_EQ(store.RecordLength(), c.length) << c.fields;
        // With no fields there is no presence bit to set.
        if (c.fields == 0) {
            continue;
        }
        TOxelDBListItem& record = store.AddRecord(1);
        for (int i = 0; i < c.fields; ++i) {
            record.SetFieldNull(i, false);
        }
        const std::string bitmap(record.Image().substr(static_cast<std::size_t>(c.bitmapOffset)));
        std::string expected = Zeros(bitmap.size());
        for (int i = 0; i < c.fields; ++i) {
            // Field i is bit i % 8 of bitmap byte i / 8, so field 31 is bit 7 of byte 3 and field
            // 32 is bit 0 of byte 4.
            expected[static_cast<std::size_t>(i / 8)] |= static_cast<char>(1 << (i % 8));
        }
        EXPECT_EQ(ToHex(bitmap), ToHex(expected)) << c.fields;
    }
}

TEST(RecordStore, LayoutRefusesRecordsPastSixteenBits) {
    // One string field: L = size + 8 and the record buffer adds 4 more bytes.
    TOxelDBList fits;
    // 65523 + 8 = 65531, and the buffer's 4 more bytes make 65535, the largest 16-bit value. One
    // more byte would reach 65536.
    fits.AddField("S", ftString, 65523);
    fits.ComputeLayout();
    EXPECT_EQ(fits.RecordLength(), 65531);
    TOxelDBList oneByteMore;
    oneByteMore.AddField("S", ftString, 65524);
    EXPECT_THROW(oneByteMore.ComputeLayout(), EDatabaseError);

    TOxelDBList store;
    AddLogFields(store);
    store.AddField("Huge", ftString, std::numeric_limits<std::int32_t>::max());
    // An int32-max size is refused as well, and the failed ComputeLayout leaves the previous
    // 40-byte layout in place.
    EXPECT_THROW(store.ComputeLayout(), EDatabaseError);
    EXPECT_EQ(store.RecordLength(), 40);
    EXPECT_EQ(store.BitmapOffset(), 33);
}

TEST(RecordItem, StringSlotIsCutOrZeroFilledAndStopsAtAZeroByte) {
    TOxelDBList store;
    AddLogFields(store);
    TOxelDBListItem& record = store.AddRecord(1);
    // DT gets a non-zero value so the neighbour check below has bytes that could be overwritten.
    record.SetFieldFloat(1, -1.0);

    const std::string twenty = "abcdefghijklmnopqrst";
    // Longer text is cut to the 20-byte slot and shorter text is zero-filled. A zero byte ends the
    // text, and the rest of the slot is zeroed.
    record.SetFieldString(2, twenty);
    EXPECT_EQ(record.Slot(2), twenty);
    record.SetFieldString(2, twenty + "uvwxy");
    EXPECT_EQ(record.Slot(2), twenty);
    record.SetFieldString(2, "xy");
    EXPECT_EQ(record.Slot(2), "xy" + Zeros(18));
    record.SetFieldString(2, std::string("pq\0rs", 5));
    EXPECT_EQ(record.Slot(2), "pq" + Zeros(18));

    // The neighbouring slot and the byte before the bitmap stay as they were.
    EXPECT_EQ(ToHex(record.Slot(1)), "00 00 00 00 00 00 f0 bf");
    // Byte 32 lies between the last slot and the bitmap. Bitmap byte 06 has bits 1 and 2 set for
    // DT and Msg, while LogID was never written.
    EXPECT_EQ(record.Image()[32], '\0');
    EXPECT_EQ(record.Image()[33], '\x06');
}

TEST(RecordItem, EverySetterWritesItsBytesAndThePresenceBit) {
    TOxelDBList store;
    store.AddField("S", ftString, 4);
    store.AddField("B", ftBytes, 4);
    store.AddField("I", ftInteger, 0);
    store.AddField("L", ftLargeint, 0);
    store.AddField("N", ftSmallint, 0);
    store.AddField("W", ftWord, 0);
    store.AddField("Y", ftBoolean, 0);
    store.AddField("F", ftFloat, 0);
    store.ComputeLayout();

    struct Case {
        const char* name;
        int field;
        // A plain function pointer; the case lambdas capture nothing, so they convert to it.
        void (*set)(TOxelDBListItem&, int);
        const char* slot;
    };
    // Multi-byte values are little-endian. Bytes are cut to the 4-byte slot but, unlike strings,
    // keep their zero bytes. Word 65535 goes through SetFieldSmallint. A boolean takes two bytes,
    // all ones for true.
    const Case cases[] = {
        {"string", 0, [](TOxelDBListItem& r, int i) { r.SetFieldString(i, "ab"); }, "61 62 00 00"},
        {"bytes keep zeros", 1,
         [](TOxelDBListItem& r, int i) { r.SetFieldBytes(i, std::string("a\0b\0c", 5)); },
         "61 00 62 00"},
        {"integer", 2, [](TOxelDBListItem& r, int i) { r.SetFieldInteger(i, -2); }, "fe ff ff ff"},
        {"largeint low half first", 3,
         [](TOxelDBListItem& r, int i) { r.SetFieldLargeint(i, 0x0102030405060708); },
         "08 07 06 05 04 03 02 01"},
        {"smallint", 4, [](TOxelDBListItem& r, int i) { r.SetFieldSmallint(i, -300); }, "d4 fe"},
        {"word", 5, [](TOxelDBListItem& r, int i) { r.SetFieldSmallint(i, 65535); }, "ff ff"},
        {"true", 6, [](TOxelDBListItem& r, int i) { r.SetFieldBoolean(i, true); }, "ff ff"},
        {"false", 6, [](TOxelDBListItem& r, int i) { r.SetFieldBoolean(i, false); }, "00 00"},
        {"float", 7, [](TOxelDBListItem& r, int i) { r.SetFieldFloat(i, 1.5); },
         "00 00 00 00 00 00 f8 3f"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh record, so only its own field may be present and every other slot
        // must stay zero.
        TOxelDBListItem& record = store.AddRecord(1);
        c.set(record, c.field);
        EXPECT_EQ(ToHex(record.Slot(c.field)), c.slot) << c.name;
        for (int i = 0; i < store.Fields().Count(); ++i) {
            EXPECT_EQ(record.FieldPresent(i), i == c.field) << c.name << " field " << i;
            if (i != c.field) {
                EXPECT_EQ(record.Slot(i), Zeros(record.Slot(i).size())) << c.name << " " << i;
            }
        }
    }
}

TEST(RecordItem, NullFlagClearsThePresenceBitAfterWriting) {
    TOxelDBList store;
    AddLogFields(store);
    TOxelDBListItem& record = store.AddRecord(1);
    record.SetFieldInteger(0, 12345);
    EXPECT_EQ(record.GetFieldInteger(0), 12345);
    // The third argument writes -9 and then clears the presence bit, so the field reads null
    // though its bytes still hold -9.
    record.SetFieldInteger(0, -9, true);
    EXPECT_TRUE(record.FieldIsNull(0));
    EXPECT_EQ(record.GetFieldInteger(0), -9);
    record.SetFieldNull(0, false);
    EXPECT_TRUE(record.FieldPresent(0));
    record.SetFieldString(2, "x", true);
    EXPECT_TRUE(record.FieldIsNull(2));
    // Only bit 0 is left: LogID was marked present again and Msg was written as null.
    EXPECT_EQ(record.Image()[33], '\x01');
}

TEST(RecordItem, FieldIndexOutsideTheListThrows) {
    TOxelDBList store;
    AddLogFields(store);
    TOxelDBListItem& record = store.AddRecord(1);
    // The layout has fields 0 to 2, so -1 and 3 are both outside. Every accessor throws, and the
    // final check shows the image untouched.
    for (int index : {-1, 3}) {
        EXPECT_THROW(record.SetFieldInteger(index, 1), EListError) << index;
        EXPECT_THROW(record.SetFieldNull(index, false), EListError) << index;
        EXPECT_THROW(record.FieldPresent(index), EListError) << index;
        EXPECT_THROW(record.Slot(index), EListError) << index;
    }
    EXPECT_EQ(record.Image(), Zeros(40));
}

TEST(RecordItem, SetImageFitsTheRecordLength) {
    TOxelDBList store;
    AddLogFields(store);
    TOxelDBListItem& record = store.AddRecord(1);
    record.SetImage("abc");
    // Short images are zero-padded to the 40-byte record length and long ones are cut to it.
    EXPECT_EQ(record.Image(), "abc" + Zeros(37));
    record.SetImage(std::string(50, 'z'));
    EXPECT_EQ(record.Image(), std::string(40, 'z'));
}

TEST(RecordItem, SetImageRefitsItsOwnImageToANewLayout) {
    TOxelDBList store;
    AddLogFields(store);
    TOxelDBListItem& record = store.AddRecord(1);
    record.SetFieldString(2, "kept");
    const std::string before(record.Image());

    store.AddField("Extra", ftLargeint, 0);
    // The 8-byte Extra slot makes S = 40, puts the bitmap at 41, and gives L = 40 + 8 = 48.
    store.ComputeLayout();
    ASSERT_EQ(store.RecordLength(), 48);
    EXPECT_EQ(record.Image(), before); // as it was until fitted
    record.SetImage(record.Image());
    EXPECT_EQ(record.Image(), before + Zeros(8));
    // A record added after the change is sized to the new layout.
    EXPECT_EQ(store.AddRecord(2).Image(), Zeros(48));

    store.Fields().Clear();
    store.AddField("Small", ftSmallint, 0);
    store.ComputeLayout();
    // One smallint gives S = 2, the bitmap at 3 and L = 2 + 8 = 10, so refitting keeps only the
    // first 10 bytes of the old image.
    ASSERT_EQ(store.RecordLength(), 10);
    record.SetImage(record.Image());
    EXPECT_EQ(record.Image(), before.substr(0, 10));
}

TEST(RecordStore, RecordsSurviveChurnAndNewOnesStartAllZero) {
    TOxelDBList store;
    AddLogFields(store);
    // Each new record must start all zero, even when it reuses memory of a deleted one, before it
    // gets its id and message.
    auto add = [&](int position, std::int32_t id) {
        TOxelDBListItem& record = store.InsertRecord(position, id);
        EXPECT_EQ(record.Image(), Zeros(40)) << id;
        record.SetFieldInteger(0, id);
        record.SetFieldString(2, "message " + std::to_string(id));
    };
    auto expectIntact = [&] {
        for (const TOxelDBListItem* record : store) {
            EXPECT_EQ(record->GetFieldInteger(0), record->Id());
            const std::string text = "message " + std::to_string(record->Id());
            EXPECT_EQ(record->Slot(2), text + Zeros(20 - text.size())) << record->Id();
        }
    };
    // Enough records for several chunks of record memory, then deletes whose memory the
    // records added next take over.
    for (int id = 1; id <= 300; ++id) {
        add(store.Count(), id);
    }
    // Deletes every third record from the end, indexes 299 down to 2, which is 100 records.
    for (int i = store.Count() - 1; i >= 0; i -= 3) {
        store.Delete(i);
    }
    EXPECT_TRUE(store.Remove(&store[0]));
    for (int id = 301; id <= 420; ++id) {
        add(0, id);
    }
    // 300 added, 100 deleted, one removed and 120 inserted at the front leave 319.
    EXPECT_EQ(store.Count(), 300 - 100 - 1 + 120);
    expectIntact();

    // Emptied one way or the other, the store starts over.
    while (store.Count() > 0) {
        store.Delete(0);
    }
    // Deleting the last record brings MaxId back to 0.
    EXPECT_EQ(store.MaxId(), 0);
    add(0, 7);
    add(1, 8);
    expectIntact();
    // Clear empties the store in one step, and a record added after it starts all zero too.
    store.Clear();
    add(0, 9);
    expectIntact();
    EXPECT_EQ(store.Count(), 1);
}

TEST(RecordStore, LargeStoresTakeOverMemoryOfEmptiedOnes) {
    // Enough records for the largest chunks of record memory, which emptied stores give back
    // to the heap for the next store.
    constexpr int count = 100000;
    // Returns how many new records did not start all zero.
    auto fill = [](TOxelDBList& store, std::int32_t base) {
        // Counts new records whose image is not all zero; each comparison adds as 0 or 1.
        int dirty = 0;
        for (std::int32_t id = base; id < base + count; ++id) {
            TOxelDBListItem& record = store.AddRecord(id);
            dirty += record.Image() != Zeros(40);
            record.SetFieldInteger(0, id);
            record.SetFieldString(2, std::string(20, static_cast<char>('a' + id % 26)));
        }
        return dirty;
    };
    auto intact = [](const TOxelDBList& store) {
        int broken = 0;
        for (const TOxelDBListItem* record : store) {
            const std::string text(20, static_cast<char>('a' + record->Id() % 26));
            broken += record->GetFieldInteger(0) != record->Id() || record->Slot(2) != text;
        }
        return broken;
    };
    {
        // This store is destroyed at the end of the block, before second and third are filled.
        TOxelDBList gone;
        AddLogFields(gone);
        EXPECT_EQ(fill(gone, 0), 0);
    }
    TOxelDBList second;
    AddLogFields(second);
    EXPECT_EQ(fill(second, count), 0);
    TOxelDBList third;
    AddLogFields(third);
    EXPECT_EQ(fill(third, 2 * count), 0);
    // second is cleared and filled again while third still holds its records, and both must stay
    // intact.
    second.Clear();
    EXPECT_EQ(fill(second, 3 * count), 0);
    EXPECT_EQ(intact(second), 0);
    EXPECT_EQ(intact(third), 0);
    EXPECT_EQ(third.Count(), count);
}

TEST(RecordStore, HighestAndFreeIdsFollowEveryChange) {
    TOxelDBList store;
    AddLogFields(store);
    for (std::int32_t id : {3, 9, 4, 9}) {
        store.AddRecord(id);
    }
    EXPECT_EQ(store.MaxId(), 9);
    store.Delete(1);
    EXPECT_EQ(store.MaxId(), 9); // the other 9
    // Ids were 3, 9, 4, 9. After the first delete, index 2 of the remaining 3, 4, 9 is the last 9,
    // so MaxId falls to 4.
    store.Delete(2);
    EXPECT_EQ(store.MaxId(), 4);
    // Changing a record's id updates MaxId both upward and downward.
    store[0].SetId(12);
    EXPECT_EQ(store.MaxId(), 12);
    store[0].SetId(1);
    EXPECT_EQ(store.MaxId(), 4);
    store.Clear();
    EXPECT_EQ(store.MaxId(), 0);
    store.AddRecord(-5);
    // With records present, MaxId is the highest id even when negative; only an empty store gives
    // 0.
    EXPECT_EQ(store.MaxId(), -5);

    constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::vector<std::int32_t> ids;
        std::int32_t first;
        std::int32_t free;
    };
    // FreeIdFrom returns the smallest id at or above first that no record uses. From 3 over 3, 4,
    // 6 it skips 3 and 4 to give 5, duplicates count once, and from top - 1 over top it returns
    // top - 1 itself.
    const Case cases[] = {
        {{}, 5, 5},
        {{1, 2, 3}, 3, 4},
        {{1, 2, 3}, 4, 4},
        {{0, 1, 2}, 3, 3},
        {{3, 4, 6}, 3, 5},
        {{7, 3, 5, 4, 6}, 3, 8},
        {{2, 2, 3}, 2, 4},
        {{-2, 0, -1}, -2, 1},
        {{top}, top - 1, top - 1},
        {{top - 1}, top - 1, top},
    };
    for (const auto& c : cases) {
        TOxelDBList ids;
        for (const std::int32_t id : c.ids) {
            ids.AddRecord(id);
        }
        EXPECT_EQ(ids.FreeIdFrom(c.first), c.free) << c.first << " of " << c.ids.size();
    }
}

TEST(RecordStore, IdsAndNaturalPositions) {
    TOxelDBList store;
    AddLogFields(store);
    EXPECT_EQ(store.MaxId(), 0);
    EXPECT_EQ(store.IndexOfId(1), -1);

    store.InsertRecord(5, 4); // an empty store appends whatever the position
    store.AddRecord(9);
    store.InsertRecord(0, 7);
    // Position 3 equals Count here, so 2 is appended.
    store.InsertRecord(3, 2);
    store.InsertRecord(1, -3);
    std::vector<std::int32_t> ids;
    for (const auto& record : store) {
        ids.push_back(record->Id());
    }
    // Trace: 4, then 9 appended, 7 at the front, 2 at the end, then -3 at position 1.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{7, -3, 4, 9, 2}));
    EXPECT_EQ(store.IndexOfId(9), 3);
    EXPECT_EQ(store.IndexOfId(5), -1);
    EXPECT_EQ(store.MaxId(), 9);
    // The record at the end, id 2, was never written and stays all zero.
    EXPECT_EQ(store[4].Image(), Zeros(40));

    // Position 6 is past Count 5 and -1 is below 0; both throw, and the count stays 5.
    EXPECT_THROW(store.InsertRecord(6, 1), EListError);
    EXPECT_THROW(store.InsertRecord(-1, 1), EListError);
    EXPECT_THROW(store.Record(5), EListError);
    EXPECT_EQ(store.Count(), 5);

    TOxelDBList negatives;
    negatives.AddRecord(-4);
    negatives.AddRecord(-2);
    // Two negative ids give -2, not 0.
    EXPECT_EQ(negatives.MaxId(), -2);
}

TEST(RecordStore, RecordsKeepTheirAddressesThroughInsertMoveAndDelete) {
    TOxelDBList store;
    AddLogFields(store);
    TOxelDBListItem* first = &store.AddRecord(1);
    TOxelDBListItem* second = &store.AddRecord(2);
    TOxelDBListItem* third = &store.AddRecord(3);
    for (int i = 0; i < 100; ++i) {
        store.InsertRecord(0, 100 + i);
    }
    // 100 insertions at the front shift the first record to index 100 without moving it in memory.
    EXPECT_EQ(&store[100], first);

    TOxelDBList small;
    TOxelDBListItem* a = &small.AddRecord(1);
    TOxelDBListItem* b = &small.AddRecord(2);
    TOxelDBListItem* c = &small.AddRecord(3);
    // The record at 0 goes to 2, and b and c each move down one index.
    small.Move(0, 2);
    EXPECT_EQ(&small[0], b);
    EXPECT_EQ(&small[1], c);
    EXPECT_EQ(&small[2], a);
    small.Move(2, 0);
    EXPECT_EQ(&small[0], a);
    EXPECT_THROW(small.Move(0, 3), EListError);

    EXPECT_TRUE(store.Remove(second));
    EXPECT_FALSE(store.Remove(second));
    // Remove returns false for a record already removed and for one owned by another store.
    EXPECT_FALSE(store.Remove(a));
    EXPECT_EQ(store.IndexOfId(2), -1);
    // Removing second shifts third from 102 to 101, still at the same address.
    EXPECT_EQ(&store[101], third);
}

TEST(RecordStore, HooksSeeEveryRecordCreatedAndDestroyed) {
    std::vector<std::string> events;
    // Declared outside the store's block so it outlives the destroy hooks run when the store is
    // destroyed.
    TOxelAggregateSlots slots;
    {
        TOxelDBList store;
        AddLogFields(store);
        store.OnRecordCreated = [&](TOxelDBListItem& record) {
            events.push_back("+" + std::to_string(record.Id()));
            record.AggregateSlots = &slots;
        };
        store.OnRecordDestroyed = [&](TOxelDBListItem& record) {
            EXPECT_EQ(record.AggregateSlots, &slots);
            events.push_back("-" + std::to_string(record.Id()));
        };
        store.AddRecord(1);
        store.InsertRecord(0, 2);
        store.AddRecord(3);
        store.Delete(1);
        // Delete(1) removes id 1, since 2 was inserted before it; Remove then destroys id 2.
        store.Remove(&store[0]);
        store.AddRecord(4);
        store.Clear();
        store.AddRecord(5);

        MemoryStream saved;
        store.SaveToStream(saved);
        saved.SetPosition(0);
        // Loading destroys the current record 5 and creates it again from the stream.
        store.LoadFromStream(saved);
        // Position 9 is past the one record, and the failed insert fires no hook.
        EXPECT_THROW(store.InsertRecord(9, 6), EListError);
    }
    // Clear destroys 4 before 3, from the end. The last -5 comes from destroying the store when
    // its block ends.
    EXPECT_EQ(events, (std::vector<std::string>{"+1", "+2", "+3", "-1", "-2", "+4", "-4", "-3",
                                                "+5", "-5", "+5", "-5"}));
}

TEST(BlobStore, IdsFromTheCounterStepPastTheLastItem) {
    TOxelBlobList blobs;
    EXPECT_EQ(blobs.BlobIdCounter(), 0);
    EXPECT_EQ(blobs.AddBlob(nullptr, 1), 1);
    // AddBlob takes its ids from the counter, so the first two are 1 and 2.
    EXPECT_EQ(blobs.AddBlob(nullptr, 2), 2);
    EXPECT_EQ(blobs.BlobIdCounter(), 2);

    TOxelBlobListItem& item = blobs.Add();
    // A default item has -1 for BlobId and FieldNo and no content.
    EXPECT_EQ(item.BlobId, -1);
    EXPECT_EQ(item.FieldNo, -1);
    EXPECT_EQ(item.Content, nullptr);
    item.BlobId = 3;
    EXPECT_EQ(blobs.NewBlobId(), 4);
    item.BlobId = 9;
    // Counter 2 with a last item holding 3 gives 4. Once the last item holds 9 the next id is 5,
    // so an id larger than the next step is not jumped past.
    EXPECT_EQ(blobs.NewBlobId(), 5);

    blobs.SetBlobIdCounter(std::numeric_limits<std::int32_t>::max());
    // The counter wraps from int32 max to int32 min.
    EXPECT_EQ(blobs.NewBlobId(), std::numeric_limits<std::int32_t>::min());
}

TEST(BlobStore, ContentIsACopyOfTheWholeSourceFoundByIdAndField) {
    TOxelBlobList blobs;
    MemoryStream source(std::string("memo\0text", 9));
    source.Seek(0, SeekOrigin::End);
    // The whole stream is copied although its position is at the end, and assigning new bytes to
    // the source afterwards leaves the copy as it was.
    const std::int32_t memo = blobs.AddBlob(&source, 3);
    // A null source stores empty content, which is found with size 0.
    const std::int32_t empty = blobs.AddBlob(nullptr, 4);
    source.Assign("changed");

    MemoryStream* found = blobs.FindBlob(memo, 3);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Bytes(), std::string("memo\0text", 9));
    EXPECT_EQ(found->Position(), 0);
    found->Seek(0, SeekOrigin::End);
    // Each find reports position 0, even after the caller moved the stream it got earlier.
    EXPECT_EQ(blobs.FindBlob(memo, 3)->Position(), 0);
    // A match needs both the blob id and the field number.
    EXPECT_EQ(blobs.FindBlob(memo, 4), nullptr);
    EXPECT_EQ(blobs.FindBlob(empty, 3), nullptr);
    ASSERT_NE(blobs.FindBlob(empty, 4), nullptr);
    EXPECT_EQ(blobs.FindBlob(empty, 4)->Size(), 0);

    // A wrong field number deletes nothing.
    blobs.DeleteBlob(memo, 4);
    EXPECT_EQ(blobs.Count(), 2);
    blobs.DeleteBlob(memo, 3);
    EXPECT_EQ(blobs.Count(), 1);
    EXPECT_EQ(blobs.FindBlob(memo, 3), nullptr);
    EXPECT_EQ(blobs[0].BlobId, empty);
    // Index 1 is past the single item left, so access throws.
    EXPECT_THROW(blobs[1], EListError);
}

} // namespace
} // namespace oxel
