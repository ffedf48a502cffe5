#include "encoding/lzrw1_block.h"

#include <algorithm>
#include <array>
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
constexpr int hashEntries = 4096;

} // namespace

std::size_t Lzrw1CompressBlock(const unsigned char* input, std::size_t length,
                               unsigned char* output) {
    std::array<std::int32_t, hashEntries> recent;
    recent.fill(-1);
    const auto byteAt = [&](std::size_t at) -> unsigned {
        return at < length ? input[at] : 0;
    };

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
        std::size_t run = 1;
        while (run < maxRun && in + run < length && input[in + run] == input[in]) {
            ++run;
        }
        if (run >= minRun) {
            output[out] = 0;
            output[out + 1] = static_cast<unsigned char>((run - minRun) >> 8);
            output[out + 2] = static_cast<unsigned char>(run - minRun);
            output[out + 3] = input[in];
            out += 4;
            in += run;
            control = (control << 1) | 1;
        } else {
            // The second and third key bytes count only when the chunk has them.
            unsigned key = byteAt(in) << 4;
            if (length > 1) {
                key ^= byteAt(in + 1) << 4;
            }
            if (length > 2) {
                key ^= byteAt(in + 2) << 4;
            }
            const std::size_t slot = (key * 40543u) % 4095u;
            const std::int32_t candidate = recent[slot];
            recent[slot] = static_cast<std::int32_t>(in);
            std::size_t match = 0;
            if (candidate >= 0 && in - static_cast<std::size_t>(candidate) <= maxDistance) {
                const std::size_t limit = std::min(maxMatch, length - in);
                while (match < limit &&
                       input[static_cast<std::size_t>(candidate) + match] == input[in + match]) {
                    ++match;
                }
            }
            if (match >= minMatch) {
                const std::size_t item =
                    ((in - static_cast<std::size_t>(candidate)) << 4) | (match - minMatch);
                output[out] = static_cast<unsigned char>(item >> 8);
                output[out + 1] = static_cast<unsigned char>(item);
                out += 2;
                in += match;
                control = (control << 1) | 1;
            } else {
                output[out++] = input[in++];
                control <<= 1;
            }
        }
        ++bits;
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
