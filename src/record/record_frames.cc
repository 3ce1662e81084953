#include "record/record_frames.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vexlo {

uint32_t canvas_dimension(uint32_t frame_dimension) { return frame_dimension & ~uint32_t{1}; }

void paint_frame(const BgraFrame& frame, std::span<uint8_t> canvas, uint32_t canvas_width, uint32_t canvas_height) {
  const size_t canvas_stride = size_t{canvas_width} * 4;
  const size_t frame_stride = size_t{frame.width} * 4;
  // A frame whose buffer is shorter than its size says gives only the rows
  // it holds.
  const std::span<const uint8_t> pixels = frame.bytes();
  const size_t frame_rows = frame_stride == 0 ? 0 : std::min<size_t>(frame.height, pixels.size() / frame_stride);
  if (frame.width < canvas_width || frame_rows < canvas_height) {
    static constexpr uint8_t kBlack[4] = {0, 0, 0, 255};
    for (size_t i = 0; i + 4 <= canvas.size(); i += 4) std::memcpy(canvas.data() + i, kBlack, 4);
  }
  const size_t rows = std::min<size_t>(frame_rows, canvas_height);
  const size_t row_bytes = std::min(frame_stride, canvas_stride);
  for (size_t row = 0; row < rows; ++row) {
    std::memcpy(canvas.data() + row * canvas_stride, pixels.data() + row * frame_stride, row_bytes);
  }
}

namespace {

// i intervals as a duration; saturates rather than wrapping for absurd i.
std::chrono::nanoseconds schedule_offset(uint64_t i, uint32_t interval_ns) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (interval_ns != 0 && i > kMax / interval_ns) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<int64_t>(i * interval_ns));
}

}  // namespace

Result<RecordedFrames> record_frames(FrameSource& source, Encoder& encoder, const SharedFrame& first,
                                     uint32_t fps, std::optional<uint64_t> limit, const StopCheck& stop,
                                     Pacer& pacer) {
  const uint32_t width = canvas_dimension(first->width);
  const uint32_t height = canvas_dimension(first->height);
  const size_t canvas_bytes = size_t{width} * height * 4;
  // A frame of exactly the canvas's size is the canvas as painted: it goes
  // to the encoder as it is, and the canvas itself is made (once) only for
  // frames of other sizes.
  std::vector<uint8_t> canvas;
  const auto show = [&](const BgraFrame& frame) -> std::span<const uint8_t> {
    if (frame.width == width && frame.height == height && frame.bytes().size() == canvas_bytes) return frame.bytes();
    if (canvas.empty()) canvas.resize(canvas_bytes);
    paint_frame(frame, canvas, width, height);
    return canvas;
  };
  SharedFrame current = first;
  std::span<const uint8_t> shown = show(*current);

  const uint32_t rate = std::max<uint32_t>(fps, 1);
  const uint32_t interval_ns = 1'000'000'000u / rate;
  uint64_t i = 0;
  while (true) {
    SharedFrame latest = source.latest_frame();
    // A grab that is late is worth a short wait: the tick would only repeat
    // the last picture, and the ticks after it catch up.
    if ((!latest || latest == current) && i > 0) {
      latest = source.next_frame(current, std::chrono::nanoseconds(interval_ns));
    }
    if (latest && latest != current) {
      shown = show(*latest);
      current = std::move(latest);
    }
    auto written = encoder.write_frame(shown, i);
    if (!written) return fail(std::move(written).error());
    ++i;
    if (limit && i >= *limit) break;
    if (stop && stop()) break;
    if (source.has_ended()) break;
    pacer.sleep_until(schedule_offset(i, interval_ns));
  }
  return RecordedFrames{i, static_cast<double>(i) / rate};
}

}  // namespace vexlo
