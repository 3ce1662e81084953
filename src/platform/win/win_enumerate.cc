/*
 * Lists the desktop's top-level windows. EnumWindows first gathers every handle. enumerate_windows
 * then drops invisible windows, this process's windows, blank-titled windows and cloaked ones. It
 * reads each remaining window's frame rectangle (not while minimized), process name (cached per
 * pid) and monitor. Title and process path are read as UTF-16 and converted to UTF-8.
 */
#include "platform/win/win_enumerate.h"

#include <dwmapi.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "monitors.h"
#include "platform/win/win_error.h"
#include "text.h"

namespace vexlo {
namespace {

constexpr DWORD kImagePathCapacity = 1024;

std::string window_title(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  // One extra slot for the terminating null that GetWindowTextW writes.
  std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
  const int copied = GetWindowTextW(hwnd, reinterpret_cast<wchar_t*>(buffer.data()), length + 1);
  // The title may change between the two calls, so the copied count is clamped. For example,
  // length 5 gives a buffer of 6; copied 5 trims it to 5 and drops the null.
  buffer.resize(copied > 0 ? std::min(static_cast<size_t>(copied), buffer.size()) : 0);
  return utf16_to_utf8(buffer);
}

bool is_cloaked(HWND hwnd) {
  DWORD cloaked = 0;
  // A failed query counts as not cloaked.
  return SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked != 0;
}

// The executable's file name; none when the process refuses the limited
// query or the path has no final component.
std::optional<std::string> process_name(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  std::u16string path(kImagePathCapacity, u'\0');
  DWORD size = kImagePathCapacity;
  // size goes in as the capacity in characters and comes back as the count written without the
  // null; a longer path fails and gives none.
  const BOOL queried = QueryFullProcessImageNameW(process, 0, reinterpret_cast<wchar_t*>(path.data()), &size);
  CloseHandle(process);
  if (!queried) return std::nullopt;
  path.resize(std::min<size_t>(size, path.size()));
  const std::string text = utf16_to_utf8(path);
  // Both separators are accepted, so the name is whatever follows the last of either.
  const size_t separator = text.find_last_of("\\/");
  std::string name = separator == std::string::npos ? text : text.substr(separator + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

BOOL CALLBACK collect_window_handle(HWND hwnd, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
  return TRUE;
}

std::optional<Rect> window_frame_rect(HWND hwnd) {
  RECT rect{};
  // The extended frame bounds leave out the shadow area that GetWindowRect includes.
  if (FAILED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &rect, sizeof rect))) {
    if (!GetWindowRect(hwnd, &rect)) return std::nullopt;
  }
  // Computed in 64 bits so that right minus left cannot overflow.
  const int64_t width = int64_t{rect.right} - rect.left;
  const int64_t height = int64_t{rect.bottom} - rect.top;
  // For example, left 100 and right 100 give width 0, so the window has no rectangle.
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
  return Rect{static_cast<int32_t>(rect.left), static_cast<int32_t>(rect.top), static_cast<uint32_t>(width),
              static_cast<uint32_t>(height)};
}

Result<std::vector<WindowInfo>> enumerate_windows(const std::vector<MonitorInfo>& monitors) {
  std::vector<HWND> handles;
  if (!EnumWindows(collect_window_handle, reinterpret_cast<LPARAM>(&handles))) {
    return fail(Error(system_error_text(GetLastError())));
  }
  const DWORD own_pid = GetCurrentProcessId();
  std::unordered_map<DWORD, std::optional<std::string>> process_names;
  std::vector<WindowInfo> listed;
  for (HWND hwnd : handles) {
    // The cheap checks come first; the DWM and process queries run only for windows that pass
    // them.
    if (!IsWindowVisible(hwnd)) continue;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == own_pid) continue;
    std::string title = window_title(hwnd);
    // A title of only white space counts as no title.
    if (trim_unicode_white_space(title).empty()) continue;
    if (is_cloaked(hwnd)) continue;
    WindowInfo info;
    info.minimized = IsIconic(hwnd) != FALSE;
    // A minimized window is kept without a rectangle and so without a monitor.
    if (!info.minimized) {
      info.rect = window_frame_rect(hwnd);
      if (!info.rect) continue;
    }
    auto cached = process_names.find(pid);
    // One process query per pid; a failed lookup is cached as none too, so it is not retried.
    if (cached == process_names.end()) cached = process_names.emplace(pid, process_name(pid)).first;
    info.process = cached->second;
    if (info.rect) info.monitor = monitor_for_rect(*info.rect, monitors);
    info.title = std::move(title);
    info.pid = pid;
    info.hwnd = from_hwnd(hwnd);
    listed.push_back(std::move(info));
  }
  return listed;
}

}  // namespace vexlo
