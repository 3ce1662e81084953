// The shell's main thread: work handed to it from other threads runs there,
// and nothing waits forever once its window has closed.
#include "shell/win/main_window_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "win/shell/message_pump.h"

namespace vexlo {
namespace {

// Returns nullptr on failure after a non-fatal check, so each test stops on its own
// ASSERT_TRUE(window).
std::unique_ptr<MainWindow> make_window() {
  auto made = MainWindow::create(L"vexlo.test.main");
  EXPECT_TRUE(made.ok()) << made.error().joined();
  return made.ok() ? std::move(*made) : nullptr;
}

// run from another thread blocks until the main thread executes the work, so this thread must pump
// its messages or both would wait forever. Joining the worker makes its write to ok visible here.
TEST(WinMainWindow, WorkFromAnotherThreadRunsOnTheMainThreadAndIsWaitedFor) {
  auto window = make_window();
  ASSERT_TRUE(window);
  const DWORD main_thread = GetCurrentThreadId();
  std::atomic<DWORD> ran_on{0};
  std::atomic<bool> returned{false};
  bool ok = false;
  std::thread worker([&] {
    auto ran = window->run([&] { ran_on = GetCurrentThreadId(); });
    ok = ran.ok();
    returned = true;
  });
  ASSERT_TRUE(test::pump_messages_until([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(ran_on.load(), main_thread);
}

// On the window's own thread, run calls the work directly instead of queuing it.
TEST(WinMainWindow, WorkOnTheMainThreadRunsAtOnce) {
  auto window = make_window();
  ASSERT_TRUE(window);
  bool ran = false;
  ASSERT_TRUE(window->run([&] { ran = true; }).ok());
  EXPECT_TRUE(ran);  // before any message was dispatched
}

// post never runs work inline, even on the owning thread, and queued work runs in the order it was
// posted.
TEST(WinMainWindow, PostedWorkRunsLaterInOrder) {
  auto window = make_window();
  ASSERT_TRUE(window);
  std::vector<int> order;
  ASSERT_TRUE(window->post([&] { order.push_back(1); }).ok());
  ASSERT_TRUE(window->post([&] { order.push_back(2); }).ok());
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(test::pump_messages_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// queued only shows that the worker is about to call run. The PM_NOREMOVE peek waits until its
// request is actually in the window's queue, so close meets a pending request, which must fail
// without running and must not leave the worker blocked.
TEST(WinMainWindow, WorkQueuedWhenTheWindowClosesIsRefusedNotLost) {
  auto window = make_window();
  ASSERT_TRUE(window);
  std::atomic<bool> queued{false};
  std::atomic<bool> returned{false};
  bool ok = true;
  bool ran = false;
  std::thread worker([&] {
    queued = true;
    auto outcome = window->run([&] { ran = true; });
    ok = outcome.ok();
    returned = true;
  });
  // The worker's request sits in the queue until the window closes.
  while (!queued) std::this_thread::yield();
  MSG message;
  while (!PeekMessageW(&message, window->hwnd(), 0, 0, PM_NOREMOVE)) std::this_thread::yield();
  window->close();
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(ran);
  auto later = window->post([] {});
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message(), "the main thread's event loop has ended");
}

// When the session ends, the main thread stays in the system's message and
// other threads must not wait for it: their work is refused, the window
// still hears its messages.
TEST(WinMainWindow, RefusedWorkFailsAtOnceAndTheWindowStillHearsItsMessages) {
  auto window = make_window();
  ASSERT_TRUE(window);
  std::atomic<bool> queued{false};
  bool ok = true;
  bool ran = false;
  std::thread worker([&] {
    queued = true;
    auto outcome = window->run([&] { ran = true; });
    ok = outcome.ok();
  });
  while (!queued) std::this_thread::yield();
  MSG message;
  while (!PeekMessageW(&message, window->hwnd(), 0, 0, PM_NOREMOVE)) std::this_thread::yield();
  // Like close for pending work, but the window stays alive.
  window->refuse_work();
  worker.join();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(ran);
  bool later_ok = true;
  // A fresh thread's run must fail at once; if it waited for the main thread, join would never
  // return.
  std::thread(([&] { later_ok = window->run([] {}).ok(); })).join();
  EXPECT_FALSE(later_ok);

  bool heard = false;
  window->add_handler([&](UINT got, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (got != WM_APP + 8) return std::nullopt;
    heard = true;
    return 1;
  });
  // SendMessageW from the owning thread calls the window procedure directly, so a handler added
  // after refuse_work still answers.
  EXPECT_EQ(SendMessageW(window->hwnd(), WM_APP + 8, 0, 0), 1);
  EXPECT_TRUE(heard);
}

// Handlers run in the order they were added. nullopt passes the message on, and the first value
// returned becomes SendMessageW's result: 21 * 2 = 42.
TEST(WinMainWindow, HandlersSeeTheWindowsMessagesInTurn) {
  auto window = make_window();
  ASSERT_TRUE(window);
  std::vector<std::string> seen;
  window->add_handler([&](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_APP + 7) return std::nullopt;
    seen.push_back("first");
    return std::nullopt;  // passed on
  });
  window->add_handler([&](UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_APP + 7) return std::nullopt;
    seen.push_back("second");
    return static_cast<LRESULT>(wparam * 2);
  });
  EXPECT_EQ(SendMessageW(window->hwnd(), WM_APP + 7, 21, 0), 42);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace vexlo
