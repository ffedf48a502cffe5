#pragma once

// The layout of a record image and of the record buffer around it, written once.
//
// A record image of n fields (slot sizes summing to S) is L = S + 4 * W bytes, W = n / 32 + 2:
// | bytes           | holds                                                               |
// |-----------------|---------------------------------------------------------------------|
// | 0 .. S-1        | the slots, in field list order, little-endian values                |
// | S               | no field                                                            |
// | S+1 ..          | presence bitmap: n / 32 + 1 little-endian 32-bit words, field i is  |
// |                 | bit i % 32 of word i / 32; a set bit means the field has a value    |
// | after the words | no field, up to L                                                   |
// A record buffer adds n / 32 + 1 reserved words after the image. The image is part of the
// stream format, so this layout is fixed.

#include <cstddef>
#include <cstdint>

namespace oxel {

/// The platform takes a record buffer's size (L and the reserved words) as a 16-bit number.
inline constexpr std::int64_t MaxRecordSize = 65535;

/// The sizes that follow from the slot bytes S and the field count n.
struct RecordLayout {
    std::int64_t slotBytes;
    std::int64_t fieldCount;

    /// W = n / 32 + 2; the bitmap is W - 1 words.
    constexpr std::int64_t Words() const { return fieldCount / 32 + 2; }
    /// S + 1: one past the slots.
    constexpr std::int64_t BitmapOffset() const { return slotBytes + 1; }
    /// L, in bytes.
    constexpr std::int64_t RecordLength() const { return slotBytes + 4 * Words(); }
    /// The words a record buffer reserves after the image, in bytes.
    constexpr std::int64_t ReservedSize() const { return 4 * (Words() - 1); }
    /// L and the reserved words: what must fit MaxRecordSize.
    constexpr std::int64_t RecordSize() const { return RecordLength() + ReservedSize(); }
    constexpr bool Fits() const { return RecordSize() <= MaxRecordSize; }
};

/// The byte of the bitmap that holds field index's presence bit: little-endian words make the
/// bitmap one run of bits, field i being bit i % 8 of byte i / 8.
constexpr std::size_t PresenceByte(int index) {
    return static_cast<std::size_t>(index) / 8;
}

/// Field index's presence bit in the bitmap that starts at bitmap.
inline bool PresenceBit(const char* bitmap, int index) {
    return (static_cast<unsigned char>(bitmap[PresenceByte(index)]) >> (index % 8)) & 1u;
}

/// Sets field index's presence bit when present, clears it otherwise.
inline void SetPresenceBit(char* bitmap, int index, bool present) {
    auto& bits = reinterpret_cast<unsigned char&>(bitmap[PresenceByte(index)]);
    const auto mask = static_cast<unsigned char>(1u << (index % 8));
    bits = present ? static_cast<unsigned char>(bits | mask)
                   : static_cast<unsigned char>(bits & ~mask);
}

} // namespace oxel
