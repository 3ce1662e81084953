/*
 * Chooses PNG or JPEG for a bitmap and passes it to the platform codec, with fast PNG compression
 * for encode_png.
 */
#include "image_encode.h"

#include <algorithm>

#include "platform/image_codec.h"
#include "text.h"

namespace vexlo {

bool is_jpeg_format(std::string_view format) {
  // Only three- or four-byte strings can match, so others are refused before lowering.
  if (format.size() != 3 && format.size() != 4) return false;
  const std::string lower = ascii_lower(format);
  return lower == "jpg" || lower == "jpeg";
}

// Example: 0 becomes 1 and 200 becomes 100.
uint8_t jpeg_quality(uint8_t quality) { return std::clamp<uint8_t>(quality, 1, 100); }

Result<std::vector<uint8_t>> encode_png(const RgbaBitmap& bitmap) {
  return png_file_bytes(bitmap, PngCompression::Fast);
}

Result<std::vector<uint8_t>> encode_image(const RgbaBitmap& bitmap, std::string_view format, uint8_t quality) {
  if (is_jpeg_format(format)) return jpeg_file_bytes(bitmap, jpeg_quality(quality));
  return png_file_bytes(bitmap, PngCompression::Default);
}

}  // namespace vexlo
