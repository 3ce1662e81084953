// The recording loop: one canvas per tick, at a constant frame rate, from
// whatever frame the source holds when the tick begins.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/platform.h"
#include "record/pacer.h"
#include "result.h"

namespace vexlo {

// Asked once after every written frame, on the recording thread; true ends
// the recording now, normally. Must answer at once.
using StopCheck = std::function<bool()>;

struct RecordedFrames {
  uint64_t frames = 0;  // indexes 0 to frames - 1 were written, each once
  double seconds = 0;   // frames / max(fps, 1): the video's length
};

// The canvas size for a first frame: its size rounded down to even numbers.
uint32_t canvas_dimension(uint32_t frame_dimension);

// Paints `frame` onto a canvas of canvas_width x canvas_height (BGRA, stride
// canvas_width * 4) at the top-left corner. A smaller frame leaves opaque
// black around it (the whole canvas is blackened first); a larger one is
// cut at the right and bottom.
void paint_frame(const BgraFrame& frame, std::span<uint8_t> canvas, uint32_t canvas_width, uint32_t canvas_height);

// Writes frames 0, 1, 2, ... until `limit` frames are written, `stop`
// answers true or the source ends (tested in that order, after each write).
// Frame i is written no earlier than the pacer's start + i / fps; when
// behind, due frames are written back to back, and no index is skipped. At
// least one frame is written. A tick (after the first) whose source has
// nothing newer than the frame shown last waits for the frame in the making
// (FrameSource::next_frame, at most one interval) instead of repeating the
// picture at once. The canvas is the first frame's size rounded
// down to even; a frame of exactly that size is written as it is, any other
// is painted onto a canvas buffer allocated once, and only when the source
// gives a frame object other than the one shown last. Fails with the
// encoder's error.
[[nodiscard]] Result<RecordedFrames> record_frames(FrameSource& source, Encoder& encoder, const SharedFrame& first,
                                                   uint32_t fps, std::optional<uint64_t> limit,
                                                   const StopCheck& stop, Pacer& pacer);

}  // namespace vexlo
