/*
 * Writes and reads the tagged values of dataset streams. TOxelWriter puts each value's tag byte
 * and little-endian payload straight onto the stream. TOxelReader sends every read through its
 * private Read, which picks a source for the stream. StreamSource pulls bytes with the stream's
 * Read. InPlaceSource reads a MemoryStream or ByteViewStream straight from its bytes and seeks the
 * stream once at the end. The decoders are templates over whichever source is picked, so both
 * paths share the same decoding logic, positions and errors.
 */
#include "dataset/stream_format.h"

#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <typeinfo>

namespace oxel {
namespace {

constexpr const char* invalidPropertyValue = "Invalid property value";
constexpr const char* streamReadError = "Stream read error";

// Writes the low count bytes, lowest first, and drops the rest: 0x1234 with count 2 gives 0x34,
// 0x12.
void PutLittleEndian(unsigned char* bytes, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Inverse of PutLittleEndian, zero-extended: 0xFF, 0xFF gives 0xFFFF, and the caller's cast to
// std::int16_t turns that into -1.
std::uint32_t GetLittleEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value |= std::uint32_t{bytes[i]} << (8 * i);
    }
    return value;
}

/// Values read through the stream's Read.
class StreamSource {
public:
    // Take reads into the fixed 4-byte buffer, so longer payloads go through TakeInto instead.
    explicit StreamSource(Stream& stream) : m_stream(stream) {}

    /// count bytes, at most 4, valid until the next call.
    const unsigned char* Take(std::size_t count) {
        // A zero count skips Read. A short read means the stream ended inside a value; the bytes
        // it did read stay consumed.
        if (count != 0 && m_stream.Read(m_bytes, count) != count) {
            throw EReadError(streamReadError);
        }
        return m_bytes;
    }
    /// The next byte, left unconsumed.
    std::uint8_t Peek() {
        const std::uint8_t byte = *Take(1);
        // Reads one byte and then seeks back, so the stream's position is unchanged afterwards.
        m_stream.Seek(-1, SeekOrigin::Current);
        return byte;
    }
    void TakeInto(std::string& value, std::size_t count) {
        // Sizing the string first gives Read a buffer of exactly count bytes. ReadString's callers
        // have already checked count against Remaining.
        value.assign(count, '\0');
        if (count != 0 && m_stream.Read(value.data(), count) != count) {
            throw EReadError(streamReadError);
        }
    }
    // The view points into scratch and stays valid only until scratch is next modified.
    std::string_view TakeView(std::size_t count, std::string& scratch) {
        TakeInto(scratch, count);
        return scratch;
    }
    std::uint64_t Remaining() const {
        // Clamped at zero when the position has been moved past the end.
        const std::int64_t left = m_stream.Size() - m_stream.Position();
        return left > 0 ? static_cast<std::uint64_t>(left) : 0;
    }
    [[noreturn]] void Fail(const char* text) { throw EReadError(text); }
    // Nothing to do here: each Read has already moved the stream.
    void Commit() {}

private:
    Stream& m_stream;
    unsigned char m_bytes[4];
};

/// Values read in place from the content of a stream that holds it in memory, without a
/// virtual call per field. The stream is moved by Commit, and on failure to where reading
/// through Read would have left it: a value cut short by the end takes the stream to its end.
template <typename InPlaceStream>
class InPlaceSource {
public:
    // Data, size and position are captured once, and the qualified Position call avoids virtual
    // dispatch. The content must stay unchanged while the source is alive.
    explicit InPlaceSource(InPlaceStream& stream)
        : m_stream(stream), m_data(reinterpret_cast<const unsigned char*>(stream.Bytes().data())),
          m_size(stream.Bytes().size()),
          m_position(static_cast<std::uint64_t>(stream.InPlaceStream::Position())) {}

    const unsigned char* Take(std::size_t count) {
        if (count > Remaining()) {
            // Matches where Read would leave the stream. With size 10 at position 8, Take(4) sets
            // the position to 10 before failing. The max keeps a position that was already past
            // the end.
            m_position = std::max<std::uint64_t>(m_position, m_size);
            Fail(streamReadError);
        }
        const unsigned char* bytes = m_data + m_position;
        m_position += count;
        return bytes;
    }
    std::uint8_t Peek() {
        const std::uint8_t byte = *Take(1);
        // Only the local position steps back; the stream itself is moved by Commit, not here.
        --m_position;
        return byte;
    }
    void TakeInto(std::string& value, std::size_t count) {
        value.assign(reinterpret_cast<const char*>(Take(count)), count);
    }
    std::string_view TakeView(std::size_t count, std::string&) {
        return {reinterpret_cast<const char*>(Take(count)), count};
    }
    std::uint64_t Remaining() const { return m_position < m_size ? m_size - m_position : 0; }
    [[noreturn]] void Fail(const char* text) {
        // Commits before throwing, so the stream ends up past what was consumed, just as on the
        // Read path.
        Commit();
        throw EReadError(text);
    }
    void Commit() {
        // The qualified Seek writes the local position back without a virtual call.
        m_stream.InPlaceStream::Seek(static_cast<std::int64_t>(m_position), SeekOrigin::Beginning);
    }

private:
    InPlaceStream& m_stream;
    const unsigned char* m_data;
    std::uint64_t m_size;
    std::uint64_t m_position;
};

// The cast through the narrow signed type sign-extends: Int8 payload 0xFE decodes to -2. An
// unknown tag fails with its tag byte already consumed.
template <typename Source>
std::int32_t DecodeInteger(Source& source) {
    switch (static_cast<ValueTag>(*source.Take(1))) {
    case ValueTag::Int8:
        return static_cast<std::int8_t>(*source.Take(1));
    case ValueTag::Int16:
        return static_cast<std::int16_t>(GetLittleEndian(source.Take(2), 2));
    case ValueTag::Int32:
        return static_cast<std::int32_t>(GetLittleEndian(source.Take(4), 4));
    default:
        source.Fail(invalidPropertyValue);
    }
}

// A short string's length is one byte, 0 to 255. A long string's length is a 4-byte signed value,
// and a negative length is treated as a read error.
template <typename Source>
std::size_t DecodeStringLength(Source& source) {
    std::uint64_t length = 0;
    switch (static_cast<ValueTag>(*source.Take(1))) {
    case ValueTag::String:
        length = *source.Take(1);
        break;
    case ValueTag::LString: {
        // Example: an LString declaring 1,000,000 bytes with only 10 left fails the check below
        // before any string is assigned.
        const auto declared = static_cast<std::int32_t>(GetLittleEndian(source.Take(4), 4));
        if (declared < 0) {
            source.Fail(streamReadError);
        }
        length = static_cast<std::uint64_t>(declared);
        break;
    }
    default:
        source.Fail(invalidPropertyValue);
    }
    // A declared length is outside data: it must not decide how much is allocated.
    if (length > source.Remaining()) {
        source.Fail(streamReadError);
    }
    return static_cast<std::size_t>(length);
}

} // namespace

void TOxelWriter::WriteTag(ValueTag tag) {
    const auto byte = static_cast<unsigned char>(tag);
    m_stream.WriteBuffer(&byte, 1);
}

void TOxelWriter::WriteListBegin() {
    WriteTag(ValueTag::List);
}

void TOxelWriter::WriteListEnd() {
    WriteTag(ValueTag::Null);
}

// The value gets the narrowest tag that holds it. 5 bytes fit a tag plus up to 4 payload bytes.
// 200 is written as 03 C8 00, and -1 as 02 FF.
void TOxelWriter::WriteInteger(std::int32_t value) {
    unsigned char bytes[5];
    int width = 4;
    bytes[0] = static_cast<unsigned char>(ValueTag::Int32);
    if (value >= -128 && value <= 127) {
        width = 1;
        bytes[0] = static_cast<unsigned char>(ValueTag::Int8);
    } else if (value >= -32768 && value <= 32767) {
        width = 2;
        bytes[0] = static_cast<unsigned char>(ValueTag::Int16);
    }
    // The unsigned cast keeps the two's-complement bits; only the low width bytes are written.
    PutLittleEndian(bytes + 1, static_cast<std::uint32_t>(value), width);
    m_stream.WriteBuffer(bytes, static_cast<std::size_t>(width) + 1);
}

// A 255-byte string is written as 06 FF plus its bytes. A 256-byte string is written as 0C 00 01
// 00 00 plus its bytes. An empty string is just 06 00.
void TOxelWriter::WriteString(std::string_view value) {
    unsigned char header[5];
    std::size_t headerLength = 2;
    if (value.size() <= 255) {
        header[0] = static_cast<unsigned char>(ValueTag::String);
        header[1] = static_cast<unsigned char>(value.size());
    } else {
        // Longer strings are refused because the reader rejects a length that reads as negative.
        if (value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw EStreamError("Stream write error");
        }
        header[0] = static_cast<unsigned char>(ValueTag::LString);
        PutLittleEndian(header + 1, static_cast<std::uint32_t>(value.size()), 4);
        headerLength = 5;
    }
    m_stream.WriteBuffer(header, headerLength);
    m_stream.WriteBuffer(value.data(), value.size());
}

void TOxelWriter::WriteCollectionBegin(std::string_view className) {
    WriteString(className);
    WriteListBegin();
}

// Copies at most what remains. At or past the end it returns 0, which StreamSource turns into a
// read error.
std::size_t ByteViewStream::Read(void* buffer, std::size_t count) {
    const auto size = static_cast<std::int64_t>(m_bytes.size());
    if (m_position >= size) {
        return 0;
    }
    const std::size_t taken = std::min(count, static_cast<std::size_t>(size - m_position));
    std::memcpy(buffer, m_bytes.data() + m_position, taken);
    m_position += static_cast<std::int64_t>(taken);
    return taken;
}

std::size_t ByteViewStream::Write(const void*, std::size_t) {
    return 0;
}

std::int64_t ByteViewStream::Seek(std::int64_t offset, SeekOrigin origin) {
    m_position = SeekTarget(offset, origin);
    return m_position;
}

void ByteViewStream::SetSize(std::int64_t) {
    throw EStreamError("Stream write error");
}

// Only the exact types are read in place: a derived stream may read differently.
TOxelReader::TOxelReader(Stream& stream)
    : m_stream(stream),
      m_memory(typeid(stream) == typeid(MemoryStream) ? static_cast<MemoryStream*>(&stream)
                                                      : nullptr),
      m_view(dynamic_cast<ByteViewStream*>(&stream)) {}

// The in-place sources commit only after decode succeeds; on failure, Fail has already committed.
// StreamSource moves the stream as it reads, so it needs no commit.
template <typename Decode>
auto TOxelReader::Read(Decode decode) {
    if (m_memory != nullptr) {
        InPlaceSource<MemoryStream> source(*m_memory);
        auto value = decode(source);
        source.Commit();
        return value;
    }
    if (m_view != nullptr) {
        InPlaceSource<ByteViewStream> source(*m_view);
        auto value = decode(source);
        source.Commit();
        return value;
    }
    StreamSource source(m_stream);
    return decode(source);
}

// Uses a temporary StreamSource for its clamped Size minus Position.
std::uint64_t TOxelReader::Remaining() const {
    return StreamSource(m_stream).Remaining();
}

std::uint8_t TOxelReader::ReadTag() {
    return Read([](auto& source) { return *source.Take(1); });
}

// The tag byte stays consumed even when it is wrong.
void TOxelReader::ReadListBegin() {
    if (ReadTag() != static_cast<std::uint8_t>(ValueTag::List)) {
        throw EReadError(invalidPropertyValue);
    }
}

bool TOxelReader::EndOfList() {
    return Read(
        [](auto& source) { return source.Peek() == static_cast<std::uint8_t>(ValueTag::Null); });
}

void TOxelReader::ReadListEnd() {
    if (ReadTag() != static_cast<std::uint8_t>(ValueTag::Null)) {
        throw EReadError(invalidPropertyValue);
    }
}

std::int32_t TOxelReader::ReadInteger() {
    return Read([](auto& source) { return DecodeInteger(source); });
}

// DecodeStringLength has already checked the length against Remaining, so TakeInto never allocates
// for a length the stream cannot hold.
std::string TOxelReader::ReadString() {
    return Read([](auto& source) {
        const std::size_t length = DecodeStringLength(source);
        std::string value;
        source.TakeInto(value, length);
        return value;
    });
}

// In place, the view points into the stream's own bytes. Otherwise it points into m_scratch, which
// the next string read through this reader overwrites.
std::string_view TOxelReader::ReadStringView() {
    return Read([this](auto& source) {
        const std::size_t length = DecodeStringLength(source);
        return source.TakeView(length, m_scratch);
    });
}

bool TOxelReader::ReadIntegerStringItem(std::int32_t& integer, std::string_view& string) {
    // In place, one pass over the item instead of three.
    return Read([&](auto& source) {
        if (source.Peek() == static_cast<std::uint8_t>(ValueTag::Null)) {
            return false;
        }
        // integer is assigned before the string is decoded, so a failure in the string leaves
        // integer already changed.
        integer = DecodeInteger(source);
        const std::size_t length = DecodeStringLength(source);
        string = source.TakeView(length, m_scratch);
        return true;
    });
}

void TOxelReader::ReadCollectionBegin() {
    // The class name is read as a full string and then discarded.
    ReadString();
    ReadListBegin();
}

} // namespace oxel
