// A top-level window for tests: a solid colour at a known place, with a
// known title and state.
//
//   x11_test_window --title TEXT [--x N] [--y N] [--width N] [--height N]
//                   [--color RRGGBB] [--minimized] [--desktop N] [--wm-name-only]
//                   [--paint-delay MS [--paint-once] | --draw-nothing]
//                   [--left-half-shape] [--report-exposes] [--report-keys]
//                   [--cycle MS]
//
// Defaults: 100,100, 320x240, ff0000. The title is UTF-8, set as
// _NET_WM_NAME and WM_NAME (--wm-name-only: WM_NAME alone, as Latin-1
// STRING). The position is user-specified, so the window manager puts the
// frame's top-left corner there. --minimized starts iconic; --desktop sets
// _NET_WM_DESKTOP before the window is mapped.
//
// Like a real program, it fills the window with its colour on each expose.
// --paint-delay makes a slow program: the window has no background (the
// server leaves whatever was there), and the program paints MS milliseconds
// after an expose; with --paint-once only after the first one (a program
// that never repaints). --draw-nothing makes a program that leaves all
// drawing to the server: the window has its colour as background and the
// program asks for no expose events. --left-half-shape shapes the window to
// its left half (a shaped window, as xeyes). --report-exposes prints
// "exposed" and a line feed for each expose event once ready.
// --report-keys prints "key " and the key's name (as xdotool names it:
// Return, space, Escape, a) and a line feed for each key pressed in the
// window once ready. --cycle makes a moving picture: once ready, every MS
// milliseconds the program paints the window anew with the next of 16
// steps, step k having the red channel k * 16 (green and blue stay).
//
// Prints "ready <XID in decimal>" and a line feed on standard output once
// the window is managed and shown (or iconified), then stays until standard
// input reaches its end, the window is closed or the process is killed.
// Usage errors exit with 2 and a message on standard error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Options {
  std::string title;
  bool has_title = false;
  int x = 100, y = 100;
  unsigned width = 320, height = 240;
  unsigned long rgb = 0xFF0000;
  bool minimized = false;
  long desktop = -1;
  bool wm_name_only = false;
  long paint_delay = -1;  // -1: the server paints the background
  bool paint_once = false;
  long cycle = 0;  // ms a step of --cycle lasts; 0: a still picture
  bool draw_nothing = false;
  bool left_half_shape = false;
  bool report_exposes = false;
  bool report_keys = false;
};

[[noreturn]] void usage(const std::string& message) {
  std::fprintf(stderr, "x11_test_window: %s\n", message.c_str());
  std::exit(2);
}

long number(const char* text, const char* option) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (!*text || *end) usage(std::string("bad number for ") + option);
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--title") {
      o.title = value();
      o.has_title = true;
    } else if (arg == "--x") {
      o.x = static_cast<int>(number(value(), "--x"));
    } else if (arg == "--y") {
      o.y = static_cast<int>(number(value(), "--y"));
    } else if (arg == "--width") {
      o.width = static_cast<unsigned>(number(value(), "--width"));
    } else if (arg == "--height") {
      o.height = static_cast<unsigned>(number(value(), "--height"));
    } else if (arg == "--color") {
      const char* text = value();
      char* end = nullptr;
      o.rgb = std::strtoul(text, &end, 16);
      if (std::strlen(text) != 6 || *end) usage("--color takes RRGGBB");
    } else if (arg == "--minimized") {
      o.minimized = true;
    } else if (arg == "--desktop") {
      o.desktop = number(value(), "--desktop");
    } else if (arg == "--wm-name-only") {
      o.wm_name_only = true;
    } else if (arg == "--paint-delay") {
      o.paint_delay = number(value(), "--paint-delay");
      if (o.paint_delay < 0) usage("--paint-delay must not be negative");
    } else if (arg == "--cycle") {
      o.cycle = number(value(), "--cycle");
      if (o.cycle <= 0) usage("--cycle must be positive");
    } else if (arg == "--paint-once") {
      o.paint_once = true;
    } else if (arg == "--draw-nothing") {
      o.draw_nothing = true;
    } else if (arg == "--left-half-shape") {
      o.left_half_shape = true;
    } else if (arg == "--report-exposes") {
      o.report_exposes = true;
    } else if (arg == "--report-keys") {
      o.report_keys = true;
    } else {
      usage("unknown argument " + std::string(arg));
    }
  }
  if (!o.has_title) usage("--title is required");
  if (o.width == 0 || o.height == 0) usage("the size must not be 0");
  if (o.paint_once && o.paint_delay < 0) usage("--paint-once needs --paint-delay");
  if (o.draw_nothing && o.paint_delay >= 0) usage("--draw-nothing draws nothing, late or not");
  return o;
}

// UTF-8 to Latin-1; characters beyond U+00FF become '?'.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out += cp <= 0xFF ? static_cast<char>(cp) : '?';
      i += 2;
    } else {
      out += '?';
      i += 1;
      while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

void set_text(Display* d, Window w, const char* property, const char* type, int format, const std::string& text) {
  XChangeProperty(d, w, XInternAtom(d, property, False), XInternAtom(d, type, False), format, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

void set_cardinal(Display* d, Window w, const char* property, long value) {
  XChangeProperty(d, w, XInternAtom(d, property, False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
}

std::optional<long> cardinal(Display* d, Window w, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1, False, XA_CARDINAL, &type, &format,
                                        &items, &after, &data);
  std::optional<long> value;
  if (status == Success && type == XA_CARDINAL && format == 32 && items == 1) value = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return value;
}

bool has_property(Display* d, Window w, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 16, False, AnyPropertyType, &type,
                                        &format, &items, &after, &data);
  if (data) XFree(data);
  return status == Success && type != None;
}

// The window manager lists the window among its clients.
bool in_client_list(Display* d, Window root, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1 << 16, False,
                                        XA_WINDOW, &type, &format, &items, &after, &data);
  bool found = false;
  if (status == Success && type == XA_WINDOW && format == 32) {
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < items; ++i) found = found || windows[i] == w;
  }
  if (data) XFree(data);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  Display* d = XOpenDisplay(nullptr);
  if (!d) usage("cannot open the X display");
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);

  XColor colour{};
  colour.red = static_cast<unsigned short>(((o.rgb >> 16) & 0xFF) * 0x101);
  colour.green = static_cast<unsigned short>(((o.rgb >> 8) & 0xFF) * 0x101);
  colour.blue = static_cast<unsigned short>((o.rgb & 0xFF) * 0x101);
  colour.flags = DoRed | DoGreen | DoBlue;
  if (!XAllocColor(d, DefaultColormap(d, screen), &colour)) usage("cannot allocate the colour");

  const bool self_painted = o.paint_delay >= 0;  // else the server paints the background too
  const long paint_delay = self_painted ? o.paint_delay : 0;
  XSetWindowAttributes attributes{};
  attributes.background_pixel = colour.pixel;
  attributes.background_pixmap = None;
  attributes.event_mask = StructureNotifyMask | PropertyChangeMask | (o.draw_nothing ? 0 : ExposureMask) |
                          (o.report_keys ? KeyPressMask : 0);
  const Window w = XCreateWindow(d, root, o.x, o.y, o.width, o.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 (self_painted ? CWBackPixmap : CWBackPixel) | CWEventMask, &attributes);
  if (o.left_half_shape) {
    XRectangle half{0, 0, static_cast<unsigned short>(std::max(o.width / 2, 1u)), static_cast<unsigned short>(o.height)};
    XShapeCombineRectangles(d, w, ShapeBounding, 0, 0, &half, 1, ShapeSet, Unsorted);
  }
  const GC gc = XCreateGC(d, w, 0, nullptr);
  XSetForeground(d, gc, colour.pixel);

  if (o.wm_name_only) {
    set_text(d, w, "WM_NAME", "STRING", 8, latin1(o.title));
  } else {
    set_text(d, w, "_NET_WM_NAME", "UTF8_STRING", 8, o.title);
    set_text(d, w, "WM_NAME", "UTF8_STRING", 8, o.title);
  }
  set_cardinal(d, w, "_NET_WM_PID", static_cast<long>(getpid()));
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  set_text(d, w, "WM_CLIENT_MACHINE", "STRING", 8, host);
  if (o.desktop >= 0) set_cardinal(d, w, "_NET_WM_DESKTOP", o.desktop);

  XClassHint class_hint{const_cast<char*>("x11_test_window"), const_cast<char*>("X11TestWindow")};
  XSetClassHint(d, w, &class_hint);
  XSizeHints size_hints{};
  size_hints.flags = USPosition | PPosition | USSize | PSize;
  size_hints.x = o.x;
  size_hints.y = o.y;
  size_hints.width = static_cast<int>(o.width);
  size_hints.height = static_cast<int>(o.height);
  XSetWMNormalHints(d, w, &size_hints);
  XWMHints wm_hints{};
  wm_hints.flags = StateHint | InputHint;
  wm_hints.input = True;
  wm_hints.initial_state = o.minimized ? IconicState : NormalState;
  XSetWMHints(d, w, &wm_hints);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &delete_window, 1);
  XMapWindow(d, w);
  XFlush(d);

  // Ready once the window manager manages the window (it sets WM_STATE)
  // and it is shown and painted or iconified; on another desktop once the
  // manager lists it; without a manager once it is shown.
  const bool managed_desktop = has_property(d, root, "_NET_SUPPORTING_WM_CHECK");
  const auto current_desktop = cardinal(d, root, "_NET_CURRENT_DESKTOP");
  const bool elsewhere = o.desktop >= 0 && o.desktop != 0xFFFFFFFFl && current_desktop && o.desktop != *current_desktop;
  bool mapped = false, exposed = false, ready = false;
  // The window counts as exposed once the program has painted it.
  bool paint_pending = false, painted = false;
  std::chrono::steady_clock::time_point paint_at;
  unsigned step = 0;
  std::chrono::steady_clock::time_point next_step;
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  while (true) {
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MapNotify) mapped = true;
      // The server paints such a window's background itself when it is shown.
      if (event.type == MapNotify && o.draw_nothing) exposed = true;
      if (event.type == Expose && ready && o.report_exposes) {
        std::printf("exposed\n");
        std::fflush(stdout);
      }
      if (event.type == Expose && !paint_pending && !(o.paint_once && painted)) {
        paint_pending = true;
        paint_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(paint_delay);
      }
      if (event.type == KeyPress && ready && o.report_keys) {
        const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
        std::printf("key %s\n", name ? name : "?");
        std::fflush(stdout);
      }
      if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == delete_window) return 0;
      if (event.type == DestroyNotify) return 0;
    }
    int wait_ms = ready ? -1 : 50;
    if (ready && o.cycle > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= next_step) {
        step = (step + 1) % 16;
        XColor shade{};
        shade.red = static_cast<unsigned short>(step * 16 * 0x101);
        shade.green = colour.green;
        shade.blue = colour.blue;
        shade.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(d, DefaultColormap(d, screen), &shade)) XSetForeground(d, gc, shade.pixel);
        XFillRectangle(d, w, gc, 0, 0, o.width, o.height);
        XSync(d, False);
        next_step = now + std::chrono::milliseconds(o.cycle);
      }
      wait_ms = static_cast<int>(
          std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(next_step - now).count()));
    }
    if (paint_pending) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(paint_at - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        XFillRectangle(d, w, gc, 0, 0, o.width, o.height);
        XSync(d, False);
        paint_pending = false;
        painted = exposed = true;
        continue;
      }
      wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
    }
    if (!ready) {
      const bool shown = mapped && exposed;
      if (managed_desktop) {
        ready = elsewhere ? in_client_list(d, root, w) : has_property(d, w, "WM_STATE") && (o.minimized || shown);
      } else {
        ready = shown || (o.minimized && mapped);
      }
      if (ready) {
        std::printf("ready %lu\n", static_cast<unsigned long>(w));
        std::fflush(stdout);
      }
    }
    if (poll(fds, 2, wait_ms) < 0) continue;
    if (fds[1].revents & POLLNVAL) fds[1].fd = -1;  // no standard input: stay until killed
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[256];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
    }
  }
  XFreeGC(d, gc);
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return 0;
}
