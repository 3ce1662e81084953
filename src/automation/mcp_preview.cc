/*
 * Computes the preview's size. A picture whose longer side fits within kPreviewMaxSide keeps its
 * size; any other is shrunk by one factor applied to both sides.
 */
#include "automation/mcp_preview.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexlo {
namespace {

// The clamp keeps the cast in range, and the minimum of 1 stops a thin side from vanishing. For
// example, a 10000x1 picture gives a factor of 0.1568, so its height rounds to 0 and is raised to
// 1.
uint32_t scaled_side(uint32_t side, double factor) {
  const double scaled = std::round(static_cast<double>(side) * factor);
  const double clamped = std::clamp(scaled, 0.0, static_cast<double>(std::numeric_limits<uint32_t>::max()));
  return std::max<uint32_t>(static_cast<uint32_t>(clamped), 1);
}

}  // namespace

PreviewSize preview_size(uint32_t width, uint32_t height) {
  const uint32_t longer = std::max(width, height);
  if (longer <= kPreviewMaxSide) return {width, height};
  const double factor = static_cast<double>(kPreviewMaxSide) / static_cast<double>(longer);
  return {scaled_side(width, factor), scaled_side(height, factor)};
}

}  // namespace vexlo
