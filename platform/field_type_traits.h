#pragma once

// What the system knows about each field type, in one place: how a value sits in a record
// image, where its content lives, and which types hold text. Every switch over the types asks
// here instead of listing them again.

#include "platform/field_type.h"

#include <array>
#include <cstdint>

namespace oxel {

/// Characters of a GUID's text, braces included: the size of every ftGuid field.
inline constexpr std::int32_t GuidSize = 38;

/// What the system knows about one field type.
struct FieldTypeTraits {
    /// Bytes the value takes in a record image; -1: the field's declared size.
    std::int8_t slotSize;
    /// The content lives in the blob store; the 4-byte slot holds its blob id.
    bool blobStored;
    /// The slot holds single-byte text, zero-filled after it.
    bool textSlot;
    /// Text content kept in the blob store.
    bool memo;
    /// Field definitions carry the declared size; other types get 0.
    bool sizedDefinition;
    /// Field objects read and write the content through blob streams.
    bool blobField;
    /// The value is a byte string, a blob or an object; the edit snapshot keeps it whole,
    /// because it may change in place during an edit.
    bool compound;
};

namespace field_type_detail {

inline constexpr std::int8_t declaredSlot = -1;

// Each set of types, once; the table below is made from them.
inline constexpr TFieldType declaredSizeSlots[] = {ftString, ftBytes, ftFixedChar, ftWideString,
                                                   ftGuid};
inline constexpr TFieldType twoByteSlots[] = {ftSmallint, ftWord, ftBoolean};
inline constexpr TFieldType fourByteSlots[] = {ftInteger,     ftTime,   ftVarBytes, ftAutoInc,
                                               ftBlob,        ftMemo,   ftGraphic,  ftFmtMemo,
                                               ftTypedBinary, ftDataSet};
inline constexpr TFieldType eightByteSlots[] = {ftFloat, ftCurrency, ftBCD,
                                                ftDate,  ftDateTime, ftLargeint};
inline constexpr TFieldType blobStoredTypes[] = {ftVarBytes, ftBlob,        ftMemo,   ftGraphic,
                                                 ftFmtMemo,  ftTypedBinary, ftDataSet};
inline constexpr TFieldType textSlotTypes[] = {ftString, ftFixedChar, ftWideString, ftGuid};
inline constexpr TFieldType memoTypes[] = {ftMemo, ftFmtMemo};
inline constexpr TFieldType sizedDefinitionTypes[] = {
    ftString, ftBytes, ftVarBytes, ftFixedChar, ftWideString, ftDataSet, ftGuid};
inline constexpr TFieldType blobFieldTypes[] = {ftVarBytes, ftBlob,       ftMemo,     ftGraphic,
                                                ftFmtMemo,  ftParadoxOle, ftDBaseOle, ftTypedBinary,
                                                ftOraBlob,  ftOraClob,    ftDataSet};
inline constexpr TFieldType compoundTypes[] = {
    ftBytes,    ftVarBytes,    ftBlob,   ftMemo, ftGraphic, ftFmtMemo,   ftParadoxOle,
    ftDBaseOle, ftTypedBinary, ftCursor, ftADT,  ftArray,   ftReference, ftDataSet};

using Table = std::array<FieldTypeTraits, MaxFieldType + 1>;

template <std::size_t N, typename Mark>
constexpr void MarkEach(Table& table, const TFieldType (&types)[N], Mark mark) {
    for (TFieldType type : types) {
        mark(table[type]);
    }
}

constexpr Table MakeTable() {
    Table table{};
    MarkEach(table, declaredSizeSlots, [](FieldTypeTraits& t) { t.slotSize = declaredSlot; });
    MarkEach(table, twoByteSlots, [](FieldTypeTraits& t) { t.slotSize = 2; });
    MarkEach(table, fourByteSlots, [](FieldTypeTraits& t) { t.slotSize = 4; });
    MarkEach(table, eightByteSlots, [](FieldTypeTraits& t) { t.slotSize = 8; });
    MarkEach(table, blobStoredTypes, [](FieldTypeTraits& t) { t.blobStored = true; });
    MarkEach(table, textSlotTypes, [](FieldTypeTraits& t) { t.textSlot = true; });
    MarkEach(table, memoTypes, [](FieldTypeTraits& t) { t.memo = true; });
    MarkEach(table, sizedDefinitionTypes, [](FieldTypeTraits& t) { t.sizedDefinition = true; });
    MarkEach(table, blobFieldTypes, [](FieldTypeTraits& t) { t.blobField = true; });
    MarkEach(table, compoundTypes, [](FieldTypeTraits& t) { t.compound = true; });
    return table;
}

inline constexpr Table table = MakeTable();

} // namespace field_type_detail

/// The traits of a type ordinal; ordinals outside the list (from a stream, say) get
/// ftUnknown's: none.
constexpr const FieldTypeTraits& TraitsOf(std::int32_t dataType) {
    return dataType >= 0 && dataType <= MaxFieldType
               ? field_type_detail::table[static_cast<std::size_t>(dataType)]
               : field_type_detail::table[ftUnknown];
}

/// Bytes a field takes in a record image; a negative declared size counts as 0.
constexpr std::int32_t SlotSize(std::int32_t dataType, std::int32_t declaredSize) {
    const std::int8_t size = TraitsOf(dataType).slotSize;
    if (size == field_type_detail::declaredSlot) {
        return declaredSize > 0 ? declaredSize : 0;
    }
    return size;
}

/// Types whose content lives in the blob store; their slot holds the content's blob id.
constexpr bool IsBlobStoredType(std::int32_t dataType) {
    return TraitsOf(dataType).blobStored;
}

/// Types whose slot holds single-byte text: ftString, ftFixedChar, ftWideString, ftGuid.
constexpr bool IsTextSlotType(std::int32_t dataType) {
    return TraitsOf(dataType).textSlot;
}

/// Types whose value is text: the text-slot types and the memos.
constexpr bool IsTextType(std::int32_t dataType) {
    return TraitsOf(dataType).textSlot || TraitsOf(dataType).memo;
}

/// Types that generated SQL writes as parameter markers, never as literals: byte strings,
/// blobs, memos and the structured types.
constexpr bool IsBlobLike(std::int32_t dataType) {
    switch (dataType) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
        return true;
    default:
        return false;
    }
}

/// Types whose field definitions carry the declared size.
constexpr bool HasSizedDefinition(std::int32_t dataType) {
    return TraitsOf(dataType).sizedDefinition;
}

/// Types whose field objects read and write the content through blob streams.
constexpr bool IsBlobFieldType(std::int32_t dataType) {
    return TraitsOf(dataType).blobField;
}

/// Byte strings, blobs and objects: values that may change in place during an edit.
constexpr bool IsCompoundType(std::int32_t dataType) {
    return TraitsOf(dataType).compound;
}

} // namespace oxel
