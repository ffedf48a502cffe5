#include "encoding/des.h"

#include "encoding/string_utils.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <algorithm>

namespace oxel {
namespace {

// The permutations and boxes of the standard, bit 1 being the most significant bit.

constexpr unsigned char initialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr unsigned char roundPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                                26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                                3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

constexpr unsigned char permutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr unsigned char permutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr unsigned char keyRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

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
std::uint64_t Permute(std::uint64_t input, int inBits, const unsigned char* table, int outBits) {
    std::uint64_t output = 0;
    for (int i = 0; i < outBits; ++i) {
        output = (output << 1) | ((input >> (inBits - table[i])) & 1);
    }
    return output;
}

/// The fixed permutations as lookups per input byte, and the boxes merged with the round
/// permutation, built once.
struct Tables {
    std::uint64_t initial[8][256];
    std::uint64_t last[8][256];
    std::uint32_t boxes[8][64];

    Tables() {
        unsigned char inverse[64];
        for (int i = 0; i < 64; ++i) {
            inverse[initialPermutation[i] - 1] = static_cast<unsigned char>(i + 1);
        }
        for (int byte = 0; byte < 8; ++byte) {
            for (int value = 0; value < 256; ++value) {
                const std::uint64_t input = static_cast<std::uint64_t>(value) << (56 - 8 * byte);
                initial[byte][value] = Permute(input, 64, initialPermutation, 64);
                last[byte][value] = Permute(input, 64, inverse, 64);
            }
        }
        for (int box = 0; box < 8; ++box) {
            for (int group = 0; group < 64; ++group) {
                const int row = ((group >> 4) & 2) | (group & 1);
                const int column = (group >> 1) & 0xF;
                const std::uint32_t nibble = substitutionBoxes[box][row * 16 + column];
                boxes[box][group] = static_cast<std::uint32_t>(
                    Permute(nibble << (28 - 4 * box), 32, roundPermutation, 32));
            }
        }
    }
};

const Tables& DesTables() {
    static const Tables tables;
    return tables;
}

std::uint64_t ApplyByBytes(const std::uint64_t (&table)[8][256], std::uint64_t input) {
    std::uint64_t output = 0;
    for (int byte = 0; byte < 8; ++byte) {
        output |= table[byte][(input >> (56 - 8 * byte)) & 0xFF];
    }
    return output;
}

std::uint32_t RotateRight(std::uint32_t value, int by) {
    return (value >> by) | (value << (32 - by));
}

/// The expansion's 6-bit group j is bits 4j..4j+5 of the right half read as (bit 32, bits 1 to
/// 32, bit 1): rotated right by 3 the even groups sit in the four bytes, rotated left by 1 the
/// odd ones, so each group is one shift and mask.
std::uint32_t RoundFunction(const Tables& tables, std::uint32_t right,
                            const std::array<std::uint32_t, 2>& key) {
    const std::uint32_t even = RotateRight(right, 3) ^ key[0];
    const std::uint32_t odd = RotateRight(right, 31) ^ key[1];
    return tables.boxes[0][(even >> 24) & 0x3F] ^ tables.boxes[2][(even >> 16) & 0x3F] ^
           tables.boxes[4][(even >> 8) & 0x3F] ^ tables.boxes[6][even & 0x3F] ^
           tables.boxes[1][(odd >> 24) & 0x3F] ^ tables.boxes[3][(odd >> 16) & 0x3F] ^
           tables.boxes[5][(odd >> 8) & 0x3F] ^ tables.boxes[7][odd & 0x3F];
}

void CryptBlock(const DESRoundKeys& keys, bool decrypt, const unsigned char* in,
                unsigned char* out) {
    const Tables& tables = DesTables();
    std::uint64_t block = 0;
    for (int i = 0; i < 8; ++i) {
        block = (block << 8) | in[i];
    }
    block = ApplyByBytes(tables.initial, block);
    auto left = static_cast<std::uint32_t>(block >> 32);
    auto right = static_cast<std::uint32_t>(block);
    // Two rounds per step, so the halves swap places without moving.
    for (int round = 0; round < 16; round += 2) {
        const int first = decrypt ? 15 - round : round;
        const int second = decrypt ? 14 - round : round + 1;
        left ^= RoundFunction(tables, right, keys.packed[static_cast<std::size_t>(first)]);
        right ^= RoundFunction(tables, left, keys.packed[static_cast<std::size_t>(second)]);
    }
    block = ApplyByBytes(tables.last, (static_cast<std::uint64_t>(right) << 32) | left);
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(block);
        block >>= 8;
    }
}

/// Every 8-byte block of bytes (zero-padded at the end) through the cipher.
std::string CryptBlocks(const DESRoundKeys& keys, bool decrypt, std::string_view bytes) {
    std::string result((bytes.size() + 7) / 8 * 8, '\0');
    unsigned char block[8];
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        const std::size_t taken = std::min<std::size_t>(8, bytes.size() - at);
        std::fill(block, block + 8, 0);
        std::copy_n(bytes.data() + at, taken, block);
        CryptBlock(keys, decrypt, block, reinterpret_cast<unsigned char*>(result.data() + at));
    }
    return result;
}

std::string ReadSource(Stream& source, std::int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), '\0');
    source.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}

[[noreturn]] void InvalidBufferSize() {
    throw EDESError("Invalid buffer size for decryption");
}

const DESRoundKeys& RequireKeys(const DESRoundKeys* keys) {
    if (keys == nullptr) {
        throw Exception("DES key not set");
    }
    return *keys;
}

} // namespace

DESRoundKeys DESKeySchedule(std::string_view keyText) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        key = (key << 8) | (i < keyText.size() ? static_cast<unsigned char>(keyText[i]) : 0);
    }
    const std::uint64_t halves = Permute(key, 64, permutedChoice1, 56);
    std::uint32_t c = static_cast<std::uint32_t>(halves >> 28) & 0xFFFFFFF;
    std::uint32_t d = static_cast<std::uint32_t>(halves) & 0xFFFFFFF;
    const auto rotate = [](std::uint32_t half, int by) {
        return ((half << by) | (half >> (28 - by))) & 0xFFFFFFF;
    };
    DESRoundKeys keys;
    for (std::size_t round = 0; round < 16; ++round) {
        c = rotate(c, keyRotations[round]);
        d = rotate(d, keyRotations[round]);
        const std::uint64_t roundKey =
            Permute((static_cast<std::uint64_t>(c) << 28) | d, 56, permutedChoice2, 48);
        for (std::size_t group = 0; group < 8; ++group) {
            keys.rounds[round][group] =
                static_cast<std::uint8_t>((roundKey >> (42 - 6 * group)) & 0x3F);
            keys.packed[round][group % 2] |= static_cast<std::uint32_t>(keys.rounds[round][group])
                                             << (24 - 8 * (group / 2));
        }
    }
    return keys;
}

void DESEncryptBlock(const DESRoundKeys& keys, const unsigned char* in, unsigned char* out) {
    CryptBlock(keys, false, in, out);
}

void DESDecryptBlock(const DESRoundKeys& keys, const unsigned char* in, unsigned char* out) {
    CryptBlock(keys, true, in, out);
}

void DESEncryptStream(Stream& source, std::int64_t count, const DESRoundKeys& keys, Stream& dest) {
    const std::string result = CryptBlocks(keys, false, ReadSource(source, count));
    dest.WriteBuffer(result.data(), result.size());
}

void DESDecryptStream(Stream& source, std::int64_t count, const DESRoundKeys& keys, Stream& dest) {
    const std::string bytes = ReadSource(source, count);
    if (bytes.size() % 8 != 0) {
        InvalidBufferSize();
    }
    const std::string result = CryptBlocks(keys, true, bytes);
    dest.WriteBuffer(result.data(), result.size());
}

std::string DESEncryptString(std::string_view plain, const DESRoundKeys* keys) {
    const DESRoundKeys& roundKeys = RequireKeys(keys);
    return IntToBytes(static_cast<std::int32_t>(plain.size())) +
           CryptBlocks(roundKeys, false, plain);
}

std::string DESDecryptString(std::string_view framed, const DESRoundKeys* keys) {
    const DESRoundKeys& roundKeys = RequireKeys(keys);
    if (framed.size() < 4 || (framed.size() - 4) % 8 != 0) {
        InvalidBufferSize();
    }
    const std::int32_t length = BytesToInt(framed, 1);
    std::string plain = CryptBlocks(roundKeys, true, framed.substr(4));
    plain.resize(
        std::min<std::size_t>(plain.size(), static_cast<std::size_t>(std::max(length, 0))));
    return plain;
}

} // namespace oxel
