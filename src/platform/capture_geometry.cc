/*
 * Clips capture rectangles to the texture and converts monitor and region coordinates into capture
 * terms, using saturating or wrapping unsigned arithmetic.
 */
#include "platform/capture_geometry.h"

#include <algorithm>

namespace vexlo {
namespace {

uint32_t saturating_sub(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }
uint32_t non_negative(int32_t v) { return v > 0 ? static_cast<uint32_t>(v) : 0; }

}  // namespace

CropRect frame_sub_rect(uint32_t texture_width, uint32_t texture_height, CaptureSize content,
                        const std::optional<CropRect>& crop) {
  if (crop) {
    // The crop keeps its origin and only its extent shrinks. With texture width 100 and a crop at
    // x 80 of width 50, the width becomes 20; a crop that starts past the edge gets width 0.
    return {crop->x, crop->y, std::min(saturating_sub(texture_width, crop->x), crop->width),
            std::min(saturating_sub(texture_height, crop->y), crop->height)};
  }
  return {0, 0, std::min(texture_width, non_negative(content.width)),
          std::min(texture_height, non_negative(content.height))};
}

std::optional<CaptureSize> frame_pool_resize(CaptureSize pool, CaptureSize content) {
  if (content.width < 1 || content.height < 1 || content == pool) return std::nullopt;
  return content;
}

DesktopPoint monitor_centre(const MonitorInfo& monitor) {
  const uint32_t x = static_cast<uint32_t>(monitor.x) + monitor.width / 2;
  const uint32_t y = static_cast<uint32_t>(monitor.y) + monitor.height / 2;
  // Adding as unsigned avoids signed overflow. A monitor at x -1920 with width 1920 wraps back to
  // a centre x of -960.
  return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

CropRect crop_relative_to_monitor(const Rect& region, const MonitorInfo& monitor) {
  return {static_cast<uint32_t>(region.x) - static_cast<uint32_t>(monitor.x),
          static_cast<uint32_t>(region.y) - static_cast<uint32_t>(monitor.y), region.width, region.height};
}

}  // namespace vexlo
