/*
 * Checks the field-type traits: the bytes each type takes in a record slot, and the predicates
 * that group types as text, blob-stored, compound or sized. One test walks every ordinal from 0 to
 * MaxFieldType and checks that the predicates agree with each other. Another probes ordinals
 * outside that range, which must get size 0 and no trait.
 */
#include "platform/field_type_traits.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace oxel {
namespace {

TEST(SlotSize, ByDataType) {
    struct Case {
        std::int32_t type;
        std::int32_t declared;
        std::int32_t expected;
    };
    // Text-slot types take the declared size, with a negative size clamped to 0. Fixed types
    // ignore the declared size and take 2, 4 or 8 bytes, and blob-stored types, ftVarBytes among
    // them, take 4. Types without a slot, and the ordinals 36 and -1, take 0.
    const Case cases[] = {
        {ftString, 20, 20}, {ftBytes, 7, 7},       {ftFixedChar, 3, 3},   {ftWideString, 9, 9},
        {ftGuid, 38, 38},   {ftString, -5, 0},     {ftSmallint, 99, 2},   {ftWord, 0, 2},
        {ftBoolean, 0, 2},  {ftInteger, 0, 4},     {ftTime, 0, 4},        {ftVarBytes, 500, 4},
        {ftAutoInc, 0, 4},  {ftBlob, 0, 4},        {ftMemo, 0, 4},        {ftGraphic, 0, 4},
        {ftFmtMemo, 0, 4},  {ftTypedBinary, 0, 4}, {ftDataSet, 0, 4},     {ftFloat, 0, 8},
        {ftCurrency, 0, 8}, {ftBCD, 0, 8},         {ftDate, 0, 8},        {ftDateTime, 0, 8},
        {ftLargeint, 0, 8}, {ftUnknown, 10, 0},    {ftParadoxOle, 10, 0}, {ftCursor, 10, 0},
        {ftADT, 10, 0},     {ftVariant, 10, 0},    {36, 10, 0},           {-1, 10, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SlotSize(c.type, c.declared), c.expected) << c.type << "," << c.declared;
    }
}

TEST(FieldTypeTraits, BlobStoredTypesKeepABlobIdInTheirSlotAndReadThroughBlobStreams) {
    int blobStored = 0;
    for (int type = 0; type <= MaxFieldType; ++type) {
        if (IsBlobStoredType(type)) {
            ++blobStored;
            EXPECT_EQ(SlotSize(type, 100), 4) << type;
            EXPECT_TRUE(IsBlobFieldType(type)) << type;
            EXPECT_TRUE(IsCompoundType(type)) << type;
            EXPECT_FALSE(IsTextSlotType(type)) << type;
        }
        if (IsTextSlotType(type)) {
            EXPECT_EQ(SlotSize(type, 100), 100) << type;
            EXPECT_TRUE(IsTextType(type)) << type;
            EXPECT_TRUE(HasSizedDefinition(type)) << type;
        }
    }
    // Exactly seven ordinals in range are blob-stored, so adding a type to that group or removing
    // one changes this count.
    EXPECT_EQ(blobStored, 7);
}

TEST(FieldTypeTraits, OrdinalsOutsideTheListHaveNoTraits) {
    for (std::int32_t type : {-1, MaxFieldType + 1, 255, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_EQ(SlotSize(type, 10), 0) << type;
        EXPECT_FALSE(IsBlobStoredType(type) || IsTextType(type) || HasSizedDefinition(type) ||
                     IsBlobFieldType(type) || IsCompoundType(type))
            << type;
    }
}

} // namespace
} // namespace oxel
