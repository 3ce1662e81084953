// Pictures turned into PNG or JPEG file bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "image.h"
#include "result.h"

namespace vexlo {

// PNG for showing at once: fast compression, no row filtering. Fails with
// the encoder's error.
Result<std::vector<uint8_t>> encode_png(const RgbaBitmap& bitmap);

// JPEG when `format` is "jpg" or "jpeg" in any ASCII case (nothing trimmed),
// otherwise PNG with the encoder's default, smaller settings. `quality`
// applies to JPEG only and is brought into 1..100. Fails with the encoder's
// error.
Result<std::vector<uint8_t>> encode_image(const RgbaBitmap& bitmap, std::string_view format, uint8_t quality);

// The format test and the quality rule of encode_image.
bool is_jpeg_format(std::string_view format);
uint8_t jpeg_quality(uint8_t quality);

}  // namespace vexlo
