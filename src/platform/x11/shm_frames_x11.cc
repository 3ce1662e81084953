/*
 * Hands out frames over shared-memory segments of one display and takes them back when their last
 * holder lets go. take reuses the first idle segment large enough, or attaches a new one. It
 * returns a shared_ptr whose deleter passes the frame to give_back while the pool lives. give_back
 * parks frames beyond keep_ in surplus_, which the next take or the destructor detaches. The mutex
 * guards both lists.
 */
#include "platform/x11/shm_frames_x11.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <mutex>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x_image_x11.h"

namespace vexlo::x11 {

std::shared_ptr<ShmFramePool> ShmFramePool::create(Display* display, size_t keep) {
  install_x_error_handler();
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<ShmFramePool>(new ShmFramePool(display, keep));
}

ShmFramePool::~ShmFramePool() {
  for (auto& frame : idle_) detach(std::move(frame));
  for (auto& frame : surplus_) detach(std::move(frame));
}

std::unique_ptr<ShmFrame> ShmFramePool::attach(size_t bytes) {
  auto frame = std::make_unique<ShmFrame>();
  if (!attach_shared_segment(display_, bytes, frame->segment)) return nullptr;
  frame->capacity = bytes;
  return frame;
}

void ShmFramePool::detach(std::unique_ptr<ShmFrame> frame) { detach_shared_segment(display_, frame->segment); }

std::shared_ptr<ShmFrame> ShmFramePool::take(uint32_t width, uint32_t height) {
  // Four bytes per pixel; size_t{width} keeps the product in size_t, e.g. 1920 x 1080 gives
  // 8,294,400 bytes.
  const size_t bytes = size_t{width} * height * 4;
  std::unique_ptr<ShmFrame> frame;
  std::vector<std::unique_ptr<ShmFrame>> unwanted;
  {
    std::lock_guard lock(mutex_);
    // Frames given back on other threads are detached here, outside the lock, on the taking
    // thread.
    unwanted.swap(surplus_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      // First fit: a larger segment serves, and held spans only the bytes asked for.
      if ((*it)->capacity >= bytes) {
        frame = std::move(*it);
        idle_.erase(it);
        break;
      }
    }
    // A segment too small for this size is let go rather than kept forever.
    if (!frame && !idle_.empty()) {
      unwanted.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
    }
  }
  for (auto& spare : unwanted) detach(std::move(spare));
  if (!frame) frame = attach(bytes);
  if (!frame) return nullptr;
  frame->width = width;
  frame->height = height;
  frame->held = std::span<uint8_t>(reinterpret_cast<uint8_t*>(frame->segment.shmaddr), bytes);
  // The frame comes home when its last holder lets go; one that outlives
  // the pool only leaves its segment (the server lets go of it when the
  // connection closes).
  std::weak_ptr<ShmFramePool> pool = weak_from_this();
  return std::shared_ptr<ShmFrame>(frame.release(), [pool](ShmFrame* done) {
    if (auto alive = pool.lock()) {
      alive->give_back(done);
    } else {
      shmdt(done->segment.shmaddr);
      delete done;
    }
  });
}

void ShmFramePool::give_back(ShmFrame* frame) {
  std::unique_ptr<ShmFrame> owned(frame);
  // With keep_ 4 and four idle, a fifth frame goes to surplus_.
  std::lock_guard lock(mutex_);
  (idle_.size() < keep_ ? idle_ : surplus_).push_back(std::move(owned));
}

size_t ShmFramePool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace vexlo::x11
