/*
 * Shifts every byte of a string in place modulo 256; decrypting with the same shift undoes
 * encrypting.
 */
#include "encoding/byte_shift.h"

namespace oxel {

void ByteShiftEncrypt(std::string& data, std::uint8_t shift) {
    for (char& c : data) {
        c = static_cast<char>(static_cast<unsigned char>(c) + shift);
    }
}

void ByteShiftDecrypt(std::string& data, std::uint8_t shift) {
    for (char& c : data) {
        c = static_cast<char>(static_cast<unsigned char>(c) - shift);
    }
}

} // namespace oxel
