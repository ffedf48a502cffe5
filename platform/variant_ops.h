#pragma once

// Comparison, arithmetic and logic on variants, written once for every caller (expressions,
// and whatever else compares or combines values of mixed types).
//
// Comparison (VarCompare):
// - Null equals Null and is less than every other value.
// - Empty reads as the other side's zero value: 0, False or "" (Empty equals Empty).
// - A boolean on either side makes it a comparison of booleans (False < True); the other side
//   reads as a boolean ("True"/"False" in any case, or a number, non-zero being True).
// - Two texts compare byte by byte; a text that is a prefix of the other is less.
// - A text against a number reads as a number; against a date-time as a date-time (the
//   settings' date and time formats) or else as a number.
// - Numbers and date-times compare by value; integers exactly, also against doubles.
// - Values that do not convert (a text that is no number, a NaN) give Unordered, never an
//   error: the caller decides what that means.
//
// Arithmetic (VarAdd, VarSubtract, VarMultiply, VarDivide, VarNegate):
// - Null on either side gives Null; Empty reads as 0 (or "" beside a text).
// - Text + text concatenates. Otherwise a text reads as a number (EConvertError when it is not
//   one) and booleans as -1 (True) and 0.
// - Integers stay integers: Integer while the result fits 32 bits, else Int64; past 64 bits
//   the result is a Double. A Double on either side gives a Double.
// - A date-time plus or minus a number is a date-time; the difference of two date-times and
//   every product or quotient with one is a Double.
// - Division is real division and gives a Double; a zero divisor raises EVariantError
//   "Division by zero".
//
// Logic (VarAnd, VarOr, VarNot):
// - Null on either side gives Null.
// - Two integers (SmallInt, Word, Integer, Int64) combine bit by bit, in the wider type.
// - Anything else is read as booleans (the As... conversion rules, which raise the
//   platform's conversion errors) and gives a Boolean.

#include "platform/variant.h"

#include <string_view>

namespace oxel {

/// How a compares with b; Unordered when they cannot be converted to each other.
enum class VarRelation { Less, Equal, Greater, Unordered };

VarRelation VarCompare(const Variant& a, const Variant& b);
/// Byte-by-byte comparison of two texts, the rule VarCompare applies to them.
VarRelation VarCompareText(std::string_view a, std::string_view b);

Variant VarAdd(const Variant& a, const Variant& b);
Variant VarSubtract(const Variant& a, const Variant& b);
Variant VarMultiply(const Variant& a, const Variant& b);
/// Real division: always a Double (or Null).
Variant VarDivide(const Variant& a, const Variant& b);
Variant VarNegate(const Variant& value);

Variant VarAnd(const Variant& a, const Variant& b);
Variant VarOr(const Variant& a, const Variant& b);
Variant VarNot(const Variant& value);

/// The value's text form: "" for Null and Empty, otherwise AsString.
std::string VarToStr(const Variant& value);

} // namespace oxel
