// The arithmetic of a running screen capture: which part of a captured
// surface becomes a frame, when the capture's buffers must grow or shrink,
// and how a recorded monitor or region is named to the capture.
#pragma once

#include <cstdint>
#include <optional>

#include "desktop.h"
#include "rect.h"

namespace vexlo {

// A rectangle in a captured surface's pixels (for a monitor: relative to its
// top-left pixel).
struct CropRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const CropRect&) const = default;
};

// A size as the capture reports it: signed, and 0 (or less) while a window
// has no content.
struct CaptureSize {
  int32_t width = 0;
  int32_t height = 0;

  bool operator==(const CaptureSize&) const = default;
};

// The part of a captured texture that is copied into a frame. The texture
// keeps the size its buffers were made for, while the content may already
// be smaller or larger (a window being resized): without a crop the content
// is clamped to the texture; a crop is clipped to the texture. Differences
// saturate at 0, so an empty width or height means "no pixels this time".
CropRect frame_sub_rect(uint32_t texture_width, uint32_t texture_height, CaptureSize content,
                        const std::optional<CropRect>& crop);

// The size the capture's buffers must be remade at, or none: only a content
// of at least 1x1 that differs from what they were made for.
std::optional<CaptureSize> frame_pool_resize(CaptureSize pool, CaptureSize content);

struct DesktopPoint {
  int32_t x = 0;
  int32_t y = 0;

  bool operator==(const DesktopPoint&) const = default;
};

// The point that names a monitor to the capture: its centre, the halves
// rounded down and the sums taken in 32-bit arithmetic.
DesktopPoint monitor_centre(const MonitorInfo& monitor);

// A region (desktop pixels, lying on the monitor) as a crop of that
// monitor's picture; the differences are taken in 32-bit arithmetic.
CropRect crop_relative_to_monitor(const Rect& region, const MonitorInfo& monitor);

}  // namespace vexlo
