// Frame buffers reused by a source that makes many frames: a frame returns
// its buffer to the pool when the last reference to it goes, and a later
// frame of the same size takes it instead of fresh memory (whose first
// touch costs a page fault per 4 KiB, 8,000 of them for a 4K frame).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace vexlo {

class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  // Pools are shared with the frames they hand out, so they are made shared.
  static std::shared_ptr<FramePool> create(size_t keep = 3);

  // A frame of width x height whose pixels (width * height * 4 bytes, with
  // whatever an earlier frame left there) the caller writes before sharing
  // it. Never a frame that someone still holds. Any thread may call.
  std::shared_ptr<BgraFrame> take(uint32_t width, uint32_t height);
  // Buffers waiting to be reused (for tests).
  size_t idle() const;

 private:
  explicit FramePool(size_t keep) : keep_(keep) {}
  void give_back(BgraFrame* frame);

  const size_t keep_;  // idle buffers kept at most; more are freed
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<BgraFrame>> idle_;
};

}  // namespace vexlo
