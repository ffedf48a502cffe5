#include "messaging/param_text.h"

#include "encoding/compact_value.h"
#include "encoding/string_utils.h"
#include "platform/date_time.h"

#include <algorithm>
#include <charconv>

namespace oxel {
namespace {

constexpr char headerSeparator = '\x06';
constexpr std::size_t headerFields = 5;

/// Cuts the length-prefixed blocks of a list text one by one. Reading goes on while the
/// position is before the last byte; a length running past the end gives the rest of the text.
class BlockCutter {
public:
    explicit BlockCutter(std::string_view text, std::size_t position = 0)
        : m_text(text), m_position(position) {}

    /// The next block's payload, and in whole the block with its length word; false at the end.
    bool Next(std::string_view& payload, std::string_view& whole) {
        if (m_position + 1 >= m_text.size()) {
            return false;
        }
        const std::size_t start = m_position;
        const std::int32_t declared = BytesToInt(m_text, static_cast<int>(m_position) + 1);
        m_position += 4;
        const std::size_t from = std::min(m_position, m_text.size());
        const std::size_t length =
            std::min<std::size_t>(m_text.size() - from, std::max(declared, 0));
        payload = m_text.substr(from, length);
        m_position = from + length;
        whole = m_text.substr(start, m_position - start);
        return true;
    }
    std::size_t Position() const { return m_position; }

private:
    std::string_view m_text;
    std::size_t m_position;
};

/// Field k of a block's header: the text between the k-th separator and the next one (field 0
/// before the first); empty without its closing separator.
std::string_view HeaderField(std::string_view block, const std::size_t* separators,
                             std::size_t count, std::size_t k) {
    if (k >= count) {
        return {};
    }
    const std::size_t begin = k == 0 ? 0 : separators[k - 1] + 1;
    return block.substr(begin, separators[k] - begin);
}

/// The texts DateToStr and TimeToStr give, written straight for the default formats: the
/// general formatter reads its format anew on every call, which a large result pays for
/// with every value. Any other format goes to it.
class DateTexts {
public:
    DateTexts()
        : m_settings(DefaultFormatSettings()), m_isoDate(m_settings.ShortDateFormat == isoDate),
          m_isoTime(m_settings.LongTimeFormat == isoTime) {}

    void AppendDate(std::string& out, TDateTime value) const {
        if (!m_isoDate) {
            out += DateToStr(value, m_settings);
            return;
        }
        int year = 0, month = 0, day = 0;
        DecodeDate(value, year, month, day);
        AppendDigits(out, year, 4);
        out += '-';
        AppendDigits(out, month, 2);
        out += '-';
        AppendDigits(out, day, 2);
    }

    void AppendTime(std::string& out, TDateTime value) const {
        if (!m_isoTime) {
            out += TimeToStr(value, m_settings);
            return;
        }
        int hour = 0, minute = 0, second = 0, millisecond = 0;
        DecodeTime(value, hour, minute, second, millisecond);
        AppendDigits(out, hour, 2);
        out += ':';
        AppendDigits(out, minute, 2);
        out += ':';
        AppendDigits(out, second, 2);
    }

private:
    static constexpr std::string_view isoDate = "yyyy-mm-dd";
    static constexpr std::string_view isoTime = "hh:nn:ss";

    /// value in decimal, with zeros in front up to width digits.
    static void AppendDigits(std::string& out, int value, int width) {
        char digits[12];
        const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        const auto length = static_cast<int>(end - digits);
        if (length < width) {
            out.append(static_cast<std::size_t>(width - length), '0');
        }
        out.append(digits, static_cast<std::size_t>(length));
    }

    const FormatSettings& m_settings;
    bool m_isoDate;
    bool m_isoTime;
};

/// item.AsString() into text, reusing its buffer.
void AssignText(std::string& text, const TOxelParamItem& item, const DateTexts& dates) {
    text.clear();
    if (!item.IsNull()) {
        switch (item.DataType()) {
        case ftDate:
            dates.AppendDate(text, item.AsDate());
            return;
        case ftTime:
            dates.AppendTime(text, item.AsTime());
            return;
        case ftDateTime:
            dates.AppendDate(text, item.AsDateTime());
            text += ' ';
            dates.AppendTime(text, item.AsDateTime());
            return;
        default:
            break;
        }
    }
    text = item.AsString();
}

} // namespace

bool StandardItemReader::Next(StandardItemView& item) {
    BlockCutter cutter(m_text, m_position);
    std::string_view block;
    if (!cutter.Next(block, item.block)) {
        return false;
    }
    m_position = cutter.Position();
    std::size_t separators[headerFields] = {};
    std::size_t count = 0;
    for (std::size_t at = 0; count < headerFields; ++at) {
        at = block.find(headerSeparator, at);
        if (at == std::string_view::npos) {
            break;
        }
        separators[count++] = at;
    }
    const auto number = [&](std::size_t k) {
        return StrToIntSafe(HeaderField(block, separators, count, k));
    };
    item.name = HeaderField(block, separators, count, 0);
    item.dataType = static_cast<TFieldType>(number(1));
    item.paramType = static_cast<TOxelParamType>(number(2));
    item.isNull = number(3) != 0;
    const std::size_t valueLength =
        std::min<std::size_t>(block.size(), std::max(number(4), std::int32_t{0}));
    item.storedValue = block.substr(block.size() - valueLength);
    return true;
}

bool HasOnlyInputItems(std::string_view standardText) {
    StandardItemReader reader(standardText);
    for (StandardItemView item; reader.Next(item);) {
        if (!item.IsInput()) {
            return false;
        }
    }
    return true;
}

void ReadCompactRowTexts(std::string_view row, std::vector<std::string>& texts,
                         std::vector<CompactCellKind>* kinds) {
    // Name 00, type, ParamType, null flag (1 byte each), V (4 bytes), value; missing bytes
    // read as zero.
    BlockCutter cutter(row);
    const DateTexts dates;
    std::size_t count = 0;
    for (std::string_view block, whole; cutter.Next(block, whole); ++count) {
        const std::size_t terminator = std::min(block.find('\0'), block.size());
        const std::string_view rest = block.substr(std::min(terminator + 1, block.size()));
        const auto byteAt = [&](std::size_t at) {
            return at < rest.size() ? static_cast<unsigned char>(rest[at]) : 0;
        };
        TOxelParamItem item;
        item.SetDataType(CompactTypeToFieldType(byteAt(0)));
        item.SetIsNull(byteAt(2) != 0);
        if (!item.IsNull() && BytesToInt(rest, 4) > 0) {
            ReadCompactValue(item, rest.substr(std::min<std::size_t>(7, rest.size())));
        }
        if (count == texts.size()) {
            texts.emplace_back();
        }
        AssignText(texts[count], item, dates);
        if (kinds != nullptr) {
            kinds->resize(count + 1);
            // The flag, not the item: an empty text reads as null there.
            (*kinds)[count] = {item.DataType(), byteAt(2) != 0};
        }
    }
    texts.resize(count);
    if (kinds != nullptr) {
        kinds->resize(count);
    }
}

} // namespace oxel
