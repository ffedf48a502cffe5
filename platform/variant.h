#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace oxel {

enum class VarType {
    Empty,
    Null,
    Boolean,
    SmallInt,
    Word,
    Integer,
    Int64,
    Double,
    DateTime,
    String
};

/// A dynamically typed value as params and fields exchange it.
///
/// Conversion rules, used by the As... readers:
/// - Empty reads as 0, False or ""; Null cannot be read as anything (EVariantError).
/// - Booleans read as -1 (True) and 0 as numbers, "True"/"False" as text.
/// - Doubles and date-times read as integers rounded to nearest, ties to even.
/// - Text reads as a number through the integer or float conversion (EConvertError when it is
///   not one) and as a boolean when it is "True"/"False" (any case) or a number (non-zero).
/// - Date-times read as text in the short date format, a blank and the long time format,
///   without the time when it is midnight.
class Variant {
public:
    Variant() = default;
    Variant(bool value) : m_type(VarType::Boolean), m_value(value) {}
    Variant(std::int16_t value) : m_type(VarType::SmallInt), m_value(std::int64_t{value}) {}
    Variant(std::uint16_t value) : m_type(VarType::Word), m_value(std::int64_t{value}) {}
    Variant(std::int32_t value) : m_type(VarType::Integer), m_value(std::int64_t{value}) {}
    Variant(std::int64_t value) : m_type(VarType::Int64), m_value(value) {}
    Variant(double value) : m_type(VarType::Double), m_value(value) {}
    Variant(std::string value) : m_type(VarType::String), m_value(std::move(value)) {}
    Variant(std::string_view value) : Variant(std::string(value)) {}
    Variant(const char* value) : Variant(std::string(value)) {}

    static Variant Null() {
        Variant null;
        null.m_type = VarType::Null;
        return null;
    }
    /// Days since 1899-12-30, the time of day as the fraction.
    static Variant FromDateTime(double value) {
        Variant date(value);
        date.m_type = VarType::DateTime;
        return date;
    }

    VarType Type() const { return m_type; }
    bool IsNull() const { return m_type == VarType::Null; }
    bool IsEmpty() const { return m_type == VarType::Empty; }

    bool AsBoolean() const;
    std::int32_t AsInteger() const;
    std::int64_t AsInt64() const;
    double AsDouble() const;
    std::string AsString() const;

    /// Same type and same value.
    bool operator==(const Variant& other) const = default;

private:
    VarType m_type = VarType::Empty;
    std::variant<std::monostate, bool, std::int64_t, double, std::string> m_value;
};

/// Name of a variant type as conversion errors show it: "Null", "Integer", "String", ...
const char* VarTypeName(VarType type);

} // namespace oxel
