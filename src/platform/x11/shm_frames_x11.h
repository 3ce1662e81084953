// Frames whose pixels live in shared-memory segments that the X server
// knows, so that a grab writes a frame's pixels itself: the picture crosses
// from the server to the recording without a copy of our own.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace vexlo::x11 {

// A frame over a segment: `held` spans the segment's first width * height
// * 4 bytes, and `pixels` stays empty.
struct ShmFrame final : BgraFrame {
  XShmSegmentInfo segment{};
  size_t capacity = 0;  // bytes in the segment
};

// Segments of one display, handed out as frames and taken back when the
// last reference to a frame goes (from any thread); a frame that outlives
// the pool only leaves its segment. Everything else, including dropping
// the pool, happens on the thread that owns the display.
class ShmFramePool : public std::enable_shared_from_this<ShmFramePool> {
 public:
  // The display outlives the pool and grabs through MIT-SHM; `keep` idle
  // segments at most are kept for reuse.
  static std::shared_ptr<ShmFramePool> create(Display* display, size_t keep = 4);
  ~ShmFramePool();
  ShmFramePool(const ShmFramePool&) = delete;
  ShmFramePool& operator=(const ShmFramePool&) = delete;

  // A frame of width x height whose pixels hold whatever an earlier frame
  // left; never one that someone still holds. None when the server will
  // not attach a new segment.
  std::shared_ptr<ShmFrame> take(uint32_t width, uint32_t height);
  // Idle segments (for tests).
  size_t idle() const;

 private:
  ShmFramePool(Display* display, size_t keep) : display_(display), keep_(keep) {}
  std::unique_ptr<ShmFrame> attach(size_t bytes);
  void detach(std::unique_ptr<ShmFrame> frame);
  void give_back(ShmFrame* frame);

  Display* display_;
  const size_t keep_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<ShmFrame>> idle_;     // ready for reuse
  std::vector<std::unique_ptr<ShmFrame>> surplus_;  // given back beyond keep_: detached by the owner's thread
};

}  // namespace vexlo::x11
