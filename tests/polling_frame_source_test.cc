// The polling frame source over a scripted grab: the latest-frame slot,
// waiting, the end of the source and stopping its thread.
#include "platform/polling_frame_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/fake_platform.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::solid_frame;

// Hands out the frames a test queues, one a grab; nothing when none is
// queued; the end once asked to.
class Script {
 public:
  PollingFrameSource::Grab grab() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++grabs_;
      grab_thread_ = std::this_thread::get_id();
      PollOutcome outcome;
      if (!queued_.empty()) {
        outcome.frame = queued_.front();
        queued_.erase(queued_.begin());
      }
      outcome.ended = end_;
      return outcome;
    };
  }
  void queue(SharedFrame frame) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(frame));
  }
  void end() {
    std::lock_guard lock(mutex_);
    end_ = true;
  }
  int grabs() {
    std::lock_guard lock(mutex_);
    return grabs_;
  }
  std::thread::id grab_thread() {
    std::lock_guard lock(mutex_);
    return grab_thread_;
  }

 private:
  std::mutex mutex_;
  std::vector<SharedFrame> queued_;
  bool end_ = false;
  int grabs_ = 0;
  std::thread::id grab_thread_;
};

// Waits (without a deadline of its own: the test's time-out is the limit)
// until `done` holds.
template <class Done>
void eventually(Done done) {
  while (!done()) std::this_thread::sleep_for(1ms);
}

TEST(PollingFrameSource, KeepsTheNewestFrameUntilANewerOne) {
  Script script;
  const SharedFrame first = solid_frame(4, 2, 1, 2, 3);
  script.queue(first);
  PollingFrameSource source(script.grab(), 1ms);
  EXPECT_EQ(source.wait_frame(std::chrono::hours(1)), first);
  EXPECT_NE(script.grab_thread(), std::this_thread::get_id());

  // Grabs that give nothing leave the same frame object in the slot.
  const int grabs = script.grabs();
  eventually([&] { return script.grabs() > grabs + 2; });
  EXPECT_EQ(source.latest_frame(), first);
  EXPECT_EQ(source.latest_frame(), first);

  const SharedFrame second = solid_frame(4, 2, 9, 9, 9);
  script.queue(second);
  eventually([&] { return source.latest_frame() == second; });
  EXPECT_EQ(source.wait_frame(0ms), second) << "a frame already there comes at once";
  EXPECT_FALSE(source.has_ended());
}

TEST(PollingFrameSource, WaitingWithoutFramesTimesOutOrEndsWithNone) {
  Script script;
  PollingFrameSource source(script.grab(), 1ms);
  EXPECT_EQ(source.wait_frame(20ms), nullptr);

  // A waiter is woken by the end, and gets nothing.
  auto waiting = std::async(std::launch::async, [&] { return source.wait_frame(std::chrono::hours(1)); });
  eventually([&] { return script.grabs() > 2; });
  script.end();
  EXPECT_EQ(waiting.get(), nullptr);
  EXPECT_TRUE(source.has_ended());
  const int grabs = script.grabs();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(script.grabs(), grabs) << "no grab after the end";
  EXPECT_TRUE(source.has_ended());
}

TEST(PollingFrameSource, TheLastFrameOutlivesTheEndAndTheSource) {
  Script script;
  const SharedFrame last = solid_frame(2, 2, 5, 5, 5);
  script.queue(last);
  script.end();
  SharedFrame held;
  {
    PollingFrameSource source(script.grab(), 1ms);
    eventually([&] { return source.has_ended(); });
    held = source.wait_frame(std::chrono::hours(1));
    EXPECT_EQ(source.latest_frame(), last);
  }
  EXPECT_EQ(held, last);
  EXPECT_EQ(held->pixels.size(), 16u);
}

TEST(PollingFrameSource, PacedByReadsItGrabsOncePerFrameTaken) {
  Script script;
  const SharedFrame first = solid_frame(2, 2, 1, 1, 1), second = solid_frame(2, 2, 2, 2, 2);
  script.queue(first);
  script.queue(second);
  PollingFrameSource source(script.grab(), 1ms, PollPacing::AfterEachRead);
  eventually([&] { return script.grabs() == 1; });
  // Nobody has read the first frame: no further grab, however long.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(script.grabs(), 1);
  // Reading it lets the next grab happen, which brings the second frame.
  EXPECT_EQ(source.wait_frame(0ms), first);
  eventually([&] { return script.grabs() == 2; });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(script.grabs(), 2);
  EXPECT_EQ(source.latest_frame(), second);
  // Grabs that give nothing (a hidden window) are retried every interval.
  eventually([&] { return script.grabs() > 5; });
  EXPECT_EQ(source.latest_frame(), second);
}

TEST(PollingFrameSource, NextFrameWaitsForTheGrabInProgressWhateverItGives) {
  const SharedFrame first = solid_frame(2, 2, 1, 1, 1), second = solid_frame(2, 2, 2, 2, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> grabs{0};
  // The first grab gives `first` at once; the second waits for the test and
  // gives `second`; later ones give nothing.
  auto grab = [&]() -> PollOutcome {
    const int n = ++grabs;
    if (n == 1) return {first, false};
    released.wait();
    return {n == 2 ? second : nullptr, false};
  };
  PollingFrameSource source(grab, 1ms, PollPacing::AfterEachRead);
  ASSERT_EQ(source.wait_frame(10s), first);  // read: the second grab starts
  eventually([&] { return grabs == 2; });
  auto waiting = std::async(std::launch::async, [&] { return source.next_frame(first, std::chrono::hours(1)); });
  release.set_value();
  EXPECT_EQ(waiting.get(), second) << "it waited for the grab in progress";
  // A grab that gives nothing ends the wait too, with the frame there was.
  EXPECT_EQ(source.next_frame(second, std::chrono::hours(1)), second);
  EXPECT_GE(grabs, 3);
}

TEST(PollingFrameSource, NextFrameGivesWhatIsThereWithoutAGrabOrOnceEnded) {
  Script script;
  const SharedFrame first = solid_frame(2, 2, 1, 1, 1);
  script.queue(first);
  // An hour between grabs: after the first, none comes within the wait.
  PollingFrameSource source(script.grab(), std::chrono::hours(1));
  ASSERT_EQ(source.wait_frame(10s), first);
  EXPECT_EQ(source.next_frame(first, 5ms), first);
  // Something newer than what was shown comes back at once.
  EXPECT_EQ(source.next_frame(nullptr, std::chrono::hours(1)), first);

  Script ending;
  ending.queue(first);
  ending.end();
  PollingFrameSource ended(ending.grab(), 1ms);
  eventually([&] { return ended.has_ended(); });
  EXPECT_EQ(ended.next_frame(first, std::chrono::hours(1)), first);
}

TEST(PollingFrameSource, DroppingItStopsAWaitingThread) {
  // With an interval of an hour the thread sleeps after its first grab; the
  // destructor must wake it instead of waiting the hour out.
  Script script;
  auto source = std::make_unique<PollingFrameSource>(script.grab(), std::chrono::hours(1));
  eventually([&] { return script.grabs() == 1; });
  source.reset();
  EXPECT_EQ(script.grabs(), 1);
}

}  // namespace
}  // namespace vexlo
