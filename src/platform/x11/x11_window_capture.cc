#include "platform/x11/x11_window_capture.h"

#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "platform/x11/cursor_x11.h"
#include "platform/x11/x11_windows.h"

namespace vexlo::x11 {
namespace {

bool has_composite(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 2;
  return XCompositeQueryExtension(display, &event_base, &error_base) &&
         XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
}

Error no_composite() { return Error("the X server has no Composite extension (0.2 or later) to capture windows with"); }

// Redirects every top-level window into its own picture, once per process.
// The redirect lasts as long as the connection that asked for it, so that
// connection is kept until the process ends.
Result<void> redirect_top_levels() {
  static std::once_flag once;
  static std::optional<Error> failure;
  static std::unique_ptr<Connection> holder;
  std::call_once(once, [] {
    auto x = Connection::open();
    if (!x) {
      failure = std::move(x).error();
      return;
    }
    Display* display = (*x)->display();
    if (!has_composite(display)) {
      failure = no_composite();
      return;
    }
    {
      ErrorTrap trap(display);
      XCompositeRedirectSubwindows(display, (*x)->root(), CompositeRedirectAutomatic);
      if (trap.failed()) {
        failure = Error("the X server refused to keep window pictures (X error " +
                        std::to_string(trap.first_error()) + ")");
        return;
      }
    }
    holder = std::move(*x);
  });
  if (failure) return fail(*failure);
  return {};
}

// The child of the root that holds `window` (the window itself when it is
// one); none when the window is gone.
std::optional<Window> top_level_of(const Connection& x, Window window) {
  ErrorTrap trap(x.display());
  while (true) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.display(), window, &root, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
}

// The rectangle of a drawable of another depth than the screen's (an ARGB
// window), through XGetImage, opaque.
Result<RgbaBitmap> read_other_depth(Display* display, Drawable drawable, const XWindowAttributes& attributes,
                                    int32_t x, int32_t y, uint32_t width, uint32_t height) {
  ErrorTrap trap(display);
  XImage* image = XGetImage(display, drawable, x, y, width, height, AllPlanes, ZPixmap);
  if (!image) return fail(Error("XGetImage failed (X error " + std::to_string(trap.first_error()) + ")"));
  // A pixmap's image carries no visual; the window's visual gives the layout.
  if (attributes.visual) {
    image->red_mask = attributes.visual->red_mask;
    image->green_mask = attributes.visual->green_mask;
    image->blue_mask = attributes.visual->blue_mask;
  }
  auto bitmap = rgba_from_ximage(*image);
  XDestroyImage(image);
  return bitmap;
}

WindowReadError error(std::string message) { return {Error(std::move(message)), false}; }

}  // namespace

Result<std::unique_ptr<WindowReader>> WindowReader::open() {
  auto redirected = redirect_top_levels();
  if (!redirected) return fail(std::move(redirected).error());
  auto x = Connection::open();
  if (!x) return fail(std::move(x).error());
  if (!has_composite((*x)->display())) return fail(no_composite());
  return std::unique_ptr<WindowReader>(new WindowReader(std::move(*x)));
}

WindowReader::WindowReader(std::unique_ptr<Connection> connection)
    : x_(std::move(connection)), reader_(std::make_unique<XImageReader>(x_->display())) {}

WindowReader::~WindowReader() = default;

bool WindowReader::exists(Window window) {
  ErrorTrap trap(x_->display());
  XWindowAttributes attributes;
  return XGetWindowAttributes(x_->display(), window, &attributes) && !trap.failed();
}

Result<WindowPicture, WindowReadError> WindowReader::read(Window window, bool cursor) {
  Display* display = x_->display();
  const auto gone = [] { return WindowReadError{Error("the window is gone"), true}; };
  if (!exists(window)) return fail(gone());
  const auto top = top_level_of(*x_, window);
  if (!top) return fail(gone());

  XWindowAttributes attributes;
  int top_x = 0, top_y = 0;
  {
    ErrorTrap trap(display);
    Window child = 0;
    if (!XGetWindowAttributes(display, *top, &attributes) ||
        !XTranslateCoordinates(display, *top, x_->root(), 0, 0, &top_x, &top_y, &child) || trap.failed()) {
      return fail(gone());
    }
  }
  if (attributes.map_state != IsViewable) return fail(error("the window is not shown (minimized or unmapped)"));
  const auto frame = window_frame_rect(*x_, window);
  if (!frame) return fail(exists(window) ? error("the window has no area") : gone());

  // The top-level's picture includes its border.
  const int64_t border = attributes.border_width;
  const int64_t pic_x = top_x - border, pic_y = top_y - border;
  const int64_t left = std::max<int64_t>(frame->x, pic_x);
  const int64_t top_edge = std::max<int64_t>(frame->y, pic_y);
  const int64_t right = std::min<int64_t>(int64_t{frame->x} + frame->width, pic_x + attributes.width + 2 * border);
  const int64_t bottom =
      std::min<int64_t>(int64_t{frame->y} + frame->height, pic_y + attributes.height + 2 * border);
  if (right <= left || bottom <= top_edge) return fail(error("the window lies outside its own picture"));

  Pixmap pixmap = 0;
  {
    ErrorTrap trap(display);
    pixmap = XCompositeNameWindowPixmap(display, *top);
    if (trap.failed()) {
      return fail(exists(window) ? error("the X server would not give the window's picture (X error " +
                                         std::to_string(trap.first_error()) + ")")
                                 : gone());
    }
  }
  const int32_t in_x = static_cast<int32_t>(left - pic_x), in_y = static_cast<int32_t>(top_edge - pic_y);
  const uint32_t width = static_cast<uint32_t>(right - left), height = static_cast<uint32_t>(bottom - top_edge);
  auto bitmap = attributes.depth == DefaultDepth(display, DefaultScreen(display))
                    ? reader_->read(pixmap, in_x, in_y, width, height)
                    : read_other_depth(display, pixmap, attributes, in_x, in_y, width, height);
  {
    ErrorTrap trap(display);
    XFreePixmap(display, pixmap);
  }
  if (!bitmap) {
    if (!exists(window)) return fail(gone());
    return fail(WindowReadError{std::move(bitmap).error().context("could not read the window's picture"), false});
  }
  WindowPicture picture{std::move(*bitmap), static_cast<int32_t>(left), static_cast<int32_t>(top_edge)};
  if (cursor) {
    auto painted = draw_cursor_with(display, picture.bitmap, picture.x, picture.y);
    if (!painted) return fail(WindowReadError{std::move(painted).error(), false});
  }
  return picture;
}

}  // namespace vexlo::x11
