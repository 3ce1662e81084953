/*
 * Gives tests ScreenGrabber objects that read a shared FakeGrabberDesktop. Each grabber, and each
 * monitor it returns, keeps the desktop alive through a shared pointer. A monitor copies its
 * script entry when it is made, so later edits to the desktop reach only monitors made afterwards.
 * While hold_captures is set, captures block until release_captures clears it.
 */
#include "support/fake_screen_grabber.h"

#include <utility>

#include "support/fake_platform.h"

namespace vexlo::test {
namespace {

class Monitor final : public GrabberMonitor {
 public:
  Monitor(std::shared_ptr<FakeGrabberDesktop> desktop, FakeGrabberMonitor script)
      : desktop_(std::move(desktop)), s_(std::move(script)) {}
  Result<std::string> name() const override { return std::string("fake"); }
  Result<int32_t> x() const override { return s_.x; }
  Result<int32_t> y() const override { return s_.y; }
  Result<uint32_t> width() const override { return s_.width; }
  Result<uint32_t> height() const override { return s_.height; }
  // A monitor counts as primary only when it sits at the origin.
  Result<bool> is_primary() const override { return s_.x == 0 && s_.y == 0; }
  // The hold is waited out first, and the lock is dropped before the image check. A monitor with
  // no image then fails only after the release.
  Result<RgbaBitmap> capture_image() const override {
    {
      std::unique_lock lock(desktop_->mutex);
      desktop_->released.wait(lock, [&] { return !desktop_->hold_captures; });
    }
    if (!s_.image) return fail(Error("device lost"));
    return *s_.image;
  }

 private:
  std::shared_ptr<FakeGrabberDesktop> desktop_;
  FakeGrabberMonitor s_;
};

class Grabber final : public ScreenGrabber {
 public:
  explicit Grabber(std::shared_ptr<FakeGrabberDesktop> desktop) : desktop_(std::move(desktop)) {}

  Result<std::vector<std::unique_ptr<GrabberMonitor>>> all_monitors() override {
    std::lock_guard lock(desktop_->mutex);
    if (desktop_->list_failure) return fail(Error(*desktop_->list_failure));
    std::vector<std::unique_ptr<GrabberMonitor>> out;
    for (const auto& m : desktop_->monitors) out.push_back(std::make_unique<Monitor>(desktop_, m));
    return out;
  }
  // Containment is half-open. A monitor at x 1920 and 1920 wide holds x 1920 to 3839, and 3840
  // fails. The sums are done in int64 so that an edge near the int32 limit cannot overflow.
  Result<std::unique_ptr<GrabberMonitor>> monitor_at(int32_t x, int32_t y) override {
    std::lock_guard lock(desktop_->mutex);
    for (const auto& m : desktop_->monitors) {
      if (x >= m.x && y >= m.y && x < int64_t{m.x} + m.width && y < int64_t{m.y} + m.height) {
        return std::unique_ptr<GrabberMonitor>(std::make_unique<Monitor>(desktop_, m));
      }
    }
    return fail(Error("no monitor contains the point"));
  }

 private:
  std::shared_ptr<FakeGrabberDesktop> desktop_;
};

}  // namespace

void FakeGrabberDesktop::add_monitor(int32_t x, int32_t y, uint32_t width, uint32_t height, uint8_t r, uint8_t g,
                                     uint8_t b) {
  std::lock_guard lock(mutex);
  monitors.push_back({x, y, width, height, solid_bitmap(width, height, r, g, b)});
}

// Clearing the flag under the lock and notifying wakes every capture blocked in capture_image.
void FakeGrabberDesktop::release_captures() {
  std::lock_guard lock(mutex);
  hold_captures = false;
  released.notify_all();
}

// Counts grabbers under the desktop's lock, so a test can check how many were made by code that
// makes one per capture.
std::unique_ptr<ScreenGrabber> make_fake_grabber(std::shared_ptr<FakeGrabberDesktop> desktop) {
  {
    std::lock_guard lock(desktop->mutex);
    ++desktop->grabbers_made;
  }
  return std::make_unique<Grabber>(std::move(desktop));
}

}  // namespace vexlo::test
