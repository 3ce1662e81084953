// The wait of Platform::restore: look until the window shows, or give up.
#include "platform/restore_wait.h"

#include <gtest/gtest.h>

namespace vexlo {
namespace {

TEST(WaitUntilRestored, ReturnsAtTheFirstLookThatShowsTheWindow) {
  for (const int minimized_looks : {0, 1, 3}) {
    int looks = 0;
    // The predicate answers true, meaning still minimized, for the first minimized_looks calls and
    // false after that; with 3 it is called four times.
    const auto status = wait_until_restored([&] { return looks++ < minimized_looks; }, "Editor");
    EXPECT_TRUE(status.ok()) << minimized_looks;
    EXPECT_EQ(looks, minimized_looks + 1);
  }
}

TEST(WaitUntilRestored, AWindowThatStaysMinimizedFailsWithItsQuotedTitle) {
  int looks = 0;
  // Thanks to the 60 ms limit with 5 ms between looks, the wait looks several times before it
  // fails.
  const auto status = wait_until_restored(
      [&] {
        ++looks;
        return true;
      },
      "Report \"Q3\" – draft", std::chrono::milliseconds(60), std::chrono::milliseconds(5));
  ASSERT_FALSE(status.ok());
  // The title goes in whole, with its own quotes left as they are.
  EXPECT_EQ(status.error(), CliError("\"Report \"Q3\" – draft\" would not restore", kExitFailed));
  EXPECT_GT(looks, 1);
}

}  // namespace
}  // namespace vexlo
