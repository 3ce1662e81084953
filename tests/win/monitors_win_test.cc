// The monitor list under Wine: one display the size of the test X server.
#include <gtest/gtest.h>

#include "monitors.h"

namespace vexlo {
namespace {

TEST(GdiMonitors, ListsThePrimaryDisplay) {
  auto grabber = make_screen_grabber();
  auto monitors = list_monitors(*grabber);
  ASSERT_TRUE(monitors.ok()) << monitors.error().joined();
  ASSERT_GE(monitors->size(), 1u);
  const MonitorInfo& first = (*monitors)[0];
  EXPECT_EQ(first.index, 0u);
  EXPECT_TRUE(first.primary);
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(first.y, 0);
  EXPECT_EQ(first.width, 1920u);
  EXPECT_EQ(first.height, 1080u);
  EXPECT_FALSE(first.name.empty());
  auto at_origin = grabber->monitor_at(0, 0);
  ASSERT_TRUE(at_origin.ok());
  EXPECT_TRUE(*(*at_origin)->is_primary());
}

}  // namespace
}  // namespace vexlo
