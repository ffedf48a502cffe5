/*
 * Wraps a C stdio file handle in the Stream interface: the constructor opens or creates the file
 * and throws when it cannot, and every other member works on that handle until Close releases it.
 * Once the handle is null, reads and writes return 0 and Seek, Position and Size return -1.
 * FirstLineOfFile reads text on its own, apart from the stream.
 */
#include "platform/file_stream.h"

#include "platform/exceptions.h"

#include <fstream>
#include <unistd.h>

namespace oxel {

FileStream::FileStream(const std::string& fileName, Mode mode)
    : m_file(std::fopen(fileName.c_str(), mode == Mode::OpenRead ? "rb" : "w+b")) {
    if (m_file == nullptr) {
        throw EStreamError(
            (mode == Mode::OpenRead ? "Cannot open file \"" : "Cannot create file \"") + fileName +
            "\"");
    }
}

FileStream::~FileStream() {
    // Close does nothing on a null handle, so closing early and then destroying closes only once.
    Close();
}

void FileStream::Close() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        // Nulling the handle makes later calls see a closed file rather than a freed one.
        m_file = nullptr;
    }
}

std::size_t FileStream::Read(void* buffer, std::size_t count) {
    return m_file ? std::fread(buffer, 1, count, m_file) : 0;
}

std::size_t FileStream::Write(const void* buffer, std::size_t count) {
    return m_file ? std::fwrite(buffer, 1, count, m_file) : 0;
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
    if (m_file == nullptr) {
        return -1;
    }
    const int whence = origin == SeekOrigin::Beginning ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    std::fseek(m_file, static_cast<long>(offset), whence);
    // The result is the position read back with ftell, not one computed from offset.
    return Position();
}

std::int64_t FileStream::Position() const {
    return m_file ? std::ftell(m_file) : -1;
}

std::int64_t FileStream::Size() const {
    if (m_file == nullptr) {
        return -1;
    }
    // Size seeks to the end and then back to this saved offset, so the position is the same
    // afterwards.
    const long here = std::ftell(m_file);
    std::fseek(m_file, 0, SEEK_END);
    const long size = std::ftell(m_file);
    std::fseek(m_file, here, SEEK_SET);
    return size;
}

void FileStream::SetSize(std::int64_t size) {
    if (m_file != nullptr) {
        // Flushing first puts buffered writes into the file; ftruncate works on the descriptor,
        // below the stdio buffer.
        std::fflush(m_file);
        if (ftruncate(fileno(m_file), static_cast<off_t>(size)) != 0) {
            throw EStreamError("Stream write error");
        }
    }
}

std::optional<std::string> FirstLineOfFile(const std::string& fileName) {
    std::ifstream file(fileName);
    std::string line;
    if (!file || !std::getline(file, line)) {
        return std::nullopt;
    }
    // getline stops at LF, so a CR LF ending leaves a CR that is dropped here; an empty first line
    // gives an empty string, not nullopt.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

} // namespace oxel
