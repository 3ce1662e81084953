// The Linux desktop has no PrintScreen switch to read or turn off.
#include "app/winkeys.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace vexlo {
namespace {

TEST(X11WinKeys, ReadsUndeterminedAndRefusesToTurnOff) {
  EXPECT_EQ(windows_holds_printscreen(), PrintScreenHolder::Undetermined);
  const auto log = test::install_log_capture();
  const Result<void> turned = turn_off_windows_printscreen();
  test::remove_log_capture();
  ASSERT_FALSE(turned.ok());
  EXPECT_EQ(turned.error().message(),
            "this desktop has no system setting that holds the PrintScreen key, so there is nothing to turn off");
  EXPECT_TRUE(log->lines().empty());
}

}  // namespace
}  // namespace vexlo
