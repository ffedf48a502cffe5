#pragma once

#include "platform/stream.h"

#include <cstdio>
#include <optional>
#include <string>

namespace oxel {

/// A stream over a file on disk.
class FileStream : public Stream {
public:
    enum class Mode { OpenRead, Create };

    /// Throws EStreamError "Cannot open file "<name>"" (OpenRead) or "Cannot create file
    /// "<name>"" (Create, which truncates).
    FileStream(const std::string& fileName, Mode mode);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Position() const override;
    std::int64_t Size() const override;
    void SetSize(std::int64_t size) override;

    /// Closes the file now; later calls fail as on a closed file.
    void Close();

private:
    std::FILE* m_file;
};

/// The first line of a text file without its line end (CR LF or LF); nullopt when the file
/// cannot be read or has no line. Keeps secrets such as pass phrases off command lines.
std::optional<std::string> FirstLineOfFile(const std::string& fileName);

} // namespace oxel
