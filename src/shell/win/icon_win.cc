/*
 * Converts between RGBA pictures and icon handles through 32-bit top-down DIBs, swapping the red
 * and blue bytes in each direction. It also loads the program's own icon resource at a requested
 * size. top_down_bgra gives both directions the same row order as RgbaBitmap, so pixels copy
 * straight across. BitmapHandle deletes each intermediate bitmap when its function returns.
 */
#include "shell/win/icon_win.h"

#include <cstring>

namespace vexlo {
namespace {

struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const {
    if (bitmap) DeleteObject(bitmap);
  }
};
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

BITMAPINFO top_down_bgra(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so its first row is the picture's top row.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

IconHandle application_icon(int size) {
  HANDLE loaded = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kApplicationIconId), IMAGE_ICON, size, size,
                             LR_DEFAULTCOLOR);
  return IconHandle(static_cast<HICON>(loaded));
}

IconHandle icon_from_rgba(const RgbaBitmap& picture) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() != size_t{picture.width} * picture.height * 4) {
    return nullptr;
  }
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  BITMAPINFO info = top_down_bgra(width, height);
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  BitmapHandle color(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  ReleaseDC(nullptr, screen);
  if (!color || !bits) return nullptr;
  auto* out = static_cast<uint8_t*>(bits);
  // Each 4-byte pixel goes from RGBA to BGRA order; e.g. red 255,0,0,255 is stored as 0,0,255,255.
  for (size_t i = 0; i < picture.pixels.size(); i += 4) {
    out[i + 0] = picture.pixels[i + 2];
    out[i + 1] = picture.pixels[i + 1];
    out[i + 2] = picture.pixels[i + 0];
    out[i + 3] = picture.pixels[i + 3];
  }
  GdiFlush();
  // With a 32-bit colour image the alpha channel decides; the mask only has
  // to exist.
  BitmapHandle mask(CreateBitmap(width, height, 1, 1, nullptr));
  if (!mask) return nullptr;
  ICONINFO icon_info{};
  icon_info.fIcon = TRUE;
  icon_info.hbmColor = color.get();
  icon_info.hbmMask = mask.get();
  // CreateIconIndirect copies both bitmaps, so deleting color and mask on return leaves the icon
  // intact.
  return IconHandle(CreateIconIndirect(&icon_info));
}

std::optional<RgbaBitmap> rgba_from_icon(HICON icon, int size) {
  if (!icon || size <= 0) return std::nullopt;
  ICONINFO icon_info{};
  if (!GetIconInfo(icon, &icon_info)) return std::nullopt;
  // GetIconInfo hands over new bitmaps that the caller must delete; adopting both here frees them
  // on every return path.
  BitmapHandle color(icon_info.hbmColor);
  BitmapHandle mask(icon_info.hbmMask);
  // A monochrome icon has no colour bitmap and gives nothing.
  if (!color) return std::nullopt;
  BITMAP described{};
  // Only an icon whose colour bitmap is exactly size by size is read; nothing is scaled.
  if (!GetObjectW(color.get(), sizeof described, &described) || described.bmWidth != size ||
      described.bmHeight != size) {
    return std::nullopt;
  }
  BITMAPINFO info = top_down_bgra(size, size);
  std::vector<uint8_t> bgra(size_t(size) * size * 4);
  HDC screen = GetDC(nullptr);
  // GetDIBits returns the number of rows copied; fewer than size means a partial read, which is
  // rejected.
  const int rows = GetDIBits(screen, color.get(), 0, size, bgra.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != size) return std::nullopt;
  RgbaBitmap picture;
  picture.width = static_cast<uint32_t>(size);
  picture.height = static_cast<uint32_t>(size);
  picture.pixels.resize(bgra.size());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    picture.pixels[i + 0] = bgra[i + 2];
    picture.pixels[i + 1] = bgra[i + 1];
    picture.pixels[i + 2] = bgra[i + 0];
    picture.pixels[i + 3] = bgra[i + 3];
  }
  return picture;
}

}  // namespace vexlo
