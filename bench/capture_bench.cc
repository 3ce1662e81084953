// Figures for the X11 desktop's captures: a window picture through
// Composite, monitor and region screenshots, and how many frames a
// recording source delivers a second. Run under scripts/x-harness.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/platform.h"

namespace vexlo {
namespace {

using Clock = std::chrono::steady_clock;

// The mean time of `runs` calls, in milliseconds.
double mean_ms(int runs, const std::function<bool()>& call) {
  // This first call sits outside the timed loop, so its result is ignored and its setup cost is
  // not counted.
  call();  // warm up connections and segments
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    // A single failed call makes the whole figure -1, which is printed as it is.
    if (!call()) return -1;
  }
  // The total elapsed time divided by the number of runs: for example, 50 runs taking 400 ms give
  // 8.00. `runs` must be above zero.
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

// Distinct frames a source gives in two seconds, a second.
double frames_per_second(FrameSource& source) {
  // The first frame, waited for up to 3 s, is the baseline, so only frames that come after it
  // count.
  SharedFrame last = source.wait_frame(std::chrono::seconds(3));
  int distinct = 0;
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < end) {
    SharedFrame now = source.latest_frame();
    // A frame counts each time `latest_frame` returns one unequal to the last one seen.
    if (now != last) ++distinct, last = now;
    // Polling every 1 ms caps the count near 1000 a second, and frames replaced between two polls
    // are missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The count covers two seconds: for example, 120 changes give 60.0 frames a second.
  return distinct / 2.0;
}

int run() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "capture_bench: no X display\n");
    return 1;
  }
  // A window of known size and colour that the window captures and the window source read.
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 1280, 720, 0, 0, 0x3060a0);
  XMapRaised(display, window);
  XSync(display, False);
  // This gives the window time to be mapped and painted before the first capture.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto platform = make_platform();
  auto monitors = platform->monitors();
  if (!monitors || monitors->empty()) return 1;
  WindowInfo info;
  info.title = "bench";
  info.hwnd = window;

  // The same capture is timed without the cursor and then with it drawn in.
  std::printf("capture_window 1280x720:              %7.2f ms\n",
              mean_ms(50, [&] { return platform->capture_window(info, false).ok(); }));
  std::printf("capture_window 1280x720, cursor:      %7.2f ms\n",
              mean_ms(50, [&] { return platform->capture_window(info, true).ok(); }));
  std::printf("capture_monitor %ux%u:              %7.2f ms\n", monitors->front().width, monitors->front().height,
              mean_ms(50, [&] { return platform->capture_monitor(monitors->front(), false).ok(); }));
  std::printf("capture_region 640x480:               %7.2f ms\n",
              mean_ms(50, [&] { return platform->capture_region(Rect{100, 100, 640, 480}, false).ok(); }));

  const struct {
    const char* name;
    RecordSource source;
    bool cursor;
  } sources[] = {
      {"window 1280x720", RecordSource{RecordSource::Window{info}}, false},
      {"monitor", RecordSource{RecordSource::Monitor{monitors->front()}}, false},
      {"monitor, cursor", RecordSource{RecordSource::Monitor{monitors->front()}}, true},
      {"region 640x480", RecordSource{RecordSource::Region{monitors->front(), Rect{100, 100, 640, 480}}}, false},
  };
  for (const auto& s : sources) {
    // Each source is started in turn and is only used for its own loop iteration.
    auto source = platform->start_source(s.source, s.cursor);
    if (!source) return 1;
    std::printf("source %-30s %7.1f frames/s\n", s.name, frames_per_second(**source));
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}

}  // namespace
}  // namespace vexlo

int main() { return vexlo::run(); }
