/*
 * Text helpers and number parsing for ASCII text: case-insensitive comparison, trimming,
 * splitting, integers in decimal or "$" hexadecimal, and floating point with a configurable
 * decimal separator. TryStrToInt and TryStrToInt64 share one parser, which builds an unsigned
 * magnitude against a limit for each width. The throwing variants wrap the Try functions and quote
 * the rejected text in their error.
 */
#include "platform/convert.h"

#include "platform/exceptions.h"

#include <charconv>
#include <limits>

namespace oxel {
namespace {

// Only space and tab count as blanks here, while Trim strips every byte up to 0x20.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = AsciiUpper(c);
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

/// Parses into a 64-bit magnitude; hexadecimal may use all `bits`, decimal must fit the
/// signed range of that width.
std::optional<std::int64_t> ParseInteger(std::string_view text, int bits) {
    // Trailing blanks are not skipped: "12 " fails at the blank.
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const bool hex = i < text.size() && text[i] == '$';
    if (hex) {
        ++i;
    }
    // Empty text, or a sign or "$" with no digits after it, is rejected.
    if (i >= text.size()) {
        return std::nullopt;
    }
    // For 32 bits the decimal limit is 2,147,483,647, or one more when negative, so "-2147483648"
    // parses. The hexadecimal limit is 0xFFFFFFFF.
    const std::uint64_t signedMax = (std::uint64_t{1} << (bits - 1)) - 1;
    const std::uint64_t hexMax =
        bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit =
            hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) {
            return std::nullopt;
        }
        const unsigned base = hex ? 16 : 10;
        const std::uint64_t limit = hex ? hexMax : signedMax + (negative ? 1 : 0);
        // A digit is rejected before the multiply whenever magnitude * base + digit would pass the
        // limit, so the unsigned value never wraps.
        if (magnitude > (limit - static_cast<unsigned>(digit)) / base) {
            return std::nullopt;
        }
        magnitude = magnitude * base + static_cast<unsigned>(digit);
    }
    if (hex && bits == 32) {
        // "$FFFFFFFF" is -1: hexadecimal names a 32-bit pattern.
        const std::int64_t value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        // The sign applies to the 32-bit pattern: "-$FFFFFFFF" is 1.
        return negative ? -value : value;
    }
    // Negation happens in unsigned arithmetic, so a magnitude of 2^63 with a minus sign becomes
    // INT64_MIN.
    return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

} // namespace

std::string UpperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = AsciiUpper(c);
    }
    return result;
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        // When no separator follows, npos makes substr take the rest. So "a,,b" gives "a", "" and
        // "b", and empty text gives one empty piece.
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) {
        // The byte is compared as unsigned, so bytes from 0x80 up are kept.
        return static_cast<unsigned char>(c) <= ' ';
    };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool SameText(std::string_view left, std::string_view right) {
    // Case folding keeps the length, so texts of different lengths never match.
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (AsciiUpper(left[i]) != AsciiUpper(right[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::int32_t> TryStrToInt(std::string_view text) {
    // Short plain digits, the common case on the wire, skip the general parse.
    if (!text.empty() && text.size() <= 9) {
        std::int32_t value = 0;
        std::size_t digits = 0;
        for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
            value = value * 10 + (text[digits] - '0');
        }
        if (digits == text.size()) {
            return value;
        }
    }
    const auto value = ParseInteger(text, 32);
    if (!value) {
        return std::nullopt;
    }
    // With 32 bits, ParseInteger keeps decimal results within the 32-bit range.
    return static_cast<std::int32_t>(*value);
}

std::optional<std::int64_t> TryStrToInt64(std::string_view text) {
    return ParseInteger(text, 64);
}

std::int32_t StrToInt(std::string_view text) {
    const auto value = TryStrToInt(text);
    if (!value) {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    }
    return *value;
}

std::int64_t StrToInt64(std::string_view text) {
    const auto value = TryStrToInt64(text);
    if (!value) {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    }
    return *value;
}

std::optional<double> TryStrToFloat(std::string_view text, const FormatSettings& settings) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlank(text[first])) {
        ++first;
    }
    while (last > first && IsBlank(text[last - 1])) {
        --last;
    }
    // Rewrite into the neutral form that from_chars reads: '.' as separator, no '+' sign.
    std::string neutral;
    std::size_t i = first;
    if (i < last && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') {
            neutral += '-';
        }
        ++i;
    }
    int mantissaDigits = 0;
    // mantissaDigits counts digits on both sides of the separator, so ".5" and "5." parse but "."
    // alone does not.
    for (; i < last && text[i] >= '0' && text[i] <= '9'; ++i, ++mantissaDigits) {
        neutral += text[i];
    }
    // Only the settings' separator counts: with ',' as separator, "1.5" fails at the '.'.
    if (i < last && text[i] == settings.DecimalSeparator) {
        neutral += '.';
        for (++i; i < last && text[i] >= '0' && text[i] <= '9'; ++i, ++mantissaDigits) {
            neutral += text[i];
        }
    }
    if (mantissaDigits == 0) {
        return std::nullopt;
    }
    if (i < last && (text[i] == 'e' || text[i] == 'E')) {
        neutral += 'e';
        ++i;
        if (i < last && (text[i] == '+' || text[i] == '-')) {
            neutral += text[i++];
        }
        int exponentDigits = 0;
        for (; i < last && text[i] >= '0' && text[i] <= '9'; ++i, ++exponentDigits) {
            neutral += text[i];
        }
        // An "e" without exponent digits, as in "1e" or "1e+", fails.
        if (exponentDigits == 0) {
            return std::nullopt;
        }
    }
    // Anything left over, such as a thousands separator or a second sign, fails the parse.
    if (i != last) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(neutral.data(), neutral.data() + neutral.size(), value);
    // Values beyond double range, such as "1e999", come back from from_chars as an error and fail.
    if (error != std::errc() || end != neutral.data() + neutral.size()) {
        return std::nullopt;
    }
    return value;
}

double StrToFloat(std::string_view text, const FormatSettings& settings) {
    const auto value = TryStrToFloat(text, settings);
    if (!value) {
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    }
    return *value;
}

} // namespace oxel
