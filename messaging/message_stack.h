#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace oxel {

/// Collects the bytes arriving on a connection, cuts complete blocks out of them in arrival
/// order and hands out the encoded message inside each block.
///
/// Block forms accepted (words are signed 32-bit little-endian):
/// | Form     | Bytes                                                                  |
/// |----------|------------------------------------------------------------------------|
/// | plain    | L, then L bytes                                                        |
/// | marked   | -1, then a plain block (an HTTP response header may stand between)     |
/// | extended | -2, L, flags (byte 8 bit 0: HTTP), 4 bytes, X at 16..19, payload at 16 + X |
/// | HTTP     | in transport mode 1: a response header ending "Content:" CR LF CR LF,  |
/// |          | then a plain block whose payload starts with 5 bytes to drop           |
///
/// Not thread-safe: filled and emptied by the connection's reader only.
class TOxelMessageStack {
public:
    static constexpr std::int32_t MaxBlockSize = 104857600;
    /// Longest HTTP response header looked through for its end.
    static constexpr std::size_t MaxHttpHeader = 16384;

    /// 0 for direct TCP, 1 for HTTP wrapping.
    int TransportMode() const { return m_transportMode; }
    void SetTransportMode(int mode) { m_transportMode = mode; }

    /// Appends received bytes and queues every block they complete. Throws Exception
    /// "Invalid block size (%d)!" for a length outside 0..MaxBlockSize; the offending bytes stay
    /// buffered, so the connection is of no further use.
    void AppendData(std::string_view bytes);
    bool HasMessage() const { return !m_blocks.empty(); }
    int Count() const { return static_cast<int>(m_blocks.size()); }
    /// Removes the oldest block and returns the message inside it, its framing stripped.
    /// Throws EListError when nothing is queued.
    std::string PopMessage();

    /// Bytes received but not yet cut into a block.
    std::size_t BufferedBytes() const;
    /// Size of the receive buffer; it grows in whole 4096-byte steps and never shrinks.
    std::size_t BufferCapacity() const { return m_capacity; }

private:
    std::string_view FeedPendingBlock(std::string_view bytes);
    void CutBlocks(std::string_view& window);
    bool CutOneBlock(std::string_view& window);
    void AppendToBuffer(std::string_view bytes);
    void KeepUncut(std::string_view uncut, bool insideBuffer);

    std::deque<std::string> m_blocks;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_used = 0;
    // A block whose header has been read but whose payload is still arriving is assembled
    // here directly, so large blocks are copied once.
    std::string m_pending;
    std::size_t m_pendingMissing = 0;
    std::size_t m_pendingHeaderSize = 0;
    int m_transportMode = 0;
};

} // namespace oxel
