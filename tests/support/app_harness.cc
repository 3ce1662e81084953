/*
 * Implements the test harness: a sleeper that lets chosen sleep lengths block until the test
 * releases them, and an AppHarness that wires fake services into the application. A sleep of a
 * held length takes a ticket and waits on one condition variable until its length is released or
 * its own ticket is let through; every change notifies all waiters. The harness builds the
 * services in its constructor and makes the App in start(). On destruction it releases every block
 * before waiting for the workers, then unhooks the shell and removes its folder.
 */
#include "support/app_harness.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "app/startup.h"
#include "paths.h"
#include "support/temp_dir.h"

namespace vexlo::test {

// Every sleep is recorded first, and only held lengths block; each one gets its own ticket, so
// release_oldest can free one of several equal waits.
void GatedSleeper::sleep(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  requested_.push_back(wait);
  if (!held_.contains(wait.count())) return;
  const uint64_t ticket = next_ticket_++;
  waiting_tickets_.insert(ticket);
  ticket_length_[ticket] = wait.count();
  blocked_.push_back(wait.count());
  changed_.notify_all();
  // The predicate is checked under the lock, so a release made before this wait is not missed.
  changed_.wait(lock, [&] { return !held_.contains(wait.count()) || let_through_.contains(ticket); });
  waiting_tickets_.erase(ticket);
  let_through_.erase(ticket);
  ticket_length_.erase(ticket);
  // One entry of this length is removed, so wait_until_blocked keeps counting the sleeps still
  // waiting.
  blocked_.erase(std::find(blocked_.begin(), blocked_.end(), wait.count()));
  changed_.notify_all();
}

void GatedSleeper::release_oldest(std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  // Tickets rise with each sleep and the set is ordered, so the first match is the oldest waiter
  // that has not been let through yet.
  for (uint64_t ticket : waiting_tickets_) {
    if (ticket_length_[ticket] == wait.count() && !let_through_.contains(ticket)) {
      let_through_.insert(ticket);
      break;
    }
  }
  changed_.notify_all();
}

void GatedSleeper::hold(std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  held_.insert(wait.count());
}

void GatedSleeper::release(std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  held_.erase(wait.count());
  changed_.notify_all();
}

void GatedSleeper::release_all() {
  std::lock_guard lock(mutex_);
  held_.clear();
  changed_.notify_all();
}

std::vector<std::chrono::milliseconds> GatedSleeper::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool GatedSleeper::wait_until_blocked(std::chrono::milliseconds wait, size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count(blocked_.begin(), blocked_.end(), wait.count())) >= n;
  });
}

AppHarness::AppHarness(std::string_view name) {
  dir = fresh_test_dir(name);
  shots = dir / "shots";
  log = install_log_capture();
  // The lambdas capture copies of the shared pointers, so the services keep the fakes alive on
  // their own.
  services.make_grabber = [desktop = desktop] { return make_fake_grabber(desktop); };
  services.make_platform = [platform = platform]() -> std::shared_ptr<Platform> { return platform; };
  services.sleep = [sleeper = sleeper](std::chrono::milliseconds wait) { sleeper->sleep(wait); };
  // InstantPacer copies on_pace when it is made, so a test must set on_pace before a recording
  // starts.
  services.make_pacer = [this](std::chrono::steady_clock::time_point) -> std::unique_ptr<Pacer> {
    return std::make_unique<InstantPacer>(on_pace);
  };
  services.prepare_recording_thread = [] {};
  services.warm_up_recording = [this] {
    if (on_warm_up) on_warm_up();
    ++warm_ups;
  };
  services.windows_holds_printscreen = [this] { return printscreen_holder; };
  services.turn_off_windows_printscreen = [this]() -> Result<void> {
    ++printscreen_turn_offs;
    if (printscreen_turn_off_failure) return fail(Error(*printscreen_turn_off_failure));
    return {};
  };
  services.config_file = dir / "config" / "config.json";
  services.arguments = {"vexlo"};
}

AppHarness::~AppHarness() {
  // Every sleep, capture and shell call is released first; workers blocked on them would otherwise
  // never end, and wait_idle would time out.
  sleeper->release_all();
  desktop->release_captures();
  shell.release_calls();
  EXPECT_TRUE(wait_idle()) << "worker threads still running";
  // The hooks are removed before the app is reset, so the shell no longer calls into an app that
  // is gone.
  shell.install({});
  app.reset();
  remove_log_capture();
  remove_test_dir(dir);
}

void AppHarness::start() {
  app = std::make_shared<App>(shell, services);
  use(test_settings());
  shell.install(app_hooks(app));
}

Config AppHarness::test_settings() const {
  Config settings;
  settings.save_dir = path_text(shots);
  settings.filename_pattern = "shot";
  settings.ask_where_to_save = false;
  return settings;
}

void AppHarness::use(const Config& settings) { app->state.set_config(settings); }

bool AppHarness::wait_idle(std::chrono::milliseconds timeout) { return services.workers->wait_idle(timeout); }

std::vector<std::string> AppHarness::log_lines() const { return log->lines(); }

bool AppHarness::logged(std::string_view line) const {
  const auto lines = log_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace vexlo::test
