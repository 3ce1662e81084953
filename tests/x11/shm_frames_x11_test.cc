// Frames over shared-memory segments of the X server: reuse, sizes, frames
// that outlive their pool, and the server writing a grab into one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include "platform/x11/shm_frames_x11.h"
#include "platform/x11/x_image_x11.h"

namespace vexlo::x11 {
namespace {

struct ShmFrames : ::testing::Test {
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(XShmQueryExtension(display)) << "the test server shares memory";
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }
  Display* display = nullptr;
};

TEST_F(ShmFrames, ADroppedFrameIsTheNextOneOfItsSize) {
  auto pool = ShmFramePool::create(display, 2);
  auto first = pool->take(64, 32);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 64u);
  EXPECT_EQ(first->height, 32u);
  EXPECT_TRUE(first->pixels.empty());
  ASSERT_EQ(first->bytes().size(), 64u * 32 * 4);
  EXPECT_EQ(first->bytes().data(), reinterpret_cast<uint8_t*>(first->segment.shmaddr));
  auto second = pool->take(64, 32);
  ASSERT_TRUE(second);
  EXPECT_NE(second->bytes().data(), first->bytes().data()) << "never a frame that someone holds";

  const uint8_t* where = first->bytes().data();
  std::memset(first->bytes().data(), 7, first->bytes().size());
  first.reset();
  EXPECT_EQ(pool->idle(), 1u);
  auto again = pool->take(64, 32);
  EXPECT_EQ(again->bytes().data(), where);
  EXPECT_EQ(again->bytes()[100], 7) << "the pixels an earlier frame left";
  EXPECT_EQ(pool->idle(), 0u);

  // A smaller frame fits a segment kept for a larger one; at most `keep`
  // segments wait.
  again.reset();
  second.reset();
  auto third = pool->take(8, 8);
  auto fourth = pool->take(8, 8);
  auto fifth = pool->take(8, 8);
  ASSERT_TRUE(third && fourth && fifth);
  EXPECT_EQ(third->bytes().size(), 8u * 8 * 4);
  third.reset();
  fourth.reset();
  fifth.reset();
  EXPECT_EQ(pool->idle(), 2u);
}

TEST_F(ShmFrames, AFrameOutlivesItsPool) {
  auto pool = ShmFramePool::create(display);
  auto frame = pool->take(16, 16);
  ASSERT_TRUE(frame);
  pool.reset();
  std::memset(frame->bytes().data(), 3, frame->bytes().size());  // still mapped
  EXPECT_EQ(frame->bytes()[0], 3);
  frame.reset();
}

TEST_F(ShmFrames, TheServerWritesAGrabIntoTheFrame) {
  // A window of one colour, read through a frame of the pool.
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x123456;
  const Window window = XCreateWindow(display, RootWindow(display, screen), 10, 10, 40, 30, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  auto pool = ShmFramePool::create(display);
  auto frame = pool->take(40, 30);
  ASSERT_TRUE(frame);
  XImageReader reader(display);
  bool painted = false;
  for (int tries = 0; tries < 200 && !painted; ++tries) {
    auto read = reader.read_into_frame(window, 0, 0, *frame);
    ASSERT_TRUE(read) << read.error().joined();
    ASSERT_TRUE(*read) << "the test server gives 32-bit BGRX words";
    const uint8_t* middle = frame->bytes().data() + (15 * 40 + 20) * 4;
    painted = middle[0] == 0x56 && middle[1] == 0x34 && middle[2] == 0x12;
    if (!painted) XSync(display, False);
  }
  EXPECT_TRUE(painted);
  XDestroyWindow(display, window);
  XSync(display, False);
}

}  // namespace
}  // namespace vexlo::x11
