/*
 * Buffers the bytes of a connection and cuts framed blocks out of them into a queue that
 * PopMessage empties oldest first. AppendData first lets FeedPendingBlock complete a block whose
 * payload is still arriving. It then cuts from the receive buffer, or straight from the new bytes
 * when nothing is buffered, and moves the uncut rest to the buffer's front. CutOneBlock reads one
 * header form; when the payload is incomplete it copies it into m_pending, and cutting stops until
 * FeedPendingBlock has received the missing bytes.
 */
#include "messaging/message_stack.h"

#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/format.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace oxel {
namespace {

constexpr std::size_t growthStep = 4096;
constexpr std::int32_t markerWord = -1;
constexpr std::int32_t extendedWord = -2;
constexpr std::string_view httpStart = "HTTP/";
constexpr std::string_view httpHeaderEnd = "Content:\r\n\r\n";
constexpr std::size_t httpDroppedBytes = 5;
constexpr std::size_t initialPendingCapacity = 1024 * 1024;
constexpr std::size_t pendingWholeFraction = 8;

// The +1 turns the 0-based offset into the position BytesToInt takes, so offset 0 reads the first
// word.
std::int32_t WordAt(std::string_view bytes, std::size_t offset) {
    return BytesToInt(bytes, static_cast<int>(offset) + 1);
}

/// Whether bytes begin with "HTTP/" ignoring case; nullopt while too few bytes tell.
std::optional<bool> StartsWithHttp(std::string_view bytes) {
    // Only the bytes present are compared: "ht" gives nullopt and waits, while "HX" is false at
    // once.
    const std::size_t known = std::min(bytes.size(), httpStart.size());
    if (!SameText(bytes.substr(0, known), httpStart.substr(0, known))) {
        return false;
    }
    if (known < httpStart.size()) {
        return std::nullopt;
    }
    return true;
}

} // namespace

std::size_t TOxelMessageStack::BufferedBytes() const {
    // A block being assembled still counts as uncut: its header and the payload received so far.
    return m_used + (m_pendingMissing > 0 ? m_pendingHeaderSize + m_pending.size() : 0);
}

void TOxelMessageStack::AppendData(std::string_view bytes) {
    bytes = FeedPendingBlock(bytes);
    if (bytes.empty()) {
        return;
    }
    const bool buffered = m_used > 0;
    if (buffered) {
        AppendToBuffer(bytes);
    }
    // With nothing buffered, blocks are cut straight from the arriving bytes.
    std::string_view window = buffered ? std::string_view(m_buffer.get(), m_used) : bytes;
    try {
        CutBlocks(window);
    } catch (...) {
        KeepUncut(window, buffered);
        throw;
    }
    KeepUncut(window, buffered);
}

std::string_view TOxelMessageStack::FeedPendingBlock(std::string_view bytes) {
    if (m_pendingMissing == 0) {
        return bytes;
    }
    // Example: with 10 bytes missing and 25 arriving, 10 complete the block and 15 are returned to
    // be cut as usual.
    const std::size_t taken = std::min(bytes.size(), m_pendingMissing);
    const std::size_t need = m_pending.size() + taken;
    if (need > m_pending.capacity()) {
        // Double up to the declared length, so that a length alone never makes us allocate it
        // all; once an eighth of it has arrived, take it whole and spare the last doublings
        // their copies and the memory they hold twice.
        const std::size_t declared = need + m_pendingMissing - taken;
        // Example: declared 80 MB, capacity 1 MB, need 1.5 MB: need is under 10 MB, so 2 MB is
        // reserved. Once need reaches 10 MB, all 80 MB is reserved at once.
        m_pending.reserve(need >= declared / pendingWholeFraction
                              ? declared
                              : std::min(declared, std::max(need, 2 * m_pending.capacity())));
    }
    m_pending.append(bytes.data(), taken);
    m_pendingMissing -= taken;
    if (m_pendingMissing == 0) {
        m_blocks.push_back(std::move(m_pending));
        // Reassigning after the move leaves m_pending in a known empty state for the next block.
        m_pending = std::string();
    }
    return bytes.substr(taken);
}

void TOxelMessageStack::AppendToBuffer(std::string_view bytes) {
    const std::size_t need = m_used + bytes.size();
    if (need > m_capacity) {
        // Rounds up to a whole step: need 5000 gives 4096, which is then raised to 8192.
        std::size_t capacity = need / growthStep * growthStep;
        if (capacity < need) {
            capacity += growthStep;
        }
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_used > 0) {
            std::memcpy(grown.get(), m_buffer.get(), m_used);
        }
        m_buffer = std::move(grown);
        m_capacity = capacity;
    }
    if (!bytes.empty()) {
        std::memcpy(m_buffer.get() + m_used, bytes.data(), bytes.size());
    }
    m_used = need;
}

void TOxelMessageStack::KeepUncut(std::string_view uncut, bool insideBuffer) {
    if (!insideBuffer) {
        AppendToBuffer(uncut);
        return;
    }
    // The uncut bytes are the buffer's tail: move them to the front, once per arrival.
    if (!uncut.empty() && uncut.data() != m_buffer.get()) {
        std::memmove(m_buffer.get(), uncut.data(), uncut.size());
    }
    m_used = uncut.size();
}

void TOxelMessageStack::CutBlocks(std::string_view& window) {
    // Cutting stops once a block goes pending, because the bytes that follow belong to its
    // payload.
    while (m_pendingMissing == 0 && CutOneBlock(window)) {
    }
}

bool TOxelMessageStack::CutOneBlock(std::string_view& window) {
    // A -1 marker directly followed by -2 is dropped, and the extended form is read.
    if (window.size() >= 8 && WordAt(window, 0) == markerWord &&
        WordAt(window, 4) == extendedWord) {
        window.remove_prefix(4);
    }
    const std::size_t n = window.size();
    if (n <= 4) {
        return false;
    }

    std::size_t prefix = 0;
    std::size_t extension = 0;
    bool httpFlag = false;
    bool httpAllowed = true;
    const std::int32_t first = WordAt(window, 0);
    if (first == markerWord) {
        httpFlag = true;
        prefix = 4;
    } else if (first == extendedWord) {
        if (n < 20) {
            return false;
        }
        httpFlag = (static_cast<unsigned char>(window[8]) & 1) != 0;
        const std::int32_t x = WordAt(window, 16);
        // A negative X would put the payload inside the header; beyond the largest block it
        // can only be garbage.
        if (x < 0 || x > MaxBlockSize) {
            throw Exception(Format("Invalid block header (%d)!", x));
        }
        // The header then spans 4 + 4 + X + 8 = 16 + X bytes, matching the payload offset; with X
        // = 0 the payload starts at byte 16.
        extension = static_cast<std::size_t>(x) + 8;
        if (x > 0 && n < static_cast<std::size_t>(x) + 20) {
            return false;
        }
        prefix = 4;
        // The extended header's own flag words sit where an HTTP response would begin.
        httpAllowed = false;
    }

    // Returning nullopt means too few bytes to tell, so the cutter waits. When the bytes are not
    // HTTP, a plain block follows the prefix.
    if (httpAllowed && (m_transportMode == 1 || httpFlag)) {
        const std::string_view response = window.substr(prefix);
        const std::optional<bool> isHttp = StartsWithHttp(response);
        if (!isHttp) {
            return false;
        }
        if (*isHttp) {
            const std::size_t end = response.substr(0, MaxHttpHeader).find(httpHeaderEnd);
            if (end == std::string_view::npos) {
                // The cutter gives up only after MaxHttpHeader bytes have been searched without
                // finding the end.
                if (response.size() >= MaxHttpHeader) {
                    throw Exception("Invalid HTTP response header!");
                }
                return false;
            }
            prefix += end + httpHeaderEnd.size();
        }
    }

    const std::size_t headerSize = prefix + 4 + extension;
    if (n < headerSize) {
        return false;
    }
    // L sits at offset 0 for a plain block, at 4 for marked and extended blocks, and after the
    // HTTP header otherwise.
    const std::int32_t length = WordAt(window, prefix);
    if (length < 0 || length > MaxBlockSize) {
        throw Exception(Format("Invalid block size (%d)!", length));
    }
    const auto payloadLength = static_cast<std::size_t>(length);
    if (n >= headerSize + payloadLength) {
        // The payload is copied into its own string because the window may point into the buffer
        // that KeepUncut then moves.
        m_blocks.emplace_back(window.substr(headerSize, payloadLength));
        window.remove_prefix(headerSize + payloadLength);
        return true;
    }
    // Incomplete: assemble the payload outside the buffer from here on.
    m_pending.reserve(std::min(payloadLength, initialPendingCapacity));
    m_pending.assign(window.substr(headerSize));
    m_pendingMissing = payloadLength - m_pending.size();
    m_pendingHeaderSize = headerSize;
    // The whole window is consumed, so nothing stays in the buffer while the payload is pending.
    window.remove_prefix(n);
    return false;
}

std::string TOxelMessageStack::PopMessage() {
    if (m_blocks.empty()) {
        throw EListError("List index out of bounds (0)");
    }
    std::string message = std::move(m_blocks.front());
    m_blocks.pop_front();
    if (m_transportMode == 1) {
        // Messages shorter than 5 bytes come out empty.
        message.erase(0, std::min(message.size(), httpDroppedBytes));
    }
    return message;
}

} // namespace oxel
