/*
 * Lists the top-level windows a user can pick, and reads one window's title, minimized state and
 * frame rectangle on its own. enumerate_windows takes the stacking order from top_level_windows,
 * sends every request for every window over the XCB connection beneath Xlib, flushes once, and
 * only then reads the replies. It turns them into WindowInfo through replies_say_minimized,
 * replies_title and replies_frame, which follow the same rules as the Xlib-based is_minimized,
 * window_title and window_frame_rect. Atoms are interned once per process, and process names are
 * read from /proc and cached per pid within one listing.
 */
#include "platform/x11/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "monitors.h"
#include "text.h"

namespace vexlo::x11 {
namespace {

// The _NET_WM_DESKTOP value of a window shown on every desktop; enumerate_windows keeps such
// windows whatever the current desktop is.
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;
constexpr unsigned long kIconicState = 3;  // ICCCM WM_STATE

// The top-level windows in stacking order, topmost first: the window
// manager's client list when it keeps one, else the root's children.
Result<std::vector<Window>> top_level_windows(const Connection& x) {
  // _NET_CLIENT_LIST_STACKING runs from bottom to top, so the reversed copy puts the topmost
  // window first.
  if (auto stacking = x.longs(x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
    return std::vector<Window>(stacking->rbegin(), stacking->rend());
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Fallback without a window manager list: XQueryTree also gives the children bottom to top,
  // hence the reverse below.
  if (!XQueryTree(x.display(), x.root(), &root, &parent, &children, &count)) {
    return fail(Error("the X server did not list the root window's children"));
  }
  // The children are copied before XFree; with no children the pointer may be null and the range
  // is empty.
  std::vector<Window> windows(children, children + count);
  if (children) XFree(children);
  std::reverse(windows.begin(), windows.end());
  // Without a window manager, menus and tooltips are override-redirect
  // windows of their own; they are not windows a user names.
  std::erase_if(windows, [&](Window w) {
    XWindowAttributes attributes;
    // A window destroyed between the query and this call fails the trap and is dropped rather than
    // listed with stale attributes.
    ErrorTrap trap(x.display());
    return !XGetWindowAttributes(x.display(), w, &attributes) || trap.failed() || attributes.override_redirect;
  });
  return windows;
}

// Latin-1 byte values equal their code points, so each byte is appended as one code point; for
// example, 0xE9 becomes the two UTF-8 bytes C3 A9.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) append_utf8(text, c);
  return text;
}

// The executable's file name of a local process; none when it cannot be
// read (another user's process, or one that has ended).
std::optional<std::string> process_name(uint32_t pid) {
  // readlink does not end the path with a null; a length that fills the whole 4096-byte buffer may
  // be truncated, so it is rejected like a failure.
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string path(4096, '\0');
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return std::nullopt;
  path.resize(static_cast<size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux marks an executable that was removed or replaced with this suffix; it is cut off so that
  // the file name stays usable.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  const size_t slash = path.rfind('/');
  // The name is the part after the last slash; a path ending in a slash leaves it empty and gives
  // none.
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return utf8_lossy(name);
}

}  // namespace

std::optional<std::string> window_title(const Connection& x, Window window) {
  // _NET_WM_NAME in UTF8_STRING wins; WM_NAME is read only when it is absent.
  if (auto name = x.bytes(window, "_NET_WM_NAME", x.atom("UTF8_STRING"))) return utf8_lossy(*name);
  XTextProperty property{};
  {
    ErrorTrap trap(x.display());
    // On failure nothing was allocated, so returning here frees nothing.
    if (!XGetWMName(x.display(), window, &property) || trap.failed() || !property.value) return std::nullopt;
  }
  // For 8-bit text properties nitems is the byte count.
  const std::string_view bytes(reinterpret_cast<const char*>(property.value), property.nitems);
  std::string title;
  if (property.encoding == XA_STRING) {
    title = latin1_to_utf8(bytes);
  } else if (property.encoding == x.atom("UTF8_STRING")) {
    title = utf8_lossy(bytes);
  } else {
    // Other encodings such as COMPOUND_TEXT are converted by Xlib and the first string is used; if
    // conversion fails, the raw bytes are taken lossily.
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(x.display(), &property, &list, &count) == Success && list && count > 0) {
      title = utf8_lossy(list[0]);
    } else {
      title = utf8_lossy(bytes);
    }
    if (list) XFreeStringList(list);
  }
  // Reached on every branch once XGetWMName succeeded, so the value is freed exactly once.
  XFree(property.value);
  return title;
}

bool is_minimized(const Connection& x, Window window) {
  // Either sign counts: the EWMH hidden state, or the ICCCM iconic state below.
  if (const auto state = x.longs(window, "_NET_WM_STATE", XA_ATOM)) {
    const Atom hidden = x.atom("_NET_WM_STATE_HIDDEN");
    if (std::find(state->begin(), state->end(), hidden) != state->end()) return true;
  }
  const Atom wm_state = x.atom("WM_STATE");
  // The WM_STATE property's type is the WM_STATE atom itself, so the same atom serves as name and
  // type.
  const auto icccm = x.longs(window, "WM_STATE", wm_state);
  return icccm && !icccm->empty() && icccm->front() == kIconicState;
}

bool is_shown(const Connection& x, Window window) {
  XWindowAttributes attributes;
  {
    ErrorTrap trap(x.display());
    if (!XGetWindowAttributes(x.display(), window, &attributes) || trap.failed()) return false;
  }
  // IsViewable requires the window and all its ancestors to be mapped; a minimized window is not
  // shown even if the manager keeps it mapped.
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
  // All edges are computed in 64 bits so that adding borders and extents cannot overflow before
  // the range checks.
  const int64_t border = attributes.border_width;
  int64_t left = int64_t{client_x} - border, top = int64_t{client_y} - border;
  int64_t right = int64_t{client_x} + attributes.width + border;
  int64_t bottom = int64_t{client_y} + attributes.height + border;
  // Extents are left, right, top, bottom. For example, a client at (100, 50), 640x480, border 1,
  // extents 2, 2, 30, 2 gives left 97, top 19, right 743, bottom 533, so the Rect is 646x514 at
  // (97, 19).
  if (const auto extents = x.longs(window, "_NET_FRAME_EXTENTS", XA_CARDINAL); extents && extents->size() == 4) {
    left -= static_cast<int64_t>((*extents)[0]);
    right += static_cast<int64_t>((*extents)[1]);
    top -= static_cast<int64_t>((*extents)[2]);
    bottom += static_cast<int64_t>((*extents)[3]);
  }
  if (right - left < 1 || bottom - top < 1) return std::nullopt;
  // Only the origin must fit int32; width and height are positive here and are stored as uint32.
  if (left < INT32_MIN || top < INT32_MIN || left > INT32_MAX || top > INT32_MAX) return std::nullopt;
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
              static_cast<uint32_t>(bottom - top)};
}

namespace {

// The atoms the window list reads, interned once per process (atoms live
// as long as the server).
struct ListAtoms {
  // Each field is 0 when its intern request got no reply.
  xcb_atom_t net_wm_state, net_wm_state_hidden, wm_state, net_wm_pid, net_wm_name, utf8_string, net_wm_desktop,
      net_frame_extents;
};

const ListAtoms& list_atoms(xcb_connection_t* c) {
  // Initialised on the first call with that call's connection; later calls return the same values
  // whatever c they pass.
  static const ListAtoms atoms = [c] {
    const char* names[] = {"_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "WM_STATE",       "_NET_WM_PID",
                           "_NET_WM_NAME",  "UTF8_STRING",          "_NET_WM_DESKTOP", "_NET_FRAME_EXTENTS"};
    xcb_intern_atom_cookie_t cookies[8];
    // Every intern request is sent before any reply is awaited, so the eight atoms cost one round
    // trip; only_if_exists 0 creates atoms that are missing.
    for (int i = 0; i < 8; ++i) cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t values[8] = {};
    for (int i = 0; i < 8; ++i) {
      if (auto* reply = xcb_intern_atom_reply(c, cookies[i], nullptr)) {
        values[i] = reply->atom;
        std::free(reply);
      }
    }
    return ListAtoms{values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
  }();
  return atoms;
}

// XCB replies are allocated with malloc and are released with free through this deleter.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply_of(T* reply) {
  return Reply<T>(reply, &std::free);
}

// A property reply of the wanted type and format; null otherwise (absent,
// another type, or the window is gone).
const xcb_get_property_reply_t* typed(const Reply<xcb_get_property_reply_t>& reply, xcb_atom_t type, uint8_t format) {
  // An absent property still gives a reply, with type None and format 0, so it fails this check.
  return reply && reply->type == type && reply->format == format ? reply.get() : nullptr;
}

std::optional<uint32_t> first_cardinal(const Reply<xcb_get_property_reply_t>& reply) {
  const auto* property = typed(reply, XCB_ATOM_CARDINAL, 32);
  // The value length is in bytes, so at least 4 means one whole 32-bit item.
  if (!property || xcb_get_property_value_length(property) < 4) return std::nullopt;
  return *static_cast<const uint32_t*>(xcb_get_property_value(property));
}

// The requests for one window, sent together with every other window's
// before any reply is read: one wait for the server instead of dozens per
// window.
struct WindowRequests {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t position;
  xcb_get_property_cookie_t net_state, wm_state, pid, net_name, wm_name, desktop, extents;
};

WindowRequests send_requests(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, const ListAtoms& atoms) {
  // Property lengths count 32-bit units; this count asks for as much as the server holds.
  constexpr uint32_t kAll = 0x1fffffff;  // in 32-bit units: the whole property
  WindowRequests r;
  r.attributes = xcb_get_window_attributes(c, window);
  r.geometry = xcb_get_geometry(c, window);
  r.position = xcb_translate_coordinates(c, window, root, 0, 0);
  r.net_state = xcb_get_property(c, 0, window, atoms.net_wm_state, XCB_ATOM_ATOM, 0, kAll);
  // Two items, the ICCCM state and the icon window; only the state is read.
  r.wm_state = xcb_get_property(c, 0, window, atoms.wm_state, atoms.wm_state, 0, 2);
  r.pid = xcb_get_property(c, 0, window, atoms.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1);
  r.net_name = xcb_get_property(c, 0, window, atoms.net_wm_name, atoms.utf8_string, 0, kAll);
  r.wm_name = xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, kAll);
  r.desktop = xcb_get_property(c, 0, window, atoms.net_wm_desktop, XCB_ATOM_CARDINAL, 0, 1);
  // The four extents: left, right, top, bottom.
  r.extents = xcb_get_property(c, 0, window, atoms.net_frame_extents, XCB_ATOM_CARDINAL, 0, 4);
  return r;
}

// The replies of one window; every reply is read, so that none is left
// queued on the connection.
struct WindowReplies {
  Reply<xcb_get_window_attributes_reply_t> attributes;
  Reply<xcb_get_geometry_reply_t> geometry;
  Reply<xcb_translate_coordinates_reply_t> position;
  Reply<xcb_get_property_reply_t> net_state, wm_state, pid, net_name, wm_name, desktop, extents;
};

// A reply, or null when the request failed (a window destroyed meanwhile);
// the error is taken here, so that it never reaches Xlib's queue.
template <class T, class Cookie, class Read>
Reply<T> reply_or_null(xcb_connection_t* c, Cookie cookie, Read read) {
  xcb_generic_error_t* error = nullptr;
  // Passing an error pointer makes XCB hand a failed request's error back here; freeing a null
  // error is harmless.
  Reply<T> reply = reply_of(read(c, cookie, &error));
  std::free(error);
  return reply;
}

WindowReplies read_replies(xcb_connection_t* c, const WindowRequests& r) {
  const auto property = [c](xcb_get_property_cookie_t cookie) {
    return reply_or_null<xcb_get_property_reply_t>(c, cookie, xcb_get_property_reply);
  };
  // Every cookie is turned into a reply, even those a window turns out not to need, so no reply
  // stays pending.
  return WindowReplies{
      reply_or_null<xcb_get_window_attributes_reply_t>(c, r.attributes, xcb_get_window_attributes_reply),
      reply_or_null<xcb_get_geometry_reply_t>(c, r.geometry, xcb_get_geometry_reply),
      reply_or_null<xcb_translate_coordinates_reply_t>(c, r.position, xcb_translate_coordinates_reply),
      property(r.net_state),
      property(r.wm_state),
      property(r.pid),
      property(r.net_name),
      property(r.wm_name),
      property(r.desktop),
      property(r.extents)};
}

bool replies_say_minimized(const WindowReplies& w, const ListAtoms& atoms) {
  if (const auto* state = typed(w.net_state, XCB_ATOM_ATOM, 32)) {
    const auto* items = static_cast<const xcb_atom_t*>(xcb_get_property_value(state));
    // Bytes divided by 4 gives the number of 32-bit atoms.
    const int count = xcb_get_property_value_length(state) / 4;
    if (std::find(items, items + count, atoms.net_wm_state_hidden) != items + count) return true;
  }
  const auto* icccm = typed(w.wm_state, atoms.wm_state, 32);
  return icccm && xcb_get_property_value_length(icccm) >= 4 &&
         *static_cast<const uint32_t*>(xcb_get_property_value(icccm)) == kIconicState;
}

// The title as window_title reads it: _NET_WM_NAME, else WM_NAME by its
// encoding.
std::optional<std::string> replies_title(const Connection& x, const WindowReplies& w, const ListAtoms& atoms) {
  if (const auto* name = typed(w.net_name, atoms.utf8_string, 8)) {
    return utf8_lossy(std::string_view(static_cast<const char*>(xcb_get_property_value(name)),
                                       static_cast<size_t>(xcb_get_property_value_length(name))));
  }
  // WM_NAME was requested with any type; only 8-bit data with a real type is taken as text.
  const auto* name = w.wm_name && w.wm_name->type != XCB_NONE && w.wm_name->format == 8 ? w.wm_name.get() : nullptr;
  if (!name) return std::nullopt;
  const std::string_view bytes(static_cast<const char*>(xcb_get_property_value(name)),
                               static_cast<size_t>(xcb_get_property_value_length(name)));
  if (name->type == XCB_ATOM_STRING) return latin1_to_utf8(bytes);
  if (name->type == atoms.utf8_string) return utf8_lossy(bytes);
  // Another encoding (COMPOUND_TEXT): Xlib converts it.
  std::string copy(bytes);
  XTextProperty property{reinterpret_cast<unsigned char*>(copy.data()), static_cast<Atom>(name->type), 8,
                         static_cast<unsigned long>(copy.size())};
  char** list = nullptr;
  int count = 0;
  std::string title;
  if (Xutf8TextPropertyToTextList(x.display(), &property, &list, &count) == Success && list && count > 0) {
    title = utf8_lossy(list[0]);
  } else {
    title = utf8_lossy(bytes);
  }
  if (list) XFreeStringList(list);
  return title;
}

// The frame as window_frame_rect computes it.
std::optional<Rect> replies_frame(const WindowReplies& w) {
  // same_screen false means the translated position is not in the root's coordinates, so no frame
  // is given.
  if (!w.geometry || !w.position || !w.position->same_screen) return std::nullopt;
  const int64_t border = w.geometry->border_width;
  const int64_t client_x = w.position->dst_x, client_y = w.position->dst_y;
  int64_t left = client_x - border, top = client_y - border;
  int64_t right = client_x + w.geometry->width + border, bottom = client_y + w.geometry->height + border;
  if (const auto* extents = typed(w.extents, XCB_ATOM_CARDINAL, 32); extents && xcb_get_property_value_length(extents) == 16) {
    const auto* e = static_cast<const uint32_t*>(xcb_get_property_value(extents));
    // The 32-bit extents widen to 64 bits here, as in window_frame_rect.
    left -= e[0];
    right += e[1];
    top -= e[2];
    bottom += e[3];
  }
  if (right - left < 1 || bottom - top < 1) return std::nullopt;
  if (left < INT32_MIN || top < INT32_MIN || left > INT32_MAX || top > INT32_MAX) return std::nullopt;
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
              static_cast<uint32_t>(bottom - top)};
}

}  // namespace

Result<std::vector<WindowInfo>> enumerate_windows(const Connection& x, const std::vector<MonitorInfo>& monitors) {
  auto windows = top_level_windows(x);
  if (!windows) return fail(std::move(windows).error());
  // The program's own windows are left out of the list.
  const uint32_t own_pid = static_cast<uint32_t>(getpid());
  // Without _NET_CURRENT_DESKTOP no desktop filter applies below.
  const auto current_desktop = x.cardinal(x.root(), "_NET_CURRENT_DESKTOP");

  xcb_connection_t* c = XGetXCBConnection(x.display());
  const ListAtoms& atoms = list_atoms(c);
  std::vector<WindowRequests> requests;
  requests.reserve(windows->size());
  for (const Window window : *windows) {
    requests.push_back(send_requests(c, static_cast<xcb_window_t>(x.root()), static_cast<xcb_window_t>(window), atoms));
  }
  // One flush sends every queued request; the loop below then waits for the replies in order.
  xcb_flush(c);

  // Within one listing each pid's /proc lookup is made once, and a failed lookup is cached as
  // none.
  std::unordered_map<uint32_t, std::optional<std::string>> process_names;
  std::vector<WindowInfo> listed;
  for (size_t i = 0; i < windows->size(); ++i) {
    const WindowReplies w = read_replies(c, requests[i]);
    if (!w.attributes || !w.geometry) continue;  // gone meanwhile
    const bool minimized = replies_say_minimized(w, atoms);
    // Minimized windows stay listed even when unmapped; any other window that is not viewable is
    // skipped.
    if (w.attributes->map_state != XCB_MAP_STATE_VIEWABLE && !minimized) continue;
    const auto pid = first_cardinal(w.pid);
    if (pid && *pid == own_pid) continue;
    auto title = replies_title(x, w, atoms);
    // Windows whose title is missing or only white space are not listed.
    if (!title || trim_unicode_white_space(*title).empty()) continue;
    if (current_desktop) {
      const auto desktop = first_cardinal(w.desktop);
      // A window on another desktop is skipped unless it is on every desktop; a window without
      // _NET_WM_DESKTOP is kept.
      if (desktop && *desktop != kAllDesktops && *desktop != *current_desktop) continue;
    }
    WindowInfo info;
    info.minimized = minimized;
    // A minimized window gets no rect and no monitor; a shown window without a valid frame is
    // dropped.
    if (!minimized) {
      info.rect = replies_frame(w);
      if (!info.rect) continue;
      info.monitor = monitor_for_rect(*info.rect, monitors);
    }
    if (pid) {
      info.pid = *pid;
      auto cached = process_names.find(*info.pid);
      if (cached == process_names.end()) cached = process_names.emplace(*info.pid, process_name(*info.pid)).first;
      info.process = cached->second;
    }
    info.title = std::move(*title);
    // hwnd holds the X window id, taken from the same index as its requests.
    info.hwnd = (*windows)[i];
    listed.push_back(std::move(info));
  }
  return listed;
}

}  // namespace vexlo::x11
