#pragma once

#include "platform/memory_stream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace oxel {

enum TCompressMode { Good = 0, Fast = 1, Auto = 2 };

/// The compressor: LZRW1/KH (Fast) or LZH (Good) over streams or files.
///
/// Stream format:
/// | Offset | Size | Content                                                           |
/// |--------|------|-------------------------------------------------------------------|
/// | 0      | 4    | method: "WRZL" (0x4C5A5257) LZRW1/KH, "!HZL" (0x4C5A4821) LZH      |
/// | 4      | 4    | uncompressed length, little-endian                                |
/// | 8      |      | LZRW1/KH: blocks of 32768-byte chunks, each a 16-bit length and    |
/// |        |      | the block, the last chunk shorter than 32768 (maybe empty);       |
/// |        |      | LZH: one bit stream                                               |
///
/// Failures throw ELzrw1Exception; in file mode a partly written output file is deleted.
/// Each instance keeps its own working memory, so several may run at once.
class Tlzrw1 {
public:
    /// The largest uncompressed length an expansion accepts.
    static constexpr std::uint32_t MaxExpandedLength = 104857600;

    virtual ~Tlzrw1() = default;

    bool UseStream() const { return m_useStream; }
    void SetUseStream(bool useStream) { m_useStream = useStream; }
    const std::string& InputFile() const { return m_inputFile; }
    void SetInputFile(std::string name) { m_inputFile = std::move(name); }
    const std::string& OutputFile() const { return m_outputFile; }
    void SetOutputFile(std::string name) { m_outputFile = std::move(name); }
    TCompressMode CompressMode() const { return m_compressMode; }
    void SetCompressMode(TCompressMode mode) { m_compressMode = mode; }
    /// Percent of the sample size below which Advise recommends Fast.
    int Threshold() const { return m_threshold; }
    void SetThreshold(int percent) { m_threshold = percent; }
    /// Streams used when UseStream is set; not owned.
    Stream* InputStream() const { return m_inputStream; }
    void SetInputStream(Stream* stream) { m_inputStream = stream; }
    Stream* OutputStream() const { return m_outputStream; }
    void SetOutputStream(Stream* stream) { m_outputStream = stream; }

    /// The latest progress or result text, e.g. "(LZRW1/KH) Bytes in : 32768 Bytes out : 901".
    const std::string& Status() const { return m_status; }
    /// Called with every new status text (after each chunk and at the end).
    std::function<void(const std::string& status)> OnStatus;

    /// Compresses the input (from its position in stream mode) by CompressMode (Auto asks
    /// Advise first); returns the bytes written, header included.
    std::int64_t Compress();
    /// Expands by the method the header names; returns the bytes written.
    std::int64_t Decompress();
    /// True recommends Fast, false Good (inputs of 98303 bytes or less are Good, and then
    /// CompressMode becomes Good).
    bool Advise();

protected:
    struct Io;

    /// Compress and Decompress with an input and output already open; TOxelCompress uses them
    /// on memory. length is what the input holds.
    std::int64_t Compress(Io& io, bool fast, std::int64_t length);
    std::int64_t Decompress(Io& io);
    /// Advise over an input of length bytes whose 32768-byte samples sampleAt gives.
    bool AdviseOn(std::int64_t length,
                  const std::function<const unsigned char*(std::int64_t offset)>& sampleAt);
    void SetStatus(std::string status);

private:
    std::int64_t CompressBody(Io& io, bool fast);
    std::int64_t ExpandBody(Io& io, std::uint32_t declared, std::int64_t& bytesIn);

    bool m_useStream = false;
    std::string m_inputFile;
    std::string m_outputFile;
    TCompressMode m_compressMode = Good;
    int m_threshold = 40;
    Stream* m_inputStream = nullptr;
    Stream* m_outputStream = nullptr;
    std::string m_status;
};

/// Compresses and expands whole strings in the stream format, LZRW1/KH by default.
class TOxelCompress : public Tlzrw1 {
public:
    TOxelCompress();

    std::string CompressString(std::string_view data);
    /// Throws ELzrw1Exception on a stream that is not a valid compressed stream.
    std::string DecompressString(std::string_view data);

private:
    MemoryStream m_input;
    MemoryStream m_output;
};

} // namespace oxel
