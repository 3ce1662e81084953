#include "platform/x11/first_paint_x11.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <optional>
#include <string>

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

// Waits until `damage` reports drawing or `until` passes. The connection
// selects no other events, so every queued event is read and dropped.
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
    poll(&fd, 1, static_cast<int>(left));
  }
}

}  // namespace

Result<FirstPaint> redirect_and_wait_for_paint(const Connection& x, Window window, Window top,
                                               std::chrono::milliseconds wait,
                                               const std::function<Result<void>()>& keep) {
  Display* display = x.display();
  const std::optional<int> events = damage_events(display);
  Damage damage = 0;
  bool kept = false;
  int refused = 0;

  // Under the grab no other client draws: all damage until the grab ends is
  // the server's own (the picture started from the screen, backgrounds).
  XGrabServer(display);
  {
    ErrorTrap trap(display);
    const Pixmap picture = XCompositeNameWindowPixmap(display, top);
    kept = !trap.failed();
    if (kept) XFreePixmap(display, picture);
  }
  if (!kept) {
    if (events) {
      ErrorTrap trap(display);
      damage = XDamageCreate(display, window, XDamageReportNonEmpty);
      if (trap.failed()) damage = 0;  // gone: the read will say so
    }
    {
      ErrorTrap trap(display);
      XCompositeRedirectSubwindows(display, x.root(), CompositeRedirectAutomatic);
      if (trap.failed()) refused = trap.first_error();
    }
    if (damage) {
      ErrorTrap trap(display);
      XDamageSubtract(display, damage, None, None);
      // The sync of the trap has queued every report sent under the grab.
      (void)trap.failed();
      XEvent event;
      while (XCheckTypedEvent(display, *events + XDamageNotify, &event)) {
      }
    }
  }
  XUngrabServer(display);
  XFlush(display);

  const auto drop_damage = [&] {
    if (!damage) return;
    ErrorTrap trap(display);
    XDamageDestroy(display, damage);  // already gone with its window: trapped
  };
  if (refused) {
    drop_damage();
    return fail(Error("the X server refused to keep window pictures (X error " + std::to_string(refused) + ")"));
  }
  // The kept connection's redirect first, so the windows are never let go
  // in between.
  auto held = keep();
  if (!kept) {
    ErrorTrap trap(display);
    XCompositeUnredirectSubwindows(display, x.root(), CompositeRedirectAutomatic);
  }
  if (!held) {
    drop_damage();
    return fail(std::move(held).error());
  }
  if (kept) return FirstPaint::Kept;
  if (!damage) return FirstPaint::Painted;

  const auto deadline = Clock::now() + wait;
  const bool painted = wait_for_damage(display, *events, damage, deadline);
  if (painted) {
    const auto settled = std::min(deadline, Clock::now() + kSettleAtMost);
    do {
      XDamageSubtract(display, damage, None, None);
    } while (wait_for_damage(display, *events, damage, std::min(settled, Clock::now() + kPause)));
  }
  drop_damage();
  return painted ? FirstPaint::Painted : FirstPaint::Unpainted;
}

}  // namespace vexlo::x11
