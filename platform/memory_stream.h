#pragma once

#include "platform/stream.h"

#include <string>
#include <string_view>

namespace oxel {

/// A stream over bytes held in memory.
class MemoryStream : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::string bytes) : m_bytes(std::move(bytes)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Position() const override { return m_position; }
    std::int64_t Size() const override { return static_cast<std::int64_t>(m_bytes.size()); }
    void SetSize(std::int64_t size) override;

    /// The whole content, independent of the position.
    const std::string& Bytes() const { return m_bytes; }
    /// Replaces the content and rewinds.
    void Assign(std::string bytes);
    /// Hands the content over, leaving the stream empty at position 0.
    std::string Release();
    void Clear() { Assign({}); }
    /// Room for size bytes, so that a stream written in many pieces grows once.
    void Reserve(std::size_t size) { m_bytes.reserve(size); }

    /// Throws EStreamError "Cannot open file "<name>"" when the file cannot be read.
    void LoadFromFile(const std::string& fileName);
    /// Throws EStreamError "Cannot create file "<name>"" when the file cannot be written.
    void SaveToFile(const std::string& fileName) const;

private:
    std::string m_bytes;
    std::int64_t m_position = 0;
};

} // namespace oxel
