#include "platform/screen_grabber.h"

#include <cstring>

namespace vexlo {

// The default capture_into reads the monitor's geometry, takes its whole picture through
// capture_image and copies the wanted rectangle into the canvas row by row.
Result<void> GrabberMonitor::capture_into(const Rect& area, RgbaBitmap& canvas, uint32_t x, uint32_t y) const {
  auto left = this->x();
  if (!left) return fail(std::move(left).error());
  auto top = this->y();
  if (!top) return fail(std::move(top).error());
  auto width = this->width();
  if (!width) return fail(std::move(width).error());
  auto height = this->height();
  if (!height) return fail(std::move(height).error());
  auto image = capture_image();
  if (!image) return fail(std::move(image).error());
  // A picture of another size would put the offsets below outside its rows.
  if (image->width != *width || image->height != *height) {
    return fail(Error("the monitor's picture is not of the monitor's size"));
  }
  // area lies inside the monitor, so the offset is never negative: area.x -1800 on a monitor at
  // -1920 gives column 120.
  const size_t from_x = static_cast<size_t>(int64_t{area.x} - *left);
  const size_t from_y = static_cast<size_t>(int64_t{area.y} - *top);
  const size_t row_bytes = size_t{area.width} * 4;
  // One copy per row, as canvas and picture have different row widths.
  for (uint32_t row = 0; row < area.height; ++row) {
    std::memcpy(canvas.pixels.data() + ((size_t{y} + row) * canvas.width + x) * 4,
                image->pixels.data() + ((from_y + row) * image->width + from_x) * 4, row_bytes);
  }
  return {};
}

}  // namespace vexlo
