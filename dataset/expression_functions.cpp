/*
 * Implements the value rules that every form of expression evaluation shares. These are a
 * three-way comparison that handles NULLs, the mapping of that comparison onto the six comparison
 * operators, a LIKE matcher with % and _, the compare node's text equality, the blank-text test,
 * and the built-in functions. The functions table is searched by FindExprFunction to learn a
 * function's argument counts. CallExprFunction receives arguments that are already evaluated,
 * turns a blank first argument into NULL, and then sends the call to the substring, trim,
 * date-part or date/time helpers.
 */
#include "dataset/expression_functions.h"

#include "platform/convert.h"
#include "platform/date_time.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace oxel {
namespace {

// Folds only ASCII a to z, so other bytes, including those of multibyte characters, must match
// exactly even in a case-insensitive LIKE.
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names are upper case and matched exactly. The two numbers are the least and most argument
// counts, so SUBSTRING takes 2 or 3 arguments and GETDATE takes none. Aggregates are not listed
// here.
constexpr ExprFunctionInfo functions[] = {
    {"UPPER", ExprFunction::Upper, 1, 1},
    {"LOWER", ExprFunction::Lower, 1, 1},
    {"SUBSTRING", ExprFunction::Substring, 2, 3},
    {"TRIM", ExprFunction::Trim, 1, 2},
    {"TRIMLEFT", ExprFunction::TrimLeft, 1, 2},
    {"TRIMRIGHT", ExprFunction::TrimRight, 1, 2},
    {"YEAR", ExprFunction::Year, 1, 1},
    {"MONTH", ExprFunction::Month, 1, 1},
    {"DAY", ExprFunction::Day, 1, 1},
    {"HOUR", ExprFunction::Hour, 1, 1},
    {"MINUTE", ExprFunction::Minute, 1, 1},
    {"SECOND", ExprFunction::Second, 1, 1},
    {"GETDATE", ExprFunction::GetDate, 0, 0},
    {"DATE", ExprFunction::Date, 1, 1},
    {"TIME", ExprFunction::Time, 1, 1},
};

/// Empty, NULL or an empty text.
bool Blank(const Variant& value) {
    // Only a String variant is tested for empty text, so numbers and booleans are never blank.
    return value.IsNull() || value.IsEmpty() ||
           (value.Type() == VarType::String && value.AsString().empty());
}

// Every text result passes through here, so a function that leaves nothing, such as TRIM('   '),
// gives NULL rather than ''.
Variant TextOrNull(std::string text) {
    return text.empty() ? Variant::Null() : Variant(std::move(text));
}

/// A date-time argument: text in the date and time formats, anything else as a number.
TDateTime DateArgument(const Variant& value) {
    return value.Type() == VarType::String ? StrToDateTime(value.AsString()) : value.AsDouble();
}

// Positions are 1-based, and a negative start counts from the end. With 'abcdef' and a start of
// -2, from becomes -2 + 6 + 1 = 5, which gives 'ef'. A blank start or length gives NULL, as does a
// length of 0 or less or a start past the end.
Variant Substring(const Variant* args, std::size_t count) {
    const std::string text = VarToStr(args[0]);
    if (Blank(args[1])) {
        return Variant::Null();
    }
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t from = args[1].AsInt64();
    if (from < 0) {
        from += length + 1;
    }
    // With no third argument the whole rest is taken, and substr clamps any count that runs past
    // the end.
    std::int64_t take = length;
    if (count == 3) {
        if (Blank(args[2])) {
            return Variant::Null();
        }
        take = args[2].AsInt64();
    }
    if (take <= 0) {
        return Variant::Null();
    }
    // A start of 0 or below acts like 1, so SUBSTRING('abc', 0, 2) gives 'ab'.
    from = std::max<std::int64_t>(from, 1);
    if (from > length) {
        return Variant::Null();
    }
    return TextOrNull(text.substr(static_cast<std::size_t>(from - 1),
                                  static_cast<std::size_t>(std::min(take, length))));
}

// TRIM strips both ends, TRIMLEFT only the front and TRIMRIGHT only the back. The second argument
// is a set of characters rather than a sequence, so TRIM('xyabyx', 'xy') gives 'ab'. A blank set
// gives NULL.
Variant TrimText(ExprFunction function, const Variant* args, std::size_t count) {
    std::string characters = " ";
    if (count == 2) {
        if (Blank(args[1])) {
            return Variant::Null();
        }
        characters = VarToStr(args[1]);
    }
    const std::string value = VarToStr(args[0]);
    std::string_view text = value;
    if (function != ExprFunction::TrimRight) {
        const std::size_t first = text.find_first_not_of(characters);
        // When every character is in the set, the whole text is removed, and TextOrNull then
        // returns NULL.
        text.remove_prefix(first == std::string_view::npos ? text.size() : first);
    }
    if (function != ExprFunction::TrimLeft) {
        const std::size_t last = text.find_last_not_of(characters);
        text = text.substr(0, last == std::string_view::npos ? 0 : last + 1);
    }
    return TextOrNull(std::string(text));
}

// Decodes the argument as a date-time into parts and returns index 0, 1 or 2. The fourth slot is
// filled by DecodeTime but is never returned. Any function outside Year, Month and Day takes the
// time branch, and anything other than Hour or Minute returns index 2.
Variant DatePart(ExprFunction function, const Variant& argument) {
    const TDateTime value = DateArgument(argument);
    int parts[4] = {};
    if (function == ExprFunction::Year || function == ExprFunction::Month ||
        function == ExprFunction::Day) {
        DecodeDate(value, parts[0], parts[1], parts[2]);
        return Variant(static_cast<std::int32_t>(parts[function == ExprFunction::Year    ? 0
                                                       : function == ExprFunction::Month ? 1
                                                                                         : 2]));
    }
    DecodeTime(value, parts[0], parts[1], parts[2], parts[3]);
    return Variant(static_cast<std::int32_t>(parts[function == ExprFunction::Hour     ? 0
                                                   : function == ExprFunction::Minute ? 1
                                                                                      : 2]));
}

} // namespace

// Because exactly one NULL gives Less on either side, NULL against 5 and 5 against NULL both
// compare as Less.
VarRelation CompareWithNulls(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) {
        return a.IsNull() && b.IsNull() ? VarRelation::Equal : VarRelation::Less;
    }
    const VarRelation relation = VarCompare(a, b);
    return relation == VarRelation::Unordered ? VarRelation::Less : relation;
}

// Unordered is folded into Less just as CompareWithNulls does, so a raw VarCompare result may also
// be passed in. The default branch means <=.
bool SatisfiesComparison(ExprOperator op, VarRelation relation) {
    if (relation == VarRelation::Unordered) {
        relation = VarRelation::Less;
    }
    switch (op) {
    case ExprOperator::Equal:
        return relation == VarRelation::Equal;
    case ExprOperator::NotEqual:
        return relation != VarRelation::Equal;
    case ExprOperator::Greater:
        return relation == VarRelation::Greater;
    case ExprOperator::Less:
        return relation == VarRelation::Less;
    case ExprOperator::GreaterOrEqual:
        return relation != VarRelation::Less;
    default:
        return relation != VarRelation::Greater;
    }
}

// Greedy matching that backtracks to the last %. On a mismatch the pattern restarts just after
// that %, and the value restarts one character later than the previous try. For 'abcbd' against
// 'a%bd', the % first takes nothing, fails at 'c', and grows until it takes 'bc'.
bool LikeMatches(std::string_view value, std::string_view pattern, bool caseInsensitive) {
    if (pattern == "%") {
        return true;
    }
    // This test comes after the lone "%" case, so '' LIKE '%' is true while '' LIKE '%%' is false.
    if (value.empty() || pattern.empty()) {
        return false;
    }
    auto same = [caseInsensitive](char a, char b) {
        return caseInsensitive ? AsciiUpper(a) == AsciiUpper(b) : a == b;
    };
    std::size_t v = 0;
    std::size_t p = 0;
    std::size_t starP = std::string_view::npos;
    std::size_t starV = 0;
    while (v < value.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            starP = p++;
            starV = v;
        } else if (p < pattern.size() && (pattern[p] == '_' || same(pattern[p], value[v]))) {
            ++p;
            ++v;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            v = ++starV;
        } else {
            return false;
        }
    }
    // A trailing % may match nothing, so 'ab' LIKE 'ab%' succeeds.
    while (p < pattern.size() && pattern[p] == '%') {
        ++p;
    }
    return p == pattern.size();
}

bool LikeValues(const Variant& value, const Variant& pattern, bool caseInsensitive) {
    if (value.IsNull() || pattern.IsNull()) {
        return false;
    }
    return LikeMatches(VarToStr(value), VarToStr(pattern), caseInsensitive);
}

// partialLength cuts both texts, and substr clamps it. With a length of 2, 'S' and 'Sm' therefore
// stay unequal.
bool CompareNodeTextEqual(std::string_view a, std::string_view b, bool caseInsensitive,
                          int partialLength) {
    if (partialLength > 0) {
        a = a.substr(0, static_cast<std::size_t>(partialLength));
        b = b.substr(0, static_cast<std::size_t>(partialLength));
    }
    return caseInsensitive ? SameText(a, b) : a == b;
}

// A DateTime value is judged by its text form as well, unlike numbers and booleans.
bool HasBlankText(const Variant& value) {
    switch (value.Type()) {
    case VarType::Null:
    case VarType::Empty:
        return true;
    case VarType::String:
    case VarType::DateTime:
        return value.AsString().empty();
    default:
        return false;
    }
}

// A linear, case-sensitive search of the table, so the name must already be upper case.
const ExprFunctionInfo* FindExprFunction(std::string_view name) {
    for (const ExprFunctionInfo& info : functions) {
        if (name == info.name) {
            return &info;
        }
    }
    return nullptr;
}

Variant CallExprFunction(ExprFunction function, const Variant* args, std::size_t count) {
    // GETDATE is handled before the blank test because it has no args[0] to read.
    if (function == ExprFunction::GetDate) {
        return Variant::FromDateTime(Date());
    }
    if (Blank(args[0])) {
        return Variant::Null();
    }
    switch (function) {
    case ExprFunction::Upper:
    case ExprFunction::Lower:
        // LOWER gives upper case, exactly like UPPER: stored expressions rely on it.
        return Variant(UpperCase(VarToStr(args[0])));
    case ExprFunction::Substring:
        return Substring(args, count);
    case ExprFunction::Trim:
    case ExprFunction::TrimLeft:
    case ExprFunction::TrimRight:
        return TrimText(function, args, count);
    case ExprFunction::Date: {
        // DATE keeps the whole-day part as an integer, so 45000.75 gives 45000.
        const double days = std::trunc(DateArgument(args[0]));
        return Variant(Variant(days).AsInteger());
    }
    case ExprFunction::Time: {
        const TDateTime value = DateArgument(args[0]);
        // TIME keeps only the fraction, and fabs makes it positive for a negative date-time, so
        // -1.25 gives 0.25.
        return Variant(std::fabs(value - std::trunc(value)));
    }
    default:
        return DatePart(function, args[0]);
    }
}

} // namespace oxel
