/*
 * Builds and reads the messages of the wire protocol. AddField appends each value to the data part
 * and records its type and its 1-based start and end in a fixed 50-byte header. SaveToText then
 * writes the token and DataSetId into the header and returns header plus data. LoadFromText checks
 * a received string's field bounds before taking it over, after which ReadString walks the fields
 * in turn. The one counter m_fieldCounter serves both as the number of fields written and as the
 * last field read.
 */
#include "messaging/string_line.h"

#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/memory_stream.h"
#include "platform/string_list.h"

#include <limits>

namespace oxel {
namespace {

// Field 1's descriptor starts at byte 5 and field 5's at 41, so the fifth ends at byte 50, the
// header size.
constexpr std::size_t DescriptorOffset(int field) {
    return 5 + 9 * static_cast<std::size_t>(field - 1);
}

/// Descriptor bytes of one field: type, start, end.
constexpr std::size_t typeAt = 0;
constexpr std::size_t startAt = 1;
constexpr std::size_t endAt = 5;

std::int32_t WordAt(std::string_view bytes, std::size_t offset) {
    // The offset counts from 0; BytesToInt is given the position counted from 1.
    return BytesToInt(bytes, static_cast<int>(offset) + 1);
}

void PutWord(std::string& bytes, std::size_t offset, std::int32_t value) {
    bytes.replace(offset, 4, IntToBytes(value));
}

} // namespace

void TOxelStringLine::SetToken(int token) {
    if (token < MinToken || token > MaxToken) {
        throw EStringLineException("BAD TOKEN VALUE");
    }
    m_token = static_cast<std::uint8_t>(token);
}

void TOxelStringLine::AddField(std::string_view text, std::uint8_t fieldType) {
    // Each overload accepts only the type bytes that match its value, e.g. an integer field must
    // be typed LineField::Integer; integers travel as decimal text.
    AppendField(fieldType, fieldType == LineField::Text, text);
}

void TOxelStringLine::AddField(const StringList& lines, std::uint8_t fieldType) {
    AppendField(fieldType, fieldType == LineField::Lines || fieldType == LineField::Lines2,
                lines.Text());
}

void TOxelStringLine::AddField(std::int32_t value, std::uint8_t fieldType) {
    AppendField(fieldType, fieldType == LineField::Integer, std::to_string(value));
}

void TOxelStringLine::AddField(Stream& stream, std::uint8_t fieldType) {
    AppendField(fieldType, fieldType == LineField::Stream, StreamToString(&stream));
}

void TOxelStringLine::AppendField(std::uint8_t fieldType, bool typeFits, std::string_view bytes) {
    // The first field of a message resets both data and header, dropping the descriptors of the
    // previous message.
    if (m_fieldCounter == 0) {
        m_data.clear();
        m_header.assign(HeaderSize, '\0');
    }
    if (m_fieldCounter >= MaxFields) {
        throw EStringLineException("OXELSTRINGLINE ERROR: Sending more the MaxFields!  Server & "
                                   "client may need to be rebuilt.");
    }
    if (!typeFits) {
        throw EStringLineException("OXELSTRINGLINE ERROR: Bad DataType.");
    }
    // Keeps the data part below INT32_MAX bytes, so that end positions (size plus one) fit the
    // signed 32-bit words.
    if (bytes.size() >=
        static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - m_data.size()) {
        throw EStringLineException("OXELSTRINGLINE ERROR: Message too large.");
    }
    // Start and end are 1-based, and end is one past the last byte. Appending "abc" then "de"
    // records 1..4 and 4..6.
    const std::size_t descriptor = DescriptorOffset(++m_fieldCounter);
    m_header[descriptor + typeAt] = static_cast<char>(fieldType);
    PutWord(m_header, descriptor + startAt, static_cast<std::int32_t>(m_data.size()) + 1);
    m_data.append(bytes);
    PutWord(m_header, descriptor + endAt, static_cast<std::int32_t>(m_data.size()) + 1);
}

std::string TOxelStringLine::SaveToText() {
    // The token and DataSetId are written only when sealing, so setting them after adding fields
    // still counts.
    m_header[0] = static_cast<char>(m_token);
    PutWord(m_header, 1, m_dataSetId);
    std::string text;
    text.reserve(HeaderSize + m_data.size());
    text.append(m_header);
    text.append(m_data);
    m_data.clear();
    m_fieldCounter = 0;
    return text;
}

void TOxelStringLine::LoadFromText(std::string text) {
    if (text.size() < HeaderSize) {
        throw EStringLineException(Format(
            "OXELSTRINGLINE ERROR: Message of %zu bytes is shorter than its header.", text.size()));
    }
    const std::string_view header = std::string_view(text).substr(0, HeaderSize);
    const std::size_t dataLength = text.size() - HeaderSize;
    // Checks every descriptor up to the first with start 0 before changing anything, so a failed
    // load leaves the previous message intact. With 6 data bytes, a field ending at 7 is accepted
    // and one ending at 8 is not.
    for (int field = 1; field <= MaxFields; ++field) {
        const std::int32_t start = WordAt(header, DescriptorOffset(field) + startAt);
        const std::int32_t end = WordAt(header, DescriptorOffset(field) + endAt);
        if (start == 0) {
            break;
        }
        if (start < 1 || end < start || static_cast<std::size_t>(end) - 1 > dataLength) {
            throw EStringLineException(
                Format("OXELSTRINGLINE ERROR: Field %d lies outside the message.", field));
        }
    }
    m_header.assign(header);
    m_token = static_cast<std::uint8_t>(m_header[0]);
    m_dataSetId = WordAt(m_header, 1);
    m_fieldCounter = 0;
    // The received buffer is reused as the data part rather than copied.
    text.erase(0, HeaderSize);
    m_data = std::move(text);
}

TOxelStringLine::FieldSpan TOxelStringLine::FieldAt(int field) const {
    const std::size_t descriptor = DescriptorOffset(field);
    return {WordAt(m_header, descriptor + startAt), WordAt(m_header, descriptor + endAt)};
}

std::string_view TOxelStringLine::FieldView(int field) const {
    if (field < 1 || field > MaxFields) {
        return {};
    }
    const FieldSpan span = FieldAt(field);
    return span.start == 0 ? std::string_view()
                           : CopyText(m_data, span.start, span.end - span.start);
}

std::string TOxelStringLine::TakeField(int field) {
    const std::string_view view = FieldView(field);
    // The field's offset in the data part, taken from where the view lies within m_data. An absent
    // or empty field gives offset 0 and an empty result.
    const auto offset = view.empty() ? 0 : static_cast<std::size_t>(view.data() - m_data.data());
    std::string bytes = std::move(m_data);
    m_data = std::string();
    m_fieldCounter = 0;
    // Cutting the moved buffer down to the field keeps its allocation, so no second buffer is made
    // for a large field.
    bytes.resize(offset + view.size());
    bytes.erase(0, offset);
    return bytes;
}

std::string TOxelStringLine::ReadString() {
    const int field = ++m_fieldCounter;
    const FieldSpan span = FieldAt(field);
    std::string value;
    // With no fields at all the counter stays at 0, so every read returns an empty string.
    if (span.start == 0) {
        // Past the last field: the next read starts again at field 1.
        m_fieldCounter = 0;
        return value;
    }
    value = std::string(CopyText(m_data, span.start, span.end - span.start));
    // With two fields, reads return field 1, field 2, then field 1 again, because field 3 has
    // start 0.
    if (m_fieldCounter == MaxFields || FieldAt(m_fieldCounter + 1).start == 0) {
        m_fieldCounter = 0;
    }
    return value;
}

std::int32_t TOxelStringLine::ReadInteger() {
    return StrToInt(ReadString());
}

std::unique_ptr<MemoryStream> TOxelStringLine::ReadStream() {
    return StringToMemoryStream(ReadString());
}

} // namespace oxel
