// Operations on whole pictures: cutting out, pasting, resampling and
// converting captured frames. Every function leaves its inputs unchanged
// unless it says otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image.h"
#include "platform/platform.h"
#include "result.h"

namespace vexlo {

// An untouched-until-now buffer of `bytes` zero bytes for a picture; large
// ones are set up to fault in few, large pages.
std::vector<uint8_t> allocate_pixels(size_t bytes);

// The rectangle (x, y, width, height), in the bitmap's pixels, clipped to
// the bitmap and copied out. Fails with "selection had no area" when
// nothing is left after clipping. A negative width or height leaves
// nothing.
Result<RgbaBitmap> crop_image(const RgbaBitmap& bitmap, int64_t x, int64_t y, int64_t width, int64_t height);

// An opaque black picture (0, 0, 0, 255) of that size.
RgbaBitmap black_bitmap(uint32_t width, uint32_t height);

// Copies `source` onto `canvas` with its top-left at (x, y), replacing the
// pixels it covers (no blending); whatever falls outside the canvas is
// dropped.
void paste_image(RgbaBitmap& canvas, const RgbaBitmap& source, int64_t x, int64_t y);

// A picture to be placed on a canvas with its top-left at (x, y).
struct PlacedImage {
  const RgbaBitmap* bitmap;
  int64_t x;
  int64_t y;
};

// A rectangle of a canvas (canvas pixels; may reach past the canvas).
struct CanvasArea {
  int64_t x;
  int64_t y;
  uint32_t width;
  uint32_t height;
};

// Sets to opaque black every canvas pixel that none of the areas covers,
// leaving covered pixels untouched (they are about to be written).
void fill_black_outside(RgbaBitmap& canvas, std::span<const CanvasArea> areas);

// A width x height canvas holding the images in order (a later one wins
// where they overlap, each clipped to the canvas); pixels that no image
// covers are opaque black. The canvas is allocated once and every pixel is
// written once or, under overlaps, more.
RgbaBitmap stitch_images(uint32_t width, uint32_t height, std::span<const PlacedImage> images);

// The picture resampled to exactly width x height with a separable triangle
// (linear) filter over all four channels; the filter widens with the scale
// when shrinking so that every source pixel contributes. A zero-sized
// source gives opaque black of the requested size.
RgbaBitmap resize_triangle(const RgbaBitmap& bitmap, uint32_t width, uint32_t height);

// A captured frame (BGRA) as RGBA with alpha 255. A frame whose buffer is
// shorter than width * height * 4 bytes breaks the frame's invariant and
// ends the process.
RgbaBitmap frame_to_rgba_bitmap(const BgraFrame& frame);

}  // namespace vexlo
