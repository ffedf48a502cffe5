#pragma once

// One chunk of at most 32768 bytes in the LZRW1-KH block format.
//
// Byte 0 is a flag: 0x80 means the chunk follows unchanged, 0x40 compressed. A compressed block
// then holds groups of a 16-bit control word (most significant byte first) and up to 16 items,
// one per control bit from the top: 0 a literal byte; 1 a 2-byte copy item, big-endian
// (distance << 4 | length - 3), or, when the upper 12 bits are zero, a 4-byte run item:
// 00, run length - 16 as 16 bits big-endian, the byte.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace oxel {

inline constexpr std::size_t Lzrw1ChunkSize = 32768;
/// Room the compressor needs beyond the input length for its last item.
inline constexpr std::size_t Lzrw1BlockSlack = 16;

/// Compresses input[0..length) (length <= Lzrw1ChunkSize) into output, which must hold
/// length + Lzrw1BlockSlack bytes; returns the block length, at most length + 1.
std::size_t Lzrw1CompressBlock(const unsigned char* input, std::size_t length,
                               unsigned char* output);

/// True when the block holds its chunk unchanged after the flag byte, so that the chunk can be
/// taken from block + 1 (length - 1 bytes) without Lzrw1ExpandBlock.
bool Lzrw1BlockIsStored(const unsigned char* block, std::size_t length);

/// Expands a block into output (capacity bytes); nullopt when the block is corrupt: an item
/// cut short, a copy from before the output's start or more output than capacity.
std::optional<std::size_t> Lzrw1ExpandBlock(const unsigned char* block, std::size_t length,
                                            unsigned char* output, std::size_t capacity);

} // namespace oxel
