// The still picture's darkening matches a browser's black veil of the
// same opacity, blended with 8-bit alpha.
#include "shell/gtk/still_gtk.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexlo::gtk {
namespace {

TEST(StillPicture, DarkensAsABlackVeilOfTheOpacity) {
  struct Case {
    int channel;
    double dim;
    int expected;
  } cases[] = {
      {255, 0.0, 255}, {255, 1.0, 0},   {0, 0.45, 0},    {255, 0.45, 140}, {200, 0.45, 110},
      {255, 0.5, 127}, {255, 0.2, 204}, {1, 0.45, 1},    {128, 0.25, 96},
      // Outside 0..1 the veil is clamped; no number means no veil.
      {255, -0.5, 255}, {255, 1.5, 0},  {77, NAN, 77},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StillPicture::darken(static_cast<uint8_t>(c.channel), c.dim), c.expected)
        << c.channel << " under " << c.dim;
  }
}

}  // namespace
}  // namespace vexlo::gtk
