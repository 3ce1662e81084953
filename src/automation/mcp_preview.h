// The capture tool's inline preview: the picture, scaled down so that its
// longer side is at most kPreviewMaxSide pixels.
#pragma once

#include <cstdint>

namespace vexlo {

inline constexpr uint32_t kPreviewMaxSide = 1568;

struct PreviewSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PreviewSize&) const = default;
};

// The preview's size for a picture of that size (pixels): unchanged when
// the longer side is at most kPreviewMaxSide; else both sides times
// kPreviewMaxSide / longer, rounded half away from zero, at least 1.
PreviewSize preview_size(uint32_t width, uint32_t height);

}  // namespace vexlo
