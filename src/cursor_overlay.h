// Where the pointer's image lands on a captured picture, and the pixel
// copies both desktops use to paint it there. Only the cursor's rectangle
// inside the picture is ever read or written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "image.h"

namespace vexlo {

// The pointer and its image, in desktop physical pixels.
struct CursorGeometry {
  int32_t pointer_x = 0, pointer_y = 0;  // the pointer's desktop position
  int32_t hotspot_x = 0, hotspot_y = 0;  // the hotspot inside the cursor image
  uint32_t width = 0, height = 0;        // the cursor image's size
};

// The part of the cursor image that falls on the picture: cursor pixel
// (i, j) covers picture pixel (left + i, top + j); columns [first_col,
// end_col) and rows [first_row, end_row) of the cursor lie inside.
struct CursorPlacement {
  int64_t left = 0, top = 0;
  uint32_t first_col = 0, end_col = 0;
  uint32_t first_row = 0, end_row = 0;

  bool operator==(const CursorPlacement&) const = default;
};

// left = pointer x - (hotspot x + origin x), top likewise, where the origin
// is the desktop position of the picture's top-left pixel. Nothing when the
// cursor has no area or lies wholly outside the picture.
std::optional<CursorPlacement> place_cursor(const CursorGeometry& cursor, uint32_t picture_width,
                                            uint32_t picture_height, int32_t origin_x, int32_t origin_y);

// Copies the picture pixels under the cursor into a cursor-sized scratch
// surface of blue, green, red, alpha bytes (rows top-down, width * 4 bytes
// a row) with alpha 255; scratch pixels off the picture are not written.
void copy_under_cursor(const RgbaBitmap& picture, const CursorPlacement& place, std::span<uint8_t> scratch,
                       uint32_t cursor_width);
// Copies the scratch surface back onto the picture under the cursor, alpha
// 255.
void copy_back_from_cursor(RgbaBitmap& picture, const CursorPlacement& place, std::span<const uint8_t> scratch,
                           uint32_t cursor_width);

// Composites a cursor image of premultiplied ARGB pixels (0xAARRGGBB, rows
// top-down, cursor_width a row) over the picture; the covered pixels end
// with alpha 255.
void composite_cursor(RgbaBitmap& picture, const CursorPlacement& place, std::span<const uint32_t> argb,
                      uint32_t cursor_width);
// The same over a picture of rows of picture_width 4-byte pixels held
// elsewhere.
void composite_cursor(std::span<uint8_t> picture, uint32_t picture_width, const CursorPlacement& place,
                      std::span<const uint32_t> argb, uint32_t cursor_width);

}  // namespace vexlo
