#include "encoding/lzrw1_block.h"

#include "encoding/common_prefix.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace oxel {
namespace {

constexpr unsigned char flagCompressed = 0x40;
constexpr unsigned char flagCopied = 0x80;
constexpr std::size_t maxRun = 4095;
constexpr std::size_t minRun = 16;
constexpr std::size_t maxDistance = 4095;
constexpr std::size_t minMatch = 3;
constexpr std::size_t maxMatch = 18;

std::uint64_t Load8(const unsigned char* at) {
    std::uint64_t value;
    std::memcpy(&value, at, 8);
    return value;
}

/// How many of the first maxMatch bytes of from and at agree, both readable that far: the
/// common case of a match, in three compares without a loop.
std::size_t FullMatchLength(const unsigned char* from, const unsigned char* at) {
    static_assert(maxMatch == 18);
    if constexpr (std::endian::native != std::endian::little) {
        return CommonPrefixLength(from, at, 0, maxMatch);
    }
    if (const std::uint64_t x = Load8(from) ^ Load8(at)) {
        return static_cast<std::size_t>(std::countr_zero(x)) / 8;
    }
    if (const std::uint64_t x = Load8(from + 8) ^ Load8(at + 8)) {
        return 8 + static_cast<std::size_t>(std::countr_zero(x)) / 8;
    }
    std::uint16_t a;
    std::uint16_t b;
    std::memcpy(&a, from + 16, 2);
    std::memcpy(&b, at + 16, 2);
    const unsigned x = a ^ b;
    return x == 0 ? maxMatch : 16 + static_cast<std::size_t>(std::countr_zero(x)) / 8;
}

/// True when the minRun bytes at at are all the same.
bool StartsRun(const unsigned char* at) {
    std::uint64_t low;
    std::uint64_t high;
    std::memcpy(&low, at, 8);
    std::memcpy(&high, at + 8, 8);
    const std::uint64_t repeated = at[0] * std::uint64_t{0x0101010101010101};
    return ((low ^ repeated) | (high ^ repeated)) == 0;
}

/// Bytes of input and room for output that let ExpandGroup skip every bounds check but the
/// distance of a copy and the length of a run: a control word and 16 four-byte items, plus the
/// 16 bytes a literal stretch reads at once; 16 copies of 18 bytes, plus the 32 bytes a copy
/// writes at once.
constexpr std::size_t groupInput = 2 + 16 * 4 + 16;
constexpr std::size_t groupOutput = 16 * maxMatch + 32;
constexpr std::uint32_t groupDone = 0;
constexpr std::uint32_t groupFailed = 1;

void Copy8(unsigned char* to, const unsigned char* from) {
    std::memcpy(to, from, 8);
}

void Copy16(unsigned char* to, const unsigned char* from) {
    std::memcpy(to, from, 16);
}

/// Expands the group whose control word is at block + in, with groupInput bytes of input and
/// groupOutput bytes of room left. Returns groupDone, groupFailed for a corrupt item, or, when a
/// run leaves too little room for the rest of the group, the control bits not yet used at the
/// top and a marker bit just below them.
std::uint32_t ExpandGroup(const unsigned char* block, std::size_t& in, unsigned char* output,
                          std::size_t& out, std::size_t capacity) {
    // The marker bit reaches the top when all 16 items are done, and stops a count of leading
    // zeros at the group's end.
    constexpr std::uint32_t end = 0x80000000;
    std::uint32_t control =
        (static_cast<std::uint32_t>(block[in]) << 24) | (block[in + 1] << 16) | 0x8000;
    in += 2;
    const unsigned char* from = block + in;
    unsigned char* to = output + out;
    while (control != end) {
        if ((control & end) == 0) {
            // A stretch of literals, copied 16 at a time; the bytes past it are written over.
            const int literals = std::countl_zero(control);
            Copy16(to, from);
            to += literals;
            from += literals;
            control <<= literals;
            continue;
        }
        control <<= 1;
        const std::size_t distance = (static_cast<std::size_t>(from[0]) << 4) | (from[1] >> 4);
        const std::size_t done = static_cast<std::size_t>(to - output);
        if (distance == 0) {
            const std::size_t run = ((static_cast<std::size_t>(from[1]) << 8) | from[2]) + minRun;
            if (run > capacity - done) {
                return groupFailed;
            }
            std::memset(to, from[3], run);
            to += run;
            from += 4;
            if (capacity - (done + run) < groupOutput && control != end) {
                in = static_cast<std::size_t>(from - block);
                out = static_cast<std::size_t>(to - output);
                return control;
            }
            continue;
        }
        if (distance > done) {
            return groupFailed;
        }
        const std::size_t count = (from[1] & 0x0F) + minMatch;
        const unsigned char* source = to - distance;
        from += 2;
        // Pieces no longer than the distance read only bytes already final, so an overlapping
        // copy repeats what it has just written, as it would byte by byte.
        if (distance >= 16) {
            Copy16(to, source);
            Copy16(to + 16, source + 16);
        } else if (distance >= 8) {
            Copy8(to, source);
            Copy8(to + 8, source + 8);
            Copy8(to + 16, source + 16);
        } else {
            for (std::size_t k = 0; k < count; ++k) {
                to[k] = source[k];
            }
        }
        to += count;
    }
    in = static_cast<std::size_t>(from - block);
    out = static_cast<std::size_t>(to - output);
    return groupDone;
}

} // namespace

std::size_t Lzrw1CompressBlock(const unsigned char* input, std::size_t length,
                               unsigned char* output) {
    // The key is (b0 ^ b1 ^ b2) << 4, so it takes only 256 values, and (key * 40543) mod 4095
    // gives each a slot of its own: a table indexed by the xor is the same table, and clearing
    // it per chunk costs 512 bytes instead of 8 KB.
    constexpr std::uint16_t empty = 0xFFFF;
    std::array<std::uint16_t, 256> recent;
    recent.fill(empty);

    output[0] = flagCompressed;
    std::size_t in = 0;
    std::size_t out = 3;
    std::size_t controlAt = 1;
    unsigned control = 0;
    int bits = 0;
    while (in < length && out <= length) {
        if (bits == 16) {
            output[controlAt] = static_cast<unsigned char>(control >> 8);
            output[controlAt + 1] = static_cast<unsigned char>(control);
            controlAt = out;
            out += 2;
            control = 0;
            bits = 0;
        }
        ++bits;
        const unsigned char first = input[in];
        const std::size_t left = length - in;
        // Only a run of minRun or more counts, and a test of its first minRun bytes at once
        // spares text a branch it would mispredict on every pair of equal bytes.
        if (left >= minRun && StartsRun(input + in)) {
            std::size_t run = minRun;
            const std::size_t runLimit = std::min(maxRun, left);
            while (run < runLimit && input[in + run] == first) {
                ++run;
            }
            output[out] = 0;
            output[out + 1] = static_cast<unsigned char>((run - minRun) >> 8);
            output[out + 2] = static_cast<unsigned char>(run - minRun);
            output[out + 3] = first;
            out += 4;
            in += run;
            control = (control << 1) | 1;
            continue;
        }
        // Bytes past the chunk's end count as zero in the key.
        unsigned key = first;
        if (left > 2) {
            key ^= input[in + 1] ^ input[in + 2];
        } else if (left == 2) {
            key ^= input[in + 1];
        }
        const std::uint16_t candidate = recent[key];
        recent[key] = static_cast<std::uint16_t>(in);
        std::size_t match = 0;
        // An empty slot (0xFFFF) lies after every position of a chunk, so it fails this too.
        if (in - candidate <= maxDistance) {
            match = left >= maxMatch ? FullMatchLength(input + candidate, input + in)
                                     : CommonPrefixLength(input + candidate, input + in, 0, left);
        }
        if (match >= minMatch) {
            const std::size_t item = ((in - candidate) << 4) | (match - minMatch);
            output[out] = static_cast<unsigned char>(item >> 8);
            output[out + 1] = static_cast<unsigned char>(item);
            out += 2;
            in += match;
            control = (control << 1) | 1;
        } else {
            output[out++] = first;
            ++in;
            control <<= 1;
        }
    }
    control = (control << (16 - bits)) & 0xFFFF;
    output[controlAt] = static_cast<unsigned char>(control >> 8);
    output[controlAt + 1] = static_cast<unsigned char>(control);
    if (out > length) {
        output[0] = flagCopied;
        if (length > 0) {
            std::memcpy(output + 1, input, length);
        }
        return length + 1;
    }
    return out;
}

bool Lzrw1BlockIsStored(const unsigned char* block, std::size_t length) {
    return length >= 2 && block[0] == flagCopied;
}

std::optional<std::size_t> Lzrw1ExpandBlock(const unsigned char* block, std::size_t length,
                                            unsigned char* output, std::size_t capacity) {
    if (length < 2) {
        return 0;
    }
    if (Lzrw1BlockIsStored(block, length)) {
        if (length - 1 > capacity) {
            return std::nullopt;
        }
        std::memcpy(output, block + 1, length - 1);
        return length - 1;
    }
    std::size_t in = 1;
    std::size_t out = 0;
    unsigned control = 0;
    int bits = 0;
    while (in < length) {
        if (bits == 0) {
            if (length - in >= groupInput && capacity - out >= groupOutput) {
                // A whole group fits in what is left of both buffers: no checks per item.
                const std::uint32_t left = ExpandGroup(block, in, output, out, capacity);
                if (left == groupFailed) {
                    return std::nullopt;
                }
                if (left == groupDone) {
                    continue;
                }
                // A run left too little room for the rest of the group: finish it with checks.
                const int shifted = std::countr_zero(left) - 15;
                bits = 16 - shifted;
                control = (left >> 16) & 0xFFFF;
            } else {
                if (in + 2 > length) {
                    // A last control word without items.
                    break;
                }
                control = (static_cast<unsigned>(block[in]) << 8) | block[in + 1];
                in += 2;
                bits = 16;
                if (in >= length) {
                    break;
                }
            }
        }
        if ((control & 0x8000) == 0) {
            if (out >= capacity) {
                return std::nullopt;
            }
            output[out++] = block[in++];
        } else {
            if (in + 2 > length) {
                return std::nullopt;
            }
            const std::size_t distance =
                (static_cast<std::size_t>(block[in]) << 4) | (block[in + 1] >> 4);
            if (distance == 0) {
                if (in + 4 > length) {
                    return std::nullopt;
                }
                const std::size_t run =
                    ((static_cast<std::size_t>(block[in + 1]) << 8) | block[in + 2]) + minRun;
                if (run > capacity - out) {
                    return std::nullopt;
                }
                std::memset(output + out, block[in + 3], run);
                out += run;
                in += 4;
            } else {
                const std::size_t count = (block[in + 1] & 0x0F) + minMatch;
                if (distance > out || count > capacity - out) {
                    return std::nullopt;
                }
                // Byte by byte: an overlapping copy repeats what it has just written.
                for (std::size_t k = 0; k < count; ++k, ++out) {
                    output[out] = output[out - distance];
                }
                in += 2;
            }
        }
        control <<= 1;
        --bits;
    }
    return out;
}

} // namespace oxel
