// One tray application per session: the instance lock, and a second start
// handing over to the first instance (between two processes).
#include "shell/win/single_instance_win.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/win/main_window_win.h"
#include "support/process.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

std::string test_application_id(const char* what) {
  return std::string("com.vexlo.test.") + what + "." + std::to_string(GetCurrentProcessId());
}

TEST(WinSingleInstance, TheLockIsHeldByOneOwnerAtATime) {
  const std::string id = test_application_id("lock");
  auto first = InstanceLock::acquire(id);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->has_value());
  auto second = InstanceLock::acquire(id);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());
  // Another application id is another lock.
  auto other = InstanceLock::acquire(test_application_id("other"));
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->has_value());

  first->reset();  // the first instance ends
  auto next = InstanceLock::acquire(id);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->has_value());
}

// An elevated first instance's lock is closed to a normal second start:
// CreateMutexW answers ERROR_ACCESS_DENIED, and the first instance is there.
TEST(WinSingleInstance, ALockClosedToThisProcessIsTheFirstInstances) {
  const std::string id = test_application_id("closed");
  SECURITY_DESCRIPTOR closed{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&closed, SECURITY_DESCRIPTOR_REVISION));
  ACL no_entries{};
  ASSERT_TRUE(InitializeAcl(&no_entries, sizeof no_entries, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&closed, TRUE, &no_entries, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &closed, FALSE};
  HANDLE held = CreateMutexW(&attributes, FALSE, instance_lock_name(id).c_str());
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(CreateMutexW(nullptr, FALSE, instance_lock_name(id).c_str()), nullptr);
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  auto second = InstanceLock::acquire(id);
  ASSERT_TRUE(second.ok()) << second.error().joined();
  EXPECT_FALSE(second->has_value());
  CloseHandle(held);
}

// The name taken by an object of another kind: no telling whether another
// instance runs, and the start fails with the system's reason.
TEST(WinSingleInstance, ALockNameTakenByAnotherKindOfObjectIsAnError) {
  const std::string id = test_application_id("taken");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, instance_lock_name(id).c_str());
  ASSERT_NE(event, nullptr);
  auto lock = InstanceLock::acquire(id);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().joined().rfind("could not create the single-instance lock: ", 0), 0u) << lock.error().joined();
  CloseHandle(event);
  auto freed = InstanceLock::acquire(id);
  ASSERT_TRUE(freed.ok());
  EXPECT_TRUE(freed->has_value());
}

TEST(WinSingleInstance, NamesComeFromTheApplicationId) {
  EXPECT_EQ(instance_lock_name("com.vexlo.screencap"), L"Local\\com.vexlo.screencap.instance");
  EXPECT_EQ(instance_window_class("com.vexlo.screencap"), L"com.vexlo.screencap.main");
  EXPECT_NE(hand_over_message("com.vexlo.screencap"), 0u);
  EXPECT_EQ(hand_over_message("com.vexlo.screencap"), hand_over_message("com.vexlo.screencap"));
  EXPECT_NE(hand_over_message("com.vexlo.screencap"), hand_over_message("com.vexlo.other"));
}

TEST(WinSingleInstance, ASecondStartHandsOverToTheFirstAndEndsWithZero) {
  const std::string id = test_application_id("hand-over");
  auto first = test::Child::start(test::tool_path("instance_holder"), {"first", id});
  ASSERT_TRUE(first->wait_for_out([](const std::string& out) { return out.find("ready") != std::string::npos; }, 30s))
      << first->out() << first->err();

  const auto second = test::run_process(test::tool_path("instance_holder"), {"second", id}, {}, {}, 30s);
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_TRUE(
      first->wait_for_out([](const std::string& out) { return out.find("second start") != std::string::npos; }, 30s))
      << first->out();

  // Each start is handed over on its own.
  const auto third = test::run_process(test::tool_path("instance_holder"), {"second", id}, {}, {}, 30s);
  EXPECT_EQ(third.exit_code, 0) << third.out << third.err;
  EXPECT_TRUE(first->wait_for_out(
      [](const std::string& out) {
        const size_t at = out.find("second start");
        return at != std::string::npos && out.find("second start", at + 1) != std::string::npos;
      },
      30s))
      << first->out();

  first->close_stdin();
  EXPECT_EQ(first->wait_for(30s), 0);
  // With the first instance gone, the next start is the first one.
  const auto alone = test::run_process(test::tool_path("instance_holder"), {"second", id}, {}, {}, 30s);
  EXPECT_EQ(alone.exit_code, 3) << alone.out;
  EXPECT_EQ(alone.out.substr(0, 5), "first");
}

TEST(WinSingleInstance, AHolderWithoutAWindowFailsTheHandOverWithTheReason) {
  const std::string id = test_application_id("windowless");
  auto held = InstanceLock::acquire(id);
  ASSERT_TRUE(held.ok() && held->has_value());
  auto place = take_lock_or_hand_over(id, 200ms);
  ASSERT_FALSE(place.ok());
  EXPECT_EQ(place.error().joined(),
            "another Vexlo holds the single-instance lock but did not take this start over: "
            "no Vexlo window appeared within 0.2 s (is it hung or still quitting?)");
}

TEST(WinSingleInstance, ALockLetGoWhileLookingForTheWindowIsTaken) {
  const std::string id = test_application_id("let-go");
  auto held = InstanceLock::acquire(id);
  ASSERT_TRUE(held.ok() && held->has_value());
  std::optional<Result<std::optional<InstanceLock>>> place;
  std::thread second([&] { place.emplace(take_lock_or_hand_over(id, 60s)); });
  // The holder quits while the second start is most likely looking for the
  // window; whenever it does, the second start must end up with the lock.
  std::this_thread::sleep_for(300ms);
  held->reset();
  second.join();
  ASSERT_TRUE(place->ok()) << place->error().joined();
  EXPECT_TRUE((*place)->has_value());
}

// A clock that moves only as the hand-over waits, and a first instance's
// window whose answers the test gives: each send takes `answer_time` of the
// clock (all of its timeout when that is longer) and answers `answer`.
class FakeChannel : public HandOverChannel {
 public:
  using Clock = std::chrono::steady_clock;
  std::chrono::steady_clock::time_point now() override { return clock; }
  void pause(std::chrono::milliseconds span) override { clock += span; }
  Result<bool> send(HWND, UINT, std::chrono::milliseconds timeout) override {
    timeouts.push_back(timeout);
    left_at_send.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(start + patience - clock));
    clock += std::min(timeout, answer_time);
    if (on_send) on_send(timeouts.size());
    if (answer_time > timeout) return fail(Error("This operation returned because the timeout period expired."));
    return answer;
  }

  Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
  Clock::time_point clock = start;
  std::chrono::milliseconds patience{5000};
  std::chrono::milliseconds answer_time{1};
  bool answer = true;
  std::function<void(size_t sends)> on_send;
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<std::chrono::milliseconds> left_at_send;
};

// The search and every send share one patience: a send is given only what
// is left of it, never more, and the start is over when it is.
TEST(WinSingleInstance, TheHandOverEndsWithinItsPatienceWhateverTheWindowDoes) {
  const std::string id = test_application_id("patience");
  auto held = InstanceLock::acquire(id);
  ASSERT_TRUE(held.ok() && held->has_value());
  auto window = MainWindow::create(instance_window_class(id));
  ASSERT_TRUE(window.ok()) << window.error().joined();
  const std::string not_taken_over = "another Vexlo holds the single-instance lock but did not take this start over: ";
  const struct {
    const char* what;
    std::chrono::milliseconds answer_time;
    bool answer;
    std::string failure;  // empty: handed over
  } cases[] = {
      {"it answers at once", 1ms, true, ""},
      {"it answers after 4.9 s", 4900ms, true, ""},
      {"it never answers (hung)", std::chrono::hours(1), true,
       not_taken_over + "its window did not answer within 5 s: "
                        "This operation returned because the timeout period expired."},
      {"it refuses every time (quitting)", 20ms, false,
       not_taken_over + "it is quitting and still held the lock after 5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeChannel channel;
    channel.answer_time = c.answer_time;
    channel.answer = c.answer;
    auto place = take_lock_or_hand_over(id, channel.patience, channel);
    ASSERT_FALSE(channel.timeouts.empty());
    for (size_t i = 0; i < channel.timeouts.size(); ++i) EXPECT_EQ(channel.timeouts[i], channel.left_at_send[i]) << i;
    EXPECT_EQ(channel.timeouts[0], 5000ms);
    EXPECT_LE(channel.clock - channel.start, channel.patience);
    if (c.failure.empty()) {
      ASSERT_TRUE(place.ok()) << place.error().joined();
      EXPECT_FALSE(place->has_value());
      EXPECT_EQ(channel.timeouts.size(), 1u);
    } else {
      ASSERT_FALSE(place.ok());
      EXPECT_EQ(place.error().joined(), c.failure);
      EXPECT_EQ(channel.clock - channel.start, channel.patience);
    }
  }
}

// A first instance that is quitting refuses the hand-over (or its window no
// longer answers) until it lets go of the lock: this start then takes it.
TEST(WinSingleInstance, AFirstInstanceThatRefusesWhileItQuitsLeavesThisStartTheLock) {
  const std::string id = test_application_id("quitting");
  auto window = MainWindow::create(instance_window_class(id));
  ASSERT_TRUE(window.ok()) << window.error().joined();
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "refuses" : "does not answer");
    auto held = InstanceLock::acquire(id);
    ASSERT_TRUE(held.ok() && held->has_value());
    FakeChannel channel;
    channel.answer = false;
    channel.answer_time = answers ? 20ms : std::chrono::hours(1);
    channel.on_send = [&](size_t sends) {
      if (sends == 3 || !answers) held->reset();  // gone
    };
    auto place = take_lock_or_hand_over(id, channel.patience, channel);
    ASSERT_TRUE(place.ok()) << place.error().joined();
    EXPECT_TRUE(place->has_value());
    EXPECT_EQ(channel.timeouts.size(), answers ? 3u : 1u);
  }
}

// The same between processes: a first instance whose window refuses each
// hand-over, then quits; and one whose window never answers.
TEST(WinSingleInstance, ASecondStartOutlastsAQuittingFirstInstanceAndNotAHungOne) {
  const std::string id = test_application_id("quitting-process");
  auto first = test::Child::start(test::tool_path("instance_holder"), {"quitting", id});
  ASSERT_TRUE(first->wait_for_out([](const std::string& out) { return out.find("ready") != std::string::npos; }, 30s))
      << first->out() << first->err();
  auto second = test::Child::start(test::tool_path("instance_holder"), {"second", id});
  ASSERT_TRUE(first->wait_for_out([](const std::string& out) { return out.find("refused") != std::string::npos; }, 30s))
      << first->out();
  first->close_stdin();
  EXPECT_EQ(first->wait_for(30s), 0);
  EXPECT_EQ(second->wait_for(30s), 3) << second->out();
  EXPECT_EQ(second->out().substr(0, 5), "first");

  const std::string hung_id = test_application_id("hung");
  auto hung = test::Child::start(test::tool_path("instance_holder"), {"hung", hung_id});
  ASSERT_TRUE(hung->wait_for_out([](const std::string& out) { return out.find("ready") != std::string::npos; }, 30s))
      << hung->out() << hung->err();
  const auto waited = test::run_process(test::tool_path("instance_holder"), {"second", hung_id}, {}, {}, 60s);
  hung->close_stdin();
  EXPECT_EQ(hung->wait_for(30s), 0);
  EXPECT_EQ(waited.exit_code, 1) << waited.out;
  const std::string told =
      "another Vexlo holds the single-instance lock but did not take this start over: "
      "its window did not answer within 5 s: ";
  EXPECT_EQ(waited.out.rfind(told, 0), 0u) << waited.out;
}

}  // namespace
}  // namespace vexlo
