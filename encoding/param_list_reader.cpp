// Reading the serialised forms of a param list. Every reader takes its input as outside bytes:
// lengths are trusted only as far as the text goes, and missing bytes read as zero.

#include "encoding/compact_value.h"
#include "encoding/param_list.h"
#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/string_list.h"

#include <algorithm>

namespace oxel {
namespace {

constexpr char headerSeparator = '\x06';

/// Calls read for every length-prefixed block of text, in order. Reading goes on while the
/// position is before the last byte; a length running past the end gives the rest of the text.
template <typename ReadBlock>
void ForEachBlock(std::string_view text, ReadBlock read) {
    std::size_t position = 0;
    while (position + 1 < text.size()) {
        const std::int32_t declared = BytesToInt(text, static_cast<int>(position) + 1);
        position += 4;
        const std::size_t available = position < text.size() ? text.size() - position : 0;
        // A negative length would walk backwards for ever.
        const std::size_t length = std::min<std::size_t>(available, std::max(declared, 0));
        read(text.substr(std::min(position, text.size()), length));
        position += length;
    }
}

/// The header fields of a separator-coded block, cut as FieldByIndex cuts them: field 0 is
/// the text before the first separator, field k the text between the k-th and the next one;
/// a field without its closing separator is empty.
class Header {
public:
    explicit Header(std::string_view block) : m_block(block) {
        for (std::size_t at = 0; m_count < maxSeparators; ++at) {
            at = block.find(headerSeparator, at);
            if (at == std::string_view::npos) {
                break;
            }
            m_separators[m_count++] = at;
        }
    }

    std::string_view Field(int index) const {
        const auto k = static_cast<std::size_t>(index);
        if (k >= m_count) {
            return {};
        }
        const std::size_t begin = k == 0 ? 0 : m_separators[k - 1] + 1;
        return m_block.substr(begin, m_separators[k] - begin);
    }
    /// The bytes after the fifth separator; empty when there are fewer.
    std::string_view AfterFifth() const {
        return m_count < maxSeparators ? std::string_view() : m_block.substr(m_separators[4] + 1);
    }

private:
    static constexpr std::size_t maxSeparators = 5;
    std::string_view m_block;
    std::size_t m_separators[maxSeparators] = {};
    std::size_t m_count = 0;
};

/// The last count bytes of block (all of it when count is larger, none when negative).
std::string_view LastBytes(std::string_view block, std::int32_t count) {
    const std::size_t taken = std::min<std::size_t>(block.size(), std::max(count, 0));
    return block.substr(block.size() - taken);
}

/// Name 06 DataType 06 ParamType 06 IsNull 06 V 06 value
void ReadStandardBlock(TOxelParamList& list, std::string_view block) {
    const Header header(block);
    TOxelParamItem& item = list.AddParam(
        static_cast<TFieldType>(StrToIntSafe(header.Field(1))), std::string(header.Field(0)),
        static_cast<TOxelParamType>(StrToIntSafe(header.Field(2))));
    item.SetIsNull(StrToIntSafe(header.Field(3)) != 0);
    item.SetStoredValue(std::string(LastBytes(block, StrToIntSafe(header.Field(4)))));
}

TFieldType SQLTypeToFieldType(int sqlType) {
    switch (sqlType) {
    case 3:
        return ftCurrency;
    case 4:
        return ftInteger;
    case 5:
        return ftSmallint;
    case 6:
        return ftFloat;
    case 91:
        return ftDate;
    case 92:
        return ftTime;
    case 93:
        return ftDateTime;
    case -7:
        return ftBoolean;
    case -5:
        return ftLargeint;
    case -4:
    case -3:
    case -2:
        return ftBlob;
    case -1:
        return ftMemo;
    default:
        return ftString;
    }
}

/// A date from "YYYY-MM-DD" at position from; 0 when it is no date.
double SQLDate(std::string_view text, int from) {
    return TryEncodeDate(CopyToInt(text, from, 4), CopyToInt(text, from + 5, 2),
                         CopyToInt(text, from + 8, 2))
        .value_or(0.0);
}

/// A time from "HH:MM:SS" at position from; 0 when it is no time.
double SQLTime(std::string_view text, int from) {
    return TryEncodeTime(CopyToInt(text, from, 2), CopyToInt(text, from + 3, 2),
                         CopyToInt(text, from + 6, 2), 0)
        .value_or(0.0);
}

/// name 06 SQL type 06 ParamType 06 null flag 06 V 06 value (as text)
void ReadSQLTypeBlock(TOxelParamList& list, std::string_view block) {
    const Header header(block);
    TOxelParamItem& item = list.AddParam(
        SQLTypeToFieldType(StrToIntSafe(header.Field(1))), std::string(header.Field(0)),
        static_cast<TOxelParamType>(StrToIntSafe(header.Field(2))));
    if (header.Field(3) == "1") {
        item.SetIsNull(true);
        return;
    }
    const std::string_view value = LastBytes(block, StrToIntSafe(header.Field(4)));
    switch (item.DataType()) {
    case ftDate:
        item.SetAsDate(SQLDate(value, 1));
        break;
    case ftTime:
        item.SetAsTime(SQLTime(value, 1));
        break;
    case ftDateTime:
        item.SetAsDateTime(SQLDate(value, 1) + SQLTime(value, 12));
        break;
    case ftBlob:
        item.SetAsBlob(value);
        break;
    default:
        item.SetAsText(value);
        break;
    }
}

/// Name 00, type, ParamType, null flag (1 byte each), V (4 bytes), value
void ReadCompactBinaryBlock(TOxelParamList& list, std::string_view block) {
    const std::size_t terminator = std::min(block.find('\0'), block.size());
    // What follows the name; a truncated block reads its missing bytes as zero.
    const std::string_view rest = block.substr(std::min(terminator + 1, block.size()));
    const auto byteAt = [&](std::size_t at) {
        return at < rest.size() ? static_cast<unsigned char>(rest[at]) : 0;
    };
    TOxelParamItem& item =
        list.AddParam(CompactTypeToFieldType(byteAt(0)), std::string(block.substr(0, terminator)),
                      static_cast<TOxelParamType>(byteAt(1)));
    item.SetIsNull(byteAt(2) != 0);
    const std::int32_t length = BytesToInt(rest, 4);
    if (item.IsNull() || length <= 0) {
        return;
    }
    ReadCompactValue(item, rest.substr(std::min<std::size_t>(7, rest.size())));
}

/// name 06 type 06 ParamType 06 null flag 06 V 06 value, numbers as decimal text
void ReadCompactTextBlock(TOxelParamList& list, std::string_view block) {
    const Header header(block);
    const TFieldType dataType = CompactTypeToFieldType(StrToInt(header.Field(1)));
    const auto paramType = static_cast<TOxelParamType>(StrToInt(header.Field(2)));
    const bool isNull = StrToInt(header.Field(3)) != 0;
    const std::int32_t length = StrToInt(header.Field(4));
    TOxelParamItem& item = list.AddParam(dataType, std::string(header.Field(0)), paramType);
    item.SetIsNull(isNull);
    if (isNull || length <= 0) {
        return;
    }
    ReadCompactValue(item, header.AfterFifth());
}

} // namespace

std::unique_ptr<TOxelParamList> TOxelParamList::CreateFromString(std::string_view text, int format,
                                                                 std::size_t maxItems) {
    auto list = std::make_unique<TOxelParamList>();
    TOxelParamList& target = *list;
    // Every block makes an item, even an empty one of four bytes: the limit is checked before
    // anything is built.
    if (maxItems != std::numeric_limits<std::size_t>::max()) {
        std::size_t count = 0;
        if (format == plfTextLines) {
            // Lines end at LF, CR or CR LF.
            count = static_cast<std::size_t>(std::max(std::count(text.begin(), text.end(), '\n'),
                                                      std::count(text.begin(), text.end(), '\r'))) +
                    1;
        } else {
            ForEachBlock(text, [&](std::string_view) { ++count; });
        }
        if (count > maxItems) {
            throw EOxelParamException("Too many items in a param list (limit " +
                                      std::to_string(maxItems) + ")");
        }
        target.m_items.reserve(count);
    }
    switch (format) {
    case plfStandard:
        ForEachBlock(text, [&](std::string_view block) { ReadStandardBlock(target, block); });
        break;
    case plfTextLines: {
        StringList lines;
        lines.SetText(text);
        for (const std::string& line : lines) {
            ReadStandardBlock(target, line);
        }
        break;
    }
    case plfSQLTypeText:
        ForEachBlock(text, [&](std::string_view block) { ReadSQLTypeBlock(target, block); });
        break;
    case plfCompactBinary:
    case plfCompactBinary + 1:
    case plfCompactBinary + 2:
        ForEachBlock(text, [&](std::string_view block) { ReadCompactBinaryBlock(target, block); });
        break;
    case plfCompactText:
        ForEachBlock(text, [&](std::string_view block) { ReadCompactTextBlock(target, block); });
        break;
    default:
        throw EOxelParamException("Unknown param list format " + std::to_string(format));
    }
    return list;
}

} // namespace oxel
