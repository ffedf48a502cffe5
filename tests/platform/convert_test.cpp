/*
 * Checks the text-to-number helpers and the ASCII-only text comparison. Each table row gives an
 * input and the expected result, and std::nullopt marks text that the Try functions must refuse
 * instead of converting. The throwing variants are checked for their exception type and the
 * message built from the input text.
 */
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>
#include <optional>

namespace oxel {
namespace {

// One row of the integer table. Its name is streamed after a failed expectation so that the
// failing row can be told apart from the others.
struct IntegerCase {
    const char* name;
    const char* text;
    std::optional<std::int32_t> expected;
};

// Hex digits after '$' are read as raw 32 bits, so $FFFFFFFF becomes -1. A ninth hex digit, or a
// decimal value one past 2147483647, is refused, and so is a trailing blank even though leading
// blanks are skipped.
TEST(TryStrToInt, ReadsDecimalAndDollarHexadecimal) {
    const IntegerCase cases[] = {
        {"plain", "42", 42},
        {"leading blanks", "  42", 42},
        {"signs", "-17", -17},
        {"plus", "+17", 17},
        {"hexadecimal", "$1F", 31},
        {"negative hexadecimal", "-$10", -16},
        {"hexadecimal wraps", "$FFFFFFFF", -1},
        {"largest", "2147483647", 2147483647},
        {"smallest", "-2147483648", -2147483647 - 1},
        {"one past largest", "2147483648", std::nullopt},
        {"nine hex digits", "$100000000", std::nullopt},
        {"trailing letter", "12a", std::nullopt},
        {"trailing blank", "12 ", std::nullopt},
        {"empty", "", std::nullopt},
        {"sign only", "-", std::nullopt},
        {"dollar only", "$", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TryStrToInt(c.text), c.expected) << c.name;
    }
}

TEST(TryStrToInt64, CoversTheWholeRange) {
    EXPECT_EQ(TryStrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(TryStrToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(TryStrToInt64("9223372036854775808"), std::nullopt);
    EXPECT_EQ(TryStrToInt64("$FFFFFFFFFFFFFFFF"), -1);
}

TEST(StrToInt, ThrowsConvertErrorNamingTheText) {
    EXPECT_EQ(test::ErrorText<EConvertError>([] { StrToInt("x1"); }),
              "'x1' is not a valid integer value");
}

// With default settings '.' is the separator and "1,5" is refused; a comma setting swaps which of
// the two spellings is read.
TEST(StrToFloat, UsesTheSettingsDecimalSeparator) {
    EXPECT_DOUBLE_EQ(StrToFloat(" 2.5 "), 2.5);
    EXPECT_DOUBLE_EQ(StrToFloat("-1.25E2"), -125.0);
    EXPECT_DOUBLE_EQ(StrToFloat(".5"), 0.5);
    EXPECT_EQ(TryStrToFloat("1e"), std::nullopt);
    EXPECT_EQ(TryStrToFloat("."), std::nullopt);
    EXPECT_EQ(TryStrToFloat("1,5"), std::nullopt);

    FormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_DOUBLE_EQ(StrToFloat("1,5", comma), 1.5);
    EXPECT_EQ(TryStrToFloat("1.5", comma), std::nullopt);
    EXPECT_THROW(StrToFloat("abc"), EConvertError);
}

// The last pair differ only in bytes above ASCII, which are compared without any case folding.
TEST(SameText, FoldsOnlyAsciiCase) {
    EXPECT_TRUE(SameText("Port", "PORT"));
    EXPECT_FALSE(SameText("Port", "Por"));
    EXPECT_FALSE(SameText("\xe4", "\xc4"));
}

} // namespace
} // namespace oxel
