// The benchmark's desktop: a wallpaper-like root background, one large
// window of document-like content ("Vexlo bench 1280x720") and a number of
// small windows ("Vexlo bench window N"), all mapped through the window
// manager, plus a strip that changes every 10 ms (for counting distinct
// recorded frames). Prints "ready" once every window is shown and stays
// until it is ended by a signal.
//
//   bench_desktop [--windows N] [--animate]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Desktop-like pixels (BGRX words): a gradient wallpaper, or a page of
// text-like strokes on white with a title bar.
void paint(std::vector<uint32_t>& px, unsigned width, unsigned height, bool page, unsigned seed) {
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      uint32_t r, g, b;
      if (!page) {
        r = 20 + (x + y) * 60 / (width + height), g = 60 + y * 80 / height, b = 120 + x * 100 / width;
      } else if (y < 32) {
        r = 45, g = 48, b = 55;
      } else {
        r = g = b = 250;
        const unsigned line = (y - 32) % 18, column = x % 8;
        const unsigned glyph = ((x / 8 + seed) * 2654435761u + (y - 32) / 18 * 40503u) >> 28;
        if (line >= 4 && line < 14 && column < 6 && glyph > 3 && x > 20 && x + 20 < width && ((glyph >> (line % 4)) & 1)) {
          r = g = b = 30 + (x * 7 + y * 13) % 40;
        }
      }
      px[size_t{y} * width + x] = (r << 16) | (g << 8) | b;
    }
  }
}

Pixmap pixmap_of(Display* d, Window root, unsigned width, unsigned height, bool page, unsigned seed) {
  std::vector<uint32_t> px(size_t{width} * height);
  paint(px, width, height, page, seed);
  const int screen = DefaultScreen(d);
  Pixmap pixmap = XCreatePixmap(d, root, width, height, DefaultDepth(d, screen));
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                               reinterpret_cast<char*>(px.data()), width, height, 32, 0);
  XPutImage(d, pixmap, DefaultGC(d, screen), image, 0, 0, 0, 0, width, height);
  image->data = nullptr;
  XDestroyImage(image);
  return pixmap;
}

Window open_window(Display* d, Window root, const std::string& title, int x, int y, unsigned width, unsigned height,
                   Pixmap background) {
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = background;
  Window w = XCreateWindow(d, root, x, y, width, height, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap,
                           &attributes);
  XStoreName(d, w, title.c_str());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x, hints.y = y, hints.width = static_cast<int>(width), hints.height = static_cast<int>(height);
  XSetWMNormalHints(d, w, &hints);
  XMapWindow(d, w);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 30;
  bool animate = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--windows") && i + 1 < argc) count = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--animate")) animate = true;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const unsigned screen_width = DisplayWidth(d, screen), screen_height = DisplayHeight(d, screen);

  XSetWindowBackgroundPixmap(d, root, pixmap_of(d, root, screen_width, screen_height, false, 0));
  XClearWindow(d, root);
  std::vector<Window> windows;
  windows.push_back(open_window(d, root, "Vexlo bench 1280x720", 200, 150, 1280, 720, pixmap_of(d, root, 1280, 720, true, 1)));
  for (int i = 1; i < count; ++i) {
    const Pixmap page = pixmap_of(d, root, 300, 200, true, 100 + i);
    windows.push_back(open_window(d, root, "Vexlo bench window " + std::to_string(i), 1500 + (i % 6) * 60,
                                  100 + (i % 10) * 50, 300, 200, page));
  }
  XSync(d, False);
  // Shown once the window manager lists them all.
  const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  for (int tries = 0; tries < 500; ++tries) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, root, client_list, 0, 4096, False, XA_WINDOW, &type, &format, &items, &after, &data);
    if (data) XFree(data);
    if (items >= windows.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("ready\n");
  std::fflush(stdout);

  // The animation: a strip across the top of the screen whose colour
  // changes every 10 ms, so that every recorded tick can show a new picture.
  GC gc = XCreateGC(d, root, 0, nullptr);
  unsigned tick = 0;
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(animate ? 10 : 1000));
    if (animate) {
      XSetForeground(d, gc, (tick * 2654435761u) & 0xffffff);
      XFillRectangle(d, root, gc, 0, 0, screen_width, 64);
      XFlush(d);
      ++tick;
    }
  }
  XCloseDisplay(d);
  return 0;
}
