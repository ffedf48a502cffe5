#pragma once

// How far two byte strings agree, compared eight bytes at a time: the inner loop of both
// compressors' match searches.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace oxel {

/// How many of the first limit bytes of a and b agree, given that their first known bytes do.
/// Reads at most limit bytes of each.
inline std::size_t CommonPrefixLength(const unsigned char* a, const unsigned char* b,
                                      std::size_t known, std::size_t limit) {
    std::size_t length = known;
    if constexpr (std::endian::native == std::endian::little) {
        for (; length + 8 <= limit; length += 8) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + length, 8);
            std::memcpy(&y, b + length, 8);
            if (x != y) {
                return length + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
            }
        }
    }
    while (length < limit && a[length] == b[length]) {
        ++length;
    }
    return length;
}

} // namespace oxel
