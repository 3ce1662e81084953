#include "platform/x11/x11_window_capture.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/cursor_x11.h"
#include "platform/x11/x11_windows.h"
#include "text.h"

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

// Whether the screen shows the top-level window's own pixels everywhere in
// `area`: no compositing manager runs (it may draw windows elsewhere, or
// blended), and nothing hides any of the area (see hidden_parts).
bool shown_on_screen(const Connection& x, Window top, const Area& area) {
  const std::string manager = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x.display()));
  {
    ErrorTrap trap(x.display());
    if (XGetSelectionOwner(x.display(), x.atom(manager.c_str())) != None) return false;
  }
  return hidden_parts(x, top, area).empty();
}

// Paints black over the parts of `bitmap` (whose top-left pixel is at
// desktop x, y) that lie outside the bounding shape of top-level `top`,
// whose inside begins at desktop origin_x, origin_y: there the screen shows
// whatever lies under the window, and the window's own picture whatever its
// picture began with, so neither is the window's.
void black_outside_shape(Display* display, Window top, int64_t origin_x, int64_t origin_y, RgbaBitmap& bitmap,
                         int64_t x, int64_t y) {
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(display, &event_base, &error_base)) return;
  ErrorTrap trap(display);
  Bool bounding_shaped = False, clip_shaped = False;
  int bx = 0, by = 0, cx = 0, cy = 0;
  unsigned int bw = 0, bh = 0, cw = 0, ch = 0;
  if (!XShapeQueryExtents(display, top, &bounding_shaped, &bx, &by, &bw, &bh, &clip_shaped, &cx, &cy, &cw, &ch) ||
      !bounding_shaped) {
    return;
  }
  int count = 0, ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, top, ShapeBounding, &count, &ordering);
  if (trap.failed()) {
    if (rectangles) XFree(rectangles);
    return;
  }
  std::vector<uint8_t> inside(size_t{bitmap.width} * bitmap.height, 0);
  for (int i = 0; i < count; ++i) {
    const XRectangle& r = rectangles[i];
    const int64_t left = std::max<int64_t>(origin_x + r.x - x, 0);
    const int64_t top_row = std::max<int64_t>(origin_y + r.y - y, 0);
    const int64_t right = std::min<int64_t>(origin_x + r.x + r.width - x, bitmap.width);
    const int64_t bottom = std::min<int64_t>(origin_y + r.y + r.height - y, bitmap.height);
    if (right <= left) continue;
    for (int64_t row = top_row; row < bottom; ++row) {
      std::fill(inside.begin() + row * bitmap.width + left, inside.begin() + row * bitmap.width + right, 1);
    }
  }
  if (rectangles) XFree(rectangles);
  for (size_t i = 0; i < inside.size(); ++i) {
    if (inside[i]) continue;
    uint8_t* pixel = &bitmap.pixels[i * 4];
    pixel[0] = pixel[1] = pixel[2] = 0;
    pixel[3] = 255;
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

// The part of a top-level window's picture that a read takes, in desktop
// pixels, right and bottom edges excluded.
struct Cut {
  int64_t left, top, right, bottom;
};

}  // namespace

Result<std::unique_ptr<WindowReader>> WindowReader::open(WindowRedirect redirect) {
  if (redirect == WindowRedirect::AtOnce) {
    auto redirected = redirect_top_levels();
    if (!redirected) return fail(std::move(redirected).error());
  }
  auto x = Connection::open();
  if (!x) return fail(std::move(x).error());
  if (!has_composite((*x)->display())) return fail(no_composite());
  auto reader = std::unique_ptr<WindowReader>(new WindowReader(std::move(*x)));
  reader->redirected_ = redirect == WindowRedirect::AtOnce;
  reader->await_each_read_ = redirect == WindowRedirect::WhenCovered;
  return reader;
}

std::string unpainted_warning(std::string_view title) {
  return "window \"" + visible_text(title) + "\" did not repaint within " +
         std::to_string(kFirstPaintWait.count() / 1000) +
         " seconds; the parts that were covered or off the screen may show other windows' pixels";
}

WindowReader::WindowReader(std::unique_ptr<Connection> connection)
    : x_(std::move(connection)), reader_(std::make_unique<XImageReader>(x_->display())) {}

WindowReader::~WindowReader() = default;

bool WindowReader::exists(Window window) {
  ErrorTrap trap(x_->display());
  XWindowAttributes attributes;
  return XGetWindowAttributes(x_->display(), window, &attributes) && !trap.failed();
}

Paint WindowReader::await_paint(Window window) {
  const auto top = top_level_of(*x_, window);
  if (!top) return Paint::Painted;  // gone: a read says so
  return await_own_paint(*x_, window, *top, kFirstPaintWait);
}

Result<WindowPicture, WindowReadError> WindowReader::read(Window window, bool cursor) {
  Display* display = x_->display();
  const auto gone = [] { return WindowReadError{Error("the window is gone"), true}; };
  if (!exists(window)) return fail(gone());
  const auto top = top_level_of(*x_, window);
  if (!top) return fail(gone());

  // Where the frame lies in the top-level's picture.
  XWindowAttributes attributes;
  int top_x = 0, top_y = 0;
  Cut c{};
  const auto locate = [&]() -> Result<void, WindowReadError> {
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
    c = Cut{std::max<int64_t>(frame->x, pic_x), std::max<int64_t>(frame->y, pic_y),
            std::min<int64_t>(int64_t{frame->x} + frame->width, pic_x + attributes.width + 2 * border),
            std::min<int64_t>(int64_t{frame->y} + frame->height, pic_y + attributes.height + 2 * border)};
    if (c.right <= c.left || c.bottom <= c.top) return fail(error("the window lies outside its own picture"));
    return {};
  };
  if (auto located = locate(); !located) return fail(std::move(located).error());
  const bool screen_depth = attributes.depth == DefaultDepth(display, DefaultScreen(display));
  if (!redirected_) {
    // A window in plain sight is read off the screen: no redirect, which
    // costs the server a picture of every top-level window.
    if (screen_depth && shown_on_screen(*x_, *top, Area{c.left, c.top, c.right, c.bottom})) {
      auto bitmap = reader_->read(x_->root(), static_cast<int32_t>(c.left), static_cast<int32_t>(c.top),
                                  static_cast<uint32_t>(c.right - c.left), static_cast<uint32_t>(c.bottom - c.top));
      if (bitmap) {
        return finish(std::move(*bitmap), *top, top_x, top_y, static_cast<int32_t>(c.left),
                      static_cast<int32_t>(c.top), cursor);
      }
    }
    auto redirected = redirect_top_levels();
    if (!redirected) return fail(WindowReadError{std::move(redirected).error(), false});
    redirected_ = true;
  }
  // A picture of which the screen does not show all is read once the
  // window's program has painted what it does not show, or as it stands
  // after the wait; the window may have moved meanwhile.
  bool unpainted = false;
  if (await_each_read_) {
    unpainted = await_own_paint(*x_, window, *top, kFirstPaintWait) == Paint::Unpainted;
    if (auto located = locate(); !located) return fail(std::move(located).error());
  }

  const int64_t border = attributes.border_width;
  const int32_t in_x = static_cast<int32_t>(c.left - (top_x - border));
  const int32_t in_y = static_cast<int32_t>(c.top - (top_y - border));
  const uint32_t width = static_cast<uint32_t>(c.right - c.left), height = static_cast<uint32_t>(c.bottom - c.top);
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
  auto bitmap = screen_depth ? reader_->read(pixmap, in_x, in_y, width, height)
                    : read_other_depth(display, pixmap, attributes, in_x, in_y, width, height);
  {
    ErrorTrap trap(display);
    XFreePixmap(display, pixmap);
  }
  if (!bitmap) {
    if (!exists(window)) return fail(gone());
    return fail(WindowReadError{std::move(bitmap).error().context("could not read the window's picture"), false});
  }
  auto picture = finish(std::move(*bitmap), *top, top_x, top_y, static_cast<int32_t>(c.left),
                        static_cast<int32_t>(c.top), cursor);
  if (picture) picture->unpainted = unpainted;
  return picture;
}

Result<WindowPicture, WindowReadError> WindowReader::finish(RgbaBitmap bitmap, Window top, int32_t top_x,
                                                            int32_t top_y, int32_t x, int32_t y, bool cursor) {
  black_outside_shape(x_->display(), top, top_x, top_y, bitmap, x, y);
  WindowPicture picture{std::move(bitmap), x, y};
  if (cursor) {
    auto painted = draw_cursor_with(x_->display(), picture.bitmap, picture.x, picture.y);
    if (!painted) return fail(WindowReadError{std::move(painted).error(), false});
  }
  return picture;
}

}  // namespace vexlo::x11
