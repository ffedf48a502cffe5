#pragma once

#include <cstdint>
#include <string>

namespace oxel {

/// The shift the built-in cipher uses unless configured otherwise; client and server must use
/// the same value.
inline constexpr std::uint8_t DefaultByteShift = 0x5B;

/// Adds shift to every byte, modulo 256.
void ByteShiftEncrypt(std::string& data, std::uint8_t shift);
/// Subtracts shift from every byte, modulo 256.
void ByteShiftDecrypt(std::string& data, std::uint8_t shift);

} // namespace oxel
