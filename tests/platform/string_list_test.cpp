/*
 * Checks StringList line text, line splitting, case-insensitive lookup and bounds-checked
 * indexing.
 */
#include "platform/exceptions.h"
#include "platform/string_list.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

namespace oxel {
namespace {

TEST(StringList, TextEndsEveryLineWithCrLf) {
    EXPECT_EQ((StringList{"a", "", "b"}).Text(), "a\r\n\r\nb\r\n");
    EXPECT_EQ(StringList().Text(), "");
}

TEST(StringList, SetTextSplitsAtEveryLineBreakKind) {
    StringList list;
    // CR LF counts as one break, and a break at the very end adds no empty line.
    list.SetText("a\r\nb\nc\rd\r\n");
    EXPECT_EQ(list, (StringList{"a", "b", "c", "d"}));
    list.SetText("a\n\nb");
    EXPECT_EQ(list, (StringList{"a", "", "b"}));
}

TEST(StringList, IndexOfIgnoresCaseAndBoundsAreChecked) {
    StringList list{"Alpha", "Beta"};
    EXPECT_EQ(list.IndexOf("BETA"), 1);
    EXPECT_EQ(list.IndexOf("Gamma"), -1);
    EXPECT_EQ(test::ErrorText<EListError>([&] { (void)list[2]; }), "List index out of bounds (2)");
    // Insert at index 2 (the count) appends, although operator[] at index 2 throws.
    list.Insert(2, "Gamma");
    list.Delete(0);
    EXPECT_EQ(list, (StringList{"Beta", "Gamma"}));
}

} // namespace
} // namespace oxel
