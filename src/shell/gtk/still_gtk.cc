#include "shell/gtk/still_gtk.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "parallel.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x_image_x11.h"

namespace vexlo::gtk {

struct StillPicture::State {
  explicit State(std::unique_ptr<x11::Connection> opened)
      : connection(std::move(opened)), memory(connection->display()) {}

  std::unique_ptr<x11::Connection> connection;
  Visual* visual = nullptr;
  int depth = 0;
  Window window = 0;  // made by the first show
  // Kept between pictures of one size: the server's first writes to a
  // fresh desktop-sized pixmap are mostly page faults.
  Pixmap pixmap = 0;
  uint32_t pixmap_width = 0, pixmap_height = 0;
  SharedImageMemory memory;
};

namespace {

// Whether the screen's pixels are 32-bit words 0x..RRGGBB, which is what
// the picture is written as.
bool usable_visual(const Visual* visual, int depth) {
  return (depth == 24 || depth == 32) && visual && visual->c_class == TrueColor && visual->red_mask == 0xff0000 &&
         visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
}

void write_darkened(const RgbaBitmap& picture, double dim, XImage& image) {
  std::array<uint8_t, 256> dark{};
  for (unsigned c = 0; c < 256; ++c) dark[c] = StillPicture::darken(static_cast<uint8_t>(c), dim);
  const uint32_t width = picture.width;
  in_row_bands(picture.height, width, [&](uint32_t first, uint32_t last) {
    for (uint32_t row = first; row < last; ++row) {
      const uint8_t* in = picture.pixels.data() + size_t{row} * width * 4;
      auto* out = reinterpret_cast<uint8_t*>(image.data) + size_t{row} * static_cast<size_t>(image.bytes_per_line);
      for (uint32_t col = 0; col < width; ++col) {
        const uint32_t word = uint32_t{dark[in[4 * col + 2]]} | uint32_t{dark[in[4 * col + 1]]} << 8 |
                              uint32_t{dark[in[4 * col]]} << 16 | 0xff000000u;
        std::memcpy(out + size_t{col} * 4, &word, 4);
      }
    }
  });
}

}  // namespace

uint8_t StillPicture::darken(uint8_t channel, double dim) {
  const double opacity = std::isnan(dim) ? 0.0 : std::clamp(dim, 0.0, 1.0);
  const unsigned alpha = static_cast<unsigned>(std::lround(opacity * 255));
  return static_cast<uint8_t>((channel * (255 - alpha) + 127) / 255);
}

StillPicture::StillPicture(std::unique_ptr<State> state) : state_(std::move(state)) {}

StillPicture::~StillPicture() {
  Display* display = state_->connection->display();
  x11::ErrorTrap trap(display);
  if (state_->window) XDestroyWindow(display, state_->window);
  if (state_->pixmap) XFreePixmap(display, state_->pixmap);
}

Result<std::unique_ptr<StillPicture>> StillPicture::open() {
  auto connection = x11::Connection::open();
  if (!connection) return fail(std::move(connection).error());
  Display* display = (*connection)->display();
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) {
    return fail(Error("the X server does not share memory with this program"));
  }
  int events = 0, errors = 0;
  if (!XShapeQueryExtension(display, &events, &errors) || !XShapeQueryVersion(display, &major, &minor) ||
      (major == 1 && minor < 1)) {
    return fail(Error("the X server has no input shapes"));
  }
  if (ImageByteOrder(display) != LSBFirst) return fail(Error("the X server keeps pixels in another byte order"));
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if (!usable_visual(visual, depth)) return fail(Error("the screen's pixels are not 32-bit TrueColor"));
  auto state = std::make_unique<State>(std::move(*connection));
  state->visual = visual;
  state->depth = depth;
  return std::unique_ptr<StillPicture>(new StillPicture(std::move(state)));
}

Result<void> StillPicture::show(const RgbaBitmap& picture, int32_t x, int32_t y, double dim) {
  if (picture.width == 0 || picture.height == 0) return fail(Error("the picture is empty"));
  std::lock_guard lock(mutex_);
  State& s = *state_;
  Display* display = s.connection->display();
  const uint32_t width = picture.width, height = picture.height;
  XImage* image = XShmCreateImage(display, s.visual, static_cast<unsigned>(s.depth), ZPixmap, nullptr,
                                  &s.memory.segment(), width, height);
  if (!image) return fail(Error("could not describe the picture to the X server"));
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * height;
  if (image->bits_per_pixel != 32 || !s.memory.ensure(bytes)) {
    XDestroyImage(image);
    return fail(Error("the X server would not share memory for the picture"));
  }
  image->data = s.memory.data();
  write_darkened(picture, dim, *image);

  x11::ErrorTrap trap(display);
  const Window root = s.connection->root();
  if (s.pixmap && (s.pixmap_width != width || s.pixmap_height != height)) {
    XFreePixmap(display, s.pixmap);
    s.pixmap = 0;
  }
  if (!s.pixmap) {
    s.pixmap = XCreatePixmap(display, root, width, height, static_cast<unsigned>(s.depth));
    s.pixmap_width = width, s.pixmap_height = height;
  }
  GC gc = XCreateGC(display, s.pixmap, 0, nullptr);
  XShmPutImage(display, s.pixmap, gc, image, 0, 0, 0, 0, width, height, False);
  XFreeGC(display, gc);
  if (!s.window) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    // Clicks stop here: the desktop below (its window manager's root menu
    // included) gets none of them.
    attributes.do_not_propagate_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    s.window = XCreateWindow(display, root, x, y, width, height, 0, s.depth, InputOutput, s.visual,
                             CWOverrideRedirect | CWBackPixmap | CWDontPropagate, &attributes);
    XStoreName(display, s.window, kStillWindowName);
  }
  // The whole window takes the pointer again (pass_pointer emptied it).
  XShapeCombineMask(display, s.window, ShapeInput, 0, 0, None, ShapeSet);
  XSetWindowBackgroundPixmap(display, s.window, s.pixmap);
  XMoveResizeWindow(display, s.window, x, y, width, height);
  XClearWindow(display, s.window);
  XMapRaised(display, s.window);
  // Waits for the server: the still is up when this returns.
  const bool failed = trap.failed();
  image->data = nullptr;  // the segment is ours, not the image's
  XDestroyImage(image);
  if (failed) {
    return fail(Error("the X server refused the still picture (X error " + std::to_string(trap.first_error()) + ")"));
  }
  return {};
}

void StillPicture::on_window(void (*request)(Display*, Window)) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  if (!s.window) return;
  x11::ErrorTrap trap(s.connection->display());
  request(s.connection->display(), s.window);
}

void StillPicture::pass_pointer() {
  on_window([](Display* display, Window window) {
    XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  });
}

void StillPicture::raise() {
  on_window([](Display* display, Window window) { XRaiseWindow(display, window); });
}

void StillPicture::clear() {
  on_window([](Display* display, Window window) { XUnmapWindow(display, window); });
}

}  // namespace vexlo::gtk
