/*
 * Converts between byte strings and integers, doubles, hex text and streams, slices and searches
 * text with positions counted from 1, and reads the host and user names. Integers are written as
 * four little-endian bytes and read back with missing bytes taken as zero, so a short text gives a
 * partial value rather than an error. The text helpers build on one another: FieldByIndex finds
 * separators with PosOfNth and slices with CopyText, and ReplaceAll resumes PosFrom past each
 * inserted replacement. The identity names share one 256-byte buffer size, and the user names come
 * from the password entry of the real user id when no login record is available.
 */
#include "encoding/string_utils.h"

#include "platform/convert.h"
#include "platform/memory_stream.h"

#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace oxel {
namespace {

// Names are cut to this size minus one, 255 bytes. ComputerName's buffer uses the same size and
// keeps its last byte zero.
constexpr std::size_t identityBufferSize = 256;

// Stops at the first zero byte or after 255 bytes, whichever comes first. strnlen never scans past
// that limit, even when the source has no terminator within it. A null name gives an empty string.
std::string Truncated(const char* name) {
    if (name == nullptr) {
        return {};
    }
    return std::string(name, strnlen(name, identityBufferSize - 1));
}

// Empty when the real user id has no password entry.
std::string AccountName() {
    const passwd* entry = getpwuid(getuid());
    return entry ? Truncated(entry->pw_name) : std::string();
}

} // namespace

// Example: "abc" becomes 03 00 00 00 61 62 63, with the size written by IntToBytes.
std::string AddLengthPrefix(std::string_view data) {
    std::string result = IntToBytes(static_cast<std::int32_t>(data.size()));
    result.append(data);
    return result;
}

// Byte i holds bits 8i to 8i+7 of the two's-complement value, so -2 gives FE FF FF FF and 258
// gives 02 01 00 00.
std::string IntToBytes(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    std::string result(4, '\0');
    for (int i = 0; i < 4; ++i) {
        result[static_cast<std::size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
    return result;
}

// pos is 1-based, and byte pos-1 becomes the lowest byte. Indexes outside text add no bits, so
// "\x02\x01" gives 258 at pos 1, and 66048 at pos 0, where the first byte read lies before the
// start.
std::int32_t BytesToInt(std::string_view text, int pos) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const long index = static_cast<long>(pos) - 1 + i;
        if (index >= 0 && index < static_cast<long>(text.size())) {
            bits |= static_cast<std::uint32_t>(
                        static_cast<unsigned char>(text[static_cast<std::size_t>(index)]))
                    << (8 * i);
        }
    }
    return static_cast<std::int32_t>(bits);
}

std::int32_t WordToInt(std::uint16_t value) {
    return value;
}

// Keeps the low 16 bits, so 65536 gives 0 and -1 gives 65535.
std::uint16_t IntToWord(std::int32_t value) {
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

// The eight bytes are the double as memcpy copies it from memory, so they follow host byte order.
// BytesToFloat accepts this tagged form.
std::string FloatToBytes(double value) {
    std::string result(9, '\0');
    result[0] = '\x05';
    std::memcpy(result.data() + 1, &value, sizeof value);
    return result;
}

// Any other length, or nine bytes without the 0x05 tag, gives 0.0, which cannot be told apart from
// a stored zero.
double BytesToFloat(std::string_view text) {
    double value = 0;
    if (text.size() == 9 && text[0] == '\x05') {
        std::memcpy(&value, text.data() + 1, sizeof value);
    } else if (text.size() == 8) {
        std::memcpy(&value, text.data(), sizeof value);
    }
    return value;
}

// Position 2 makes BytesToInt read the four bytes after the tag.
std::int32_t TaggedBytesToInt(std::string_view text) {
    return (text.size() == 5 && text[0] == '\x06') ? BytesToInt(text, 2) : 0;
}

void StringToStream(std::string_view text, Stream& stream) {
    stream.WriteBuffer(text.data(), text.size());
    stream.SetPosition(0);
}

std::unique_ptr<MemoryStream> StringToMemoryStream(std::string_view text) {
    return std::make_unique<MemoryStream>(std::string(text));
}

// Rewinds first, so the result covers the whole stream whatever its position. The buffer is sized
// from Size() before ReadBuffer fills it.
std::string StreamToString(Stream* stream) {
    if (stream == nullptr) {
        return {};
    }
    stream->SetPosition(0);
    std::string result(static_cast<std::size_t>(stream->Size()), '\0');
    stream->ReadBuffer(result.data(), result.size());
    return result;
}

std::int32_t StrToIntSafe(std::string_view text) {
    return TryStrToInt(text).value_or(0);
}

std::int64_t StrToInt64Safe(std::string_view text) {
    return TryStrToInt64(text).value_or(0);
}

// A slice that does not convert, or an empty slice, gives 0.
std::int32_t CopyToInt(std::string_view text, int from, int count) {
    return StrToIntSafe(CopyText(text, from, count));
}

double TextToFloat(std::string_view text) {
    return text.empty() ? 0.0 : StrToFloat(text);
}

// Converts the 1-based index to an offset, and an index below 1 starts at the first byte without
// shortening count. substr then trims count to what remains. Example: "hello" with index 2 and
// count 10 gives "ello"; index 6 or count 0 gives an empty result.
std::string_view CopyText(std::string_view text, int index, int count) {
    const std::size_t first = index < 1 ? 0 : static_cast<std::size_t>(index) - 1;
    if (count <= 0 || first >= text.size()) {
        return {};
    }
    return text.substr(first, static_cast<std::size_t>(count));
}

// Counts n down at each ch and returns the 1-based position where it reaches zero. Example:
// "a,b,c" with ',' and n 2 gives 4.
int PosOfNth(std::string_view text, char ch, int n) {
    if (text.empty() || n <= 0) {
        return 0;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ch && --n == 0) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

// The magnitude of start is the 1-based position to search from, and its sign turns on case
// folding. Only pattern bytes act as '?' wildcards. Example: "xAbc" with "a?" and start -1 gives
// 2, because 'A' folds to 'a' and '?' takes 'b'.
int PosFrom(std::string_view text, std::string_view pattern, int start) {
    if (text.empty() || pattern.empty() || start == 0 || pattern.size() > text.size()) {
        return 0;
    }
    const bool foldCase = start < 0;
    const std::size_t first =
        static_cast<std::size_t>(foldCase ? -static_cast<long>(start) : start) - 1;
    const auto matches = [foldCase](char t, char p) {
        // Bytes 'A'..'z' match the byte that differs only in bit 0x20: ASCII letters fold case.
        return p == '?' || t == p || (foldCase && t >= 'A' && t <= 'z' && (t ^ 0x20) == p);
    };
    // A start beyond the last offset where the pattern fits skips the loop, which gives 0.
    for (std::size_t i = first; i + pattern.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < pattern.size() && matches(text[i + j], pattern[j])) {
            ++j;
        }
        if (j == pattern.size()) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) {
        return;
    }
    // Each search resumes just past the inserted replacement, so replaced text is never matched
    // again. Example: replacing "a" by "aa" in "aa" gives "aaaa". A '?' in pattern is still a
    // wildcard here.
    for (int pos = PosFrom(text, pattern, 1); pos > 0;) {
        text.replace(static_cast<std::size_t>(pos) - 1, pattern.size(), replacement);
        pos = PosFrom(text, pattern, pos + static_cast<int>(replacement.size()));
    }
}

// Example: for "a,b,c" with ',', index 0 gives "a" and index 1 gives "b". Index 2 gives an empty
// result because the last field has no closing separator.
std::string FieldByIndex(std::string_view text, int index, char sep) {
    if (index < 0) {
        return {};
    }
    // An open of 0 for field 0 makes the copy start at position 1.
    const int open = index == 0 ? 0 : PosOfNth(text, sep, index);
    const int close = PosOfNth(text, sep, index + 1);
    if ((index > 0 && open == 0) || close == 0) {
        return {};
    }
    return std::string(CopyText(text, open + 1, close - open - 1));
}

std::string TextAfter(std::string_view text, std::string_view sep) {
    // An empty sep counts as absent, so the whole text is returned.
    const std::size_t at = sep.empty() ? std::string_view::npos : text.find(sep);
    return std::string(at == std::string_view::npos ? text : text.substr(at + sep.size()));
}

std::string TextBefore(std::string_view text, std::string_view sep) {
    // An empty sep counts as absent, which gives an empty result.
    const std::size_t at = sep.empty() ? std::string_view::npos : text.find(sep);
    return at == std::string_view::npos ? std::string() : std::string(text.substr(0, at));
}

bool ContainsText(std::string_view text, std::string_view sub) {
    // Both sides are upper-cased before find. The empty-sub test comes first, so no conversion is
    // done in that case.
    return !sub.empty() && UpperCase(text).find(UpperCase(sub)) != std::string::npos;
}

// Each byte becomes two digits, high nibble first. Example: bytes 0A FF with separator ":" give
// "0a:ff".
std::string BytesToHex(std::string_view bytes, std::string_view separator) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            hex += separator;
        }
        const auto byte = static_cast<unsigned char>(bytes[i]);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// A blank is skipped only where a pair would start. A blank inside a pair, an odd trailing digit
// or any other character makes the whole result nullopt. Empty or all-blank input gives an empty
// string.
std::optional<std::string> HexToBytes(std::string_view hex) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        const int high = digit(hex[i]);
        const int low = i + 1 < hex.size() ? digit(hex[i + 1]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return bytes;
}

std::string ComputerName() {
    char name[identityBufferSize] = {};
    // Passing one byte less than the buffer keeps its zeroed last byte as a terminator even if the
    // name is cut.
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return Truncated(name);
}

std::string LoginUserName() {
    char name[identityBufferSize] = {};
    // A non-zero result covers every failure, including a name too long for the buffer.
    if (getlogin_r(name, sizeof name) == 0) {
        return Truncated(name);
    }
    // Without a controlling terminal (services, CI) the session has no login record.
    return AccountName();
}

std::string NetworkUserName() {
    // No network provider here: the account the process runs as is the network identity.
    return AccountName();
}

std::string ClientIdentity() {
    // Empty names keep their dots. Example: with both user names empty and host "h", the result is
    // "..h".
    return LoginUserName() + "." + NetworkUserName() + "." + ComputerName();
}

bool BitIsSet(std::uint32_t set, int bit) {
    // bit & 31 keeps the shift within 0 to 31, so bit 33 addresses bit 1 and bit -1 addresses bit
    // 31.
    return (set >> (bit & 31)) & 1U;
}

void SetBit(std::uint32_t& set, int bit) {
    set |= 1U << (bit & 31);
}

void ClearBit(std::uint32_t& set, int bit) {
    set &= ~(1U << (bit & 31));
}

} // namespace oxel
