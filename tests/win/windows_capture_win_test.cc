// Screenshots and recording parts of the Windows Platform on the Wine
// desktop, against a solid-colour window of win_test_window. Where Wine
// lacks a system part (Windows.Graphics.Capture, an H.264 encoder) the
// tests check the failure; on a system that has it they check the result.
#include <gtest/gtest.h>

#include <windows.h>

#include <mfapi.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/platform.h"
#include "platform/win/winrt_capture_abi.h"
#include "platform/win/winrt_runtime.h"
#include "support/test_window.h"
#include "support/pixels.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::all_of;
using test::pixel;
using test::Px;
using test::TestWindow;

constexpr Px kTeal{20, 160, 150, 255};  // the window's "14a096"

bool capture_classes_registered() {
  // The capture classes count as present when their activation factory can be obtained.
  return activation_factory(winrt_abi::kGraphicsCaptureSessionClass, winrt_abi::kIidGraphicsCaptureSessionStatics)
      .ok();
}

bool h264_encoder_registered() {
  if (FAILED(MFStartup(0x00020070, MFSTARTUP_FULL))) return false;
  const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
  IMFActivate** found = nullptr;
  UINT32 count = 0;
  const HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_ALL, nullptr, &output, &found, &count);
  // Each found activation object is released and the array freed, which CoTaskMemFree also accepts
  // when it is null.
  for (UINT32 i = 0; i < count; ++i) found[i]->Release();
  CoTaskMemFree(found);
  // Pairs the MFStartup above, so the check leaves Media Foundation's start count as it found it.
  MFShutdown();
  // A successful enumeration that finds no encoder still counts as none.
  return SUCCEEDED(hr) && count > 0;
}

struct WindowsCapture : ::testing::Test {
  void SetUp() override {
    // 400x300 at 300,200: its client area holds the desktop point 500,350.
    window = TestWindow::open(
        {"--title", "Capture me", "--x", "300", "--y", "200", "--width", "400", "--height", "300", "--color", "14a096"});
    ASSERT_TRUE(window);
    auto monitors = platform->monitors();
    ASSERT_TRUE(monitors.ok()) << monitors.error().message;
    ASSERT_FALSE(monitors->empty());
    // Every capture in these tests uses the first monitor listed.
    first = monitors->front();
  }
  // Looks the helper window up by its handle in the Platform's own window list; a failed listing
  // and a missing window both give nullopt.
  std::optional<WindowInfo> listed() {
    auto windows = platform->windows();
    if (!windows.ok()) return std::nullopt;
    for (const WindowInfo& w : *windows) {
      if (w.hwnd == window->id()) return w;
    }
    return std::nullopt;
  }
  // Captures the monitor until the window's colour shows at 500,350: the
  // helper paints on its own schedule.
  CliResult<RgbaBitmap> monitor_showing_window(bool cursor) {
    for (int i = 0;; ++i) {
      auto picture = platform->capture_monitor(first, cursor);
      // At most 201 captures 25 ms apart, about five seconds; the last picture is returned even
      // without teal, so the test's own checks report what it shows. The width test keeps pixel()
      // from reading past the picture's edge.
      if (!picture.ok() || i == 200 || (picture->width > 500 && pixel(*picture, 500, 350) == kTeal)) return picture;
      std::this_thread::sleep_for(25ms);
    }
  }

  std::shared_ptr<Platform> platform = make_platform();
  std::unique_ptr<TestWindow> window;
  MonitorInfo first;
};

TEST_F(WindowsCapture, MonitorAndRegionShowTheWindow) {
  auto picture = monitor_showing_window(false);
  ASSERT_TRUE(picture.ok()) << picture.error().message;
  EXPECT_EQ(picture->width, first.width);
  EXPECT_EQ(picture->height, first.height);
  EXPECT_EQ(picture->width, 1920u);
  EXPECT_EQ(picture->height, 1080u);
  EXPECT_EQ(pixel(*picture, 500, 350), kTeal);
  // The window spans 300 to 700 across and 200 to 500 down, so 650,450 lies inside it too.
  EXPECT_EQ(pixel(*picture, 650, 450), kTeal);

  auto with_cursor = platform->capture_monitor(first, true);
  ASSERT_TRUE(with_cursor.ok()) << with_cursor.error().message;
  EXPECT_EQ(with_cursor->width, 1920u);

  // The region spans 420 to 620 across and 300 to 400 down, wholly inside the window, so every
  // pixel is teal.
  auto region = platform->capture_region(Rect{420, 300, 200, 100}, false);
  ASSERT_TRUE(region.ok()) << region.error().message;
  EXPECT_EQ(region->width, 200u);
  EXPECT_EQ(region->height, 100u);
  EXPECT_TRUE(all_of(*region, kTeal));

  // Sticking out of the desktop: clipped to it.
  auto corner = platform->capture_region(Rect{1900, 1000, 100, 200}, true);
  ASSERT_TRUE(corner.ok()) << corner.error().message;
  // On the 1920 by 1080 desktop checked above, 1900 + 100 is cut to 1920 - 1900 = 20 wide and 1000
  // + 200 to 1080 - 1000 = 80 high.
  EXPECT_EQ(corner->width, 20u);
  EXPECT_EQ(corner->height, 80u);
}

TEST_F(WindowsCapture, NoAreaAndNoSuchMonitorFail) {
  // One rectangle wholly off the desktop, one of zero width, and one that spans -400 to -100
  // across, left of the desktop; each leaves no area after clipping.
  for (const Rect& rect : {Rect{5000, 5000, 10, 10}, Rect{420, 300, 0, 100}, Rect{-400, 300, 300, 10}}) {
    auto cut = platform->capture_region(rect, false);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().message, "selection had no area");
    EXPECT_EQ(cut.error().exit_code, 1);
  }
  MonitorInfo fifth = first;
  // Only the index differs from a real monitor, so the monitor is looked up by index, which the
  // message names.
  fifth.index = 5;
  auto missing = platform->capture_monitor(fifth, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "there is no monitor 5");
  EXPECT_EQ(missing.error().exit_code, 1);
}

TEST_F(WindowsCapture, WindowThroughGraphicsCapture) {
  auto info = listed();
  ASSERT_TRUE(info);
  auto picture = platform->capture_window(*info, false);
  // Without the classes, the window capture, the window source and the region source all fail with
  // one message, so region recording also goes through Windows.Graphics.Capture.
  if (!capture_classes_registered()) {
    ASSERT_FALSE(picture.ok());
    EXPECT_EQ(picture.error().message, "Windows.Graphics.Capture is not available on this system");
    EXPECT_EQ(picture.error().exit_code, 1);
    RecordSource source{RecordSource::Window{*info}};
    auto started = platform->start_source(source, false);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, "Windows.Graphics.Capture is not available on this system");
    auto region = platform->start_source(RecordSource{RecordSource::Region{first, Rect{420, 300, 200, 100}}}, true);
    ASSERT_FALSE(region.ok());
    EXPECT_EQ(region.error().message, "Windows.Graphics.Capture is not available on this system");
    return;
  }
  ASSERT_TRUE(picture.ok()) << picture.error().message;
  EXPECT_EQ(pixel(*picture, picture->width / 2, picture->height / 2), kTeal);
  auto source = platform->start_source(RecordSource{RecordSource::Region{first, Rect{420, 300, 200, 100}}}, false);
  ASSERT_TRUE(source.ok()) << source.error().message;
  auto frame = (*source)->wait_frame(3s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 200u);
  EXPECT_EQ(frame->height, 100u);
}

TEST_F(WindowsCapture, EncoderOpensOrLeavesNoFile) {
  // The process id keeps parallel runs from sharing a file.
  const fs::path path = fs::temp_directory_path() / ("vexlo-encoder-" + std::to_string(GetCurrentProcessId()) + ".mp4");
  auto encoder = platform->create_encoder(path, 320, 240, 30);
  if (!h264_encoder_registered()) {
    ASSERT_FALSE(encoder.ok());
    EXPECT_EQ(encoder.error().message.rfind("the H.264 encoder refused 320x240 at 30 fps: ", 0), 0u)
        << encoder.error().message;
    EXPECT_EQ(encoder.error().exit_code, 1);
    // A refused encoder leaves no file behind.
    EXPECT_FALSE(fs::exists(path));
    return;
  }
  ASSERT_TRUE(encoder.ok()) << encoder.error().message;
  const std::vector<uint8_t> canvas(320 * 240 * 4, 0x40);
  ASSERT_TRUE((*encoder)->write_frame(canvas, 0).ok());
  ASSERT_TRUE((*encoder)->finish().ok());
  // The encoder is released before the file is measured and removed.
  encoder->reset();
  EXPECT_GT(fs::file_size(path), 0u);
  fs::remove(path);
}

}  // namespace
}  // namespace vexlo
