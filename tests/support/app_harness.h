// The tray application on a fake shell, a fake desktop and a fake clock,
// for unit tests. Waits of the application pass at once unless the test
// holds them; at the end every held wait is released and the test waits for
// the application's worker threads to end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "config.h"
#include "support/fake_platform.h"
#include "support/fake_screen_grabber.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

namespace vexlo::test {

// The application's sleeps: each one is noted; a held length blocks until
// the test releases it, any other returns at once.
class GatedSleeper {
 public:
  void sleep(std::chrono::milliseconds wait);
  void hold(std::chrono::milliseconds wait);
  // Lets the sleeps of that length that wait now, and later ones, pass.
  void release(std::chrono::milliseconds wait);
  void release_all();
  // Lets only the sleep of that length that has waited longest pass.
  void release_oldest(std::chrono::milliseconds wait);
  // Every sleep asked for, in order.
  std::vector<std::chrono::milliseconds> requested() const;
  // Waits until `n` sleeps of that length are blocked.
  bool wait_until_blocked(std::chrono::milliseconds wait, size_t n, std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::chrono::milliseconds::rep> held_;
  std::vector<std::chrono::milliseconds> requested_;
  std::vector<std::chrono::milliseconds::rep> blocked_;
  uint64_t next_ticket_ = 0;
  std::set<uint64_t> waiting_tickets_, let_through_;  // of blocked sleeps
  std::map<uint64_t, std::chrono::milliseconds::rep> ticket_length_;
};

// A pacer that never waits; `on_pace` (when set) sees every offset.
class InstantPacer final : public Pacer {
 public:
  explicit InstantPacer(std::function<void(std::chrono::nanoseconds)> on_pace) : on_pace_(std::move(on_pace)) {}
  void sleep_until(std::chrono::nanoseconds offset) override {
    if (on_pace_) on_pace_(offset);
  }

 private:
  std::function<void(std::chrono::nanoseconds)> on_pace_;
};

class AppHarness {
 public:
  // A fresh folder named after the test; the settings file lies in it, and
  // the settings' save folder is its "shots" folder.
  explicit AppHarness(std::string_view name);
  ~AppHarness();
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  // Makes the application from `services` and gives the shell its hooks;
  // the settings are test_settings() unless the test changes them.
  void start();
  // Default settings, saving into shots without a dialog, named "shot".
  Config test_settings() const;
  // Sets the application's settings (as the page would).
  void use(const Config& settings);
  // Waits for every worker thread of the application to end.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Lines "LEVEL target message" logged so far.
  std::vector<std::string> log_lines() const;
  // Whether a line equal to `line` was logged.
  bool logged(std::string_view line) const;

  std::filesystem::path dir;
  std::filesystem::path shots;
  std::shared_ptr<LogCapture> log;
  FakeShell shell;
  std::shared_ptr<FakeGrabberDesktop> desktop = std::make_shared<FakeGrabberDesktop>();
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<GatedSleeper> sleeper = std::make_shared<GatedSleeper>();
  // Every pacer made for a recording calls this with its offsets.
  std::function<void(std::chrono::nanoseconds)> on_pace;
  // Every warm-up for a recording calls this (when set), then counts.
  std::function<void()> on_warm_up;
  std::atomic<int> warm_ups{0};
  // The PrintScreen switch as the fake registry answers it.
  PrintScreenHolder printscreen_holder = PrintScreenHolder::Undetermined;
  std::optional<std::string> printscreen_turn_off_failure;
  int printscreen_turn_offs = 0;
  AppServices services;
  AppHandle app;
};

}  // namespace vexlo::test
