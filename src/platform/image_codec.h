// The image file encoders of the backend (libpng/zlib and TurboJPEG on X11,
// the Windows Imaging Component on Windows). Each call is independent and
// may run on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"
#include "result.h"

namespace vexlo {

enum class PngCompression {
  Fast,     // quickest compression level, no row filtering (filter None)
  Default,  // the encoder's default level, a filter chosen per row
};

// A PNG file of the bitmap: 8-bit RGBA, the bitmap's size, the same pixels.
// Fails with the encoder's error (an empty bitmap cannot be encoded).
Result<std::vector<uint8_t>> png_file_bytes(const RgbaBitmap& bitmap, PngCompression compression);

// A baseline JPEG file of the bitmap's colour channels (alpha ignored, not
// blended): Y, Cb, Cr each sampled 1x1, the standard's Annex K quantisation
// and Huffman tables, the quantisation scaled by `quality` (1..100) the way
// the IJG library does. Fails with the encoder's error.
Result<std::vector<uint8_t>> jpeg_file_bytes(const RgbaBitmap& bitmap, uint8_t quality);

}  // namespace vexlo
