/*
 * Keeps one X display connection and the windows created on it in a private State. add creates and
 * maps a window at once, and the destructor destroys every window before closing the display. When
 * the display could not be opened, add does nothing and open() is false.
 */
#include "support/x11/colour_windows.h"

#include <X11/Xlib.h>

namespace vexlo::test {

struct ColourWindows::State {
  Display* display = nullptr;
  std::vector<Window> windows;
};

ColourWindows::ColourWindows() : state_(std::make_unique<State>()) { state_->display = XOpenDisplay(nullptr); }

ColourWindows::~ColourWindows() {
  if (!state_->display) return;
  for (Window w : state_->windows) XDestroyWindow(state_->display, w);
  XCloseDisplay(state_->display);
}

bool ColourWindows::open() const { return state_->display != nullptr; }

void ColourWindows::add(int x, int y, unsigned width, unsigned height, Px colour) {
  Display* display = state_->display;
  if (!display) return;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  // TrueColor, 24 bits.
  attributes.background_pixel = (static_cast<unsigned long>(colour[0]) << 16) |
                                (static_cast<unsigned long>(colour[1]) << 8) | colour[2];
  // With colour {255, 128, 0} the background pixel above is 0xFF8000. Override-redirect makes the
  // server place the window exactly at x,y.
  const Window w = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, w);
  // XSync waits until the server has handled the creation and mapping before add returns.
  XSync(display, False);
  state_->windows.push_back(w);
}

}  // namespace vexlo::test
