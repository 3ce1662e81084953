#include "platform/x11/first_paint_x11.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace vexlo::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Drawing that pauses this long is taken as done; a program that keeps
// drawing (an animation) is read after the longer bound.
constexpr auto kPause = std::chrono::milliseconds(20);
constexpr auto kSettleAtMost = std::chrono::milliseconds(250);

// The Damage extension's first event code, when the server has Damage and
// the XFixes regions it reports in.
std::optional<int> damage_events(Display* display) {
  int event_base = 0, error_base = 0, major = 1, minor = 1;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) return std::nullopt;
  if (!XDamageQueryVersion(display, &major, &minor)) return std::nullopt;
  int fixes_event = 0, fixes_error = 0, fixes_major = 2, fixes_minor = 0;
  if (!XFixesQueryExtension(display, &fixes_event, &fixes_error) ||
      !XFixesQueryVersion(display, &fixes_major, &fixes_minor) || fixes_major < 2) {
    return std::nullopt;
  }
  return event_base;
}

// A viewable window that can be drawn in, with its inside (border
// excluded) in desktop pixels.
struct Drawn {
  Window id;
  Area inside;
  bool in_client;  // the client window or one of its subwindows
};

// `window` and its viewable subwindows, depth first; `origin_x/y` is the
// desktop position of the parent's inside. Whether anyone selects expose
// events on a window of the client's goes to `listened`.
void viewable_tree(Display* display, Window window, int64_t origin_x, int64_t origin_y, Window client,
                   bool in_client, std::vector<Drawn>& out, bool& listened) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) return;
  in_client = in_client || window == client;
  const int64_t left = origin_x + attributes.x + attributes.border_width;
  const int64_t top = origin_y + attributes.y + attributes.border_width;
  out.push_back({window, Area{left, top, left + attributes.width, top + attributes.height}, in_client});
  if (in_client && (attributes.all_event_masks & ExposureMask)) listened = true;

  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  const std::vector<Window> below(children, children + count);
  if (children) XFree(children);
  for (const Window child : below) viewable_tree(display, child, left, top, client, in_client, out, listened);
}

// Reads the reports that come on the connection until `damage` reports
// (true) or `until` passes (false). The connection selects no other
// events, so every queued event is read and dropped.
bool wait_for_damage(Display* display, int event_base, Damage damage, Clock::time_point until) {
  while (true) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == event_base + XDamageNotify &&
          reinterpret_cast<const XDamageNotifyEvent&>(event).damage == damage) {
        return true;
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    // A connection that broke (the server went away) brings nothing more.
    if (poll(&fd, 1, static_cast<int>(left)) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
  }
}

}  // namespace

Area Area::intersection(const Area& other) const {
  return Area{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
              std::min(bottom, other.bottom)};
}

std::vector<Area> hidden_parts(const Connection& x, Window top, const Area& area) {
  Display* display = x.display();
  ErrorTrap trap(display);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, x.root(), &root, &parent, &children, &count)) return {area};
  const std::vector<Window> stack(children, children + count);  // bottom to top
  if (children) XFree(children);
  const auto at = std::find(stack.begin(), stack.end(), top);
  if (at == stack.end()) return {area};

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
  std::vector<Area> hidden;
  const auto add = [&](const Area& part) {
    if (!part.empty()) hidden.push_back(part);
  };
  if (xcb_get_geometry_reply_t* screen = xcb_get_geometry_reply(c, root_geometry, nullptr)) {
    const int64_t width = screen->width, height = screen->height;
    std::free(screen);
    // Above, below, and left and right of the screen in its rows.
    add(Area{area.left, area.top, area.right, std::min<int64_t>(area.bottom, 0)});
    add(Area{area.left, std::max<int64_t>(area.top, height), area.right, area.bottom});
    const int64_t row_top = std::max<int64_t>(area.top, 0), row_bottom = std::min(area.bottom, height);
    add(Area{area.left, row_top, std::min<int64_t>(area.right, 0), row_bottom});
    add(Area{std::max(area.left, width), row_top, area.right, row_bottom});
  } else {
    add(area);
  }
  // Every reply is collected.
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
      add(covers.intersection(area));
    }
    std::free(attributes);
    std::free(geometry);
  }
  return hidden;
}

Paint await_own_paint(const Connection& x, Window window, Window top, std::chrono::milliseconds wait) {
  Display* display = x.display();
  const Clock::time_point until = Clock::now() + wait;
  const std::optional<int> events = damage_events(display);
  if (!events) return Paint::Unpainted;

  XWindowAttributes attributes;
  {
    ErrorTrap trap(display);
    // Gone: the read that follows says so.
    if (!XGetWindowAttributes(display, top, &attributes) || trap.failed()) return Paint::Painted;
  }
  const int64_t border = attributes.border_width;
  const Area whole{attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
                   attributes.y + attributes.height + 2 * border};
  const std::vector<Area> hidden = hidden_parts(x, top, whole);
  if (hidden.empty()) return Paint::Painted;

  // Under the grab no other client draws: all damage until the grab ends is
  // the server's own painting of the cleared parts (backgrounds).
  XGrabServer(display);
  Damage damage = 0;
  bool listened = false, server_painted = false, gone = false, client_hidden_any = false;
  {
    ErrorTrap trap(display);
    damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    std::vector<Drawn> tree;
    viewable_tree(display, top, 0, 0, window, false, tree, listened);
    std::vector<XRectangle> client_hidden;  // in the client's own pixels
    for (const Drawn& drawn : tree) {
      for (const Area& part : hidden) {
        const Area cleared = part.intersection(drawn.inside);
        if (cleared.empty()) continue;
        const Area local{cleared.left - drawn.inside.left, cleared.top - drawn.inside.top,
                         cleared.right - drawn.inside.left, cleared.bottom - drawn.inside.top};
        XClearArea(display, drawn.id, static_cast<int>(local.left), static_cast<int>(local.top),
                   static_cast<unsigned>(local.right - local.left), static_cast<unsigned>(local.bottom - local.top),
                   True);
        if (drawn.id == window) {
          client_hidden.push_back(XRectangle{static_cast<short>(local.left), static_cast<short>(local.top),
                                             static_cast<unsigned short>(local.right - local.left),
                                             static_cast<unsigned short>(local.bottom - local.top)});
        }
      }
    }
    // Whether the server's painting (in the client's pixels) covers every
    // hidden part of the client: then no other window's pixels are left.
    const XserverRegion painted = XFixesCreateRegion(display, nullptr, 0);
    XDamageSubtract(display, damage, None, painted);
    const XserverRegion left =
        XFixesCreateRegion(display, client_hidden.data(), static_cast<int>(client_hidden.size()));
    XFixesSubtractRegion(display, left, left, painted);
    int count = 0;
    if (XRectangle* rectangles = XFixesFetchRegion(display, left, &count)) XFree(rectangles);
    server_painted = count == 0;
    client_hidden_any = !client_hidden.empty();
    XFixesDestroyRegion(display, painted);
    XFixesDestroyRegion(display, left);
    gone = trap.failed();
  }
  // The server's reports of its own painting came before the region's reply.
  XEvent event;
  while (XCheckTypedEvent(display, *events + XDamageNotify, &event)) {
  }
  XUngrabServer(display);
  XFlush(display);

  ErrorTrap trap(display);  // the window may go at any time now
  // Painted too when the window is gone by now (the read that follows says
  // so), and when only the window manager's frame was hidden (the server
  // and the manager paint that).
  Paint paint = Paint::Painted;
  if (!gone && client_hidden_any) {
    if (!listened && server_painted) {
      paint = Paint::ByTheServer;
    } else if (!wait_for_damage(display, *events, damage, until)) {
      paint = Paint::Unpainted;
    } else {
      const auto settled = std::min(std::max(until, Clock::now()), Clock::now() + kSettleAtMost);
      do {
        XDamageSubtract(display, damage, None, None);
      } while (wait_for_damage(display, *events, damage, std::min(settled, Clock::now() + kPause)));
    }
  }
  XDamageDestroy(display, damage);
  return paint;
}

}  // namespace vexlo::x11
