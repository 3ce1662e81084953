// Frame buffers come back to their pool and are reused, never while held.
#include "platform/frame_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vexlo {
namespace {

TEST(FramePool, AReleasedBufferIsReusedForTheSameSize) {
  auto pool = FramePool::create();
  const uint8_t* first_buffer;
  {
    // The frame is released at the end of this scope, which returns its buffer to the pool's idle
    // list.
    auto frame = pool->take(64, 32);
    // Four bytes per pixel: 64 x 32 x 4 = 8192.
    ASSERT_EQ(frame->pixels.size(), 64u * 32 * 4);
    EXPECT_EQ(frame->width, 64u);
    EXPECT_EQ(frame->height, 32u);
    first_buffer = frame->pixels.data();
    frame->pixels[0] = 77;
    EXPECT_EQ(pool->idle(), 0u);
  }
  EXPECT_EQ(pool->idle(), 1u);
  auto again = pool->take(64, 32);
  // Reuse is matched by buffer address, so the same allocation must come back for the same size.
  EXPECT_EQ(again->pixels.data(), first_buffer);
  EXPECT_EQ(pool->idle(), 0u);
}

TEST(FramePool, HeldFramesAreNeverHandedOutTwice) {
  auto pool = FramePool::create();
  std::vector<std::shared_ptr<BgraFrame>> held;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) held.push_back(pool->take(16, 16));
    std::set<const uint8_t*> in_use;
    for (const auto& frame : held) EXPECT_TRUE(in_use.insert(frame->pixels.data()).second) << "one buffer twice";
    // Each round keeps one frame and returns three, so the next four takes can reuse those while
    // the kept ones stay held. The address set fails on any buffer handed out twice.
    held.erase(held.begin(), held.begin() + 3);  // the oldest ones come back
  }
}

TEST(FramePool, ASizeChangeGivesBuffersOfTheNewSize) {
  auto pool = FramePool::create();
  // Leaves one idle buffer of the old size, so each later take of another size must still get a
  // buffer sized for its request.
  pool->take(100, 50).reset();
  ASSERT_EQ(pool->idle(), 1u);
  const struct {
    uint32_t width, height;
  } sizes[] = {{50, 100}, {101, 50}, {1, 1}, {100, 50}, {3840, 2}};
  for (const auto& size : sizes) {
    auto frame = pool->take(size.width, size.height);
    EXPECT_EQ(frame->width, size.width);
    EXPECT_EQ(frame->height, size.height);
    EXPECT_EQ(frame->pixels.size(), size_t{size.width} * size.height * 4);
    std::fill(frame->pixels.begin(), frame->pixels.end(), 0xab);  // the whole buffer is writable
  }
  // This is only an upper bound, since the test does not fix which released buffers stay idle
  // after size changes.
  EXPECT_LE(pool->idle(), 3u);
}

TEST(FramePool, KeepsAtMostItsShareOfIdleBuffers) {
  // Five frames released together leave exactly two idle, the limit passed here.
  auto pool = FramePool::create(2);
  {
    std::vector<std::shared_ptr<BgraFrame>> held;
    for (int i = 0; i < 5; ++i) held.push_back(pool->take(8, 8));
  }
  EXPECT_EQ(pool->idle(), 2u);
}

TEST(FramePool, FramesOutliveTheirPool) {
  std::shared_ptr<BgraFrame> frame;
  {
    auto pool = FramePool::create();
    frame = pool->take(8, 8);
  }
  frame->pixels[5] = 1;  // still valid; freed when released
  frame.reset();
}

}  // namespace
}  // namespace vexlo
