#pragma once

// Byte strings written as hex in tests: "03 00 00 00 61 62 63".

#include <stdexcept>
#include <string>
#include <string_view>

namespace oxel::test {

/// Bytes from hex digit pairs; blanks between pairs are ignored.
inline std::string FromHex(std::string_view hex) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex.at(i + 1)));
        i += 2;
    }
    return bytes;
}

/// Lower-case hex digit pairs separated by blanks.
inline std::string ToHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        if (!hex.empty())
            hex += ' ';
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

} // namespace oxel::test
