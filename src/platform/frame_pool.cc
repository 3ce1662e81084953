#include "platform/frame_pool.h"

#include "image_ops.h"

namespace vexlo {

std::shared_ptr<FramePool> FramePool::create(size_t keep) { return std::shared_ptr<FramePool>(new FramePool(keep)); }

std::shared_ptr<BgraFrame> FramePool::take(uint32_t width, uint32_t height) {
  const size_t bytes = size_t{width} * height * 4;
  std::unique_ptr<BgraFrame> frame;
  {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if ((*it)->pixels.size() == bytes) {
        frame = std::move(*it);
        idle_.erase(it);
        break;
      }
    }
    // A buffer of another size is dropped rather than kept forever.
    if (!frame && !idle_.empty()) idle_.erase(idle_.begin());
  }
  if (!frame) {
    frame = std::make_unique<BgraFrame>();
    frame->pixels = allocate_pixels(bytes);
  }
  frame->width = width;
  frame->height = height;
  // The frame comes home when its last holder lets go; a pool that is gone
  // by then lets it be freed.
  std::weak_ptr<FramePool> pool = weak_from_this();
  return std::shared_ptr<BgraFrame>(frame.release(), [pool](BgraFrame* done) {
    if (auto alive = pool.lock()) {
      alive->give_back(done);
    } else {
      delete done;
    }
  });
}

void FramePool::give_back(BgraFrame* frame) {
  std::unique_ptr<BgraFrame> owned(frame);
  std::lock_guard lock(mutex_);
  if (idle_.size() < keep_) idle_.push_back(std::move(owned));
}

size_t FramePool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace vexlo
