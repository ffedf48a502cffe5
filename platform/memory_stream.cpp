/*
 * Keeps the content in a std::string with a separate position; Read and Write copy at the
 * position, while Assign, Release and Clear replace the content and rewind. Files load and save in
 * one piece.
 */
#include "platform/memory_stream.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace oxel {

std::size_t MemoryStream::Read(void* buffer, std::size_t count) {
    const auto size = static_cast<std::int64_t>(m_bytes.size());
    // A position at or past the end, as a seek may leave it, reads nothing.
    if (m_position >= size) {
        return 0;
    }
    const auto available = static_cast<std::size_t>(size - m_position);
    const std::size_t taken = std::min(count, available);
    std::memcpy(buffer, m_bytes.data() + m_position, taken);
    m_position += static_cast<std::int64_t>(taken);
    return taken;
}

std::size_t MemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) {
        return 0;
    }
    const auto end = static_cast<std::size_t>(m_position) + count;
    if (static_cast<std::size_t>(m_position) == m_bytes.size()) {
        // Writing at the end, the common case: append without zero-filling first.
        m_bytes.append(static_cast<const char*>(buffer), count);
        m_position = static_cast<std::int64_t>(end);
        return count;
    }
    // Writing after a seek past the end: resize zero-fills the gap. With 5 bytes and position 8,
    // writing 2 bytes gives 10 bytes, with bytes 5 to 7 zero.
    if (end > m_bytes.size()) {
        m_bytes.resize(end);
    }
    std::memcpy(m_bytes.data() + m_position, buffer, count);
    m_position = static_cast<std::int64_t>(end);
    return count;
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
    // SeekTarget stops at 0 but not at the end, so the position may lie past the content.
    m_position = SeekTarget(offset, origin);
    return m_position;
}

void MemoryStream::SetSize(std::int64_t size) {
    m_bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
    // Shrinking below the position pulls the position back to the new end.
    m_position = std::min(m_position, Size());
}

void MemoryStream::Assign(std::string bytes) {
    m_bytes = std::move(bytes);
    m_position = 0;
}

std::string MemoryStream::Release() {
    std::string bytes = std::move(m_bytes);
    // Assign gives the moved-from string a defined empty state and rewinds.
    Assign({});
    return bytes;
}

void MemoryStream::LoadFromFile(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        throw EStreamError("Cannot open file \"" + fileName + "\"");
    }
    // The whole file is read as bytes, and the stream starts at position 0.
    Assign(std::string(std::istreambuf_iterator<char>(file), {}));
}

void MemoryStream::SaveToFile(const std::string& fileName) const {
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    // A file that does not open and a write that fails both raise the create error.
    if (!file || !file.write(m_bytes.data(), static_cast<std::streamsize>(m_bytes.size()))) {
        throw EStreamError("Cannot create file \"" + fileName + "\"");
    }
}

} // namespace oxel
