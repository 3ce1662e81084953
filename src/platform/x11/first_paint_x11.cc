#include "platform/x11/first_paint_x11.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xcomposite.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Drawing that pauses this long is taken as done; a program that keeps
// drawing (an animation) is read after the longer bound.
constexpr auto kPause = std::chrono::milliseconds(20);
constexpr auto kSettleAtMost = std::chrono::milliseconds(250);

// The Damage extension's first event code, when the server has it.
std::optional<int> damage_events(Display* display) {
  int event_base = 0, error_base = 0, major = 1, minor = 1;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) return std::nullopt;
  if (!XDamageQueryVersion(display, &major, &minor)) return std::nullopt;
  return event_base;
}

// The viewable top-level windows that the screen does not show whole (a
// window stacked above overlaps them, or they reach past the screen): the
// ones a redirect starts from the screen. The questions go out together.
std::vector<Window> partly_hidden_top_levels(Display* display, Window root) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return {};
  const std::vector<Window> stack(children, children + count);  // bottom to top
  if (children) XFree(children);

  xcb_connection_t* c = XGetXCBConnection(display);
  const xcb_get_geometry_cookie_t root_cookie = xcb_get_geometry(c, static_cast<xcb_window_t>(root));
  struct Asked {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
  };
  std::vector<Asked> asked;
  for (const Window window : stack) {
    const auto id = static_cast<xcb_window_t>(window);
    asked.push_back({xcb_get_window_attributes(c, id), xcb_get_geometry(c, id)});
  }
  int64_t screen_width = 0, screen_height = 0;
  if (xcb_get_geometry_reply_t* screen = xcb_get_geometry_reply(c, root_cookie, nullptr)) {
    screen_width = screen->width;
    screen_height = screen->height;
    std::free(screen);
  }
  struct Shown {
    Window window;
    int64_t left, top, right, bottom;
  };
  std::vector<Shown> shown;  // bottom to top
  for (size_t i = 0; i < stack.size(); ++i) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(c, asked[i].attributes, nullptr);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, asked[i].geometry, nullptr);
    if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
        attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY) {
      const int64_t border = geometry->border_width;
      shown.push_back({stack[i], geometry->x, geometry->y, geometry->x + geometry->width + 2 * border,
                       geometry->y + geometry->height + 2 * border});
    }
    std::free(attributes);
    std::free(geometry);
  }
  std::vector<Window> hidden;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Shown& w = shown[i];
    bool whole = w.left >= 0 && w.top >= 0 && w.right <= screen_width && w.bottom <= screen_height;
    for (size_t j = i + 1; whole && j < shown.size(); ++j) {
      const Shown& above = shown[j];
      if (w.left < above.right && above.left < w.right && w.top < above.bottom && above.top < w.bottom) whole = false;
    }
    if (!whole) hidden.push_back(w.window);
  }
  return hidden;
}

}  // namespace

PaintWatch::~PaintWatch() {
  ErrorTrap trap(display_);
  for (const auto& [top, damage] : unpainted_) XDamageDestroy(display_, damage);  // gone with its window: trapped
}

void PaintWatch::forget(Window top) {
  const auto it = unpainted_.find(top);
  if (it == unpainted_.end()) return;
  {
    ErrorTrap trap(display_);
    XDamageDestroy(display_, it->second);
  }
  unpainted_.erase(it);
}

bool PaintWatch::wait(Window top, Clock::time_point until) {
  while (true) {
    // The connection selects no other events, so every queued event is read
    // and dropped.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != event_base_ + XDamageNotify) continue;
      const Damage damage = reinterpret_cast<const XDamageNotifyEvent&>(event).damage;
      const auto it = std::find_if(unpainted_.begin(), unpainted_.end(),
                                   [&](const auto& entry) { return entry.second == damage; });
      if (it == unpainted_.end()) continue;
      if (it->first == top) return true;
      forget(it->first);  // another window's program has painted
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    // A connection that broke (the server went away) brings nothing more.
    if (poll(&fd, 1, static_cast<int>(left)) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
  }
}

bool PaintWatch::painted(Window top) {
  const auto it = unpainted_.find(top);
  if (it == unpainted_.end()) return true;
  const Damage damage = it->second;
  if (!wait(top, until_)) return false;  // still watched: a later read looks again
  const auto settled = std::min(std::max(until_, Clock::now()), Clock::now() + kSettleAtMost);
  do {
    XDamageSubtract(display_, damage, None, None);
  } while (wait(top, std::min(settled, Clock::now() + kPause)));
  forget(top);
  return true;
}

Result<std::unique_ptr<PaintWatch>> redirect_and_watch_paint(const Connection& x, Window window, Window top,
                                                             std::chrono::milliseconds wait,
                                                             const std::function<Result<void>()>& keep) {
  Display* display = x.display();
  const std::optional<int> events = damage_events(display);
  std::map<Window, Damage> watched;
  bool kept = false;
  int refused = 0;

  // Under the grab no other client draws: all damage until the grab ends is
  // the server's own (pictures started from the screen, backgrounds).
  XGrabServer(display);
  {
    ErrorTrap trap(display);
    const Pixmap picture = XCompositeNameWindowPixmap(display, top);
    kept = !trap.failed();
    if (kept) XFreePixmap(display, picture);
  }
  if (!kept) {
    if (events) {
      std::vector<Window> hidden = partly_hidden_top_levels(display, x.root());
      if (std::find(hidden.begin(), hidden.end(), top) == hidden.end()) hidden.push_back(top);
      for (const Window other : hidden) {
        ErrorTrap trap(display);
        const Damage damage = XDamageCreate(display, other == top ? window : other, XDamageReportNonEmpty);
        if (!trap.failed()) watched[other] = damage;  // else gone: a read will say so
      }
    }
    {
      ErrorTrap trap(display);
      XCompositeRedirectSubwindows(display, x.root(), CompositeRedirectAutomatic);
      if (trap.failed()) refused = trap.first_error();
    }
    if (!watched.empty()) {
      ErrorTrap trap(display);
      for (const auto& [other, damage] : watched) XDamageSubtract(display, damage, None, None);
      // The sync of the trap has queued every report sent under the grab.
      (void)trap.failed();
      XEvent event;
      while (XCheckTypedEvent(display, *events + XDamageNotify, &event)) {
      }
    }
  }
  XUngrabServer(display);
  XFlush(display);

  auto watch = watched.empty() ? nullptr
                               : std::make_unique<PaintWatch>(display, events.value_or(0), std::move(watched),
                                                              Clock::now() + wait);
  if (refused) {
    return fail(Error("the X server refused to keep window pictures (X error " + std::to_string(refused) + ")"));
  }
  // The kept connection's redirect first, so the windows are never let go
  // in between.
  auto held = keep();
  if (!kept) {
    ErrorTrap trap(display);
    XCompositeUnredirectSubwindows(display, x.root(), CompositeRedirectAutomatic);
  }
  if (!held) return fail(std::move(held).error());
  return watch;
}

}  // namespace vexlo::x11
