/*
 * Implements DES in electronic-codebook mode: a key schedule, single-block encryption and
 * decryption, and a stream form and a length-framed string form that both zero-pad the last block.
 * Every path goes through CryptLanes, which runs the sixteen rounds with the round keys in
 * schedule order for encryption and reversed for decryption. Three precomputed forms make the work
 * cheap: box tables with the round permutation folded in, halves kept rotated left by one bit so
 * that each expansion group is one shift and mask, and the initial and final permutations done as
 * bit swaps that a static_assert holds equal to the table. The tables themselves stay as the
 * standard gives them.
 */
#include "encoding/des.h"

#include "encoding/output_buffer.h"
#include "encoding/string_utils.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace oxel {
namespace {

// The permutations and boxes of the standard, bit 1 being the most significant bit.

constexpr unsigned char initialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

// Used only by MakeBoxTables, which folds it into boxTables.
constexpr unsigned char roundPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                                26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                                3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

// DESKeySchedule uses this to take 56 of the key's bits, which it then splits into two 28-bit
// halves.
constexpr unsigned char permutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr unsigned char permutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// How far both halves rotate left before each round's key is chosen; the rotations add up from
// round to round.
constexpr unsigned char keyRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box holds 64 entries read as 4 rows of 16, indexed row * 16 + column in MakeBoxTables.
constexpr unsigned char substitutionBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

/// Output bit i (from the most significant of outBits) is input bit table[i] (from the most
/// significant of inBits).
constexpr std::uint64_t Permute(std::uint64_t input, int inBits, const unsigned char* table,
                                int outBits) {
    // Bits count from 1 at the top of inBits, so an entry of 1 picks the input's most significant
    // bit and an entry equal to inBits picks its lowest.
    std::uint64_t output = 0;
    for (int i = 0; i < outBits; ++i) {
        output = (output << 1) | ((input >> (inBits - table[i])) & 1);
    }
    return output;
}

// by must lie in 1 to 31, because by 0 would shift a 32-bit value by 32; callers use only 1 and 4.
constexpr std::uint32_t RotateLeft(std::uint32_t value, int by) {
    return (value << by) | (value >> (32 - by));
}

constexpr std::uint32_t RotateRight(std::uint32_t value, int by) {
    return (value >> by) | (value << (32 - by));
}

/// The boxes merged with the round permutation, their output rotated left by one bit: the
/// halves are kept rotated so, which saves a rotation in every round.
using BoxTables = std::array<std::array<std::uint32_t, 64>, 8>;

constexpr BoxTables MakeBoxTables() {
    BoxTables boxes{};
    for (int box = 0; box < 8; ++box) {
        for (int group = 0; group < 64; ++group) {
            // The outer two bits of the 6-bit group pick the row and the middle four pick the
            // column: group 33 (100001) gives row 3, column 0.
            const int row = ((group >> 4) & 2) | (group & 1);
            const int column = (group >> 1) & 0xF;
            const std::uint32_t nibble = substitutionBoxes[box][row * 16 + column];
            // The nibble is placed at its box's position in the 32-bit word, box 0 on top, and
            // then permuted. A permutation of an XOR is the XOR of the permutations, so
            // RoundFunction can XOR the eight entries instead of permuting their joined output.
            boxes[static_cast<std::size_t>(box)][static_cast<std::size_t>(group)] =
                RotateLeft(static_cast<std::uint32_t>(
                               Permute(nibble << (28 - 4 * box), 32, roundPermutation, 32)),
                           1);
        }
    }
    return boxes;
}

// Computed at compile time, so there is no start-up work and no mutable shared state.
constexpr BoxTables boxTables = MakeBoxTables();

/// Swaps the bits of a selected by mask, moved down by shift, with those of b.
constexpr void SwapBits(std::uint32_t& a, std::uint32_t& b, int shift, std::uint32_t mask) {
    // Each call is its own inverse. With shift 4 and mask 0x0F0F0F0F, the high nibble of each byte
    // of a trades places with the low nibble of the same byte of b.
    const std::uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

/// The initial permutation of the block (left, right) as five bit swaps; the final permutation
/// is the same swaps in reverse order.
constexpr void InitialPermutation(std::uint32_t& left, std::uint32_t& right) {
    // The swaps do not commute, so FinalPermutation must run the same five in reverse order to
    // undo them.
    SwapBits(left, right, 4, 0x0F0F0F0F);
    SwapBits(left, right, 16, 0x0000FFFF);
    SwapBits(right, left, 2, 0x33333333);
    SwapBits(right, left, 8, 0x00FF00FF);
    SwapBits(left, right, 1, 0x55555555);
}

constexpr void FinalPermutation(std::uint32_t& left, std::uint32_t& right) {
    SwapBits(left, right, 1, 0x55555555);
    SwapBits(right, left, 8, 0x00FF00FF);
    SwapBits(right, left, 2, 0x33333333);
    SwapBits(left, right, 16, 0x0000FFFF);
    SwapBits(left, right, 4, 0x0F0F0F0F);
}

/// Both permutations move single bits, so agreeing with the tables on every one-bit block
/// proves them.
constexpr bool SwapsMatchTables() {
    // The final permutation is the inverse of the initial one, so this table of where each bit
    // went serves as its reference.
    unsigned char inverse[64] = {};
    for (int i = 0; i < 64; ++i) {
        inverse[initialPermutation[i] - 1] = static_cast<unsigned char>(i + 1);
    }
    for (int bit = 0; bit < 64; ++bit) {
        const std::uint64_t block = std::uint64_t{1} << bit;
        for (const bool final : {false, true}) {
            auto left = static_cast<std::uint32_t>(block >> 32);
            auto right = static_cast<std::uint32_t>(block);
            if (final) {
                FinalPermutation(left, right);
            } else {
                InitialPermutation(left, right);
            }
            const std::uint64_t swapped = (static_cast<std::uint64_t>(left) << 32) | right;
            if (swapped != Permute(block, 64, final ? inverse : initialPermutation, 64)) {
                return false;
            }
        }
    }
    return true;
}
// The build fails if the swap form and the table ever disagree.
static_assert(SwapsMatchTables());

/// The expansion's 6-bit group j is bits 4j..4j+5 of the right half read as (bit 32, bits 1 to
/// 32, bit 1). With the half rotated left by one, the odd groups already sit in its four bytes
/// and, rotated right by 4, the even ones, so each group is one shift and mask.
inline std::uint32_t RoundFunction(std::uint32_t rotated, const std::array<std::uint32_t, 2>& key) {
    // XORing in the key leaves one box input in the low 6 bits of each byte: key[0] holds the even
    // groups and key[1] the odd ones, byte for byte.
    const std::uint32_t even = RotateRight(rotated, 4) ^ key[0];
    const std::uint32_t odd = rotated ^ key[1];
    return boxTables[0][(even >> 24) & 0x3F] ^ boxTables[2][(even >> 16) & 0x3F] ^
           boxTables[4][(even >> 8) & 0x3F] ^ boxTables[6][even & 0x3F] ^
           boxTables[1][(odd >> 24) & 0x3F] ^ boxTables[3][(odd >> 16) & 0x3F] ^
           boxTables[5][(odd >> 8) & 0x3F] ^ boxTables[7][odd & 0x3F];
}

/// The packed round keys in the order one direction uses them.
using KeyOrder = std::array<std::array<std::uint32_t, 2>, 16>;

// Decryption runs the same rounds with the round keys taken last first; the copy leaves keys
// untouched.
KeyOrder InOrder(const DESRoundKeys& keys, bool decrypt) {
    KeyOrder order = keys.packed;
    if (decrypt) {
        std::reverse(order.begin(), order.end());
    }
    return order;
}

// Big-endian, matching the block layout in which bit 1 is the top bit of the first byte.
std::uint32_t LoadWord(const unsigned char* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) |
           (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

void StoreWord(std::uint32_t word, unsigned char* bytes) {
    bytes[0] = static_cast<unsigned char>(word >> 24);
    bytes[1] = static_cast<unsigned char>(word >> 16);
    bytes[2] = static_cast<unsigned char>(word >> 8);
    bytes[3] = static_cast<unsigned char>(word);
}

/// Lanes consecutive blocks at once: their rounds are independent, so the processor overlaps
/// them. Every block is read before any is written, so out may be in.
template <std::size_t Lanes>
void CryptLanes(const KeyOrder& keys, const unsigned char* in, unsigned char* out) {
    std::uint32_t left[Lanes];
    std::uint32_t right[Lanes];
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        left[lane] = LoadWord(in + 8 * lane);
        right[lane] = LoadWord(in + 8 * lane + 4);
        InitialPermutation(left[lane], right[lane]);
        // The halves stay rotated left by one through every round, and both RoundFunction's group
        // extraction and the rotated boxTables assume this.
        left[lane] = RotateLeft(left[lane], 1);
        right[lane] = RotateLeft(right[lane], 1);
    }
    // Two rounds per step, so the halves swap places without moving.
    for (std::size_t round = 0; round < 16; round += 2) {
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            // Each inner loop runs across all lanes before the next half-round starts.
            left[lane] ^= RoundFunction(right[lane], keys[round]);
        }
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            right[lane] ^= RoundFunction(left[lane], keys[round + 1]);
        }
    }
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        // The standard swaps the halves after the last round, so right goes high and left goes
        // low; rotating right by one undoes the rotation made on entry.
        std::uint32_t high = RotateRight(right[lane], 1);
        std::uint32_t low = RotateRight(left[lane], 1);
        FinalPermutation(high, low);
        StoreWord(high, out + 8 * lane);
        StoreWord(low, out + 8 * lane + 4);
    }
}

constexpr std::size_t lanes = 4;

/// The length bytes through the cipher into out (room for them rounded up to whole blocks),
/// the last block zero-padded; out may be in.
void CryptBytes(const KeyOrder& keys, const unsigned char* in, std::size_t length,
                unsigned char* out) {
    std::size_t at = 0;
    // at never exceeds length, so the unsigned difference cannot wrap. For length 43, one 4-lane
    // pass covers bytes 0 to 31, one single block covers 32 to 39, and the last 3 bytes become a
    // zero-padded block, so 48 bytes are written.
    for (; length - at >= 8 * lanes; at += 8 * lanes) {
        CryptLanes<lanes>(keys, in + at, out + at);
    }
    for (; length - at >= 8; at += 8) {
        CryptLanes<1>(keys, in + at, out + at);
    }
    if (at < length) {
        // The tail is copied into a local block so the cipher never reads the input past length;
        // out must still have room for the whole padded block.
        unsigned char block[8] = {};
        std::memcpy(block, in + at, length - at);
        CryptLanes<1>(keys, block, out + at);
    }
}

std::size_t PaddedLength(std::size_t length) {
    // Rounds up to a multiple of 8: 0 stays 0, 1 and 8 give 8, and 9 gives 16.
    return (length + 7) / 8 * 8;
}

/// The bytes to encrypt or decrypt, with room for the padding of the last block.
std::string ReadSource(Stream& source, std::int64_t count) {
    // Count 0 rewinds and takes the whole stream; any other count reads from the current position,
    // and a negative count reads nothing.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const auto length = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
    // Sized to the padded length first, then cut back so that size is the count requested.
    std::string bytes(PaddedLength(length), '\0');
    source.ReadBuffer(bytes.data(), length);
    bytes.resize(length);
    return bytes;
}

/// Bytes from ReadSource through the cipher in place, then to dest.
void CryptToStream(const KeyOrder& keys, std::string& bytes, Stream& dest) {
    const std::size_t length = bytes.size();
    // Growing the string again fills the new bytes with zeros, which are the padding; dest
    // receives the padded size, so 5 bytes in give 8 out.
    bytes.resize(PaddedLength(length));
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    CryptBytes(keys, data, length, data);
    dest.WriteBuffer(bytes.data(), bytes.size());
}

[[noreturn]] void InvalidBufferSize() {
    throw EDESError("Invalid buffer size for decryption");
}

const DESRoundKeys& RequireKeys(const DESRoundKeys* keys) {
    // Only the string functions take keys by pointer, so only they can report a missing key.
    if (keys == nullptr) {
        throw Exception("DES key not set");
    }
    return *keys;
}

} // namespace

DESRoundKeys DESKeySchedule(std::string_view keyText) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        // Key bytes go in big-endian with the first byte on top; bytes past the eighth are ignored
        // and missing ones read as zero.
        key = (key << 8) | (i < keyText.size() ? static_cast<unsigned char>(keyText[i]) : 0);
    }
    const std::uint64_t halves = Permute(key, 64, permutedChoice1, 56);
    // c is the upper 28 of the 56 chosen bits and d the lower 28.
    std::uint32_t c = static_cast<std::uint32_t>(halves >> 28) & 0xFFFFFFF;
    std::uint32_t d = static_cast<std::uint32_t>(halves) & 0xFFFFFFF;
    const auto rotate = [](std::uint32_t half, int by) {
        // Rotates within 28 bits; the mask drops whatever moved past bit 27.
        return ((half << by) | (half >> (28 - by))) & 0xFFFFFFF;
    };
    DESRoundKeys keys;
    for (std::size_t round = 0; round < 16; ++round) {
        // Each round rotates the previous round's halves, not the original ones.
        c = rotate(c, keyRotations[round]);
        d = rotate(d, keyRotations[round]);
        const std::uint64_t roundKey =
            Permute((static_cast<std::uint64_t>(c) << 28) | d, 56, permutedChoice2, 48);
        for (std::size_t group = 0; group < 8; ++group) {
            // Group 0 is the top 6 bits of the 48-bit round key and group 7 the lowest.
            keys.rounds[round][group] =
                static_cast<std::uint8_t>((roundKey >> (42 - 6 * group)) & 0x3F);
            // Group 3 goes to packed[1] at shift 16 and group 4 to packed[0] at shift 8; the OR
            // relies on packed starting at zero.
            keys.packed[round][group % 2] |= static_cast<std::uint32_t>(keys.rounds[round][group])
                                             << (24 - 8 * (group / 2));
        }
    }
    return keys;
}

void DESEncryptBlock(const DESRoundKeys& keys, const unsigned char* in, unsigned char* out) {
    CryptLanes<1>(InOrder(keys, false), in, out);
}

void DESDecryptBlock(const DESRoundKeys& keys, const unsigned char* in, unsigned char* out) {
    CryptLanes<1>(InOrder(keys, true), in, out);
}

void DESEncryptStream(Stream& source, std::int64_t count, const DESRoundKeys& keys, Stream& dest) {
    std::string bytes = ReadSource(source, count);
    CryptToStream(InOrder(keys, false), bytes, dest);
}

void DESDecryptStream(Stream& source, std::int64_t count, const DESRoundKeys& keys, Stream& dest) {
    std::string bytes = ReadSource(source, count);
    // Only whole blocks decrypt: a count of 12 throws, while 16 decrypts to 16 bytes with any
    // padding left in place.
    if (bytes.size() % 8 != 0) {
        InvalidBufferSize();
    }
    CryptToStream(InOrder(keys, true), bytes, dest);
}

std::string DESEncryptString(std::string_view plain, const DESRoundKeys* keys) {
    const KeyOrder order = InOrder(RequireKeys(keys), false);
    std::string framed;
    // The length prefix plus padded blocks: 10 bytes of plain text give 4 + 16 = 20 bytes, and
    // empty text gives only the 4-byte length.
    ReserveOutput(framed, 4 + PaddedLength(plain.size()));
    framed.resize(4 + PaddedLength(plain.size()));
    const std::string length = IntToBytes(static_cast<std::int32_t>(plain.size()));
    std::memcpy(framed.data(), length.data(), length.size());
    // Reads plain directly; CryptBytes copies only the last partial block.
    CryptBytes(order, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
               reinterpret_cast<unsigned char*>(framed.data()) + 4);
    return framed;
}

std::string DESDecryptString(std::string_view framed, const DESRoundKeys* keys) {
    const KeyOrder order = InOrder(RequireKeys(keys), true);
    // Checked before the length is read, so input under 4 bytes throws instead of reading a short
    // prefix.
    if (framed.size() < 4 || (framed.size() - 4) % 8 != 0) {
        InvalidBufferSize();
    }
    const std::int32_t length = BytesToInt(framed, 1);
    std::string plain;
    ReserveOutput(plain, framed.size() - 4);
    plain.resize(framed.size() - 4);
    CryptBytes(order, reinterpret_cast<const unsigned char*>(framed.data()) + 4, plain.size(),
               reinterpret_cast<unsigned char*>(plain.data()));
    // A negative stored length gives an empty result, and one larger than the decrypted bytes
    // keeps them all. With 20 framed bytes and a stored length of 10, 16 bytes decrypt and 10 are
    // kept.
    plain.resize(
        std::min<std::size_t>(plain.size(), static_cast<std::size_t>(std::max(length, 0))));
    return plain;
}

} // namespace oxel
