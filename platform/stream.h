#pragma once

#include <cstddef>
#include <cstdint>

namespace oxel {

enum class SeekOrigin { Beginning, Current, End };

/// A byte stream with a position, the common ground of memory, file and blob streams.
class Stream {
public:
    virtual ~Stream() = default;

    /// Reads up to count bytes at the position; returns how many were read.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    /// Writes count bytes at the position, growing the stream as needed; returns count.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    /// Moves the position; a position past the end is allowed and grows the stream on write.
    virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
    virtual std::int64_t Size() const = 0;
    virtual void SetSize(std::int64_t size) = 0;

    virtual std::int64_t Position() const = 0;
    void SetPosition(std::int64_t position) { Seek(position, SeekOrigin::Beginning); }

    /// Reads exactly count bytes; throws EStreamError "Stream read error" when fewer are there.
    void ReadBuffer(void* buffer, std::size_t count);
    /// Writes exactly count bytes; throws EStreamError "Stream write error" when it cannot.
    void WriteBuffer(const void* buffer, std::size_t count);
    /// Copies count bytes from source's position; count 0 copies all of source from its start.
    std::int64_t CopyFrom(Stream& source, std::int64_t count);

protected:
    /// The position a seek leads to, never before the start.
    std::int64_t SeekTarget(std::int64_t offset, SeekOrigin origin) const {
        const std::int64_t base = origin == SeekOrigin::Current ? Position()
                                  : origin == SeekOrigin::End   ? Size()
                                                                : 0;
        return base + offset > 0 ? base + offset : 0;
    }
};

} // namespace oxel
