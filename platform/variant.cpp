/*
 * Implements the Variant readers. Each As... method switches on the stored type tag and reads the
 * matching alternative: SmallInt, Word, Integer and Int64 share the 64-bit integer slot, and
 * Double and DateTime share the double slot. Reading Null raises EVariantError through
 * CannotConvert, which names both types with VarTypeName. Numeric text goes through the platform's
 * string-to-number conversions.
 */
#include "platform/variant.h"

#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"

#include <cmath>
#include <limits>

namespace oxel {
namespace {

// Never returns, so the case labels that call it need no break or return after it.
[[noreturn]] void CannotConvert(VarType from, VarType to) {
    throw EVariantError(std::string("Could not convert variant of type (") + VarTypeName(from) +
                        ") into type (" + VarTypeName(to) + ")");
}

std::int64_t RoundToInt64(double value, VarType from, VarType to) {
    // Rounds in the current rounding mode. Under the default mode, halves go to the even
    // neighbour, so 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(value);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // 2^63 itself is out of range because it does not fit int64, while -2^63 is the minimum and
    // fits.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
        CannotConvert(from, to);
    }
    return static_cast<std::int64_t>(rounded);
}

} // namespace

const char* VarTypeName(VarType type) {
    switch (type) {
    case VarType::Empty:
        return "Empty";
    case VarType::Null:
        return "Null";
    case VarType::Boolean:
        return "Boolean";
    case VarType::SmallInt:
        return "SmallInt";
    case VarType::Word:
        return "Word";
    case VarType::Integer:
        return "Integer";
    case VarType::Int64:
        return "Int64";
    case VarType::Double:
        return "Double";
    case VarType::DateTime:
        return "Date";
    case VarType::String:
        return "String";
    }
    return "Unknown";
}

bool Variant::AsBoolean() const {
    switch (m_type) {
    case VarType::Empty:
        return false;
    case VarType::Null:
        CannotConvert(m_type, VarType::Boolean);
    case VarType::Boolean:
        return std::get<bool>(m_value);
    case VarType::Double:
    case VarType::DateTime:
        return std::get<double>(m_value) != 0;
    case VarType::String: {
        const std::string& text = std::get<std::string>(m_value);
        if (SameText(text, "True")) {
            return true;
        }
        if (SameText(text, "False")) {
            return false;
        }
        // Numeric text such as "0.0" reads False and "2" reads True. Text that is neither keyword
        // nor number raises EConvertError.
        if (const auto number = TryStrToFloat(text)) {
            return *number != 0;
        }
        throw EConvertError("'" + text + "' is not a valid boolean value");
    }
    default:
        // The four integer types, all stored as int64.
        return std::get<std::int64_t>(m_value) != 0;
    }
}

std::int64_t Variant::AsInt64() const {
    switch (m_type) {
    case VarType::Empty:
        return 0;
    case VarType::Null:
        CannotConvert(m_type, VarType::Int64);
    case VarType::Boolean:
        return std::get<bool>(m_value) ? -1 : 0;
    case VarType::Double:
    case VarType::DateTime:
        return RoundToInt64(std::get<double>(m_value), m_type, VarType::Int64);
    case VarType::String: {
        const std::string& text = std::get<std::string>(m_value);
        // Integer text is taken exactly first. Only otherwise is it read as a float and rounded,
        // so "2.5" gives 2, and a float text beyond int64 raises EVariantError.
        if (const auto value = TryStrToInt64(text)) {
            return *value;
        }
        return RoundToInt64(StrToFloat(text), m_type, VarType::Int64);
    }
    default:
        return std::get<std::int64_t>(m_value);
    }
}

std::int32_t Variant::AsInteger() const {
    // Checked here so that the error names Integer as the target; AsInt64 would name Int64.
    if (m_type == VarType::Null) {
        CannotConvert(m_type, VarType::Integer);
    }
    const std::int64_t value = AsInt64();
    // Values outside 32 bits raise EVariantError naming the stored type, e.g. an Int64 of
    // 3000000000.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        CannotConvert(m_type, VarType::Integer);
    }
    return static_cast<std::int32_t>(value);
}

double Variant::AsDouble() const {
    switch (m_type) {
    case VarType::Empty:
        return 0;
    case VarType::Null:
        CannotConvert(m_type, VarType::Double);
    case VarType::Boolean:
        return std::get<bool>(m_value) ? -1 : 0;
    case VarType::Double:
    case VarType::DateTime:
        return std::get<double>(m_value);
    case VarType::String:
        return StrToFloat(std::get<std::string>(m_value));
    default:
        return static_cast<double>(std::get<std::int64_t>(m_value));
    }
}

std::string Variant::AsString() const {
    switch (m_type) {
    case VarType::Empty:
        return {};
    case VarType::Null:
        CannotConvert(m_type, VarType::String);
    case VarType::Boolean:
        return std::get<bool>(m_value) ? "True" : "False";
    case VarType::Double:
        return FloatToStr(std::get<double>(m_value));
    case VarType::DateTime: {
        const double value = std::get<double>(m_value);
        std::string text = DateToStr(value);
        // A whole number of days means midnight, so only the date is written. Any fraction appends
        // a blank and the time.
        if (value != std::trunc(value)) {
            text += " " + TimeToStr(value);
        }
        return text;
    }
    case VarType::String:
        return std::get<std::string>(m_value);
    default:
        return std::to_string(std::get<std::int64_t>(m_value));
    }
}

} // namespace oxel
