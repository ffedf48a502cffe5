/*
 * Turns the columns and rows of a database Statement into what a client receives: field
 * definitions, a field-properties stream, delimited row text, and a compact binary image for data
 * lists. A column's type comes from substring matches on its declared SQL type; when there is
 * none, it falls back to the storage class of the current row, or to a 255-character string. Row
 * text separates cells with control codes 2 to 6 and uses the same codes to mark nulls, floats and
 * byte values, so text that holds any of them is refused. DataListImageWriter writes its header in
 * the constructor, appends rows with AddRow and patches the row count in Finish, which must come
 * last.
 */
#include "server/result_encoding.h"

#include "dataset/custom_data_set.h"
#include "dataset/field_properties.h"
#include "dataset/framework/field.h"
#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "server/database.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace oxel::server {

namespace {

// The row-text codes from fieldSeparator to bytesMark must stay consecutive, because
// AppendTextValue refuses text by checking this one range.
constexpr char fieldSeparator = '\x02';
constexpr char nullMark = '\x03';
constexpr char rowEnd = '\x04';
constexpr char floatMark = '\x05';
constexpr char bytesMark = '\x06';
constexpr std::int32_t defaultStringSize = 255;
// 0xFFFF is the null length in DataListImageWriter::AddRow, so the longest real cell is one byte
// less.
constexpr std::size_t maxCompactCell = 0xFFFE;
// String fields are shown at most this wide: a size of 255 gets 80, a size of 40 keeps 40.
constexpr std::int32_t maxDisplayWidth = 80;

// Writes the low 16 bits, low byte first: 300 becomes 0x2C then 0x01. Higher bits are dropped.
void AppendUInt16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Copies the double's 8 bytes in host byte order, with no text conversion, so the value travels
// exactly.
void AppendDouble(std::string& out, double value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof bytes);
}

void AppendInt32(std::string& out, std::int32_t value) {
    out += IntToBytes(value);
}

// Overwrites 4 bytes that are already present at position at. This is how placeholders written
// earlier get filled in.
void PutInt32(std::string& out, std::size_t at, std::int32_t value) {
    out.replace(at, 4, IntToBytes(value));
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

/// The n of "CHAR(n)"; 255 without one.
std::int32_t DeclaredSize(std::string_view declared) {
    // Callers pass upper-cased text. "VARCHAR(40)" gives 40, and "DECIMAL(10,2)" stops at the
    // comma and gives 10. With no closing bracket the rest of the text is read. A size that is
    // zero, negative or not a number gives 255.
    const auto open = declared.find('(');
    if (open == std::string_view::npos) {
        return defaultStringSize;
    }
    const auto close = declared.find_first_of(",)", open);
    const int size = TryStrToInt(Trim(declared.substr(open + 1, close - open - 1))).value_or(0);
    return size > 0 ? size : defaultStringSize;
}

/// "first_name" as "First name".
std::string DisplayLabelOf(std::string_view name) {
    // Only the first character is upper-cased and the rest is kept as is, so "ID_CODE" becomes "ID
    // CODE".
    std::string label(name);
    std::replace(label.begin(), label.end(), '_', ' ');
    if (!label.empty()) {
        label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    }
    return label;
}

// Used only when the column declares no type. Text, null and any other storage become a
// 255-character string.
ResultColumn ColumnFromStorage(Storage storage) {
    switch (storage) {
    case Storage::Integer:
        return {"", ftLargeint, 0};
    case Storage::Float:
        return {"", ftFloat, 0};
    case Storage::Blob:
        return {"", ftBlob, 0};
    default:
        return {"", ftString, defaultStringSize};
    }
}

/// The cell's day number; nullopt for text that is no date.
std::optional<double> DayNumber(const Statement& statement, int column) {
    // Text is parsed as an SQL date or time. Integer and float storage are read directly as a day
    // number.
    if (statement.ColumnStorage(column) == Storage::Text) {
        return ParseSqlDateTime(statement.Bytes(column));
    }
    return statement.Float(column);
}

bool BooleanValue(const Statement& statement, int column) {
    // Text counts as true for "true", "t" or "yes" in any case, or for a nonzero integer, so "2"
    // is true and "no" or "0" is false. Numbers are true when they are nonzero.
    if (statement.ColumnStorage(column) == Storage::Text) {
        const std::string_view text = statement.Bytes(column);
        return SameText(text, "true") || SameText(text, "t") || SameText(text, "yes") ||
               TryStrToInt(text).value_or(0) != 0;
    }
    return statement.Float(column) != 0;
}

void AppendTextValue(std::string& out, std::string_view text, const ResultColumn& column,
                     std::size_t columnCount) {
    // These codes would be read as separators or marks when the row is split, so the whole result
    // fails instead of sending a row that reads wrongly.
    const bool unsafe = std::any_of(text.begin(), text.end(),
                                    [](char c) { return c >= fieldSeparator && c <= bytesMark; });
    if (unsafe) {
        throw EDatabaseError("Column " + column.name +
                             " holds control characters (codes 2 to 6) that rows cannot carry;"
                             " select it as a blob");
    }
    // This check applies only when the result has exactly one column.
    if (columnCount == 1 && text == "NULL") {
        throw EDatabaseError("Column " + column.name +
                             " holds the text NULL, which a one-column result cannot carry");
    }
    out.append(text);
}

void AppendValue(std::string& out, const Statement& statement, int index,
                 const ResultColumn& column, std::size_t columnCount) {
    // A null cell becomes nullMark whatever the column's type, before any conversion is tried.
    if (statement.ColumnStorage(index) == Storage::Null) {
        out.push_back(nullMark);
        return;
    }
    switch (column.type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        out.append(std::to_string(statement.Integer(index)));
        break;
    case ftBoolean:
        out.push_back(BooleanValue(statement, index) ? '1' : '0');
        break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        // The mark tells the reader that 8 raw double bytes follow instead of text.
        out.push_back(floatMark);
        AppendDouble(out, statement.Float(index));
        break;
    case ftDate:
    case ftDateTime:
    case ftTime:
        // Date text that cannot be parsed is sent as null rather than failing the row.
        if (const auto day = DayNumber(statement, index)) {
            out.push_back(floatMark);
            AppendDouble(out, *day);
        } else {
            out.push_back(nullMark);
        }
        break;
    case ftBlob:
    case ftMemo:
    case ftBytes:
    case ftVarBytes: {
        const std::string_view bytes = statement.Bytes(index);
        // The mark is followed by a 4-byte length and then the raw bytes, so blob content may hold
        // any byte, control codes included.
        out.push_back(bytesMark);
        AppendInt32(out, static_cast<std::int32_t>(bytes.size()));
        out.append(bytes);
        break;
    }
    default:
        AppendTextValue(out, statement.Bytes(index), column, columnCount);
        break;
    }
}

// Reads exactly count decimal digits starting at at. It fails when the text is too short or any
// character is not a digit, and value may be partly set when it fails.
bool ReadDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

/// "HH:MM", "HH:MM:SS" or "HH:MM:SS.fff" at the start of text.
std::optional<double> ParseTime(std::string_view text) {
    // "13:45" gives only an hour and minute. "13:45:07.5" gives 500 ms, and "13:45:07.123456"
    // gives 123 ms, since only three fraction digits are read and the rest is ignored.
    // TryEncodeTime decides whether the values are in range.
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    if (!ReadDigits(text, 0, 2, hour) || text.size() < 5 || text[2] != ':' ||
        !ReadDigits(text, 3, 2, minute)) {
        return std::nullopt;
    }
    if (text.size() > 5) {
        if (text[5] != ':' || !ReadDigits(text, 6, 2, second)) {
            return std::nullopt;
        }
        if (text.size() > 8) {
            if (text[8] != '.') {
                return std::nullopt;
            }
            const std::string_view fraction = text.substr(9, 3);
            int digits = 0;
            if (fraction.empty() || !ReadDigits(fraction, 0, fraction.size(), digits)) {
                return std::nullopt;
            }
            millisecond = digits * (fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1);
        }
    }
    return TryEncodeTime(hour, minute, second, millisecond);
}

} // namespace

std::optional<ResultColumn> ColumnFromDeclaredType(std::string_view declaredType) {
    // The order of the tests matters. "TIMESTAMP" and "DATETIME" are caught before "DATE" and
    // "TIME", and "BIGINT" before "INT". Any text that contains "INT" becomes an integer. Empty
    // text gives nullopt so the caller can use the storage class; text that matches nothing gives
    // a 255-character string.
    const std::string declared = UpperCase(Trim(declaredType));
    if (declared.empty()) {
        return std::nullopt;
    }
    if (Contains(declared, "BOOL")) {
        return ResultColumn{"", ftBoolean, 0};
    }
    if (Contains(declared, "DATETIME") || Contains(declared, "TIMESTAMP")) {
        return ResultColumn{"", ftDateTime, 0};
    }
    if (Contains(declared, "DATE")) {
        return ResultColumn{"", ftDate, 0};
    }
    if (Contains(declared, "TIME")) {
        return ResultColumn{"", ftTime, 0};
    }
    if (Contains(declared, "BIGINT") || Contains(declared, "INT8")) {
        return ResultColumn{"", ftLargeint, 0};
    }
    if (Contains(declared, "INT")) {
        return ResultColumn{"", ftInteger, 0};
    }
    if (Contains(declared, "MEMO") || Contains(declared, "CLOB")) {
        return ResultColumn{"", ftMemo, 0};
    }
    if (Contains(declared, "CHAR") || Contains(declared, "TEXT") || Contains(declared, "STRING")) {
        return ResultColumn{"", ftString, DeclaredSize(declared)};
    }
    if (Contains(declared, "BLOB") || Contains(declared, "BINARY") || Contains(declared, "IMAGE") ||
        Contains(declared, "BYTEA")) {
        return ResultColumn{"", ftBlob, 0};
    }
    if (Contains(declared, "REAL") || Contains(declared, "FLOA") || Contains(declared, "DOUB") ||
        Contains(declared, "NUMERIC") || Contains(declared, "DECIMAL") ||
        Contains(declared, "MONEY") || Contains(declared, "CURRENCY")) {
        return ResultColumn{"", ftFloat, 0};
    }
    return ResultColumn{"", ftString, defaultStringSize};
}

// hasRow says whether the statement stands on a row whose storage classes can be read. Without a
// row, every undeclared column becomes a string.
std::vector<ResultColumn> ShapeColumns(const Statement& statement, bool hasRow) {
    std::vector<ResultColumn> columns;
    for (int i = 0; i < statement.ColumnCount(); ++i) {
        ResultColumn column = ColumnFromDeclaredType(statement.DeclaredType(i))
                                  .value_or(hasRow ? ColumnFromStorage(statement.ColumnStorage(i))
                                                   : ColumnFromStorage(Storage::Text));
        column.name = statement.ColumnName(i);
        columns.push_back(std::move(column));
    }
    return columns;
}

// Each column adds its name, type number and size, each followed by fieldSeparator, and then
// rowEnd. A column "id" of size 0 gives "id", separator, type number, separator, "0", separator,
// rowEnd.
std::string FieldDefsText(const std::vector<ResultColumn>& columns) {
    std::string text;
    for (const ResultColumn& column : columns) {
        text += column.name;
        text += fieldSeparator;
        text += std::to_string(static_cast<int>(column.type));
        text += fieldSeparator;
        text += std::to_string(column.size);
        text += fieldSeparator;
        text += rowEnd;
    }
    return text;
}

// Builds an empty dataset whose fields come from "name,type,size" definitions. Opening it creates
// the Field objects, which then get labels and capped string widths, and the result is saved as a
// field-properties stream.
std::string FieldPropertiesStream(const std::vector<ResultColumn>& columns) {
    TOxelDataSet described;
    for (const ResultColumn& column : columns) {
        described.FastFields().Add(column.name + "," +
                                   std::to_string(static_cast<int>(column.type)) + "," +
                                   std::to_string(column.size));
    }
    described.Open();
    for (Field* field : described.Fields()) {
        field->SetDisplayLabel(DisplayLabelOf(field->FieldName()));
        if (field->DataType() == ftString) {
            field->SetDisplayWidth(std::min(field->Size(), maxDisplayWidth));
        }
    }
    MemoryStream stream;
    SaveFieldProperties(described, stream);
    return stream.Bytes();
}

// Separators go between cells but not after the last one, and rowEnd closes the row. Index i is
// used for both the statement and columns, so columns must be in statement order, as ShapeColumns
// builds them.
void AppendRowText(std::string& out, const Statement& statement,
                   const std::vector<ResultColumn>& columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            out.push_back(fieldSeparator);
        }
        AppendValue(out, statement, static_cast<int>(i), columns[i], columns.size());
    }
    out.push_back(rowEnd);
}

// Accepts "YYYY-MM-DD" alone, or followed by a space or 'T' and a time that ParseTime accepts.
// Text that does not start with such a date is tried as a time of day alone. Any invalid part
// gives nullopt.
std::optional<double> ParseSqlDateTime(std::string_view text) {
    int year = 0, month = 0, day = 0;
    if (ReadDigits(text, 0, 4, year) && text.size() >= 10 && text[4] == '-' && text[7] == '-' &&
        ReadDigits(text, 5, 2, month) && ReadDigits(text, 8, 2, day)) {
        const auto date = TryEncodeDate(year, month, day);
        if (!date) {
            return std::nullopt;
        }
        if (text.size() == 10) {
            return date;
        }
        if (text[10] != ' ' && text[10] != 'T') {
            return std::nullopt;
        }
        const auto time = ParseTime(text.substr(11));
        if (!time) {
            return std::nullopt;
        }
        // Before the epoch the fraction still counts forward from the day's start.
        return *date >= 0 ? *date + *time : *date - *time;
    }
    return ParseTime(text);
}

// The code chosen here also decides how CompactValue encodes the cell, and it goes into byte 0 of
// each column descriptor.
int CompactTypeOf(TFieldType type) {
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return 3;
    case ftBoolean:
        return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return 6;
    case ftDate:
        return 7;
    case ftTime:
        return 8;
    case ftDateTime:
        return 9;
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
        return 11;
    default:
        // 64-bit integers and memos travel as text so that nothing is cut.
        return 10;
    }
}

// A null cell, or date text that cannot be parsed, gives nullopt, which the writers send as null.
// Code 10 text ends with a NUL byte. Code 11 and any other code send the raw bytes.
std::optional<std::string> CompactValue(const Statement& statement, int column, int compactType) {
    if (statement.ColumnStorage(column) == Storage::Null) {
        return std::nullopt;
    }
    std::string bytes;
    switch (compactType) {
    case 3:
        AppendInt32(bytes, static_cast<std::int32_t>(statement.Integer(column)));
        break;
    case 4:
        bytes.push_back(BooleanValue(statement, column) ? 1 : 0);
        break;
    case 6:
        AppendDouble(bytes, statement.Float(column));
        break;
    case 7:
    case 8:
    case 9: {
        const auto value = DayNumber(statement, column);
        if (!value) {
            return std::nullopt;
        }
        // Truncating the day number gives the whole days, and DecodeTime gives the time of day.
        // For 2.75, days is 2 and the time is 18:00, which is 64,800,000 ms. Code 7 writes only
        // the days, code 8 only the milliseconds, and code 9 both.
        int days = static_cast<int>(*value);
        int hour = 0, minute = 0, second = 0, millisecond = 0;
        DecodeTime(*value, hour, minute, second, millisecond);
        const std::int32_t milliseconds = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
        if (compactType != 8) {
            AppendInt32(bytes, days);
        }
        if (compactType != 7) {
            AppendInt32(bytes, milliseconds);
        }
        break;
    }
    case 10:
        bytes.assign(statement.Bytes(column));
        bytes.push_back('\0');
        break;
    default:
        bytes.assign(statement.Bytes(column));
        break;
    }
    return bytes;
}

// The length prefix counts the name, its NUL, the type, direction and null-flag bytes, and the
// 4-byte value length: that is the name plus 8. For name "id" with a 4-byte value it is 14. A null
// value has the null flag 1 and length 0.
void AppendCompactItem(std::string& out, std::string_view name, int compactType,
                       const std::optional<std::string>& value) {
    const std::string_view bytes = value ? std::string_view(*value) : std::string_view();
    AppendInt32(out, static_cast<std::int32_t>(name.size() + 8 + bytes.size()));
    out.append(name);
    out.push_back('\0');
    out.push_back(static_cast<char>(compactType));
    out.push_back(1); // ptInput
    out.push_back(value ? 0 : 1);
    AppendInt32(out, static_cast<std::int32_t>(bytes.size()));
    out.append(bytes);
}

// The header is: a 4-byte size of the column block, the column count, one 16-byte descriptor per
// column (type code in byte 0, size in bytes 4 to 7), then each name as a 16-bit length, the text
// and a NUL. One column "id" gives a block size of 4 + 16 + 5 = 25.
DataListImageWriter::DataListImageWriter(const std::vector<ResultColumn>& columns) {
    std::string descriptors;
    std::string names;
    for (const ResultColumn& column : columns) {
        const int compactType = CompactTypeOf(column.type);
        m_compactTypes.push_back(compactType);
        std::string descriptor(16, '\0');
        descriptor[0] = static_cast<char>(compactType);
        PutInt32(descriptor, 4, column.size);
        descriptors += descriptor;
        AppendUInt16(names, static_cast<std::uint32_t>(column.name.size()));
        names += column.name;
        names.push_back('\0');
    }
    AppendInt32(m_image, static_cast<std::int32_t>(4 + descriptors.size() + names.size()));
    AppendInt32(m_image, static_cast<std::int32_t>(columns.size()));
    m_image += descriptors;
    m_image += names;
    // Remembers where the 4-byte row-count placeholder is, so that Finish can fill it in after the
    // last row.
    m_rowCountAt = m_image.size();
    AppendInt32(m_image, 0);
}

// Each cell is written as a 16-bit column index, then a 16-bit length (0xFFFF for null), then its
// bytes. The row is prefixed with the total length of its cells. The statement must stand on the
// row, with columns in constructor order.
void DataListImageWriter::AddRow(const Statement& statement) {
    std::string cells;
    for (std::size_t i = 0; i < m_compactTypes.size(); ++i) {
        const auto value = CompactValue(statement, static_cast<int>(i), m_compactTypes[i]);
        if (value && value->size() > maxCompactCell) {
            throw EDatabaseError("A value of column " + statement.ColumnName(static_cast<int>(i)) +
                                 " is longer than a compact row can carry (65534 bytes)");
        }
        AppendUInt16(cells, static_cast<std::uint32_t>(i));
        AppendUInt16(cells, value ? static_cast<std::uint32_t>(value->size()) : 0xFFFF);
        if (value) {
            cells += *value;
        }
    }
    AppendInt32(m_image, static_cast<std::int32_t>(cells.size()));
    m_image += cells;
    ++m_rowCount;
}

// Call this once, after the last AddRow. It writes the counted rows into the placeholder and moves
// the image out of the writer.
std::string DataListImageWriter::Finish() {
    PutInt32(m_image, m_rowCountAt, m_rowCount);
    return std::move(m_image);
}

} // namespace oxel::server
