// A scripted screen grabber for unit tests: monitors with their geometry and
// pictures, shared by every grabber made from one desktop so that the code
// under test can make a grabber per capture.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image.h"
#include "platform/screen_grabber.h"

namespace vexlo::test {

struct FakeGrabberMonitor {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  std::optional<RgbaBitmap> image;  // none: its capture fails with "device lost"
};

struct FakeGrabberDesktop {
  std::mutex mutex;
  std::vector<FakeGrabberMonitor> monitors;
  std::optional<std::string> list_failure;  // all_monitors fails with this text
  int grabbers_made = 0;
  // While set, every monitor capture waits until it is cleared.
  bool hold_captures = false;
  std::condition_variable released;

  // A monitor whose picture is one colour of its own size.
  void add_monitor(int32_t x, int32_t y, uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b);
  void release_captures();
};

std::unique_ptr<ScreenGrabber> make_fake_grabber(std::shared_ptr<FakeGrabberDesktop> desktop);

}  // namespace vexlo::test
