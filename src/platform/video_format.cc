/*
 * Integer arithmetic for H.264 timing in 100 ns units, bit rate and the even-size rule.
 */
#include "platform/video_format.h"

#include <algorithm>
#include <string>

namespace vexlo {

// At 30 fps: 10,000,000 / 30 truncates to 333,333.
uint64_t frame_duration_100ns(uint32_t fps) { return uint32_t{10'000'000} / std::max<uint32_t>(fps, 1); }

uint64_t sample_time_100ns(uint64_t index, uint64_t frame_duration) { return index * frame_duration; }

uint32_t video_bitrate(uint32_t width, uint32_t height, uint32_t fps) {
  // The product is taken in 64 bits: 1920x1080 at 30 fps gives 6,220,800 bit/s, inside the clamp.
  const uint64_t wanted = uint64_t{width} * height * fps / 10;
  return static_cast<uint32_t>(std::clamp<uint64_t>(wanted, kMinVideoBitrate, kMaxVideoBitrate));
}

uint64_t pack_u32_pair(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

std::optional<Error> odd_dimensions_error(uint32_t width, uint32_t height) {
  if (width % 2 == 0 && height % 2 == 0) return std::nullopt;
  return Error("H.264 needs even dimensions, not " + std::to_string(width) + "x" + std::to_string(height));
}

}  // namespace vexlo
