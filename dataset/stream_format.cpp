#include "dataset/stream_format.h"

#include "platform/exceptions.h"
#include "platform/stream.h"

#include <limits>

namespace oxel {
namespace {

constexpr const char* invalidPropertyValue = "Invalid property value";
constexpr const char* streamReadError = "Stream read error";

void PutLittleEndian(unsigned char* bytes, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint32_t GetLittleEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value |= std::uint32_t{bytes[i]} << (8 * i);
    }
    return value;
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
    PutLittleEndian(bytes + 1, static_cast<std::uint32_t>(value), width);
    m_stream.WriteBuffer(bytes, static_cast<std::size_t>(width) + 1);
}

void TOxelWriter::WriteString(std::string_view value) {
    unsigned char header[5];
    std::size_t headerLength = 2;
    if (value.size() <= 255) {
        header[0] = static_cast<unsigned char>(ValueTag::String);
        header[1] = static_cast<unsigned char>(value.size());
    } else {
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

std::uint64_t TOxelReader::Remaining() const {
    const std::int64_t left = m_stream.Size() - m_stream.Position();
    return left > 0 ? static_cast<std::uint64_t>(left) : 0;
}

void TOxelReader::ReadBytes(void* buffer, std::size_t count) {
    if (count != 0 && m_stream.Read(buffer, count) != count) {
        throw EReadError(streamReadError);
    }
}

std::uint8_t TOxelReader::ReadTag() {
    std::uint8_t tag;
    ReadBytes(&tag, 1);
    return tag;
}

void TOxelReader::ReadListBegin() {
    if (ReadTag() != static_cast<std::uint8_t>(ValueTag::List)) {
        throw EReadError(invalidPropertyValue);
    }
}

bool TOxelReader::EndOfList() {
    const std::uint8_t tag = ReadTag();
    m_stream.Seek(-1, SeekOrigin::Current);
    return tag == static_cast<std::uint8_t>(ValueTag::Null);
}

void TOxelReader::ReadListEnd() {
    if (ReadTag() != static_cast<std::uint8_t>(ValueTag::Null)) {
        throw EReadError(invalidPropertyValue);
    }
}

std::int32_t TOxelReader::ReadInteger() {
    unsigned char bytes[4];
    switch (static_cast<ValueTag>(ReadTag())) {
    case ValueTag::Int8:
        ReadBytes(bytes, 1);
        return static_cast<std::int8_t>(bytes[0]);
    case ValueTag::Int16:
        ReadBytes(bytes, 2);
        return static_cast<std::int16_t>(GetLittleEndian(bytes, 2));
    case ValueTag::Int32:
        ReadBytes(bytes, 4);
        return static_cast<std::int32_t>(GetLittleEndian(bytes, 4));
    default:
        throw EReadError(invalidPropertyValue);
    }
}

std::string TOxelReader::ReadString() {
    std::uint64_t length = 0;
    switch (static_cast<ValueTag>(ReadTag())) {
    case ValueTag::String: {
        unsigned char byte;
        ReadBytes(&byte, 1);
        length = byte;
        break;
    }
    case ValueTag::LString: {
        unsigned char bytes[4];
        ReadBytes(bytes, 4);
        const auto declared = static_cast<std::int32_t>(GetLittleEndian(bytes, 4));
        if (declared < 0) {
            throw EReadError(streamReadError);
        }
        length = static_cast<std::uint64_t>(declared);
        break;
    }
    default:
        throw EReadError(invalidPropertyValue);
    }
    // A declared length is outside data: it must not decide how much is allocated.
    if (length > Remaining()) {
        throw EReadError(streamReadError);
    }
    std::string value(static_cast<std::size_t>(length), '\0');
    ReadBytes(value.data(), value.size());
    return value;
}

void TOxelReader::ReadCollectionBegin() {
    ReadString();
    ReadListBegin();
}

} // namespace oxel
