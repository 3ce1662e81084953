#include "automation/mcp_preview.h"

#include <gtest/gtest.h>

namespace vexlo {
namespace {

TEST(PreviewSize, LongerSideAtMost1568) {
  const struct {
    uint32_t width, height;
    PreviewSize preview;
  } cases[] = {
      {3840, 2160, {1568, 882}},
      {2160, 3840, {882, 1568}},
      {1568, 1000, {1568, 1000}},  // not scaled
      {1568, 1568, {1568, 1568}},
      {1569, 1569, {1568, 1568}},
      {100000, 10, {1568, 1}},      // 0.1568 rounds to 0 and is raised to 1
      {10, 100000, {1, 1568}},
      {1, 1, {1, 1}},
      {640, 480, {640, 480}},
      {3136, 1001, {1568, 501}},    // 500.5 rounds away from zero
      {4294967295u, 4294967295u, {1568, 1568}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview_size(c.width, c.height), c.preview) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace vexlo
