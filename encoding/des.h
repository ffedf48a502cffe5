#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace oxel {

class Stream;

/// The 16 round keys of one DES key, each held as its eight 6-bit groups (first group first).
struct DESRoundKeys {
    std::array<std::array<std::uint8_t, 8>, 16> rounds{};
    /// The same keys packed for the round function: groups 0, 2, 4, 6 and 1, 3, 5, 7, one
    /// byte each, first group in the top byte.
    std::array<std::array<std::uint32_t, 2>, 16> packed{};
    bool operator==(const DESRoundKeys&) const = default;
};

/// Round keys from the first 8 bytes of keyText, zero-padded when shorter. The lowest bit of
/// every key byte (the parity bit) is ignored.
DESRoundKeys DESKeySchedule(std::string_view keyText);

/// One 8-byte block; bit 1 is the most significant bit of the first byte.
void DESEncryptBlock(const DESRoundKeys& keys, const unsigned char* in, unsigned char* out);
void DESDecryptBlock(const DESRoundKeys& keys, const unsigned char* in, unsigned char* out);

/// Encrypts count bytes of source from its position (count 0: all of source from its start)
/// block by block, the last block zero-padded, and appends the result to dest.
void DESEncryptStream(Stream& source, std::int64_t count, const DESRoundKeys& keys, Stream& dest);
/// Decrypts as DESEncryptStream encrypts; throws EDESError "Invalid buffer size for decryption"
/// when count is not a whole number of blocks.
void DESDecryptStream(Stream& source, std::int64_t count, const DESRoundKeys& keys, Stream& dest);

/// The message framing: the plaintext length as 4 little-endian bytes, then the ECB blocks.
/// Throws Exception "DES key not set" when keys is null.
std::string DESEncryptString(std::string_view plain, const DESRoundKeys* keys);
/// Throws "DES key not set", or EDESError "Invalid buffer size for decryption" when the bytes
/// after the length are not whole blocks. The result is cut to the length (never beyond).
std::string DESDecryptString(std::string_view framed, const DESRoundKeys* keys);

} // namespace oxel
