/*
 * ReadBuffer and WriteBuffer turn a short Read or Write of a derived stream into an error.
 * CopyFrom moves data through them in fixed chunks.
 */
#include "platform/stream.h"

#include "platform/exceptions.h"

#include <algorithm>

namespace oxel {

void Stream::ReadBuffer(void* buffer, std::size_t count) {
    if (count != 0 && Read(buffer, count) != count) {
        throw EStreamError("Stream read error");
    }
}

void Stream::WriteBuffer(const void* buffer, std::size_t count) {
    if (count != 0 && Write(buffer, count) != count) {
        throw EStreamError("Stream write error");
    }
}

std::int64_t Stream::CopyFrom(Stream& source, std::int64_t count) {
    if (count == 0) {
        // Count 0 means the whole source: it rewinds and takes the source's size.
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr std::int64_t chunkSize = 64 * 1024;
    // Copying 150 KiB goes in chunks of 64, 64 and 22 KiB.
    char chunk[chunkSize];
    std::int64_t remaining = count;
    while (remaining > 0) {
        const auto piece = static_cast<std::size_t>(std::min(remaining, chunkSize));
        // A source that ends early throws "Stream read error", after the earlier chunks have
        // already been written.
        source.ReadBuffer(chunk, piece);
        WriteBuffer(chunk, piece);
        remaining -= static_cast<std::int64_t>(piece);
    }
    return count;
}

} // namespace oxel
