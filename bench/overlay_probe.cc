// Times the screenshot overlay from the outside, as a user sees it. Before
// each press it paints a small square of a new colour on the desktop at
// every watched point, so that a picture left over from an earlier frame
// cannot pass for the new one; then it presses the region shortcut through
// XTest and reads the screen (the root window's pixels) at those points
// until each shows its square dimmed by the overlay's veil. Escape cancels,
// and the next press waits until the desktop is back.
//
// Then, as many times again, it presses the key and drags from the first
// point as soon as the window under that point is the frozen picture (the
// still or the overlay), and waits for the overlay to go with the shot.
//
//   overlay_probe --runs N --point X,Y [--point X,Y ...] [--follow M]
//   overlay_probe --follow-only M [--launch COMMAND] --point X,Y [--point X,Y ...]
//
// With --follow, it then presses the key once more and, on the page, drags
// a selection over most of the desktop and moves its corner M times by
// hand-sized steps, each time waiting until the screen shows the new
// corner; then a continuous drag (a move every 8 ms) and the time from its
// last move until its corner shows. With --follow-only it presses no key:
// whatever selection overlay the caller opened must already dim the
// points; Escape ends it. Prints "follow I drawn MS" per move and "lag MS"
// for the continuous drag.
//
// Prints one line per press: "press I shown MS painted MS live MS keys MS",
// where shown is the first moment any point changed (the window mapped,
// painted or not), painted the moment every point showed its dimmed square,
// live the moment the overlay had the keyboard with its page uncovered, and
// keys the moment the keyboard was held for the overlay (the shortcut's
// key let go, and still no other program could take the keyboard; -1 when
// that never came before live), all in milliseconds from just before the
// key press; then one line per
// drag: "drag I taken MS", the moment the drag began. Whether each drag
// made its shot is for the caller to check. Exits with 1 when the overlay
// did not appear (or go) within 10 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <thread>
#include <vector>

#include "overlay_windows.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Colour {
  int r = 0, g = 0, b = 0;
  bool operator==(const Colour&) const = default;
};

struct Point {
  int x = 0, y = 0;
  Colour desktop;  // what the desktop shows there without a square
};

// Bright and far apart: any two in a row tell apart after dimming too.
constexpr Colour kSquareColours[] = {{220, 70, 60}, {60, 210, 80}, {70, 90, 230}, {220, 210, 60}, {60, 200, 210},
                                     {210, 70, 200}};
constexpr int kSquare = 24;  // side in pixels, centred on the point

Colour pixel(Display* d, Window root, int x, int y) {
  XImage* image = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return {};
  const unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
          static_cast<int>(value & 0xff)};
}

// The colour under a black veil of some opacity between 0.2 and 0.8:
// darker in every channel by about the same factor. Black (a window not
// painted yet), white (a blank page), the colour itself and another
// square's colour do not pass.
bool dimmed(const Colour& live, const Colour& seen) {
  const int live_sum = live.r + live.g + live.b, seen_sum = seen.r + seen.g + seen.b;
  if (seen_sum * 10 < live_sum * 2 || seen_sum * 10 > live_sum * 8) return false;
  const double factor = static_cast<double>(seen_sum) / live_sum;
  for (const auto& [l, s] : {std::pair{live.r, seen.r}, {live.g, seen.g}, {live.b, seen.b}}) {
    if (std::abs(l * factor - s) > 8) return false;
  }
  return true;
}

void press(Display* d, KeySym key) {
  const KeyCode code = XKeysymToKeycode(d, key);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XFlush(d);
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits until every point shows what `wanted` says it should.
template <typename Wanted>
bool wait_points(Display* d, Window root, const std::vector<Point>& points, Wanted wanted) {
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(10)) {
    bool all = true;
    for (const Point& p : points) all = all && wanted(p, pixel(d, root, p.x, p.y));
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Whether the window under (x, y) is the frozen picture: the still, or the
// overlay (inside its window manager's frame).
bool picture_under(Display* d, Window root, int x, int y) {
  Window w = root;
  for (int depth = 0; depth < 8; ++depth) {
    int local_x = 0, local_y = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, root, w, x, y, &local_x, &local_y, &child) || child == None) return false;
    char* name = nullptr;
    if (XFetchName(d, child, &name) && name) {
      const bool picture = !std::strcmp(name, "Vexlo frozen desktop") || !std::strcmp(name, "Vexlo selection");
      XFree(name);
      if (picture) return true;
    }
    w = child;
  }
  return false;
}

// Whether a program holds the keyboard now that the shortcut's key is let
// go: a key pressed then would reach no other window. While the key is
// still down (the shortcut's own grab, the keyboard frozen until its
// handler has run) it is not known yet. A keyboard nobody holds is taken
// and given back at once.
bool keyboard_held(Display* d, Window root, KeyCode shortcut) {
  char keys[32] = {};
  XQueryKeymap(d, keys);
  if (keys[shortcut / 8] & (1 << (shortcut % 8))) return false;
  const int grabbed = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (grabbed == GrabSuccess) {
    XUngrabKeyboard(d, CurrentTime);
    XFlush(d);
  }
  return grabbed == AlreadyGrabbed;
}

void button(Display* d, bool down) {
  XTestFakeButtonEvent(d, 1, down, CurrentTime);
  XFlush(d);
}

void move_to(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
}

// Waits until the pixel at (x, y) is no longer `before`; the time since
// `start`, or a negative one after 10 s.
double until_changed(Display* d, Window root, int x, int y, const Colour& before, Clock::time_point start) {
  while (Clock::now() - start < std::chrono::seconds(10)) {
    if (!(pixel(d, root, x, y) == before)) return since(start);
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return -1;
}

// The selection follows the pointer. The button goes down near the
// desktop's top-left corner and the pointer goes, in steps, to near its
// bottom-right, so that the selection covers most of the picture; then hand-sized moves of
// its corner, out and in by turns, each timed until the screen shows it:
// a pixel 4 px inside the new corner (growing) or outside it (shrinking)
// crosses the selection's edge, so it changes between dimmed and not.
// Then a continuous drag back across the desktop, a move every 8 ms, and
// the time from its last move until its corner shows.
bool follow(Display* d, Window root, int moves) {
  const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
  move_to(d, width / 20, height / 7);
  XSync(d, False);
  // Toolkits that track the pointer take a press better after its move.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  button(d, true);
  int x = width - width / 9, y = height - height / 6;
  {
    const Colour before = pixel(d, root, x - 4, y - 4);
    // There as a hand goes, in steps: a selection tool may take a lone
    // jump after the press for a click.
    const int from_x = width / 20, from_y = height / 7;
    for (int i = 1; i <= 20; ++i) {
      move_to(d, from_x + (x - from_x) * i / 20, from_y + (y - from_y) * i / 20);
      if (i < 20) std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    if (until_changed(d, root, x - 4, y - 4, before, Clock::now()) < 0) {
      std::fprintf(stderr, "overlay_probe: follow: the selection was not drawn within 10 s\n");
      return false;
    }
  }
  for (int i = 1; i <= moves; ++i) {
    // 13 to 40 px each way, out on odd moves and in on even ones.
    const int step_x = 13 + (i * 7) % 28, step_y = 13 + (i * 11) % 20;
    const int sign = i % 2 ? 1 : -1;
    const int next_x = x + sign * step_x, next_y = y + sign * step_y;
    const int probe_x = next_x - sign * 4, probe_y = next_y - sign * 4;
    // Settled: the rest of the last frame (readout, edges) is on screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const Colour before = pixel(d, root, probe_x, probe_y);
    const Clock::time_point start = Clock::now();
    move_to(d, next_x, next_y);
    const double ms = until_changed(d, root, probe_x, probe_y, before, start);
    if (ms < 0) {
      std::fprintf(stderr, "overlay_probe: follow %d: the selection did not reach (%d, %d) within 10 s\n", i, next_x,
                   next_y);
      return false;
    }
    std::printf("follow %d drawn %.2f\n", i, ms);
    std::fflush(stdout);
    x = next_x, y = next_y;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int end_x = width / 4, end_y = height / 3;
  // Inside the selection until the last move's frame is drawn.
  const Colour inside = pixel(d, root, end_x + 4, end_y + 4);
  for (int i = 1; i <= 125; ++i) {
    move_to(d, x + (end_x - x) * i / 125, y + (end_y - y) * i / 125);
    if (i < 125) std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
  const double lag = until_changed(d, root, end_x + 4, end_y + 4, inside, Clock::now());
  if (lag < 0) {
    std::fprintf(stderr, "overlay_probe: the continuous drag's end did not show within 10 s\n");
    return false;
  }
  std::printf("lag %.2f\n", lag);
  std::fflush(stdout);
  press(d, XK_Escape);
  button(d, false);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, follows = 0;
  bool follow_only = false;
  const char* launch = nullptr;
  std::vector<Point> points;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--follow") && i + 1 < argc) {
      follows = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--follow-only") && i + 1 < argc) {
      follows = std::atoi(argv[++i]);
      follow_only = true;
    } else if (!std::strcmp(argv[i], "--launch") && i + 1 < argc) {
      launch = argv[++i];
    } else if (!std::strcmp(argv[i], "--point") && i + 1 < argc) {
      Point p;
      if (std::sscanf(argv[++i], "%d,%d", &p.x, &p.y) != 2) return 64;
      points.push_back(p);
    } else {
      std::fprintf(stderr,
                   "usage: overlay_probe --runs N --point X,Y [--point X,Y ...] [--follow M]\n"
                   "       overlay_probe --follow-only M --launch COMMAND --point X,Y [--point X,Y ...]\n");
      return 64;
    }
  }
  if (points.empty()) return 64;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "overlay_probe: no X display\n");
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "overlay_probe: the X server has no XTEST\n");
    return 1;
  }
  const Window root = DefaultRootWindow(d);
  // The pointer out of the way: the overlay draws guide lines through it.
  XWarpPointer(d, None, root, 0, 0, 0, 0, 4, 4);
  XSync(d, False);
  for (Point& p : points) p.desktop = pixel(d, root, p.x, p.y);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetSubwindowMode(d, gc, IncludeInferiors);
  const bool verbose = std::getenv("OVERLAY_PROBE_VERBOSE") != nullptr;

  if (follow_only) {
    // Another program's overlay, opened by COMMAND: timed from the launch
    // to every point dimmed, then followed.
    const Clock::time_point start = Clock::now();
    if (launch) {
      const std::string command = std::string(launch) + " >/dev/null 2>&1 &";
      if (std::system(command.c_str()) != 0) return 1;
    }
    if (!wait_points(d, root, points, [](const Point& p, Colour seen) { return dimmed(p.desktop, seen); })) {
      std::fprintf(stderr, "overlay_probe: no dimmed picture within 10 s\n");
      return 1;
    }
    std::printf("opened %.2f\n", since(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool followed = follow(d, root, follows);
    XFreeGC(d, gc);
    XCloseDisplay(d);
    return followed ? 0 : 1;
  }

  for (int run = 1; run <= runs; ++run) {
    const Colour square = kSquareColours[(run - 1) % std::size(kSquareColours)];
    XSetForeground(d, gc, (static_cast<unsigned long>(square.r) << 16) | (square.g << 8) | square.b);
    for (const Point& p : points) XFillRectangle(d, root, gc, p.x - kSquare / 2, p.y - kSquare / 2, kSquare, kSquare);
    XSync(d, False);
    if (!wait_points(d, root, points, [&](const Point&, Colour seen) { return seen == square; })) {
      std::fprintf(stderr, "overlay_probe: press %d: the squares did not show\n", run);
      return 1;
    }

    const Clock::time_point start = Clock::now();
    press(d, XK_Print);
    const KeyCode print = XKeysymToKeycode(d, XK_Print);
    double shown = -1, painted = -1, keys = -1;
    std::vector<Colour> last(points.size(), square);
    // Polled every half millisecond: fine enough for the figure, light
    // enough not to slow the X server down.
    while (painted < 0) {
      size_t changed = 0, ready = 0;
      for (size_t i = 0; i < points.size(); ++i) {
        const Colour seen = pixel(d, root, points[i].x, points[i].y);
        if (verbose && !(seen == last[i])) {
          std::printf("  %.2f point %zu: %d %d %d\n", since(start), i, seen.r, seen.g, seen.b);
          last[i] = seen;
        }
        changed += !(seen == square);
        ready += dimmed(square, seen);
      }
      if (changed && shown < 0) shown = since(start);
      if (ready == points.size()) painted = since(start);
      if (keys < 0 && keyboard_held(d, root, print)) keys = since(start);
      if (Clock::now() - start > std::chrono::seconds(10)) {
        std::fprintf(stderr, "overlay_probe: press %d: no dimmed picture within 10 s (%zu of %zu points changed)\n",
                     run, changed, points.size());
        return 1;
      }
      if (painted < 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The page uncovered: the still stays until the page has its picture,
    // which a loaded machine may take long to decode the first time.
    double live = -1;
    while (live < 0) {
      if (keys < 0 && keyboard_held(d, root, print)) keys = since(start);
      if (overlay_live(d, root)) live = since(start);
      if (Clock::now() - start > std::chrono::seconds(30)) {
        std::fprintf(stderr, "overlay_probe: press %d: the overlay did not take the keyboard within 30 s\n", run);
        return 1;
      }
      if (live < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("press %d shown %.2f painted %.2f live %.2f keys %.2f\n", run, shown, painted, live, keys);
    std::fflush(stdout);

    press(d, XK_Escape);
    // The window gone, the desktop repaints its own background over the
    // squares.
    if (!wait_points(d, root, points, [](const Point& p, Colour seen) { return seen == p.desktop; })) {
      std::fprintf(stderr, "overlay_probe: press %d: the overlay did not go within 10 s of Escape\n", run);
      return 1;
    }
    // The application ends the frame after hiding the window: give it time
    // before the next press, which it would otherwise ignore as a capture
    // still in flight.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }

  // Drags begun the moment the picture is there, from the first point.
  const Point& from = points.front();
  for (int run = 1; run <= runs; ++run) {
    move_to(d, from.x, from.y);
    XSync(d, False);
    const Clock::time_point start = Clock::now();
    press(d, XK_Print);
    while (!picture_under(d, root, from.x, from.y)) {
      if (Clock::now() - start > std::chrono::seconds(10)) {
        std::fprintf(stderr, "overlay_probe: drag %d: no frozen picture within 10 s\n", run);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double taken = since(start);
    button(d, true);
    move_to(d, from.x + 100, from.y + 50);
    move_to(d, from.x + 200, from.y + 100);
    button(d, false);
    std::printf("drag %d taken %.2f\n", run, taken);
    std::fflush(stdout);
    // The shot ends the overlay.
    if (!wait_points(d, root, points, [](const Point& p, Colour seen) { return seen == p.desktop; })) {
      std::fprintf(stderr, "overlay_probe: drag %d: the overlay did not go within 10 s\n", run);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  if (follows > 0) {
    move_to(d, 4, 4);
    press(d, XK_Print);
    if (!await_overlay_live(d, root, std::chrono::seconds(10))) {
      std::fprintf(stderr, "overlay_probe: follow: the overlay did not take the keyboard within 10 s\n");
      return 1;
    }
    if (!follow(d, root, follows)) return 1;
    if (!wait_points(d, root, points, [](const Point& p, Colour seen) { return seen == p.desktop; })) {
      std::fprintf(stderr, "overlay_probe: follow: the overlay did not go within 10 s of Escape\n");
      return 1;
    }
  }
  move_to(d, 4, 4);
  XFreeGC(d, gc);
  XCloseDisplay(d);
  return 0;
}
