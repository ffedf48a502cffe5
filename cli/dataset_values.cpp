/*
 * Converts JSON values into dataset fields, checking the JSON kind first and the field type
 * second. It also renders field names and current-record values as CSV lines ending in CR LF. Csv
 * quotes a single cell, and CsvHeader and CsvRow join cells with commas while walking the
 * dataset's Fields in order.
 */
#include "cli/dataset_values.h"

#include "dataset/framework/data_set.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace oxel::cli {

using nlohmann::json;

void SetJsonValue(Field& field, const json& value) {
    if (value.is_null()) {
        field.Clear();
        return;
    }
    if (value.is_boolean()) {
        if (field.DataType() != ftBoolean) {
            throw Exception("true or false fits only a boolean field");
        }
        field.SetAsBoolean(value.get<bool>());
        return;
    }
    if (value.is_number()) {
        // The number is read as a double up front, but only the float branch uses it.
        const double number = value.get<double>();
        switch (field.DataType()) {
        case ftSmallint:
        case ftWord:
        case ftInteger:
        case ftAutoInc:
        case ftLargeint: {
            if (!value.is_number_integer()) {
                throw Exception("a whole number is needed, not " + value.dump());
            }
            // Unsigned values above the int64 maximum are clamped so the cast cannot wrap. For
            // example, 2^63 becomes 9223372036854775807, and the unsigned test below then rejects
            // it even for ftLargeint.
            const std::int64_t whole =
                value.is_number_unsigned()
                    ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                          value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                    : value.get<std::int64_t>();
            // ftInteger and ftAutoInc fall through to the int32 range. ftSmallint, ftWord and
            // ftLargeint get their own bounds.
            const auto [low, high] = field.DataType() == ftSmallint
                                         ? std::pair<std::int64_t, std::int64_t>{-32768, 32767}
                                     : field.DataType() == ftWord
                                         ? std::pair<std::int64_t, std::int64_t>{0, 65535}
                                     : field.DataType() == ftLargeint
                                         ? std::pair{std::numeric_limits<std::int64_t>::min(),
                                                     std::numeric_limits<std::int64_t>::max()}
                                         : std::pair<std::int64_t, std::int64_t>{
                                               std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()};
            // The second clause catches unsigned values that were clamped above. A plain signed
            // value is checked by the first two comparisons alone.
            if (whole < low || whole > high ||
                (value.is_number_unsigned() &&
                 value.get<std::uint64_t>() > static_cast<std::uint64_t>(high))) {
                throw Exception(value.dump() + " is outside the field's range");
            }
            field.SetAsLargeInt(whole);
            return;
        }
        case ftFloat:
        case ftCurrency:
        case ftBCD:
            field.SetAsFloat(number);
            return;
        default:
            throw Exception("a number does not fit a field of type " +
                            std::to_string(field.DataType()));
        }
    }
    if (!value.is_string()) {
        throw Exception("a value must be a number, true, false, null or text");
    }
    const std::string text = value.get<std::string>();
    // The length is checked only for ftString and ftFixedChar with a positive Size, and it counts
    // bytes. With Size 5, "Smith!" (6 bytes) throws. Other types leave the text to SetAsString to
    // convert.
    if (field.Size() > 0 && (field.DataType() == ftString || field.DataType() == ftFixedChar) &&
        static_cast<std::int64_t>(text.size()) > field.Size()) {
        throw Exception("the text is longer than the field's " + std::to_string(field.Size()) +
                        " characters");
    }
    field.SetAsString(text);
}

std::string Csv(const std::string& value) {
    // An empty value is quoted as "" on purpose, so CsvRow can tell empty text from NULL, which it
    // writes as an empty cell.
    if (!value.empty() && value.find_first_of(",\"\r\n") == std::string::npos) {
        return value;
    }
    std::string quoted = "\"";
    for (const char c : value) {
        quoted += c;
        // Quotes are doubled, so a"b becomes "a""b".
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string CsvHeader(const DataSet& dataSet) {
    std::string text;
    for (std::size_t i = 0; i < dataSet.Fields().size(); ++i) {
        text += (i ? "," : "") + Csv(dataSet.Fields()[i]->FieldName());
    }
    return text + "\r\n";
}

std::string CsvRow(const DataSet& dataSet) {
    std::string text;
    for (std::size_t i = 0; i < dataSet.Fields().size(); ++i) {
        const Field& field = *dataSet.Fields()[i];
        text += (i ? "," : "") + (field.IsNull() ? std::string() : Csv(field.AsString()));
    }
    return text + "\r\n";
}

} // namespace oxel::cli
