// Reading encoded pictures back in tests, with the decoders of the build's
// own desktop (libpng and TurboJPEG on X11, WIC on Windows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "image.h"
#include "result.h"

namespace vexlo::test {

// A PNG or JPEG file (told apart by its signature) as RGBA; a JPEG gives
// alpha 255. Fails when the decoder refuses the bytes.
Result<RgbaBitmap> decode_image(std::span<const uint8_t> bytes);
// The same for a file; none when it cannot be read or decoded.
std::optional<RgbaBitmap> decode_image_file(const std::filesystem::path& path);

// Whether the build's JPEG encoder applies the quality and chroma
// subsampling it is given. False only under Wine, whose WIC JPEG encoder
// writes fixed tables and 4:2:0 whatever the options say.
bool jpeg_options_honoured();

}  // namespace vexlo::test
