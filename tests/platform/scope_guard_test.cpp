/*
 * Checks ScopeGuard, which runs its action when its scope ends. The runs vector records which
 * exits ran it.
 */
#include "platform/exceptions.h"
#include "platform/scope_guard.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace oxel {
namespace {

TEST(ScopeGuard, RunsOnEveryExitUnlessDismissed) {
    std::vector<std::string> runs;
    {
        ScopeGuard guard([&] { runs.push_back("normal exit"); });
    }
    EXPECT_EQ(test::ErrorText([&] {
                  ScopeGuard guard([&] { runs.push_back("error exit"); });
                  throw Exception("work failed");
              }),
              "work failed");
    {
        ScopeGuard guard([&] { runs.push_back("dismissed"); });
        guard.Dismiss();
    }
    // The dismissed guard left no entry; the other two ran once each.
    EXPECT_EQ(runs, (std::vector<std::string>{"normal exit", "error exit"}));
}

TEST(ScopeGuard, AnErrorOfTheActionPropagatesUnlessAnotherErrorUnwinds) {
    const auto failingRestore = [] {
        throw Exception("restore failed");
    };
    // Without another error, the action's own exception reaches the caller. When the work has
    // already thrown, the work error is reported and the restore error is not.
    EXPECT_EQ(test::ErrorText([&] { ScopeGuard guard(failingRestore); }), "restore failed");
    EXPECT_EQ(test::ErrorText([&] {
                  ScopeGuard guard(failingRestore);
                  throw Exception("work failed");
              }),
              "work failed");
}

} // namespace
} // namespace oxel
