#pragma once

// Byte strings written as hex in tests: "03 00 00 00 61 62 63".

#include "encoding/string_utils.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace oxel::test {

/// Bytes from hex digit pairs; blanks between pairs are ignored.
inline std::string FromHex(std::string_view hex) {
    auto bytes = HexToBytes(hex);
    if (!bytes) {
        throw std::invalid_argument("not hex: " + std::string(hex));
    }
    return *bytes;
}

/// Lower-case hex digit pairs separated by blanks.
inline std::string ToHex(std::string_view bytes) {
    return BytesToHex(bytes, " ");
}

} // namespace oxel::test
