#include "encoding/lzrw1.h"

#include "encoding/lzh.h"
#include "encoding/lzrw1_block.h"
#include "encoding/output_buffer.h"
#include "encoding/string_utils.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace oxel {
namespace {

constexpr std::uint32_t lzrw1Signature = 0x4C5A5257; // "WRZL"
constexpr std::uint32_t lzhSignature = 0x4C5A4821;   // "!HZL"
constexpr std::size_t headerSize = 8;
constexpr std::int64_t smallInput = 98303;
/// A block as the stream holds it: its 16-bit length, then the block, with the room the block
/// compressor needs past a whole chunk.
constexpr std::size_t roomLimit = 2 + Lzrw1ChunkSize + Lzrw1BlockSlack;

[[noreturn]] void Fail(const std::string& text) {
    throw ELzrw1Exception(text);
}

/// The file opened in mode; ELzrw1Exception with text, the open error as its cause, when it
/// cannot be opened.
std::unique_ptr<FileStream> OpenFile(const std::string& fileName, FileStream::Mode mode,
                                     const std::string& text) {
    try {
        return std::make_unique<FileStream>(fileName, mode);
    } catch (const EStreamError& error) {
        throw ELzrw1Exception(text, error.what());
    }
}

/// Reads until count bytes are in or the stream ends.
std::size_t ReadUpTo(Stream& stream, void* buffer, std::size_t count) {
    std::size_t total = 0;
    while (total < count) {
        const std::size_t got = stream.Read(static_cast<char*>(buffer) + total, count - total);
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

std::string Percentage(std::int64_t written, std::int64_t read) {
    return std::to_string(written * 100 / read) + "%";
}

} // namespace

/// The input and output of one Compress or Decompress: the configured streams, files that are
/// opened here and closed (and the output deleted on failure) when it ends, or bytes in memory
/// that are read in place and expanded into a string.
struct Tlzrw1::Io {
    Stream* input = nullptr;
    Stream* output = nullptr;
    std::unique_ptr<FileStream> inputFile;
    std::unique_ptr<FileStream> outputFile;
    bool fileMode = false;
    std::string outputName;
    std::string inputName;
    bool done = false;

    explicit Io(const Tlzrw1& owner) : fileMode(!owner.m_useStream) {
        if (!fileMode) {
            input = owner.m_inputStream;
            output = owner.m_outputStream;
            if (input == nullptr) {
                Fail("Lzrw1 (de)compression : Failed to initialize input stream !");
            }
            if (output == nullptr) {
                Fail("Lzrw1 (de)compression : Failed to initialize output stream !");
            }
            return;
        }
        inputName = owner.m_inputFile;
        outputName = owner.m_outputFile;
        inputFile = OpenFile(inputName, FileStream::Mode::OpenRead,
                             "Lzrw1 (de)compression : Failed to open input file : " + inputName);
        outputFile = OpenFile(outputName, FileStream::Mode::Create,
                              "Lzrw1 (de)compression : Failed to open output file : " + outputName);
        input = inputFile.get();
        output = outputFile.get();
    }

    /// Reads from bytes and writes to result, which starts empty; reports as a stream.
    Io(std::string_view bytes, std::string& result) : m_memoryInput(bytes), m_result(&result) {}

    Io(const Io&) = delete;
    Io& operator=(const Io&) = delete;

    ~Io() {
        if (fileMode && outputFile && !done) {
            outputFile->Close();
            std::remove(outputName.c_str());
        }
    }

    std::size_t Read(void* buffer, std::size_t count) {
        if (m_result == nullptr) {
            return ReadUpTo(*input, buffer, count);
        }
        const std::size_t taken = std::min(count, m_memoryInput.size() - m_memoryAt);
        if (taken > 0) {
            std::memcpy(buffer, m_memoryInput.data() + m_memoryAt, taken);
        }
        m_memoryAt += taken;
        return taken;
    }

    /// The next count bytes (at most 65535), valid until the next call; null when the input
    /// ends before them.
    const unsigned char* Take(std::size_t count) {
        if (m_result != nullptr) {
            if (count > m_memoryInput.size() - m_memoryAt) {
                return nullptr;
            }
            const auto* bytes =
                reinterpret_cast<const unsigned char*>(m_memoryInput.data()) + m_memoryAt;
            m_memoryAt += count;
            return bytes;
        }
        if (!m_readBuffer) {
            m_readBuffer = std::make_unique_for_overwrite<unsigned char[]>(0xFFFF);
        }
        return Read(m_readBuffer.get(), count) == count ? m_readBuffer.get() : nullptr;
    }

    /// The next count bytes (at most 65535) or as many as are left, valid until the next call;
    /// got says how many. In memory they are read in place.
    const unsigned char* TakeUpTo(std::size_t count, std::size_t& got) {
        if (m_result != nullptr) {
            got = std::min(count, m_memoryInput.size() - m_memoryAt);
            const auto* bytes =
                reinterpret_cast<const unsigned char*>(m_memoryInput.data()) + m_memoryAt;
            m_memoryAt += got;
            return bytes;
        }
        if (!m_readBuffer) {
            m_readBuffer = std::make_unique_for_overwrite<unsigned char[]>(0xFFFF);
        }
        got = Read(m_readBuffer.get(), count);
        return m_readBuffer.get();
    }

    /// The string the output goes to when it is kept in memory, else null.
    std::string* Result() const { return m_result; }

    void Write(const void* buffer, std::size_t count) {
        if (m_result != nullptr) {
            Grow(count);
            m_result->append(static_cast<const char*>(buffer), count);
            return;
        }
        if (count > 0 && output->Write(buffer, count) != count) {
            Fail(fileMode ? "Lzrw1 : Error writing to output file : " + outputName
                          : "Lzrw1 : Error writing to output stream !");
        }
    }

    /// Writes bytes that are no longer needed, moving them when they make the whole output.
    void WriteAll(std::string&& bytes) {
        if (m_result != nullptr && m_result->empty()) {
            *m_result = std::move(bytes);
        } else {
            Write(bytes.data(), bytes.size());
        }
    }

    /// Room for the next count bytes (at most roomLimit) of output; Commit then says how many of
    /// them were written. In memory they are written in place.
    unsigned char* Room(std::size_t count) {
        if (m_result != nullptr) {
            Grow(count);
            m_roomAt = m_result->size();
            m_result->resize(m_roomAt + count);
            return reinterpret_cast<unsigned char*>(m_result->data()) + m_roomAt;
        }
        if (!m_chunk) {
            m_chunk = std::make_unique_for_overwrite<unsigned char[]>(roomLimit);
        }
        return m_chunk.get();
    }

    void Commit(std::size_t count) {
        if (m_result != nullptr) {
            m_result->resize(m_roomAt + count);
        } else {
            Write(m_chunk.get(), count);
        }
    }

    /// Makes room in memory for an output of about `likely` bytes, never growing it past `most`.
    void Expect(std::size_t likely, std::size_t most) {
        if (m_result != nullptr) {
            m_mostOutput = most;
            ReserveOutput(*m_result, std::min(likely, most));
        }
    }

    /// What the input has left in memory (0 for streams, whose length is not known).
    std::size_t MemoryLeft() const { return m_memoryInput.size() - m_memoryAt; }

    /// The rest of the input; storage holds it when it has to be read.
    std::string_view Rest(std::string& storage) {
        if (m_result != nullptr) {
            const std::string_view rest = m_memoryInput.substr(m_memoryAt);
            m_memoryAt = m_memoryInput.size();
            return rest;
        }
        char piece[65536];
        for (std::size_t got; (got = Read(piece, sizeof piece)) > 0;) {
            storage.append(piece, got);
        }
        return storage;
    }

private:
    /// Room in the output string for count more bytes: doubling, but not past m_mostOutput
    /// unless asked for.
    void Grow(std::size_t count) {
        const std::size_t needed = m_result->size() + count;
        if (needed > m_result->capacity()) {
            ReserveOutput(*m_result,
                          std::max(needed, std::min(2 * m_result->capacity(), m_mostOutput)));
        }
    }

    std::string_view m_memoryInput;
    std::size_t m_memoryAt = 0;
    std::string* m_result = nullptr;
    std::size_t m_mostOutput = 0;
    std::size_t m_roomAt = 0;
    std::unique_ptr<unsigned char[]> m_readBuffer;
    std::unique_ptr<unsigned char[]> m_chunk;
};

void Tlzrw1::SetStatus(std::string status) {
    m_status = std::move(status);
    if (OnStatus) {
        OnStatus(m_status);
    }
}

std::int64_t Tlzrw1::Compress() {
    const bool fast = m_compressMode == Auto ? Advise() : m_compressMode == Fast;
    Io io(*this);
    const std::int64_t length = io.input->Size() - io.input->Position();
    if (length < 0 || length > 0xFFFFFFFFLL) {
        Fail(io.fileMode ? "Lzrw1 compression : Failed to obtain the size of : " + io.inputName
                         : "Lzrw1 compression : Failed to obtain the size of the input stream !");
    }
    return Compress(io, fast, length);
}

std::int64_t Tlzrw1::Compress(Io& io, bool fast, std::int64_t length) {
    const std::string header =
        IntToBytes(static_cast<std::int32_t>(fast ? lzrw1Signature : lzhSignature)) +
        IntToBytes(static_cast<std::int32_t>(length));
    io.Write(header.data(), header.size());
    const std::int64_t written = headerSize + CompressBody(io, fast);
    io.done = true;
    if (length > 0) {
        SetStatus(io.fileMode ? io.inputName + " : Lzrw1 : successfully compressed at " +
                                    Percentage(written, length)
                              : "Lzrw1 : inputstream successfully compressed at " +
                                    Percentage(written, length));
    }
    return written;
}

std::int64_t Tlzrw1::CompressBody(Io& io, bool fast) {
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;
    if (!fast) {
        std::string storage;
        const std::string_view input = io.Rest(storage);
        std::string separate;
        // In memory the bit stream goes straight after the header.
        std::string& body = io.Result() != nullptr ? *io.Result() : separate;
        const std::size_t bodyAt = body.size();
        LzhEncode(input, body, [&](std::size_t in, std::size_t out) {
            SetStatus("(LZH) Bytes in : " + std::to_string(in) +
                      " Bytes out : " + std::to_string(out));
        });
        const std::size_t written = body.size() - bodyAt;
        if (io.Result() == nullptr) {
            io.Write(body.data(), body.size());
        }
        SetStatus("(LZH) Bytes in : " + std::to_string(input.size()) +
                  " Bytes out : " + std::to_string(written));
        return static_cast<std::int64_t>(written);
    }
    // At most one byte more than each chunk and its length, so in memory the output is reserved
    // once, with the compressor's slack after the last block.
    const std::size_t left = io.MemoryLeft();
    const std::size_t most = headerSize + left + 3 * (left / Lzrw1ChunkSize + 1) + Lzrw1BlockSlack;
    io.Expect(most, most);
    std::size_t read = 0;
    do {
        const unsigned char* chunk = io.TakeUpTo(Lzrw1ChunkSize, read);
        unsigned char* block = io.Room(2 + read + Lzrw1BlockSlack);
        const std::size_t length = Lzrw1CompressBlock(chunk, read, block + 2);
        block[0] = static_cast<unsigned char>(length);
        block[1] = static_cast<unsigned char>(length >> 8);
        io.Commit(length + 2);
        bytesIn += static_cast<std::int64_t>(read);
        bytesOut += static_cast<std::int64_t>(length + 2);
        SetStatus("(LZRW1/KH) Bytes in : " + std::to_string(bytesIn) +
                  " Bytes out : " + std::to_string(bytesOut));
    } while (read == Lzrw1ChunkSize);
    return bytesOut;
}

std::int64_t Tlzrw1::Decompress() {
    Io io(*this);
    return Decompress(io);
}

std::int64_t Tlzrw1::Decompress(Io& io) {
    unsigned char header[headerSize];
    const std::size_t got = io.Read(header, headerSize);
    const std::string_view headerBytes(reinterpret_cast<const char*>(header), got);
    const auto signature = static_cast<std::uint32_t>(BytesToInt(headerBytes, 1));
    const auto length = static_cast<std::uint32_t>(BytesToInt(headerBytes, 5));
    if (got < headerSize || (signature != lzrw1Signature && signature != lzhSignature) ||
        length > MaxExpandedLength) {
        Fail(io.fileMode ? io.inputName + " : Lzrw1 decompression : this file has no valid header !"
                         : "Lzrw1 decompression : input stream contains no valid header !");
    }
    std::int64_t bytesIn = headerSize;
    std::int64_t bytesOut = 0;
    if (signature == lzhSignature) {
        std::string storage;
        const std::string_view body = io.Rest(storage);
        bytesIn += static_cast<std::int64_t>(body.size());
        auto expanded = LzhDecode(body, length);
        if (!expanded) {
            Fail("Lzrw1 (LZH decompression) : Original and compressed sizes do not match !");
        }
        bytesOut = static_cast<std::int64_t>(expanded->size());
        io.WriteAll(std::move(*expanded));
        SetStatus("(LZH) Bytes in : " + std::to_string(bytesIn) +
                  " Bytes out : " + std::to_string(bytesOut));
    } else {
        bytesOut = ExpandBody(io, length, bytesIn);
    }
    if (bytesOut != static_cast<std::int64_t>(length)) {
        Fail(signature == lzhSignature
                 ? "Lzrw1 (LZH decompression) : Original and compressed sizes do not match !"
                 : "Lzrw1 (decompression LZRW1/KH) : Original and compressed sizes do not match !");
    }
    io.done = true;
    SetStatus(io.fileMode ? io.inputName + " : Lzrw1 : successfully decompressed at " +
                                Percentage(bytesOut, bytesIn)
                          : "LZrw1 : inputstream successfully decompressed at " +
                                Percentage(bytesOut, bytesIn));
    return bytesOut;
}

std::int64_t Tlzrw1::ExpandBody(Io& io, std::uint32_t declared, std::int64_t& bytesIn) {
    const auto corrupt = [] {
        Fail("Lzrw1 (decompression LZRW1/KH) : Original and compressed sizes do not match !");
    };
    // Stored chunks come out as long as they went in and text about twice as long: room for
    // that, bounded by the input actually there rather than by what the header claims.
    io.Expect(2 * io.MemoryLeft(), declared);
    std::int64_t bytesOut = 0;
    std::size_t expanded = 0;
    do {
        const unsigned char* lengthBytes = io.Take(2);
        if (lengthBytes == nullptr) {
            corrupt();
        }
        const std::size_t length = lengthBytes[0] | (static_cast<std::size_t>(lengthBytes[1]) << 8);
        const unsigned char* block = io.Take(length);
        if (block == nullptr) {
            corrupt();
        }
        // Never more than the header declared: a corrupt stream cannot make us write more.
        const std::size_t room =
            std::min<std::size_t>(Lzrw1ChunkSize, declared - static_cast<std::size_t>(bytesOut));
        if (Lzrw1BlockIsStored(block, length)) {
            expanded = length - 1;
            if (expanded > room) {
                corrupt();
            }
            io.Write(block + 1, expanded);
        } else {
            const auto result = Lzrw1ExpandBlock(block, length, io.Room(room), room);
            if (!result) {
                corrupt();
            }
            expanded = *result;
            io.Commit(expanded);
        }
        bytesIn += static_cast<std::int64_t>(2 + length);
        bytesOut += static_cast<std::int64_t>(expanded);
        SetStatus("(LZRW1/KH) Bytes in : " + std::to_string(bytesIn) +
                  " Bytes out : " + std::to_string(bytesOut));
    } while (expanded == Lzrw1ChunkSize);
    return bytesOut;
}

bool Tlzrw1::Advise() {
    SetStatus(m_useStream ? "Guessing the best compression mode for the inputstream"
                          : "Guessing the best compression mode for : " + m_inputFile);
    std::unique_ptr<FileStream> file;
    Stream* input = m_inputStream;
    if (!m_useStream) {
        file = OpenFile(m_inputFile, FileStream::Mode::OpenRead,
                        "Lzrw1 advise : can open input file : " + m_inputFile);
        input = file.get();
    } else if (input == nullptr) {
        Fail("Lzrw1 edvise : can not initialize the input stream!");
    }
    const std::int64_t start = input->Position();
    const std::int64_t length = input->Size() - start;
    std::vector<unsigned char> sample(Lzrw1ChunkSize);
    const bool fast = AdviseOn(length, [&](std::int64_t offset) {
        input->SetPosition(start + offset);
        if (ReadUpTo(*input, sample.data(), sample.size()) != sample.size()) {
            Fail(m_useStream ? "Lzrw1 advise : input stream read error !"
                             : "Lzrw1 advise : read error on input file : " + m_inputFile);
        }
        return sample.data();
    });
    input->SetPosition(start);
    return fast;
}

bool Tlzrw1::AdviseOn(std::int64_t length,
                      const std::function<const unsigned char*(std::int64_t offset)>& sampleAt) {
    if (length <= smallInput) {
        m_compressMode = Good;
        SetStatus("Lzrw1 recommends GOOD compression :  small file !!");
        return false;
    }
    std::vector<unsigned char> block(Lzrw1ChunkSize + Lzrw1BlockSlack);
    std::int64_t sampled = 0;
    std::int64_t compressed = 0;
    for (const std::int64_t offset : {length / 3, length * 2 / 3}) {
        const unsigned char* sample =
            sampleAt(offset / static_cast<std::int64_t>(Lzrw1ChunkSize) * Lzrw1ChunkSize);
        sampled += static_cast<std::int64_t>(Lzrw1ChunkSize);
        compressed +=
            static_cast<std::int64_t>(Lzrw1CompressBlock(sample, Lzrw1ChunkSize, block.data()));
    }
    const bool fast = compressed * 100 < static_cast<std::int64_t>(m_threshold) * sampled;
    SetStatus(std::string(fast ? "Lzrw1 recommends FAST compression : "
                               : "Lzrw1 recommends GOOD compression : ") +
              Percentage(compressed, sampled) + ".");
    return fast;
}

TOxelCompress::TOxelCompress() {
    SetUseStream(true);
    SetCompressMode(Fast);
    SetInputStream(&m_input);
    SetOutputStream(&m_output);
}

std::string TOxelCompress::CompressString(std::string_view data) {
    if (UseStream() && InputStream() == &m_input && OutputStream() == &m_output &&
        data.size() <= 0xFFFFFFFFU) {
        // Straight from the caller's bytes into the result, without copies through the streams.
        const auto length = static_cast<std::int64_t>(data.size());
        bool fast = CompressMode() == Fast;
        if (CompressMode() == Auto) {
            SetStatus("Guessing the best compression mode for the inputstream");
            fast = AdviseOn(length, [&](std::int64_t offset) {
                if (offset + static_cast<std::int64_t>(Lzrw1ChunkSize) > length) {
                    Fail("Lzrw1 advise : input stream read error !");
                }
                return reinterpret_cast<const unsigned char*>(data.data()) + offset;
            });
        }
        std::string result;
        Io io(data, result);
        Compress(io, fast, length);
        return result;
    }
    m_input.Assign(std::string(data));
    m_output.Clear();
    Compress();
    return m_output.Release();
}

std::string TOxelCompress::DecompressString(std::string_view data) {
    if (UseStream() && InputStream() == &m_input && OutputStream() == &m_output) {
        // Straight from the caller's bytes into the result, without copies through the streams.
        std::string result;
        Io io(data, result);
        Decompress(io);
        return result;
    }
    m_input.Assign(std::string(data));
    m_output.Clear();
    Decompress();
    return m_output.Release();
}

} // namespace oxel
