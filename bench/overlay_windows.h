// The tray application's overlay as the probes find it on the X display:
// its page's window ("Vexlo selection") and the still picture
// ("Vexlo frozen desktop") that stands over it until the page has drawn.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstring>
#include <thread>

// The overlay window, found from the window that has the keyboard (GTK
// gives it to a small child of its toplevel): none while another window
// has it.
inline Window focused_overlay(Display* d, Window root) {
  Window w = None;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  while (w != None && w != PointerRoot && w != root) {
    char* name = nullptr;
    const bool named = XFetchName(d, w, &name) && name;
    const bool overlay = named && std::strcmp(name, "Vexlo selection") == 0;
    if (name) XFree(name);
    if (overlay) return w;
    Window parent_root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &parent_root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    w = parent;
  }
  return None;
}

// Whether a viewable window of the root has the name the still picture of
// the overlay carries.
inline bool still_shown(Display* d, Window root) {
  Window parent_root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &parent_root, &parent, &children, &count)) return false;
  bool shown = false;
  for (unsigned i = 0; i < count && !shown; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      shown = std::strcmp(name, "Vexlo frozen desktop") == 0;
      XFree(name);
    }
  }
  if (children) XFree(children);
  return shown;
}

// The overlay takes keys and shows its page: it has the keyboard, and no
// still picture stands over it any more.
inline bool overlay_live(Display* d, Window root) { return focused_overlay(d, root) != None && !still_shown(d, root); }

// Waits until the overlay is live; false when it is not within `bound`.
inline bool await_overlay_live(Display* d, Window root, std::chrono::seconds bound) {
  const auto start = std::chrono::steady_clock::now();
  while (!overlay_live(d, root)) {
    if (std::chrono::steady_clock::now() - start > bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
