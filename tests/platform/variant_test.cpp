/*
 * Checks Variant: which VarType each constructor picks, how a value converts to int64, double,
 * boolean and string, and which conversions throw instead. Each conversion case lists one value
 * with all four expected results, so one table row covers a whole type.
 */
#include "platform/exceptions.h"
#include "platform/variant.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

namespace oxel {
namespace {

TEST(Variant, ConstructorsPickTheNarrowestType) {
    EXPECT_EQ(Variant().Type(), VarType::Empty);
    EXPECT_EQ(Variant::Null().Type(), VarType::Null);
    EXPECT_EQ(Variant(true).Type(), VarType::Boolean);
    EXPECT_EQ(Variant(std::int16_t{1}).Type(), VarType::SmallInt);
    EXPECT_EQ(Variant(std::uint16_t{1}).Type(), VarType::Word);
    EXPECT_EQ(Variant(1).Type(), VarType::Integer);
    EXPECT_EQ(Variant(std::int64_t{1}).Type(), VarType::Int64);
    EXPECT_EQ(Variant(1.0).Type(), VarType::Double);
    EXPECT_EQ(Variant::FromDateTime(1.0).Type(), VarType::DateTime);
    EXPECT_EQ(Variant("x").Type(), VarType::String);
    // Equality takes the type into account, so the same number held as Integer and as Int64
    // compares unequal.
    EXPECT_NE(Variant(1), Variant(std::int64_t{1}));
}

TEST(Variant, Conversions) {
    struct Case {
        const char* name;
        Variant value;
        std::int64_t asInt64;
        double asDouble;
        bool asBoolean;
        std::string asString;
    };
    // True converts to -1 as a number. Halves round to even, so 2.5 gives 2, and the text "1.5"
    // also gives 2. The date's fraction .75 is 18 hours, so 46372.75 prints with 18:00:00 and
    // rounds up to 46373. Text with a leading space still parses as 12, but keeps its space as a
    // string.
    const Case cases[] = {
        {"empty", Variant(), 0, 0, false, ""},
        {"true", Variant(true), -1, -1, true, "True"},
        {"negative", Variant(-3), -3, -3, true, "-3"},
        {"word", Variant(std::uint16_t{65535}), 65535, 65535, true, "65535"},
        {"half rounds to even", Variant(2.5), 2, 2.5, true, "2.5"},
        {"zero", Variant(0.0), 0, 0, false, "0"},
        {"numeric text", Variant(" 12"), 12, 12, true, " 12"},
        {"float text", Variant("1.5"), 2, 1.5, true, "1.5"},
        {"date", Variant::FromDateTime(46372.0), 46372, 46372, true, "2026-12-16"},
        {"date and time", Variant::FromDateTime(46372.75), 46373, 46372.75, true,
         "2026-12-16 18:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.AsInt64(), c.asInt64) << c.name;
        EXPECT_EQ(c.value.AsDouble(), c.asDouble) << c.name;
        EXPECT_EQ(c.value.AsBoolean(), c.asBoolean) << c.name;
        EXPECT_EQ(c.value.AsString(), c.asString) << c.name;
    }
    EXPECT_TRUE(Variant("TRUE").AsBoolean());
    EXPECT_FALSE(Variant("false").AsBoolean());
}

TEST(Variant, ImpossibleConversionsThrow) {
    EXPECT_EQ(test::ErrorText<EVariantError>([] { Variant::Null().AsInteger(); }),
              "Could not convert variant of type (Null) into type (Integer)");
    EXPECT_THROW(Variant::Null().AsString(), EVariantError);
    // Two to the 40th fits Int64 but not Integer, and 1e300 fits no Int64, so both throw
    // EVariantError. Text that does not parse throws EConvertError instead.
    EXPECT_THROW(Variant(std::int64_t{1} << 40).AsInteger(), EVariantError);
    EXPECT_THROW(Variant(1e300).AsInt64(), EVariantError);
    EXPECT_THROW(Variant("abc").AsInteger(), EConvertError);
    EXPECT_THROW(Variant("abc").AsBoolean(), EConvertError);
}

} // namespace
} // namespace oxel
