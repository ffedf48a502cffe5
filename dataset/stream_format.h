#pragma once

// The tagged values that dataset streams are made of. Every value is a tag byte and a payload,
// integers little-endian:
// | tag  | value         | payload                                    |
// |------|---------------|--------------------------------------------|
// | 0x00 | end of list   | none                                       |
// | 0x01 | start of list | none                                       |
// | 0x02 | integer       | 1 byte, signed                             |
// | 0x03 | integer       | 2 bytes, signed                            |
// | 0x04 | integer       | 4 bytes, signed                            |
// | 0x06 | short string  | 1 length byte, then that many bytes        |
// | 0x0C | long string   | 4-byte signed length, then that many bytes |
// A collection segment is its class name (a string), start of list, the items' values with no
// separator, and end of list. Segments follow each other with nothing between them.

#include "platform/stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oxel {

class MemoryStream;

/// Tag bytes of the tagged values.
enum class ValueTag : std::uint8_t {
    Null = 0x00,
    List = 0x01,
    Int8 = 0x02,
    Int16 = 0x03,
    Int32 = 0x04,
    String = 0x06,
    LString = 0x0C,
};

/// Writes tagged values at the stream's position, straight through, so that whatever is
/// written next lands right after them.
class TOxelWriter {
public:
    explicit TOxelWriter(Stream& stream) : m_stream(stream) {}

    void WriteListBegin();
    void WriteListEnd();
    /// With the smallest of the three integer tags that holds the value.
    void WriteInteger(std::int32_t value);
    /// Short form up to 255 bytes, long form above; any bytes, zero bytes included.
    void WriteString(std::string_view value);
    /// The class name and the start of list that open a collection segment.
    void WriteCollectionBegin(std::string_view className);

private:
    void WriteTag(ValueTag tag);

    Stream& m_stream;
};

/// A read-only stream over bytes held elsewhere, so that they are read without a copy. The
/// bytes must outlive the stream and stay unchanged.
class ByteViewStream final : public Stream {
public:
    explicit ByteViewStream(std::string_view bytes) : m_bytes(bytes) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    /// Writes nothing, so WriteBuffer fails with "Stream write error".
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Position() const override { return m_position; }
    std::int64_t Size() const override { return static_cast<std::int64_t>(m_bytes.size()); }
    /// Throws EStreamError "Stream write error".
    void SetSize(std::int64_t size) override;

    std::string_view Bytes() const { return m_bytes; }

private:
    std::string_view m_bytes;
    std::int64_t m_position = 0;
};

/// Reads tagged values from the stream's position, never past what it consumed, so that the
/// stream stays right after the last value read.
///
/// Throws EReadError "Invalid property value" for a tag other than the one expected and
/// "Stream read error" when the stream ends inside a value or a string's declared length
/// runs past its end (checked before anything is allocated).
///
/// A plain MemoryStream and a ByteViewStream are read in place rather than through Read, with
/// the same positions and errors; their content must not change while a value is read.
class TOxelReader {
public:
    explicit TOxelReader(Stream& stream);

    void ReadListBegin();
    /// True when the next tag is end of list; consumes nothing.
    bool EndOfList();
    void ReadListEnd();
    /// Accepts any of the three integer tags.
    std::int32_t ReadInteger();
    /// Accepts the short and the long string tag.
    std::string ReadString();
    /// As ReadString, without a copy where the stream allows: the bytes stay valid until the
    /// next read through this reader or a change of the stream.
    std::string_view ReadStringView();
    /// One list item made of an integer and a string, read as EndOfList, ReadInteger and
    /// ReadStringView would in turn; false, with nothing consumed, at the end of the list.
    bool ReadIntegerStringItem(std::int32_t& integer, std::string_view& string);
    /// Reads and drops the class name, then expects the start of list.
    void ReadCollectionBegin();
    /// Bytes between the position and the end of the stream.
    std::uint64_t Remaining() const;

private:
    std::uint8_t ReadTag();
    /// decode(source) with the source that suits the stream; the stream is left after what
    /// decode took.
    template <typename Decode>
    auto Read(Decode decode);

    Stream& m_stream;
    /// The stream when it is a plain memory stream, else null.
    MemoryStream* m_memory;
    /// The stream when it is a byte view, else null.
    ByteViewStream* m_view;
    /// Where ReadStringView keeps what it read through Read.
    std::string m_scratch;
};

} // namespace oxel
