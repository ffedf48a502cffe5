#include "messaging/string_line.h"

#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/memory_stream.h"
#include "platform/string_list.h"

#include <cstring>
#include <limits>

namespace oxel {
namespace {

constexpr std::size_t DescriptorOffset(int field) { return 5 + 9 * static_cast<std::size_t>(field - 1); }

std::int32_t ReadWord(const unsigned char* bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return static_cast<std::int32_t>(value);
}

void WriteWord(unsigned char* bytes, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

} // namespace

void TOxelStringLine::SetToken(int token) {
    if (token < MinToken || token > MaxToken) {
        throw EStringLineException("BAD TOKEN VALUE");
    }
    m_token = static_cast<std::uint8_t>(token);
}

void TOxelStringLine::AddField(std::string_view text, std::uint8_t fieldType) {
    AppendField(fieldType, fieldType == LineField::Text, text);
}

void TOxelStringLine::AddField(const StringList& lines, std::uint8_t fieldType) {
    AppendField(fieldType, fieldType == LineField::Lines || fieldType == LineField::Lines2, lines.Text());
}

void TOxelStringLine::AddField(std::int32_t value, std::uint8_t fieldType) {
    AppendField(fieldType, fieldType == LineField::Integer, std::to_string(value));
}

void TOxelStringLine::AddField(Stream& stream, std::uint8_t fieldType) {
    AppendField(fieldType, fieldType == LineField::Stream, StreamToString(&stream));
}

void TOxelStringLine::AppendField(std::uint8_t fieldType, bool typeFits, std::string_view bytes) {
    if (m_fieldCounter == 0) {
        m_data.clear();
        m_header.fill(0);
    }
    if (m_fieldCounter >= MaxFields) {
        throw EStringLineException(
            "OXELSTRINGLINE ERROR: Sending more the MaxFields!  Server & client may need to be rebuilt.");
    }
    if (!typeFits) {
        throw EStringLineException("OXELSTRINGLINE ERROR: Bad DataType.");
    }
    if (bytes.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - m_data.size()) {
        throw EStringLineException("OXELSTRINGLINE ERROR: Message too large.");
    }
    const int field = ++m_fieldCounter;
    unsigned char* descriptor = m_header.data() + DescriptorOffset(field);
    descriptor[0] = fieldType;
    WriteWord(descriptor + 1, static_cast<std::int32_t>(m_data.size()) + 1);
    m_data.append(bytes);
    WriteWord(descriptor + 5, static_cast<std::int32_t>(m_data.size()) + 1);
}

std::string TOxelStringLine::SaveToText() {
    m_header[0] = m_token;
    WriteWord(m_header.data() + 1, m_dataSetId);
    std::string text;
    text.reserve(HeaderSize + m_data.size());
    text.append(reinterpret_cast<const char*>(m_header.data()), HeaderSize);
    text.append(m_data);
    m_data.clear();
    m_fieldCounter = 0;
    return text;
}

void TOxelStringLine::LoadFromText(std::string text) {
    if (text.size() < HeaderSize) {
        throw EStringLineException(Format("OXELSTRINGLINE ERROR: Message of %zu bytes is shorter than its header.",
                                          text.size()));
    }
    const auto* header = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t dataLength = text.size() - HeaderSize;
    for (int field = 1; field <= MaxFields; ++field) {
        const std::int32_t start = ReadWord(header + DescriptorOffset(field) + 1);
        const std::int32_t end = ReadWord(header + DescriptorOffset(field) + 5);
        if (start == 0) {
            break;
        }
        if (start < 1 || end < start || static_cast<std::size_t>(end) - 1 > dataLength) {
            throw EStringLineException(Format("OXELSTRINGLINE ERROR: Field %d lies outside the message.", field));
        }
    }
    std::memcpy(m_header.data(), header, HeaderSize);
    m_token = m_header[0];
    m_dataSetId = ReadWord(m_header.data() + 1);
    m_fieldCounter = 0;
    text.erase(0, HeaderSize);
    m_data = std::move(text);
}

TOxelStringLine::FieldSpan TOxelStringLine::FieldAt(int field) const {
    const unsigned char* descriptor = m_header.data() + DescriptorOffset(field);
    return {ReadWord(descriptor + 1), ReadWord(descriptor + 5)};
}

std::string TOxelStringLine::ReadString() {
    const int field = ++m_fieldCounter;
    const FieldSpan span = FieldAt(field);
    std::string value;
    if (span.start == 0) {
        // Past the last field: the next read starts again at field 1.
        m_fieldCounter = 0;
        return value;
    }
    value = std::string(CopyText(m_data, span.start, span.end - span.start));
    if (m_fieldCounter == MaxFields || FieldAt(m_fieldCounter + 1).start == 0) {
        m_fieldCounter = 0;
    }
    return value;
}

std::int32_t TOxelStringLine::ReadInteger() { return StrToInt(ReadString()); }

std::unique_ptr<MemoryStream> TOxelStringLine::ReadStream() { return StringToMemoryStream(ReadString()); }

} // namespace oxel
