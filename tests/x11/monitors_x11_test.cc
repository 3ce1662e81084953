// The monitor list of the test desktop: LEFT (primary) and RIGHT side by side.
#include <gtest/gtest.h>

#include <cstdlib>

#include "monitors.h"

namespace vexlo {
namespace {

TEST(X11Monitors, ListsTheRandrMonitorsInServerOrder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  auto grabber = make_screen_grabber();
  auto monitors = list_monitors(*grabber);
  ASSERT_TRUE(monitors.ok()) << monitors.error().joined();
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ((*monitors)[0], (MonitorInfo{0, "LEFT", 0, 0, 1920, 1080, true}));
  EXPECT_EQ((*monitors)[1], (MonitorInfo{1, "RIGHT", 1920, 0, 1920, 1080, false}));

  auto right = grabber->monitor_at(1920, 1079);
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(*(*right)->name(), "RIGHT");
  EXPECT_FALSE(grabber->monitor_at(3840, 0).ok());
}

}  // namespace
}  // namespace vexlo
