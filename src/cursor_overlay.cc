/*
 * place_cursor subtracts hotspot and picture origin from the pointer position, then clips the
 * cursor rectangle to the picture as a CursorPlacement. The copy and composite functions walk only
 * that placement's column and row ranges. The two copy functions swap the first and third bytes
 * between the picture's RGBA and the scratch surface's BGRA, while composite_cursor blends
 * premultiplied ARGB over the picture. Each pixel function expects a placement made by
 * place_cursor for the same picture size, which keeps every computed picture index in range.
 */
#include "cursor_overlay.h"

#include <algorithm>

namespace vexlo {

std::optional<CursorPlacement> place_cursor(const CursorGeometry& cursor, uint32_t picture_width,
                                            uint32_t picture_height, int32_t origin_x, int32_t origin_y) {
  // A zero width or height yields nothing, so a returned placement never has an empty range from
  // this cause.
  if (cursor.width < 1 || cursor.height < 1) return std::nullopt;
  // 64-bit so that no combination of positions can overflow.
  const int64_t left = int64_t{cursor.pointer_x} - (int64_t{cursor.hotspot_x} + origin_x);
  const int64_t top = int64_t{cursor.pointer_y} - (int64_t{cursor.hotspot_y} + origin_y);
  // A cursor ending at or above row 0 is fully off the top; for example, top -5 with height 5
  // gives 0.
  if (top + cursor.height <= 0) return std::nullopt;
  if (left + cursor.width <= 0) return std::nullopt;
  // A cursor starting at or past the right or bottom edge is fully off the picture.
  if (left >= int64_t{picture_width} || top >= int64_t{picture_height}) return std::nullopt;
  CursorPlacement place;
  place.left = left;
  place.top = top;
  // Example: left -3, width 10, picture width 100 gives columns 3 to 10; left 95 gives columns 0
  // to 5, cut by the right edge.
  place.first_col = static_cast<uint32_t>(std::max<int64_t>(0, -left));
  place.end_col = static_cast<uint32_t>(std::min<int64_t>(cursor.width, int64_t{picture_width} - left));
  place.first_row = static_cast<uint32_t>(std::max<int64_t>(0, -top));
  place.end_row = static_cast<uint32_t>(std::min<int64_t>(cursor.height, int64_t{picture_height} - top));
  return place;
}

namespace {

// Byte offset of the picture pixel under cursor pixel (i, j): row top + j, column left + i, 4
// bytes a pixel.
uint8_t* picture_pixel(RgbaBitmap& picture, const CursorPlacement& place, uint32_t i, uint32_t j) {
  return picture.pixels.data() +
         (static_cast<size_t>(place.top + j) * picture.width + static_cast<size_t>(place.left + i)) * 4;
}
// Reuses the mutable overload; callers only read through the returned pointer.
const uint8_t* picture_pixel(const RgbaBitmap& picture, const CursorPlacement& place, uint32_t i, uint32_t j) {
  return picture_pixel(const_cast<RgbaBitmap&>(picture), place, i, j);
}

}  // namespace

void copy_under_cursor(const RgbaBitmap& picture, const CursorPlacement& place, std::span<uint8_t> scratch,
                       uint32_t cursor_width) {
  for (uint32_t j = place.first_row; j < place.end_row; ++j) {
    for (uint32_t i = place.first_col; i < place.end_col; ++i) {
      const uint8_t* from = picture_pixel(picture, place, i, j);
      // Scratch is indexed by cursor coordinates, so its rows are cursor_width pixels wide even
      // when clipped.
      uint8_t* to = &scratch[(size_t{j} * cursor_width + i) * 4];
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = 255;
    }
  }
}

void copy_back_from_cursor(RgbaBitmap& picture, const CursorPlacement& place, std::span<const uint8_t> scratch,
                           uint32_t cursor_width) {
  for (uint32_t j = place.first_row; j < place.end_row; ++j) {
    for (uint32_t i = place.first_col; i < place.end_col; ++i) {
      const uint8_t* from = &scratch[(size_t{j} * cursor_width + i) * 4];
      uint8_t* to = picture_pixel(picture, place, i, j);
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = 255;
    }
  }
}

void composite_cursor(RgbaBitmap& picture, const CursorPlacement& place, std::span<const uint32_t> argb,
                      uint32_t cursor_width) {
  composite_cursor(picture.pixels, picture.width, place, argb, cursor_width);
}

void composite_cursor(std::span<uint8_t> picture, uint32_t picture_width, const CursorPlacement& place,
                      std::span<const uint32_t> argb, uint32_t cursor_width) {
  for (uint32_t j = place.first_row; j < place.end_row; ++j) {
    for (uint32_t i = place.first_col; i < place.end_col; ++i) {
      const uint32_t p = argb[size_t{j} * cursor_width + i];
      const uint32_t alpha = p >> 24;
      const uint32_t colour[3] = {(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff};
      uint8_t* to = picture.data() +
                    (static_cast<size_t>(place.top + j) * picture_width + static_cast<size_t>(place.left + i)) * 4;
      for (int c = 0; c < 3; ++c) {
        // Premultiplied "over": the cursor's colour plus what shows through.
        const uint32_t value = colour[c] + (to[c] * (255 - alpha) + 127) / 255;
        to[c] = static_cast<uint8_t>(std::min<uint32_t>(value, 255));
      }
      to[3] = 255;
    }
  }
}

}  // namespace vexlo
