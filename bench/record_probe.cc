// Times a desktop recording's start from the outside, as a user sees it:
// from the pick on the record overlay to the first pictures in the video.
// It opens a window of its own ("Vexlo bench clock") that shows a clock: a
// row of black and white blocks, the binary number of the tick, redrawn
// every 4 ms; the time each tick was drawn is noted. Then it presses the
// record shortcut (Ctrl+Shift+PrintScreen) through XTest, waits for the
// overlay, picks the clock's blocks by a drag (--pick region) or the
// clock's window by a click (--pick window), and waits until the window
// shows again: the overlay has gone. A line "stop" on standard input makes
// it press the shortcut again, which stops the recording; it draws the
// clock 500 ms longer and ends.
//
//   record_probe --pick region|window --at X,Y [--size W,H]
//
// The clock window is placed at X,Y (desktop pixels; its frame's corner
// there, as the window manager places it). A region picked is W x H from
// just above and left of the blocks (by default, the blocks and a few
// pixels around them). Prints:
//   "opened MS"            from the key to the overlay's page with the keyboard
//   "picked MS"            the pick made (the button let go)
//   "gone MS"              the overlay gone from the screen (-1: not in 30 s)
//   "blocks X Y SIDE BITS" the clock's blocks: the first one's centre
//                          relative to the picked area, their side, their
//                          count (the tick's bits, the highest first)
//   "tick K MS"            tick K was on the window (after every tick)
// in milliseconds from the probe's start but for "opened". Exits with 1 when
// the overlay did not take the keyboard within 30 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "overlay_windows.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBits = 14;          // ticks wrap after 2^14 x 4 ms, over a minute
constexpr int kSide = 16;          // a block's side in pixels
constexpr int kMargin = 24;        // window edge around the blocks
constexpr int kWidth = kBits * kSide + 2 * kMargin;
constexpr int kHeight = kSide + 2 * kMargin;
constexpr auto kTick = std::chrono::milliseconds(4);
constexpr unsigned long kEdge = 0xc828a0;  // the window's own colour around the blocks

const Clock::time_point kStart = Clock::now();

double since_start() { return std::chrono::duration<double, std::milli>(Clock::now() - kStart).count(); }

unsigned long pixel(Display* d, Window root, int x, int y) {
  XImage* image = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0x1000000;
  const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return value;
}

void record_key(Display* d) {
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L);
  const KeyCode print = XKeysymToKeycode(d, XK_Print);
  for (KeyCode code : {control, shift, print}) XTestFakeKeyEvent(d, code, True, CurrentTime);
  for (KeyCode code : {print, shift, control}) XTestFakeKeyEvent(d, code, False, CurrentTime);
  XFlush(d);
}

void move_to(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
}

void button(Display* d, bool down) {
  XTestFakeButtonEvent(d, 1, down, CurrentTime);
  XSync(d, False);
}

// The clock, drawn on a connection of its own until stopped; the time each
// tick was on the window.
class ClockWindow {
 public:
  ClockWindow(int x, int y) {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    const Window root = DefaultRootWindow(d_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = kEdge;
    w_ = XCreateWindow(d_, root, x, y, kWidth, kHeight, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel,
                       &attributes);
    const std::string title = "Vexlo bench clock";
    XStoreName(d_, w_, title.c_str());
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PMinSize | PMaxSize;
    hints.x = x, hints.y = y;
    hints.width = hints.min_width = hints.max_width = kWidth;
    hints.height = hints.min_height = hints.max_height = kHeight;
    XSetWMNormalHints(d_, w_, &hints);
    XSelectInput(d_, w_, StructureNotifyMask);
    XMapWindow(d_, w_);
    XSync(d_, False);
    gc_ = XCreateGC(d_, w_, 0, nullptr);
  }
  ~ClockWindow() {
    stop();
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // Waits until the window shows (where the window manager put it, near
  // where it was asked to be: x and y become its place); then ticks.
  bool run(Display* d, Window root, int& x, int& y) {
    for (int i = 0; i < 1000; ++i) {
      Window child = None;
      int wx = 0, wy = 0;
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(d_, w_, &attributes) && attributes.map_state == IsViewable &&
          XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), 0, 0, &wx, &wy, &child) &&
          pixel(d, root, wx + 2, wy + 2) == kEdge) {
        x = wx, y = wy;
        thread_ = std::thread([this] { tick(); });
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<double>& ticks() const { return ticks_; }
  Window window() const { return w_; }

 private:
  void tick() {
    Clock::time_point next = Clock::now();
    for (unsigned k = 0; !stop_; ++k) {
      for (int bit = 0; bit < kBits; ++bit) {
        XSetForeground(d_, gc_, (k >> (kBits - 1 - bit)) & 1 ? 0xffffff : 0x000000);
        XFillRectangle(d_, w_, gc_, kMargin + bit * kSide, kMargin, kSide, kSide);
      }
      XSync(d_, False);
      ticks_.push_back(since_start());
      next += kTick;
      std::this_thread::sleep_until(next);
    }
  }

  Display* d_ = nullptr;
  Window w_ = None;
  GC gc_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::vector<double> ticks_;
};

bool read_stop() {
  char line[64];
  return std::fgets(line, sizeof line, stdin) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pick;
  int x = -1, y = -1, size_w = 0, size_h = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--pick") && i + 1 < argc) {
      pick = argv[++i];
    } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d", &size_w, &size_h) != 2) return 64;
    } else if (!std::strcmp(argv[i], "--at") && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d", &x, &y) != 2) return 64;
    } else {
      pick.clear();
      break;
    }
  }
  if ((pick != "region" && pick != "window") || x < 0 || y < 0) {
    std::fprintf(stderr, "usage: record_probe --pick region|window --at X,Y [--size W,H]\n");
    return 64;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "record_probe: no X display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(d);
  ClockWindow clock(x, y);
  if (!clock.ok() || !clock.run(d, root, x, y)) {
    std::fprintf(stderr, "record_probe: the clock window did not show at %d,%d\n", x, y);
    return 1;
  }
  Display* watch = XOpenDisplay(nullptr);
  if (!watch) return 1;
  XSelectInput(watch, clock.window(), VisibilityChangeMask);
  XSync(watch, False);
  // The pointer out of the way of the clock while the overlay opens.
  move_to(d, x - 200, y - 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  record_key(d);
  const Clock::time_point opened = Clock::now();
  // A loaded machine may take long to decode the picture the first time.
  if (!await_overlay_live(d, root, std::chrono::seconds(30))) {
    std::fprintf(stderr, "record_probe: the record overlay did not take the keyboard within 30 s\n");
    return 1;
  }
  std::printf("opened %.2f\n", std::chrono::duration<double, std::milli>(Clock::now() - opened).count());
  // A user's hand takes this long to the window anyway; the page has drawn.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // What the overlay's coming did to the window is no news.
  for (XEvent event; XCheckTypedWindowEvent(watch, clock.window(), VisibilityNotify, &event);) {
  }
  // The region: from just above and left of the blocks, at least the blocks
  // and a few pixels around them; the window's corner stays outside it.
  const int left = x + kMargin - 8, top = y + kMargin - 8;
  const int width = std::max(kBits * kSide + 16, size_w), height = std::max(kSide + 16, size_h);
  double picked = 0;
  if (pick == "region") {
    move_to(d, left, top);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    button(d, true);
    for (int i = 1; i <= 10; ++i) {
      move_to(d, left + width * i / 10, top + height * i / 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    button(d, false);
    picked = since_start();
    std::printf("blocks %d %d %d %d\n", 8 + kSide / 2, 8 + kSide / 2, kSide, kBits);
  } else {
    // In the corner: the pointer drawn in the video stays clear of the blocks.
    move_to(d, x + kWidth - 4, y + kHeight - 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    button(d, true);
    button(d, false);
    picked = since_start();
    std::printf("blocks %d %d %d %d\n", kMargin + kSide / 2, kMargin + kSide / 2, kSide, kBits);
  }
  std::printf("picked %.2f\n", picked);
  std::fflush(stdout);

  // Gone at the first sign: the server's word that nothing covers the
  // window any more, or the window's own colour back on the screen (the
  // word may come late to a busy client, the colour to a busy server).
  double gone = -1;
  while (since_start() - picked < 30000) {
    XEvent event;
    const bool told = XCheckTypedWindowEvent(watch, clock.window(), VisibilityNotify, &event) &&
                      event.xvisibility.state == VisibilityUnobscured;
    if (told || pixel(d, root, x + 2, y + 2) == kEdge) {
      gone = since_start();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::printf("gone %.2f\n", gone < 0 ? -1.0 : gone);
  std::fflush(stdout);

  if (read_stop()) {
    record_key(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  clock.stop();
  const auto& ticks = clock.ticks();
  for (size_t k = 0; k < ticks.size(); ++k) std::printf("tick %zu %.2f\n", k, ticks[k]);
  XCloseDisplay(watch);
  XCloseDisplay(d);
  return 0;
}
