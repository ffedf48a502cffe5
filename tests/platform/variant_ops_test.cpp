/*
 * Checks comparison, arithmetic and logic on Variant values through tables of operands and
 * expected results. Results are compared as text: RelationName names a comparison, and
 * test::VariantText renders a value as its type and value, or as "error: " plus the message.
 * Shared constants give the Null, empty, date and Int64 operands used by several rows.
 */
#include "platform/exceptions.h"
#include "platform/variant_ops.h"
#include "tests/support/variant_text.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace oxel {
namespace {

using test::VariantText;

// Turns a relation into text so that rows compare with EXPECT_STREQ. "?" covers a value outside
// the four enumerators.
const char* RelationName(VarRelation relation) {
    switch (relation) {
    case VarRelation::Less:
        return "<";
    case VarRelation::Equal:
        return "=";
    case VarRelation::Greater:
        return ">";
    case VarRelation::Unordered:
        return "unordered";
    }
    return "?";
}

const Variant null = Variant::Null();
const Variant empty;
const Variant date = Variant::FromDateTime(46372.0); // 2026-12-16
const std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Null sorts below everything, empty included, and empty equals 0, "" and false. Mixed integer
// widths compare by value. Numeric text compares as a number and date text as a date, while text
// that parses as neither is unordered, as is NaN. Text compares byte by byte, and true equals both
// "TRUE" and 1.
TEST(VariantOps, CompareTable) {
    struct Case {
        Variant a;
        Variant b;
        const char* expected;
    };
    const Case cases[] = {
        {null, null, "="},
        {null, 0, "<"},
        {0, null, ">"},
        {null, empty, "<"},
        {empty, empty, "="},
        {empty, 0, "="},
        {empty, "", "="},
        {empty, false, "="},
        {1, 2, "<"},
        {std::int16_t{-1}, std::uint16_t{65535}, "<"},
        {2.5, 2, ">"},
        {int64Max, 9223372036854775807.0, "<"}, // the double is 2^63, one above
        {int64Max - 1, int64Max, "<"},
        {std::nan(""), 1.0, "unordered"},
        {std::nan(""), std::nan(""), "unordered"},
        {"abc", "abd", "<"},
        {"ab", "abc", "<"},
        {"B", "a", "<"}, // bytes: upper case first
        {"20", 20, "="},
        {20, " 20", "="},
        {"2.5", 3, "<"},
        {"abc", 1, "unordered"},
        {1, "abc", "unordered"},
        {"2026-12-16", date, "="},
        {date, "2026-12-17", "<"},
        {"46373", date, ">"},
        {"tomorrow", date, "unordered"},
        {date, 46372, "="},
        {true, false, ">"},
        {true, "TRUE", "="},
        {true, 1, "="},
        {false, 0.0, "="},
        {true, "maybe", "unordered"},
    };
    for (const Case& c : cases) {
        // VariantText takes lambdas, so an operand that throws while being rendered becomes error
        // text in the failure message.
        EXPECT_STREQ(RelationName(VarCompare(c.a, c.b)), c.expected)
            << VariantText([&] { return c.a; }) << " vs " << VariantText([&] { return c.b; });
    }
}

// Integer results widen as they grow: Integer to Int64 past 32 bits, then to Double past 64 bits.
// Null spreads through every operation, text included. Text joins with text but is read as a
// number next to a number. In addition true counts as -1, so true + 1 is 0. Division always yields
// Double and refuses a zero divisor, 0/0 included. And and Or are bitwise on integers, keep a
// shared type, and are logical once a boolean or boolean text is involved.
TEST(VariantOps, ArithmeticTable) {
    using Operation = Variant (*)(const Variant&, const Variant&);
    struct Case {
        const char* name;
        Operation operation;
        Variant a;
        Variant b;
        const char* expected;
    };
    const Case cases[] = {
        {"integers", VarAdd, 2, 3, "Integer 5"},
        {"small integers widen", VarAdd, std::int16_t{32767}, std::int16_t{1}, "Integer 32768"},
        {"past 32 bits", VarAdd, 2147483647, 1, "Int64 2147483648"},
        {"Int64 stays Int64", VarSubtract, std::int64_t{5}, 3, "Int64 2"},
        {"past 64 bits", VarAdd, int64Max, 1, "Double 9.22337203685478E18"},
        {"multiply past 64 bits", VarMultiply, int64Max, 2, "Double 1.84467440737096E19"},
        {"double", VarAdd, 1.5, 1, "Double 2.5"},
        {"texts concatenate", VarAdd, "ab", "cd", "String abcd"},
        {"text and empty", VarAdd, "ab", empty, "String ab"},
        {"numeric text", VarAdd, "2", 3, "Integer 5"},
        {"float text", VarMultiply, "1.5", 2, "Double 3"},
        {"text that is no number", VarAdd, "abc", 1,
         "error: 'abc' is not a valid floating point value"},
        {"boolean as -1", VarAdd, true, 1, "Integer 0"},
        {"null left", VarAdd, null, 1, "Null"},
        {"null right", VarMultiply, "x", null, "Null"},
        {"null text", VarAdd, "ab", null, "Null"},
        {"empty as zero", VarSubtract, empty, 4, "Integer -4"},
        {"date plus days", VarAdd, date, 1, "Date 2026-12-17"},
        {"days plus date", VarAdd, 0.5, date, "Date 2026-12-16 12:00:00"},
        {"date minus days", VarSubtract, date, 16, "Date 2026-11-30"},
        {"span of two dates", VarSubtract, date, Variant::FromDateTime(46370.0), "Double 2"},
        {"real division", VarDivide, 7, 2, "Double 3.5"},
        {"division of exact integers", VarDivide, 6, 3, "Double 2"},
        {"division by zero", VarDivide, 1, 0, "error: Division by zero"},
        {"zero by zero", VarDivide, 0.0, 0.0, "error: Division by zero"},
        {"null divisor", VarDivide, 1, null, "Null"},
        {"and of booleans", VarAnd, true, false, "Boolean False"},
        {"or of booleans", VarOr, true, false, "Boolean True"},
        {"and of integers is bitwise", VarAnd, 12, 10, "Integer 8"},
        {"or of integers is bitwise", VarOr, 12, 3, "Integer 15"},
        {"bitwise keeps a shared type", VarAnd, std::uint16_t{0xFFFF}, std::uint16_t{0xF0},
         "Word 240"},
        {"bitwise widens", VarOr, std::int64_t{1} << 40, 1, "Int64 1099511627777"},
        {"integer and boolean", VarAnd, 2, true, "Boolean True"},
        {"texts as booleans", VarOr, "False", "true", "Boolean True"},
        {"and with null", VarAnd, false, null, "Null"},
        {"or with null", VarOr, null, true, "Null"},
        {"and of text that is no boolean", VarAnd, "x", true,
         "error: 'x' is not a valid boolean value"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VariantText([&] { return c.operation(c.a, c.b); }), c.expected) << c.name;
    }
}

// Negating the lowest value of a type moves to the next wider type, because its positive value
// does not fit. Not is bitwise on integers and keeps their width, so a Word 0 becomes 65535. Not
// reads doubles and text as booleans.
TEST(VariantOps, UnaryTable) {
    using Operation = Variant (*)(const Variant&);
    struct Case {
        const char* name;
        Operation operation;
        Variant value;
        const char* expected;
    };
    const Case cases[] = {
        {"negate integer", VarNegate, 5, "Integer -5"},
        {"negate the lowest integer", VarNegate, std::numeric_limits<std::int32_t>::min(),
         "Int64 2147483648"},
        {"negate the lowest Int64", VarNegate, std::numeric_limits<std::int64_t>::min(),
         "Double 9.22337203685478E18"},
        {"negate double", VarNegate, 1.5, "Double -1.5"},
        {"negate text", VarNegate, "7", "Integer -7"},
        {"negate true", VarNegate, true, "Integer 1"},
        {"negate null", VarNegate, null, "Null"},
        {"not boolean", VarNot, false, "Boolean True"},
        {"not integer is bitwise", VarNot, 0, "Integer -1"},
        {"not word stays 16 bits", VarNot, std::uint16_t{0}, "Word 65535"},
        {"not small integer", VarNot, std::int16_t{-1}, "SmallInt 0"},
        {"not Int64", VarNot, std::int64_t{0}, "Int64 -1"},
        {"not text", VarNot, "True", "Boolean False"},
        {"not double reads as boolean", VarNot, 0.0, "Boolean True"},
        {"not null", VarNot, null, "Null"},
        {"not text that is no boolean", VarNot, "x", "error: 'x' is not a valid boolean value"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VariantText([&] { return c.operation(c.value); }), c.expected) << c.name;
    }
}

// VarAnd with Null yields Null, and reading that as a boolean throws. VarToStr turns both Null and
// empty into "".
TEST(VariantOps, NullCannotBeReadAsBoolean) {
    EXPECT_EQ(VariantText([] { return Variant(VarAnd(true, null).AsBoolean()); }),
              "error: Could not convert variant of type (Null) into type (Boolean)");
    EXPECT_EQ(VarToStr(null), "");
    EXPECT_EQ(VarToStr(empty), "");
    EXPECT_EQ(VarToStr(2.5), "2.5");
}

} // namespace
} // namespace oxel
