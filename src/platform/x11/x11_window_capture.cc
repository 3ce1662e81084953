#include "platform/x11/x11_window_capture.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xcomposite.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// A desktop rectangle, right and bottom edges excluded.
struct Area {
  int64_t left, top, right, bottom;
  bool overlaps(const Area& other) const {
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
};

// Whether the screen shows the top-level window's own pixels everywhere in
// `area`: no compositing manager runs (it may draw windows elsewhere, or
// blended), the area lies on the root, and no viewable window stacked above
// the top-level overlaps it. The questions about the windows above go out
// together and are answered in one round trip.
bool shown_on_screen(const Connection& x, Window top, const Area& area) {
  Display* display = x.display();
  ErrorTrap trap(display);
  const std::string manager = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  if (XGetSelectionOwner(display, x.atom(manager.c_str())) != None) return false;

  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, x.root(), &root, &parent, &children, &count)) return false;
  const std::vector<Window> stack(children, children + count);  // bottom to top
  if (children) XFree(children);
  const auto at = std::find(stack.begin(), stack.end(), top);
  if (at == stack.end()) return false;

  xcb_connection_t* c = XGetXCBConnection(display);
  const xcb_get_geometry_cookie_t root_geometry = xcb_get_geometry(c, static_cast<xcb_window_t>(x.root()));
  struct Higher {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
  };
  std::vector<Higher> above;
  for (auto it = at + 1; it != stack.end(); ++it) {
    const auto id = static_cast<xcb_window_t>(*it);
    above.push_back({xcb_get_window_attributes(c, id), xcb_get_geometry(c, id)});
  }
  bool shown = true;
  if (xcb_get_geometry_reply_t* screen = xcb_get_geometry_reply(c, root_geometry, nullptr)) {
    shown = area.left >= 0 && area.top >= 0 && area.right <= screen->width && area.bottom <= screen->height;
    std::free(screen);
  } else {
    shown = false;
  }
  // Every reply is collected, also after the answer is known.
  for (const Higher& window : above) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(c, window.attributes, nullptr);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, window.geometry, nullptr);
    // A window gone since the list covers nothing; an input-only one has no
    // pixels.
    if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
        attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY) {
      const int64_t border = geometry->border_width;
      const Area covers{geometry->x, geometry->y, geometry->x + geometry->width + 2 * border,
                        geometry->y + geometry->height + 2 * border};
      if (covers.overlaps(area)) shown = false;
    }
    std::free(attributes);
    std::free(geometry);
  }
  return shown;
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
  return reader;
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
  // A picture that this reader's redirect started from the screen is read
  // once the window's program has painted it, or as it stands after the wait.
  const bool unpainted = paint_watch_ && !paint_watch_->painted(*top);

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

  const int32_t in_x = static_cast<int32_t>(left - pic_x), in_y = static_cast<int32_t>(top_edge - pic_y);
  const uint32_t width = static_cast<uint32_t>(right - left), height = static_cast<uint32_t>(bottom - top_edge);
  const bool screen_depth = attributes.depth == DefaultDepth(display, DefaultScreen(display));
  if (!redirected_) {
    // A window in plain sight is read off the screen: no redirect, which
    // costs the server a picture of every top-level window.
    if (screen_depth && shown_on_screen(*x_, *top, Area{left, top_edge, right, bottom})) {
      auto bitmap = reader_->read(x_->root(), static_cast<int32_t>(left), static_cast<int32_t>(top_edge), width, height);
      if (bitmap) return finish(std::move(*bitmap), static_cast<int32_t>(left), static_cast<int32_t>(top_edge), cursor);
    }
    auto watch = redirect_and_watch_paint(*x_, window, *top, kFirstPaintWait, redirect_top_levels);
    if (!watch) return fail(WindowReadError{std::move(watch).error(), false});
    redirected_ = true;
    paint_watch_ = std::move(*watch);
    return read(window, cursor);
  }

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
  auto picture = finish(std::move(*bitmap), static_cast<int32_t>(left), static_cast<int32_t>(top_edge), cursor);
  if (picture) picture->unpainted = unpainted;
  return picture;
}

Result<WindowPicture, WindowReadError> WindowReader::finish(RgbaBitmap bitmap, int32_t x, int32_t y, bool cursor) {
  WindowPicture picture{std::move(bitmap), x, y};
  if (cursor) {
    auto painted = draw_cursor_with(x_->display(), picture.bitmap, picture.x, picture.y);
    if (!painted) return fail(WindowReadError{std::move(painted).error(), false});
  }
  return picture;
}

}  // namespace vexlo::x11
