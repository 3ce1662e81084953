#include "platform/x11/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "monitors.h"
#include "text.h"

namespace vexlo::x11 {
namespace {

constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;
constexpr unsigned long kIconicState = 3;  // ICCCM WM_STATE

// The top-level windows in stacking order, topmost first: the window
// manager's client list when it keeps one, else the root's children.
Result<std::vector<Window>> top_level_windows(const Connection& x) {
  if (auto stacking = x.longs(x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
    return std::vector<Window>(stacking->rbegin(), stacking->rend());
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x.display(), x.root(), &root, &parent, &children, &count)) {
    return fail(Error("the X server did not list the root window's children"));
  }
  std::vector<Window> windows(children, children + count);
  if (children) XFree(children);
  std::reverse(windows.begin(), windows.end());
  // Without a window manager, menus and tooltips are override-redirect
  // windows of their own; they are not windows a user names.
  std::erase_if(windows, [&](Window w) {
    XWindowAttributes attributes;
    ErrorTrap trap(x.display());
    return !XGetWindowAttributes(x.display(), w, &attributes) || trap.failed() || attributes.override_redirect;
  });
  return windows;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) append_utf8(text, c);
  return text;
}

// The executable's file name of a local process; none when it cannot be
// read (another user's process, or one that has ended).
std::optional<std::string> process_name(uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string path(4096, '\0');
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return std::nullopt;
  path.resize(static_cast<size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return utf8_lossy(name);
}

// The window sits on a virtual desktop other than the current one.
bool on_other_desktop(const Connection& x, Window window, std::optional<unsigned long> current) {
  if (!current) return false;
  const auto desktop = x.cardinal(window, "_NET_WM_DESKTOP");
  return desktop && *desktop != kAllDesktops && *desktop != *current;
}

}  // namespace

std::optional<std::string> window_title(const Connection& x, Window window) {
  if (auto name = x.bytes(window, "_NET_WM_NAME", x.atom("UTF8_STRING"))) return utf8_lossy(*name);
  XTextProperty property{};
  {
    ErrorTrap trap(x.display());
    if (!XGetWMName(x.display(), window, &property) || trap.failed() || !property.value) return std::nullopt;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(property.value), property.nitems);
  std::string title;
  if (property.encoding == XA_STRING) {
    title = latin1_to_utf8(bytes);
  } else if (property.encoding == x.atom("UTF8_STRING")) {
    title = utf8_lossy(bytes);
  } else {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(x.display(), &property, &list, &count) == Success && list && count > 0) {
      title = utf8_lossy(list[0]);
    } else {
      title = utf8_lossy(bytes);
    }
    if (list) XFreeStringList(list);
  }
  XFree(property.value);
  return title;
}

bool is_minimized(const Connection& x, Window window) {
  if (const auto state = x.longs(window, "_NET_WM_STATE", XA_ATOM)) {
    const Atom hidden = x.atom("_NET_WM_STATE_HIDDEN");
    if (std::find(state->begin(), state->end(), hidden) != state->end()) return true;
  }
  const Atom wm_state = x.atom("WM_STATE");
  const auto icccm = x.longs(window, "WM_STATE", wm_state);
  return icccm && !icccm->empty() && icccm->front() == kIconicState;
}

bool is_shown(const Connection& x, Window window) {
  XWindowAttributes attributes;
  {
    ErrorTrap trap(x.display());
    if (!XGetWindowAttributes(x.display(), window, &attributes) || trap.failed()) return false;
  }
  return attributes.map_state == IsViewable && !is_minimized(x, window);
}

std::optional<Rect> window_frame_rect(const Connection& x, Window window) {
  XWindowAttributes attributes;
  int client_x = 0, client_y = 0;
  {
    ErrorTrap trap(x.display());
    Window child = 0;
    if (!XGetWindowAttributes(x.display(), window, &attributes) ||
        !XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &client_x, &client_y, &child) || trap.failed()) {
      return std::nullopt;
    }
  }
  const int64_t border = attributes.border_width;
  int64_t left = int64_t{client_x} - border, top = int64_t{client_y} - border;
  int64_t right = int64_t{client_x} + attributes.width + border;
  int64_t bottom = int64_t{client_y} + attributes.height + border;
  if (const auto extents = x.longs(window, "_NET_FRAME_EXTENTS", XA_CARDINAL); extents && extents->size() == 4) {
    left -= static_cast<int64_t>((*extents)[0]);
    right += static_cast<int64_t>((*extents)[1]);
    top -= static_cast<int64_t>((*extents)[2]);
    bottom += static_cast<int64_t>((*extents)[3]);
  }
  if (right - left < 1 || bottom - top < 1) return std::nullopt;
  if (left < INT32_MIN || top < INT32_MIN || left > INT32_MAX || top > INT32_MAX) return std::nullopt;
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
              static_cast<uint32_t>(bottom - top)};
}

Result<std::vector<WindowInfo>> enumerate_windows(const Connection& x, const std::vector<MonitorInfo>& monitors) {
  auto windows = top_level_windows(x);
  if (!windows) return fail(std::move(windows).error());
  const uint32_t own_pid = static_cast<uint32_t>(getpid());
  const auto current_desktop = x.cardinal(x.root(), "_NET_CURRENT_DESKTOP");
  std::unordered_map<uint32_t, std::optional<std::string>> process_names;
  std::vector<WindowInfo> listed;
  for (const Window window : *windows) {
    XWindowAttributes attributes;
    {
      ErrorTrap trap(x.display());
      if (!XGetWindowAttributes(x.display(), window, &attributes) || trap.failed()) continue;  // gone meanwhile
    }
    const bool minimized = is_minimized(x, window);
    if (attributes.map_state != IsViewable && !minimized) continue;
    const auto pid = x.cardinal(window, "_NET_WM_PID");
    if (pid && *pid == own_pid) continue;
    auto title = window_title(x, window);
    if (!title || trim_unicode_white_space(*title).empty()) continue;
    if (on_other_desktop(x, window, current_desktop)) continue;
    WindowInfo info;
    info.minimized = minimized;
    if (!minimized) {
      info.rect = window_frame_rect(x, window);
      if (!info.rect) continue;
      info.monitor = monitor_for_rect(*info.rect, monitors);
    }
    if (pid) {
      info.pid = static_cast<uint32_t>(*pid);
      auto cached = process_names.find(*info.pid);
      if (cached == process_names.end()) cached = process_names.emplace(*info.pid, process_name(*info.pid)).first;
      info.process = cached->second;
    }
    info.title = std::move(*title);
    info.hwnd = window;
    listed.push_back(std::move(info));
  }
  return listed;
}

}  // namespace vexlo::x11
