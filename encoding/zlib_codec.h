#pragma once

// Whole strings in the zlib format (a 2-byte header, deflate data, an Adler-32 trailer).

#include <string>

namespace oxel {

/// The level ZLibStringHook compresses with.
inline constexpr int ZLibLevel = 1;
/// The largest result ZLibDecompressString produces.
inline constexpr std::size_t ZLibMaxExpanded = 104857600;

/// Replaces data by one finished zlib stream (window bits 15, memory level 8, default
/// strategy). Throws Exception "Compression error: <zlib's message>".
void ZLibCompressString(std::string& data, int level);
/// Replaces data by the expansion of the zlib stream it holds. Throws Exception
/// "Decompression error: <zlib's message>" for a broken or truncated stream, and for one
/// that expands beyond ZLibMaxExpanded.
void ZLibDecompressString(std::string& data);
/// Compresses at ZLibLevel or expands: what a reply's payload goes through when the server
/// compressed it on request.
void ZLibStringHook(std::string& data, bool compress);

} // namespace oxel
