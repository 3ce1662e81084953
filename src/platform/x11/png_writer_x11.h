// The PNG writer of the Linux build: 8-bit RGBA, the picture cut into
// horizontal bands that are filtered and deflated (libdeflate) on several
// threads and joined into one zlib stream.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"
#include "platform/image_codec.h"
#include "result.h"

namespace vexlo::x11 {

// Fast: the fastest level, filter None on every row. Default: libdeflate's
// default level and a filter chosen per row
// (choose_png_filter). Each band is compressed on its own and all but the
// last are continued (continue_deflate_stream); the Adler-32 of the whole
// stream is combined from the bands'. Fails when the compressor does, or
// when the picture is empty or too large for a PNG.
Result<std::vector<uint8_t>> write_png(const RgbaBitmap& bitmap, PngCompression compression);

// The first row of each band for a picture of width x height on `threads`
// threads (exposed for tests): consecutive bands covering every row once.
std::vector<uint32_t> png_band_starts(uint32_t width, uint32_t height, unsigned threads, PngCompression compression);

}  // namespace vexlo::x11
