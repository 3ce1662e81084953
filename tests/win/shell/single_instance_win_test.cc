// One tray application per session: the instance lock, and a second start
// handing over to the first instance (between two processes).
#include "shell/win/single_instance_win.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace vexlo
