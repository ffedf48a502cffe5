#pragma once

// The expression language's rules on values, the same for every form an expression is
// evaluated in: the three-way comparison with NULLs, LIKE, the compare node's text equality,
// the test IS NULL makes of a value's text, and the built-in functions.

#include "dataset/expression_parser.h"
#include "platform/variant.h"
#include "platform/variant_ops.h"

#include <cstddef>
#include <string_view>

namespace oxel {

/// The three-way comparison: two NULLs are equal, exactly one NULL is "less" whichever side it
/// is on, and values that cannot be compared are "less" (never Unordered).
VarRelation CompareWithNulls(const Variant& a, const Variant& b);
/// Whether a relation satisfies a comparison operator (=, <>, >, <, >=, <=).
bool SatisfiesComparison(ExprOperator op, VarRelation relation);

/// LIKE on texts: true for the pattern "%" alone; false when either text is empty; "%" matches
/// any run of characters (also none), "_" one character. Case-insensitive for ASCII letters
/// when asked. Work is at most value length x pattern length.
bool LikeMatches(std::string_view value, std::string_view pattern, bool caseInsensitive);
/// LIKE on values: false when either is NULL, else LikeMatches on their texts.
bool LikeValues(const Variant& value, const Variant& pattern, bool caseInsensitive);
/// The compare node's equality of texts: ignoring the case of ASCII letters when asked, and of
/// the first partialLength characters only when that is not zero.
bool CompareNodeTextEqual(std::string_view a, std::string_view b, bool caseInsensitive,
                          int partialLength);
/// The value's text form is empty: NULL, Empty or "" (numbers and booleans never are).
bool HasBlankText(const Variant& value);

/// The built-in functions.
enum class ExprFunction {
    Upper,
    Lower,
    Substring,
    Trim,
    TrimLeft,
    TrimRight,
    Year,
    Month,
    Day,
    Hour,
    Minute,
    Second,
    GetDate,
    Date,
    Time,
};

/// A built-in function and how many arguments it takes.
struct ExprFunctionInfo {
    const char* name;
    ExprFunction function;
    int least;
    int most;
};

/// The built-in function of that (upper-case) name; nullptr for any other name.
const ExprFunctionInfo* FindExprFunction(std::string_view name);
/// The function on its evaluated arguments (as many as it takes); a blank first argument
/// (Empty, NULL or "") gives NULL. Throws the platform's conversion errors.
Variant CallExprFunction(ExprFunction function, const Variant* args, std::size_t count);

} // namespace oxel
