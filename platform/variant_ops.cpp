/*
 * Implements comparison, arithmetic and logic on Variant by reducing operands to a Number, which
 * keeps integers exact as int64 and the rest as a double, flagged for Int64 width and date-time
 * origin. Comparison routes booleans, texts and numbers to separate helpers and maps their sign to
 * a VarRelation. Arithmetic tries exact integer math with overflow checks and falls back to
 * doubles. Logic is bitwise on two integers and boolean otherwise. Each public entry handles Null
 * before any As... reader sees it.
 */
#include "platform/variant_ops.h"

#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace oxel {
namespace {

bool IsInteger(VarType type) {
    return type == VarType::SmallInt || type == VarType::Word || type == VarType::Integer ||
           type == VarType::Int64;
}

/// A number as arithmetic and comparison see it: exact integers, or a double.
struct Number {
    bool isDouble = false;
    std::int64_t integer = 0;
    double real = 0;
    bool wide = false;     ///< an Int64 took part: integer results stay Int64
    bool dateTime = false; ///< the value was a date-time
};

// Three-way sign built from < alone: -1, 0 or 1. For doubles it gives 0 when either side is NaN,
// so callers test NaN first.
template <typename T>
int Sign(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

VarRelation FromSign(int sign) {
    return sign < 0 ? VarRelation::Less : (sign > 0 ? VarRelation::Greater : VarRelation::Equal);
}

/// An integer against a double, exactly (no rounding of either); nullopt for NaN.
std::optional<int> CompareIntegerWithReal(std::int64_t integer, double real) {
    if (std::isnan(real)) {
        return std::nullopt;
    }
    constexpr double twoTo63 = 9223372036854775808.0;
    // Doubles at or beyond ±2^63 lie past every int64 and cannot be cast, so they decide the order
    // at once.
    if (real >= twoTo63) {
        return -1;
    }
    if (real < -twoTo63) {
        return 1;
    }
    // The integer part decides unless it equals the integer, and then the fraction does. 3 against
    // 3.5 gives whole 3 and fraction 0.5, so -1 (less); -3 against -3.5 gives fraction -0.5, so 1
    // (greater).
    const double whole = std::trunc(real);
    const auto wholeInteger = static_cast<std::int64_t>(whole);
    if (integer != wholeInteger) {
        return Sign(integer, wholeInteger);
    }
    return Sign(0.0, real - whole);
}

std::optional<int> CompareNumbers(const Number& a, const Number& b) {
    if (!a.isDouble && !b.isDouble) {
        return Sign(a.integer, b.integer);
    }
    if (a.isDouble && b.isDouble) {
        if (std::isnan(a.real) || std::isnan(b.real)) {
            return std::nullopt;
        }
        return Sign(a.real, b.real);
    }
    // The helper takes the integer first, so with the double on the left its sign is negated.
    if (a.isDouble) {
        const auto sign = CompareIntegerWithReal(b.integer, a.real);
        return sign ? std::optional<int>(-*sign) : std::nullopt;
    }
    return CompareIntegerWithReal(a.integer, b.real);
}

Number IntegerNumber(std::int64_t value, bool wide) {
    Number number;
    number.integer = value;
    number.wide = wide;
    return number;
}

Number RealNumber(double value, bool dateTime = false) {
    Number number;
    number.isDouble = true;
    number.real = value;
    number.dateTime = dateTime;
    return number;
}

/// Text read as a number: an integer when it is one, else a float; nullopt when neither.
std::optional<Number> TryTextNumber(std::string_view text) {
    // Integer form is tried first so that "12" stays an exact integer and only text like "12.5"
    // becomes a double.
    if (const auto integer = TryStrToInt64(text)) {
        return IntegerNumber(*integer, false);
    }
    if (const auto real = TryStrToFloat(text)) {
        return RealNumber(*real);
    }
    return std::nullopt;
}

/// A value that is not text, as a number; Null is not asked for here.
Number NonTextNumber(const Variant& value) {
    switch (value.Type()) {
    case VarType::Double:
        return RealNumber(value.AsDouble());
    case VarType::DateTime:
        return RealNumber(value.AsDouble(), true);
    case VarType::Int64:
        return IntegerNumber(value.AsInt64(), true);
    default:
        // Empty, booleans and the narrower integers.
        return IntegerNumber(value.AsInt64(), false);
    }
}

/// An arithmetic operand: text must be a number (EConvertError otherwise).
Number Operand(const Variant& value) {
    if (value.Type() == VarType::String) {
        const std::string text = value.AsString();
        if (const auto number = TryTextNumber(text)) {
            return *number;
        }
        // Reached only for text that is no number. StrToFloat is called for the conversion error
        // it gives on such text, and its result is not used.
        StrToFloat(text);
    }
    return NonTextNumber(value);
}

VarRelation CompareBooleans(const Variant& a, const Variant& b) {
    bool left = false;
    bool right = false;
    // Either side may be text that is no boolean. Its conversion error becomes Unordered rather
    // than escaping, e.g. "yes" against True.
    try {
        left = a.AsBoolean();
        right = b.AsBoolean();
    } catch (const Exception&) {
        return VarRelation::Unordered;
    }
    return FromSign(Sign(int{left}, int{right}));
}

VarRelation CompareTextWithValue(std::string_view text, const Variant& value) {
    std::optional<Number> number;
    // Only against a date-time is the text first tried in the date and time formats. Otherwise, or
    // when that fails, it must read as an integer or a float.
    if (value.Type() == VarType::DateTime) {
        if (const auto dateTime = TryStrToDateTime(text)) {
            number = RealNumber(*dateTime);
        }
    }
    if (!number) {
        number = TryTextNumber(text);
    }
    if (!number) {
        return VarRelation::Unordered;
    }
    const auto sign = CompareNumbers(*number, NonTextNumber(value));
    return sign ? FromSign(*sign) : VarRelation::Unordered;
}

// Used when the text is on the right. The helper always puts the text first, so Less and Greater
// swap while Equal and Unordered stay.
VarRelation Reverse(VarRelation relation) {
    switch (relation) {
    case VarRelation::Less:
        return VarRelation::Greater;
    case VarRelation::Greater:
        return VarRelation::Less;
    default:
        return relation;
    }
}

/// The integer result of an exact operation: Integer when it fits 32 bits and no Int64 took
/// part, else Int64.
Variant IntegerResult(std::int64_t value, bool wide) {
    // e.g. Integer 2000000000 + Integer 2000000000 = 4000000000 does not fit 32 bits and becomes
    // Int64. Integer 1 + Int64 1 gives Int64 2 because wide is set.
    if (!wide && value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max()) {
        return Variant(static_cast<std::int32_t>(value));
    }
    return Variant(value);
}

double AsReal(const Number& number) {
    return number.isDouble ? number.real : static_cast<double>(number.integer);
}

enum class Arithmetic { Add, Subtract, Multiply };

Variant Calculate(Arithmetic operation, const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) {
        return Variant::Null();
    }
    const Number left = Operand(a);
    const Number right = Operand(b);
    // Exact integer math runs only when neither side is a double. Date-times are always doubles,
    // so they never take this path.
    if (!left.isDouble && !right.isDouble) {
        std::int64_t result = 0;
        bool overflow = false;
        switch (operation) {
        case Arithmetic::Add:
            overflow = __builtin_add_overflow(left.integer, right.integer, &result);
            break;
        case Arithmetic::Subtract:
            overflow = __builtin_sub_overflow(left.integer, right.integer, &result);
            break;
        case Arithmetic::Multiply:
            overflow = __builtin_mul_overflow(left.integer, right.integer, &result);
            break;
        }
        // On overflow the same operands are redone as doubles below, e.g. Int64 max + 1 gives the
        // Double 9223372036854775808.
        if (!overflow) {
            return IntegerResult(result, left.wide || right.wide);
        }
    }
    const double x = AsReal(left);
    const double y = AsReal(right);
    switch (operation) {
    case Arithmetic::Add:
        return left.dateTime || right.dateTime ? Variant::FromDateTime(x + y) : Variant(x + y);
    case Arithmetic::Subtract:
        // A date-time minus a number is a date-time; the span between two is a number.
        return left.dateTime && !right.dateTime ? Variant::FromDateTime(x - y) : Variant(x - y);
    case Arithmetic::Multiply:
        break;
    }
    return Variant(x * y);
}

enum class Logic { And, Or };

Variant Combine(Logic operation, const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) {
        return Variant::Null();
    }
    // Only two integer types combine bitwise. A boolean, Empty, double or text on either side
    // sends both through AsBoolean below.
    if (IsInteger(a.Type()) && IsInteger(b.Type())) {
        const std::int64_t x = a.AsInt64();
        const std::int64_t y = b.AsInt64();
        const std::int64_t bits = operation == Logic::And ? (x & y) : (x | y);
        // Same-type SmallInt or Word operands keep their type. Mixed integer types go through
        // IntegerResult, e.g. SmallInt -1 AND Word 255 gives Integer 255.
        if (a.Type() == b.Type()) {
            switch (a.Type()) {
            case VarType::SmallInt:
                return Variant(static_cast<std::int16_t>(bits));
            case VarType::Word:
                return Variant(static_cast<std::uint16_t>(bits));
            default:
                break;
            }
        }
        return IntegerResult(bits, a.Type() == VarType::Int64 || b.Type() == VarType::Int64);
    }
    const bool x = a.AsBoolean();
    const bool y = b.AsBoolean();
    return Variant(operation == Logic::And ? (x && y) : (x || y));
}

} // namespace

VarRelation VarCompareText(std::string_view a, std::string_view b) {
    const int order = a.compare(b);
    return FromSign(Sign(order, 0));
}

VarRelation VarCompare(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) {
        // Null sorts first: two Nulls give Sign(0, 0), Equal, and Null against a value gives
        // Sign(0, 1), Less.
        return FromSign(Sign(int{!a.IsNull()}, int{!b.IsNull()}));
    }
    if (a.Type() == VarType::Boolean || b.Type() == VarType::Boolean) {
        return CompareBooleans(a, b);
    }
    // Empty counts as text here, so beside a string it reads as "" and two Empties compare Equal.
    // Beside a number it falls to NonTextNumber and reads as 0.
    const bool aText = a.Type() == VarType::String || a.IsEmpty();
    const bool bText = b.Type() == VarType::String || b.IsEmpty();
    if (aText && bText) {
        return VarCompareText(a.AsString(), b.AsString());
    }
    if (a.Type() == VarType::String) {
        return CompareTextWithValue(a.AsString(), b);
    }
    if (b.Type() == VarType::String) {
        return Reverse(CompareTextWithValue(b.AsString(), a));
    }
    const auto sign = CompareNumbers(NonTextNumber(a), NonTextNumber(b));
    return sign ? FromSign(*sign) : VarRelation::Unordered;
}

Variant VarAdd(const Variant& a, const Variant& b) {
    const bool aText = a.Type() == VarType::String || a.IsEmpty();
    const bool bText = b.Type() == VarType::String || b.IsEmpty();
    // Concatenation needs at least one real string: Empty + "ab" gives "ab", while Empty + Empty
    // goes to Calculate and gives Integer 0.
    if (aText && bText && (a.Type() == VarType::String || b.Type() == VarType::String)) {
        return Variant(a.AsString() + b.AsString());
    }
    return Calculate(Arithmetic::Add, a, b);
}

Variant VarSubtract(const Variant& a, const Variant& b) {
    return Calculate(Arithmetic::Subtract, a, b);
}

Variant VarMultiply(const Variant& a, const Variant& b) {
    return Calculate(Arithmetic::Multiply, a, b);
}

Variant VarDivide(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) {
        return Variant::Null();
    }
    const double dividend = AsReal(Operand(a));
    const double divisor = AsReal(Operand(b));
    // Tested after conversion, so an Empty, False or "0" divisor also raises. A negative zero
    // compares equal to zero too.
    if (divisor == 0) {
        throw EVariantError("Division by zero");
    }
    return Variant(dividend / divisor);
}

Variant VarNegate(const Variant& value) {
    if (value.IsNull()) {
        return Variant::Null();
    }
    const Number number = Operand(value);
    if (number.isDouble) {
        return number.dateTime ? Variant::FromDateTime(-number.real) : Variant(-number.real);
    }
    // Negating the int64 minimum would overflow, so it is answered as the Double 2^63.
    if (number.integer == std::numeric_limits<std::int64_t>::min()) {
        return Variant(-static_cast<double>(number.integer));
    }
    // Narrow results are re-fitted. Integer -2147483648 negated is 2147483648, which becomes
    // Int64; a negated SmallInt or boolean becomes Integer.
    return IntegerResult(-number.integer, number.wide);
}

Variant VarAnd(const Variant& a, const Variant& b) {
    return Combine(Logic::And, a, b);
}

Variant VarOr(const Variant& a, const Variant& b) {
    return Combine(Logic::Or, a, b);
}

Variant VarNot(const Variant& value) {
    switch (value.Type()) {
    case VarType::Null:
        return Variant::Null();
    case VarType::SmallInt:
        // Each integer type is inverted in its own width and keeps that type, e.g. Word 0 gives
        // Word 65535.
        return Variant(static_cast<std::int16_t>(~value.AsInt64()));
    case VarType::Word:
        return Variant(static_cast<std::uint16_t>(~value.AsInt64()));
    case VarType::Integer:
        return Variant(static_cast<std::int32_t>(~value.AsInt64()));
    case VarType::Int64:
        return Variant(~value.AsInt64());
    default:
        // Everything else reads as a boolean: Empty gives True, Double 0.5 gives False, and
        // non-boolean text raises.
        return Variant(!value.AsBoolean());
    }
}

std::string VarToStr(const Variant& value) {
    return value.IsNull() ? std::string() : value.AsString();
}

} // namespace oxel
