/*
 * Reads a whole file in binary and hands its bytes to decode_image, turning a failed open or a
 * failed decode into an empty optional.
 */
#include <fstream>
#include <iterator>
#include <string>

#include "support/decode.h"

namespace vexlo::test {

std::optional<RgbaBitmap> decode_image_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  auto picture = decode_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

}  // namespace vexlo::test
