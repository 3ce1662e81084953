// The PNG writer of the Linux build: 8-bit RGBA, the picture cut into
// horizontal bands that are filtered and deflated on several threads and
// joined into one zlib stream.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"
#include "platform/image_codec.h"
#include "result.h"

namespace vexlo::x11 {

// Fast: zlib level 1, filter None on every row. Default: zlib's default
// level (6) and a filter chosen per row (choose_png_filter). Each band
// after the first starts with the 32 KiB of filtered rows before it as its
// dictionary, so the bands compress about as well as one stream would.
// Fails with zlib's error, or when the picture is empty or too large for a
// PNG.
Result<std::vector<uint8_t>> write_png(const RgbaBitmap& bitmap, PngCompression compression);

// The first row of each band for a picture of width x height on `threads`
// threads (exposed for tests): consecutive bands covering every row once.
std::vector<uint32_t> png_band_starts(uint32_t width, uint32_t height, unsigned threads, PngCompression compression);

}  // namespace vexlo::x11
