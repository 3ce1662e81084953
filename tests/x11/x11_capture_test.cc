// Screenshots and recording sources of the X11 Platform on the test desktop
// (openbox, LEFT 0,0 and RIGHT 1920,0, 1920x1080 each): window pictures
// through Composite also when covered, monitors and regions through the
// grabber, the pointer, and the polling frame sources.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "platform/platform.h"
#include "platform/x11/x11_window_capture.h"
#include "support/process.h"
#include "support/test_window.h"
#include "support/pixels.h"
#include "support/x11/colour_windows.h"

// Last: Xlib's macros (None, Status...) would clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::all_of;
using test::changed_box;
using test::frame_pixel;
using test::pixel;
using test::Px;
using test::TestWindow;

using test::ColourWindows;

// Calls `attempt` until `done` holds for its result or 200 tries have
// passed (the server and the helpers paint on their own schedule); gives
// the last result.
template <class T>
T retry(const std::function<T()>& attempt, const std::function<bool(const T&)>& done) {
  // Up to 201 attempts (i from 0 to 200), 25 ms apart, so about five seconds at most; the last
  // result comes back even when done fails, and the callers assert on it.
  for (int i = 0;; ++i) {
    T result = attempt();
    if (done(result) || i == 200) return result;
    std::this_thread::sleep_for(25ms);
  }
}

// SetUp skips without DISPLAY and insists on exactly two monitors, so the tests can index
// monitors[0] and monitors[1] without checking.
struct X11Capture : ::testing::Test {
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    auto list = platform->monitors();
    ASSERT_TRUE(list.ok()) << list.error().message;
    ASSERT_EQ(list->size(), 2u);
    monitors = *list;
  }
  static std::string unique(const std::string& title) { return title + " #" + std::to_string(getpid()); }

  // The window as listed, once the manager has put its frame at (x, y).
  std::optional<WindowInfo> listed(NativeWindow id, int32_t x, int32_t y) {
    // Polls the platform's window list for this id; nullopt when the listing fails or the window
    // is not in it.
    return retry<std::optional<WindowInfo>>(
        [&]() -> std::optional<WindowInfo> {
          auto windows = platform->windows();
          if (!windows.ok()) return std::nullopt;
          for (const WindowInfo& w : *windows) {
            if (w.hwnd == id) return w;
          }
          return std::nullopt;
        },
        [&](const auto& w) { return w && w->rect && w->rect->x == x && w->rect->y == y; });
  }
  CliResult<RgbaBitmap> window_picture(const WindowInfo& window, bool cursor,
                                       const std::function<bool(const RgbaBitmap&)>& ready) {
    // The picture is retried until it is ok and the caller's ready test holds, since the helper
    // may not have painted yet.
    return retry<CliResult<RgbaBitmap>>([&] { return platform->capture_window(window, cursor); },
                                        [&](const auto& r) { return r.ok() && ready(*r); });
  }
  CliResult<RgbaBitmap> region_picture(const Rect& rect, bool cursor,
                                       const std::function<bool(const RgbaBitmap&)>& ready) {
    return retry<CliResult<RgbaBitmap>>([&] { return platform->capture_region(rect, cursor); },
                                        [&](const auto& r) { return r.ok() && ready(*r); });
  }

  // The field initialiser runs before SetUp, so a platform is made even for a skipped test.
  std::shared_ptr<Platform> platform = make_platform();
  std::vector<MonitorInfo> monitors;
};

// Each colour matches the hex string passed to the helper window's --color option.
constexpr Px kRed{220, 30, 40, 255};       // "dc1e28"
constexpr Px kGreen{30, 200, 60, 255};     // "1ec83c"
constexpr Px kBlue{20, 40, 210, 255};      // "1428d2"
constexpr Px kYellow{230, 220, 20, 255};   // "e6dc14"

// A frame pixel's colour, whatever its fourth byte (screen sources leave
// the server's padding there), as an opaque pixel.
Px colour_of(Px pixel) { return Px{pixel[0], pixel[1], pixel[2], 255}; }

TEST_F(X11Capture, WindowGivesItsOwnPixelsAlsoWhenCovered) {
  auto below = TestWindow::open({"--title", unique("Covered"), "--x", "200", "--y", "150", "--width", "400",
                                 "--height", "300", "--color", "dc1e28"});
  ASSERT_TRUE(below);
  auto window = listed(below->id(), 200, 150);
  ASSERT_TRUE(window && window->rect);
  // A window on top of most of it.
  auto above = TestWindow::open({"--title", unique("On top"), "--x", "250", "--y", "200", "--width", "500",
                                 "--height", "400", "--color", "1ec83c"});
  ASSERT_TRUE(above);
  ASSERT_TRUE(listed(above->id(), 250, 200));

  // The client area sits inside the frame, at the manager's extents: its
  // middle is the frame's middle give or take the title bar.
  const uint32_t width = window->rect->width, height = window->rect->height;
  const auto client_middle = [&](const RgbaBitmap& b) {
    // A 300x80 box centred across the picture, 100 rows above its bottom; for a 402-wide frame
    // that is columns 51 to 350, which the green window (from 250,200 on the desktop) covers.
    return b.width == width && b.height == height && all_of(b, width / 2 - 150, height - 100, 300, 80, kRed);
  };
  auto picture = window_picture(*window, false, client_middle);
  ASSERT_TRUE(picture.ok()) << picture.error().message;
  EXPECT_EQ(picture->width, width) << "the frame as listed";
  EXPECT_EQ(picture->height, height);
  EXPECT_TRUE(client_middle(*picture)) << "the covered part shows the window's own colour";
  // Every fourth byte from index 3 is alpha, and all of them must be 255: the window picture is
  // opaque.
  for (size_t i = 3; i < picture->pixels.size(); i += 4) ASSERT_EQ(picture->pixels[i], 255);

  // The desktop, by contrast, shows the window on top there.
  auto desktop = platform->capture_region(*window->rect, false);
  ASSERT_TRUE(desktop.ok()) << desktop.error().message;
  // The region reads the screen: (width - 20, height - 20) of the red frame is near desktop (580,
  // 430), inside the green window's 250..750 by 200..600.
  EXPECT_EQ(pixel(*desktop, width - 20, height - 20), kGreen);
}

TEST_F(X11Capture, WindowInPlainSightIsReadWithoutARedirect) {
  // A WhenCovered reader reads the window directly and turns to a redirect only once something
  // covers it.
  auto reader = x11::WindowReader::open(x11::WindowRedirect::WhenCovered);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  auto shown = TestWindow::open({"--title", unique("In plain sight"), "--x", "1000", "--y", "300", "--width", "300",
                                 "--height", "200", "--color", "e6dc14"});
  ASSERT_TRUE(shown);
  auto window = listed(shown->id(), 1000, 300);
  ASSERT_TRUE(window && window->rect);
  const uint32_t width = window->rect->width, height = window->rect->height;
  const auto read = [&](const std::function<bool(const RgbaBitmap&)>& ready) {
    return retry<std::optional<x11::WindowPicture>>(
        [&]() -> std::optional<x11::WindowPicture> {
          auto picture = (*reader)->read(static_cast<Window>(shown->id()), false);
          if (!picture) return std::nullopt;
          return std::move(*picture);
        },
        [&](const auto& p) { return p && ready(p->bitmap); });
  };
  const auto yellow_middle = [&](const RgbaBitmap& b) {
    return b.width == width && b.height == height && all_of(b, width / 2 - 100, height - 90, 200, 70, kYellow);
  };
  auto plain = read(yellow_middle);
  ASSERT_TRUE(plain && yellow_middle(plain->bitmap));
  EXPECT_EQ(plain->x, window->rect->x);
  EXPECT_EQ(plain->y, window->rect->y);
  // The yellow window spans about 1000..1300 by 300..500, and no other test window overlaps it
  // yet.
  EXPECT_FALSE((*reader)->redirected()) << "nothing covers the window";

  // A window over a corner of it: the reader redirects and still gives the
  // window's own colour there.
  auto over = TestWindow::open({"--title", unique("Over a corner"), "--x", "1200", "--y", "400", "--width", "300",
                                "--height", "200", "--color", "1428d2"});
  ASSERT_TRUE(over);
  ASSERT_TRUE(listed(over->id(), 1200, 400));
  const auto yellow_corner = [&](const RgbaBitmap& b) {
    // A 30x20 box ending 10 columns and 10 rows short of the frame's bottom-right corner, inside
    // the blue window's reach from 1200,400.
    return b.width == width && b.height == height && all_of(b, width - 40, height - 30, 30, 20, kYellow);
  };
  auto covered = read(yellow_corner);
  ASSERT_TRUE(covered && yellow_corner(covered->bitmap)) << "the covered corner shows the window's own colour";
  EXPECT_TRUE((*reader)->redirected());
}

TEST_F(X11Capture, WindowFailures) {
  auto window = TestWindow::open({"--title", unique("Minimized"), "--minimized"});
  ASSERT_TRUE(window);
  WindowInfo info;
  info.title = "Minimized";
  info.hwnd = window->id();
  info.minimized = true;
  auto minimized = platform->capture_window(info, false);
  ASSERT_FALSE(minimized.ok());
  // A minimized window fails with exit code 1 instead of giving an empty picture.
  EXPECT_EQ(minimized.error().message, "the window is not shown (minimized or unmapped)");
  EXPECT_EQ(minimized.error().exit_code, 1);

  info.hwnd = 0x1FFFFFFF;  // names no window
  auto gone = platform->capture_window(info, false);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "the window is gone");
  // Starting a window source checks the window up front and fails the same way as a screenshot.
  auto source = platform->start_source(RecordSource{RecordSource::Window{info}}, false);
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(source.error().message, "the window is gone");
}

TEST_F(X11Capture, MonitorRightHoldsItsWindowAtTheRightPlace) {
  ColourWindows windows;
  windows.add(2100, 300, 200, 100, kBlue);  // RIGHT's (180, 300)
  windows.add(100, 300, 200, 100, kRed);    // LEFT's, not RIGHT's
  const MonitorInfo right = monitors[1];
  ASSERT_EQ(right.x, 1920);
  // Retries until the blue window shows at RIGHT-relative (180, 300), i.e. desktop (2100, 300).
  auto picture = retry<CliResult<RgbaBitmap>>([&] { return platform->capture_monitor(right, false); },
                                              [&](const auto& r) { return r.ok() && pixel(*r, 180, 300) == kBlue; });
  ASSERT_TRUE(picture.ok()) << picture.error().message;
  EXPECT_EQ(picture->width, 1920u);
  EXPECT_EQ(picture->height, 1080u);
  EXPECT_TRUE(all_of(*picture, 180, 300, 200, 100, kBlue));
  // One column left of the box and the row just past its bottom (rows 300..399) are not blue, so
  // the window sits exactly at that offset.
  EXPECT_NE(pixel(*picture, 179, 300), kBlue);
  EXPECT_NE(pixel(*picture, 180, 400), kBlue);
  // RIGHT's (100, 300) is desktop (2020, 300): the red window at desktop 100 must not bleed into
  // this picture.
  EXPECT_NE(pixel(*picture, 100, 300), kRed);

  MonitorInfo fifth = right;
  // x and y still match RIGHT, so the error below comes from the index alone.
  fifth.index = 5;
  auto missing = platform->capture_monitor(fifth, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "there is no monitor 5");
  EXPECT_EQ(missing.error().exit_code, 1);
}

TEST_F(X11Capture, RegionAcrossBothMonitors) {
  ColourWindows windows;
  windows.add(1700, 100, 220, 100, kRed);    // LEFT up to its edge
  windows.add(1920, 100, 300, 100, kGreen);  // RIGHT from its edge
  // Columns 1800..2039: red (up to 1919) fills picture columns 0..119, green (from 1920) fills
  // 120..239.
  const Rect rect{1800, 100, 240, 100};
  auto picture = region_picture(rect, false, [](const RgbaBitmap& b) {
    return b.width == 240 && pixel(b, 0, 0) == kRed && pixel(b, 239, 99) == kGreen;
  });
  ASSERT_TRUE(picture.ok()) << picture.error().message;
  ASSERT_EQ(picture->width, 240u);
  ASSERT_EQ(picture->height, 100u);
  EXPECT_TRUE(all_of(*picture, 0, 0, 120, 100, kRed));
  EXPECT_TRUE(all_of(*picture, 120, 0, 120, 100, kGreen));

  // Beyond the desktop's right edge: clipped; wholly beside it: nothing.
  auto clipped = platform->capture_region(Rect{3800, 1000, 100, 100}, false);
  ASSERT_TRUE(clipped.ok()) << clipped.error().message;
  EXPECT_EQ(clipped->width, 40u);
  EXPECT_EQ(clipped->height, 80u);
  // Starting at the right edge, zero wide, and ending at x = 0: each is empty once clipped, and
  // each fails the same way.
  for (const Rect& nothing : {Rect{3840, 0, 10, 10}, Rect{100, 100, 0, 10}, Rect{-50, 0, 50, 10}}) {
    auto none = platform->capture_region(nothing, false);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "selection had no area");
  }
}

TEST_F(X11Capture, PointerIsDrawnOnlyWhenAsked) {
  ColourWindows windows;
  windows.add(2400, 500, 300, 300, kYellow);
  // --sync makes xdotool wait until the pointer has actually moved.
  auto moved = test::run_process("/usr/bin/xdotool", {"mousemove", "--sync", "2500", "600"});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  const Rect rect{2450, 550, 200, 200};  // the pointer at (50, 50) in it
  auto plain = region_picture(rect, false, [&](const RgbaBitmap& b) { return all_of(b, 0, 0, 200, 200, kYellow); });
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_TRUE(all_of(*plain, 0, 0, 200, 200, kYellow)) << "no pointer unless asked";

  auto with = platform->capture_region(rect, true);
  ASSERT_TRUE(with.ok()) << with.error().message;
  // The box bounds the pixels that differ; the checks below need it to cover (50, 50) and reach at
  // most 64 pixels beyond it.
  const auto box = changed_box(*plain, *with);
  ASSERT_TRUE(box) << "no pointer drawn";
  EXPECT_LE((*box)[0], 50u);
  EXPECT_LE((*box)[1], 50u);
  EXPECT_GT((*box)[2], 50u);
  EXPECT_GT((*box)[3], 50u);
  EXPECT_LE((*box)[2], 50u + 64);
  EXPECT_LE((*box)[3], 50u + 64);
  EXPECT_GE((*box)[0] + 64, 50u);

  // The same pointer on the whole monitor, at its desktop place.
  auto monitor = platform->capture_monitor(monitors[1], true);
  ASSERT_TRUE(monitor.ok()) << monitor.error().message;
  for (uint32_t y = (*box)[1]; y < (*box)[3]; ++y) {
    for (uint32_t x = (*box)[0]; x < (*box)[2]; ++x) {
      // The region starts at desktop (2450, 550), which on RIGHT is (530, 550), since 2450 - 1920
      // = 530.
      ASSERT_EQ(pixel(*monitor, x + 530, y + 550), pixel(*with, x, y)) << x << "," << y;
    }
  }
}

TEST_F(X11Capture, WindowPictureWithThePointer) {
  auto window = TestWindow::open({"--title", unique("Pointer over me"), "--x", "600", "--y", "500", "--width",
                                  "300", "--height", "200", "--color", "1428d2"});
  ASSERT_TRUE(window);
  auto info = listed(window->id(), 600, 500);
  ASSERT_TRUE(info && info->rect);
  const uint32_t width = info->rect->width, height = info->rect->height;
  // The pointer in the lower middle of the client area.
  const int pointer_x = 600 + static_cast<int>(width / 2), pointer_y = 500 + static_cast<int>(height) - 60;
  auto moved = test::run_process("/usr/bin/xdotool",
                                 {"mousemove", "--sync", std::to_string(pointer_x), std::to_string(pointer_y)});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  auto plain = window_picture(*info, false, [&](const RgbaBitmap& b) {
    // The blue box spans height - 130 to height - 10, around the pointer's row at height - 60.
    return b.width == width && all_of(b, width / 2 - 70, height - 130, 140, 120, kBlue);
  });
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  auto with = platform->capture_window(*info, true);
  ASSERT_TRUE(with.ok()) << with.error().message;
  ASSERT_EQ(with->width, width);
  const auto box = changed_box(*plain, *with);
  ASSERT_TRUE(box) << "no pointer drawn";
  // In window coordinates the pointer sits at (width / 2, height - 60), which the changed box must
  // cover.
  EXPECT_LE((*box)[0], width / 2);
  EXPECT_LE((*box)[1], height - 60);
  EXPECT_GT((*box)[2], width / 2);
  EXPECT_GT((*box)[3], height - 60);
}

TEST_F(X11Capture, WindowSourceFollowsTheWindowUntilItCloses) {
  auto window = TestWindow::open({"--title", unique("Recorded"), "--x", "300", "--y", "600", "--width", "320",
                                  "--height", "200", "--color", "e6dc14"});
  ASSERT_TRUE(window);
  auto info = listed(window->id(), 300, 600);
  ASSERT_TRUE(info && info->rect);
  auto source = platform->start_source(RecordSource{RecordSource::Window{*info}}, false);
  ASSERT_TRUE(source.ok()) << source.error().message;
  FrameSource& frames = **source;
  SharedFrame frame = frames.wait_frame(3s);
  // An empty SharedFrame here means no frame arrived within 3 s.
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, info->rect->width);
  EXPECT_EQ(frame->height, info->rect->height);
  // Four bytes per pixel with no row padding.
  EXPECT_EQ(frame->pixels.size(), size_t{frame->width} * frame->height * 4);
  frame = retry<SharedFrame>([&] { return frames.latest_frame(); },
                             [&](const SharedFrame& f) { return frame_pixel(*f, f->width / 2, f->height - 40) == kYellow; });
  EXPECT_EQ(frame_pixel(*frame, frame->width / 2, frame->height - 40), kYellow);
  EXPECT_FALSE(frames.has_ended());

  window->close();
  // Polled, since the source notices the closed window only on a later poll.
  const bool ended = retry<bool>([&] { return frames.has_ended(); }, [](bool e) { return e; });
  EXPECT_TRUE(ended);
  // After the window closes, latest_frame still holds the last picture taken.
  EXPECT_TRUE(frames.latest_frame()) << "the last frame stays";
  source->reset();  // joins its thread
}

TEST_F(X11Capture, RegionAndMonitorSourcesGiveTheirSize) {
  ColourWindows windows;
  windows.add(2000, 700, 300, 200, kGreen);
  // An odd size, 161x101: the region source keeps it as it is.
  const Rect rect{2050, 750, 161, 101};
  auto source = platform->start_source(RecordSource{RecordSource::Region{monitors[1], rect}}, true);
  ASSERT_TRUE(source.ok()) << source.error().message;
  SharedFrame frame = (*source)->wait_frame(3s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 161u);
  EXPECT_EQ(frame->height, 101u);
  // The server's words as it wrote them: the colour as on the screen, the
  // fourth byte its padding (the pointer, where painted, is opaque).
  frame = retry<SharedFrame>([&] { return (*source)->latest_frame(); },
                             [](const SharedFrame& f) { return colour_of(frame_pixel(*f, 160, 100)) == kGreen; });
  EXPECT_EQ(colour_of(frame_pixel(*frame, 160, 100)), kGreen);
  EXPECT_EQ(colour_of(frame_pixel(*frame, 0, 0)), kGreen);
  EXPECT_FALSE((*source)->has_ended());
  source->reset();

  auto whole = platform->start_source(RecordSource{RecordSource::Monitor{monitors[0]}}, false);
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  frame = (*whole)->wait_frame(3s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1920u);
  EXPECT_EQ(frame->height, 1080u);
  whole->reset();

  // x = 5000 lies past the desktop's 3840 width, so the source refuses to start.
  auto off = platform->start_source(RecordSource{RecordSource::Region{monitors[1], Rect{5000, 0, 10, 10}}}, false);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().message, "the recorded rectangle lies outside the X screen");
}

TEST_F(X11Capture, ARecordedRegionShowsTheScreensColours) {
  // Red and blue side by side; the region takes the right half of the red
  // window and the left half of the blue one.
  ColourWindows windows;
  ASSERT_TRUE(windows.open());
  windows.add(400, 300, 200, 150, kRed);
  windows.add(600, 300, 200, 150, kBlue);
  // Columns 500..699: picture columns 0..99 come from red (400..599) and 100..199 from blue, hence
  // the samples at 50 and 150.
  const Rect rect{500, 340, 200, 60};
  auto source = platform->start_source(RecordSource{RecordSource::Region{monitors[0], rect}}, false);
  ASSERT_TRUE(source.ok()) << source.error().message;
  ASSERT_TRUE((*source)->wait_frame(3s));
  const auto shows_both = [](const SharedFrame& f) {
    return colour_of(frame_pixel(*f, 50, 30)) == kRed && colour_of(frame_pixel(*f, 150, 30)) == kBlue;
  };
  SharedFrame frame = retry<SharedFrame>([&] { return (*source)->latest_frame(); }, shows_both);
  ASSERT_TRUE(shows_both(frame));
  // The server wrote the frame's pixels into memory shared with it, and the
  // writer converts them from there.
  EXPECT_TRUE(frame->pixels.empty());
  // bytes() is the shared memory's view: 200 * 60 * 4 = 48000 bytes.
  EXPECT_EQ(frame->bytes().size(), size_t{rect.width} * rect.height * 4);

  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vexlo_colours_" + std::to_string(getpid()) + ".mp4");
  auto encoder = platform->create_encoder(path, rect.width, rect.height, 30);
  ASSERT_TRUE(encoder.ok()) << encoder.error().message;
  for (uint64_t i = 0; i < 5; ++i) {
    // Each later frame comes from next_frame, given the previous frame and a 1 s limit.
    if (i > 0) frame = (*source)->next_frame(frame, 1s);
    ASSERT_TRUE((*encoder)->write_frame(frame->bytes(), i).ok());
  }
  // The source is reset before the encoder finishes, so no frame is still being taken while the
  // file closes.
  source->reset();
  ASSERT_TRUE((*encoder)->finish().ok());
  encoder->reset();
  const auto decoded = test::run_process(
      "/usr/bin/ffmpeg", {"-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  std::filesystem::remove(path);
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  const size_t frame_bytes = size_t{rect.width} * rect.height * 4;
  ASSERT_EQ(decoded.out.size(), 5 * frame_bytes);
  // Decoded bytes run B, G, R, so channel c of rgb is at bgra[2 - c]; a difference of up to 8 per
  // channel allows for H.264's lossy coding.
  const auto near = [](const uint8_t* bgra, Px rgb) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(bgra[2 - c]) - int(rgb[c])) > 8) return false;
    }
    return true;
  };
  for (size_t k = 0; k < 5; ++k) {
    const auto* pixels = reinterpret_cast<const uint8_t*>(decoded.out.data()) + k * frame_bytes;
    // Row 30, column 50, at four bytes per pixel: (30 * 200 + 50) * 4 = 24200 bytes into the
    // frame.
    const auto* left = pixels + (30 * rect.width + 50) * 4;
    const auto* right = pixels + (30 * rect.width + 150) * 4;
    EXPECT_TRUE(near(left, kRed)) << "frame " << k << ": " << int(left[2]) << "," << int(left[1]) << "," << int(left[0]);
    EXPECT_TRUE(near(right, kBlue)) << "frame " << k << ": " << int(right[2]) << "," << int(right[1]) << ","
                                    << int(right[0]);
  }
}

TEST_F(X11Capture, RecordsARegionIntoAnMp4) {
  // A region source feeding the platform's encoder: what a recording does.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vexlo_capture_" + std::to_string(getpid()) + ".mp4");
  auto source = platform->start_source(RecordSource{RecordSource::Region{monitors[0], Rect{100, 100, 320, 240}}}, true);
  ASSERT_TRUE(source.ok()) << source.error().message;
  SharedFrame frame = (*source)->wait_frame(3s);
  ASSERT_TRUE(frame);
  // The encoder takes its size from the first frame, 320x240.
  auto encoder = platform->create_encoder(path, frame->width, frame->height, 30);
  ASSERT_TRUE(encoder.ok()) << encoder.error().message;
  for (uint64_t i = 0; i < 10; ++i) {
    // latest_frame may return the same frame twice; ten writes still make ten encoded frames, as
    // ffprobe counts below.
    frame = (*source)->latest_frame();
    auto written = (*encoder)->write_frame(frame->bytes(), i);
    ASSERT_TRUE(written.ok()) << written.error().joined();
  }
  source->reset();
  ASSERT_TRUE((*encoder)->finish().ok());
  encoder->reset();
  const auto probe = test::run_process("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames",
                                                           "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                                                           "-of", "csv=p=0", path.string()});
  EXPECT_EQ(probe.exit_code, 0) << probe.err;
  // csv=p=0 prints just the values: codec, width, height and the counted frames.
  EXPECT_EQ(probe.out, "h264,320,240,10\n");
  std::filesystem::remove(path);

  // An odd width is refused before any file is made, as the exists check confirms.
  auto odd = platform->create_encoder(path, 321, 240, 30);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().message, "H.264 needs even dimensions, not 321x240");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vexlo
