#pragma once

// The LZH method: a 4096-byte ring buffer (its first 4036 bytes start as blanks), matches of 3
// to 60 bytes, adaptive Huffman codes for the 314 symbols (256 literals, then the match lengths)
// and a fixed prefix code for the upper 6 bits of each match position followed by 6 raw bits.
// Bits run from the most significant; the last byte is padded with zero bits.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace oxel {

/// Reports bytes consumed and produced so far.
using CodecProgress = std::function<void(std::size_t bytesIn, std::size_t bytesOut)>;

/// The whole input as one LZH bit stream.
std::string LzhEncode(std::string_view input, const CodecProgress& progress = nullptr);
/// Appends the bit stream to out; progress counts only the bytes appended.
void LzhEncode(std::string_view input, std::string& out, const CodecProgress& progress = nullptr);

/// Decodes exactly length bytes; nullopt when the stream ends before them.
std::optional<std::string> LzhDecode(std::string_view stream, std::size_t length);

} // namespace oxel
