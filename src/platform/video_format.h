// The arithmetic of an H.264 video being written: frame timing in
// 100-nanosecond units, the average bit rate asked of the encoder, and the
// even-size rule of the format.
#pragma once

#include <cstdint>
#include <optional>

#include "error.h"

namespace vexlo {

inline constexpr uint32_t kMinVideoBitrate = 1'000'000;   // bit/s
inline constexpr uint32_t kMaxVideoBitrate = 50'000'000;  // bit/s

// 10,000,000 / fps in 32-bit integer division; a rate of 0 counts as 1.
uint64_t frame_duration_100ns(uint32_t fps);
// When frame `index` is shown: index * frame_duration.
uint64_t sample_time_100ns(uint64_t index, uint64_t frame_duration);
// width * height * fps / 10 bit/s, kept within 1,000,000..50,000,000.
uint32_t video_bitrate(uint32_t width, uint32_t height, uint32_t fps);
// Two 32-bit values as one 64-bit attribute: `high` in the upper half
// (width over height, numerator over denominator).
uint64_t pack_u32_pair(uint32_t high, uint32_t low);
// "H.264 needs even dimensions, not WxH" when either side is odd.
std::optional<Error> odd_dimensions_error(uint32_t width, uint32_t height);

}  // namespace vexlo
