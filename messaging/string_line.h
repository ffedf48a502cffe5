#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace oxel {

class MemoryStream;
class Stream;
class StringList;

/// Type bytes of a message field: how AddField writes the value. Reading ignores them.
namespace LineField {
inline constexpr std::uint8_t Text = 0;
inline constexpr std::uint8_t Lines = 1;  ///< a string list, every line followed by CR LF
inline constexpr std::uint8_t Lines2 = 2; ///< written exactly as Lines
inline constexpr std::uint8_t Stream = 3;
inline constexpr std::uint8_t Integer = 6; ///< signed decimal digits
} // namespace LineField

/// One message: a 50-byte header and up to five fields. Built field by field and sealed into
/// one byte string, or loaded from a received one and read field by field.
///
/// | Offset      | Size | Content                                               |
/// |-------------|------|-------------------------------------------------------|
/// | 0           | 1    | token, 0..62                                          |
/// | 1           | 4    | DataSetId, signed little-endian                       |
/// | 5 + 9(i-1)  | 1    | type of field i (i = 1..5)                            |
/// | 6 + 9(i-1)  | 4    | start of field i in the data part, from 1; 0 = no more |
/// | 10 + 9(i-1) | 4    | position just after field i                           |
/// | 50          | rest | data part: the fields back to back                     |
class TOxelStringLine {
public:
    static constexpr int MinToken = 0;
    static constexpr int MaxToken = 62;
    static constexpr int MaxFields = 5;
    static constexpr std::size_t HeaderSize = 50;

    std::uint8_t Token() const { return m_token; }
    /// Throws EStringLineException "BAD TOKEN VALUE" outside MinToken..MaxToken.
    void SetToken(int token);
    std::int32_t DataSetId() const { return m_dataSetId; }
    void SetDataSetId(std::int32_t id) { m_dataSetId = id; }

    /// Appends one field. The first field after construction or sealing starts a new message.
    /// Throws EStringLineException on a sixth field or a type that does not fit the value.
    void AddField(std::string_view text, std::uint8_t fieldType = LineField::Text);
    void AddField(const StringList& lines, std::uint8_t fieldType = LineField::Lines);
    void AddField(std::int32_t value, std::uint8_t fieldType = LineField::Integer);
    /// Writes the whole stream from its start.
    void AddField(Stream& stream, std::uint8_t fieldType = LineField::Stream);

    /// Seals the message and returns its bytes; the data part is emptied.
    std::string SaveToText();
    /// Takes a received, decoded message. Throws EStringLineException, changing nothing, when
    /// it is shorter than the header or a field lies outside its data part.
    void LoadFromText(std::string text);

    /// The next field's bytes; after the last field reading starts again at field 1.
    std::string ReadString();
    /// Field 1..5 without moving the reading position; empty when there is no such field.
    std::string_view FieldView(int field) const;
    /// Moves field 1..5 out without copying it, for fields too large to copy; the message's
    /// data is emptied.
    std::string TakeField(int field);
    /// Throws EConvertError when the field is not a decimal integer.
    std::int32_t ReadInteger();
    /// The next field as a new stream at position 0.
    std::unique_ptr<MemoryStream> ReadStream();

    std::size_t DataLength() const { return m_data.size(); }

private:
    struct FieldSpan {
        std::int32_t start;
        std::int32_t end;
    };

    void AppendField(std::uint8_t fieldType, bool typeFits, std::string_view bytes);
    FieldSpan FieldAt(int field) const;

    std::string m_data;
    std::string m_header = std::string(HeaderSize, '\0');
    int m_fieldCounter = 0;
    std::uint8_t m_token = 0;
    std::int32_t m_dataSetId = 0;
};

} // namespace oxel
