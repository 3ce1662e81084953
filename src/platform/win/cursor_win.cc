// The pointer of the Windows desktop, drawn by the system itself (so masks,
// inverted pixels and colour cursors look as on screen) onto a copy of the
// pixels under it.
#include <windows.h>

#include <span>

#include "cursor_overlay.h"
#include "platform/cursor.h"
#include "platform/win/win_error.h"

namespace vexlo {

Result<void> draw_cursor(RgbaBitmap& bitmap, int32_t origin_x, int32_t origin_y) {
  CURSORINFO info{};
  info.cbSize = sizeof info;  // 24 bytes on 64-bit Windows
  if (!GetCursorInfo(&info)) return fail(last_error("GetCursorInfo"));
  if (!(info.flags & CURSOR_SHOWING) || !info.hCursor || info.hCursor == INVALID_HANDLE_VALUE) return {};

  ICONINFO icon{};
  if (!GetIconInfo(info.hCursor, &icon)) return fail(last_error("GetIconInfo"));
  BITMAP described{};
  GetObjectW(icon.hbmColor ? icon.hbmColor : icon.hbmMask, sizeof described, &described);
  CursorGeometry cursor;
  cursor.pointer_x = info.ptScreenPos.x;
  cursor.pointer_y = info.ptScreenPos.y;
  cursor.hotspot_x = static_cast<int32_t>(icon.xHotspot);
  cursor.hotspot_y = static_cast<int32_t>(icon.yHotspot);
  // A monochrome cursor's mask holds the AND and the XOR mask one above the
  // other.
  const LONG height = icon.hbmColor ? described.bmHeight : described.bmHeight / 2;
  cursor.width = described.bmWidth > 0 ? static_cast<uint32_t>(described.bmWidth) : 0;
  cursor.height = height > 0 ? static_cast<uint32_t>(height) : 0;
  if (icon.hbmColor) DeleteObject(icon.hbmColor);
  if (icon.hbmMask) DeleteObject(icon.hbmMask);

  const auto place = place_cursor(cursor, bitmap.width, bitmap.height, origin_x, origin_y);
  if (!place) return {};

  BITMAPINFO scratch_info{};
  scratch_info.bmiHeader.biSize = sizeof scratch_info.bmiHeader;  // 40
  scratch_info.bmiHeader.biWidth = static_cast<LONG>(cursor.width);
  scratch_info.bmiHeader.biHeight = -static_cast<LONG>(cursor.height);  // top-down
  scratch_info.bmiHeader.biPlanes = 1;
  scratch_info.bmiHeader.biBitCount = 32;
  scratch_info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &scratch_info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section || !bits) {
    Error error = last_error("CreateDIBSection");
    if (section) DeleteObject(section);
    return fail(std::move(error));
  }
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) {
    Error error = last_error("CreateCompatibleDC");
    DeleteObject(section);
    return fail(std::move(error));
  }
  HGDIOBJ previous = SelectObject(dc, section);
  std::span<uint8_t> scratch(static_cast<uint8_t*>(bits), size_t{cursor.width} * cursor.height * 4);

  copy_under_cursor(bitmap, *place, scratch, cursor.width);
  const BOOL drawn = DrawIconEx(dc, 0, 0, info.hCursor, static_cast<int>(cursor.width),
                                static_cast<int>(cursor.height), 0, nullptr, DI_NORMAL);
  Result<void> result;
  if (!drawn) {
    result = fail(last_error("DrawIconEx"));
  } else {
    GdiFlush();  // the system's drawing is in the section's bits
    copy_back_from_cursor(bitmap, *place, scratch, cursor.width);
  }
  SelectObject(dc, previous);
  DeleteDC(dc);
  DeleteObject(section);
  return result;
}

}  // namespace vexlo
