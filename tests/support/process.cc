/*
 * Holds the platform-neutral part of Child: readers call append, which stores output and wakes
 * wait_for_out and wait_for_err. Once the child has exited, finish_readers stamps the time so that
 * keep_reading lets readers stop, then joins them.
 */
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vexlo::test {

Child::~Child() = default;

std::string Child::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Child::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

void Child::append(bool to_err, const char* data, size_t size) {
  {
    std::lock_guard lock(mutex_);
    (to_err ? err_ : out_).append(data, size);
  }
  changed_.notify_all();
}

namespace {
// After the exit: how long a pipe may stay quiet before its reader stops,
// and how long reading may go on at most.
constexpr auto kQuietAfterExit = std::chrono::milliseconds(200);
constexpr auto kReadAfterExit = std::chrono::seconds(2);
}  // namespace

bool Child::keep_reading(std::chrono::steady_clock::time_point last_data) const {
  const auto ticks = exited_at_.load();
  if (ticks == 0) return true;
  const std::chrono::steady_clock::time_point exited{std::chrono::steady_clock::duration(ticks)};
  const auto now = std::chrono::steady_clock::now();
  // Example: exit at 0 ms, last data at 150 ms. At 300 ms the quiet gap is 150 ms, so reading goes
  // on; at 360 ms it stops. Past 2 s it stops regardless.
  return now - exited < kReadAfterExit && now - std::max(exited, last_data) < kQuietAfterExit;
}

void Child::finish_readers() {
  auto expected = std::chrono::steady_clock::rep{0};
  // Only the first call stamps the time. The stamp must come before the joins, since readers stop
  // only once it is set.
  exited_at_.compare_exchange_strong(expected, std::chrono::steady_clock::now().time_since_epoch().count());
  for (std::thread& reader : readers_) {
    if (reader.joinable()) reader.join();
  }
  readers_.clear();
}

bool Child::wait_for_text(bool err, const std::function<bool(const std::string&)>& ready,
                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate runs under the lock and before any wait, so text already present returns true at
  // once.
  return changed_.wait_for(lock, timeout, [&] { return ready(err ? err_ : out_); });
}

bool Child::wait_for_out(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds timeout) {
  return wait_for_text(false, ready, timeout);
}

bool Child::wait_for_err(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds timeout) {
  return wait_for_text(true, ready, timeout);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                          const ProcessOptions& options, std::chrono::milliseconds timeout) {
  auto child = Child::start(program, args, options);
  if (!input.empty()) child->write_stdin(input);
  child->close_stdin();
  ProcessResult result;
  const auto code = child->wait_for(timeout);
  // A timeout fails the test but goes on: the child is killed and given 10 s, and the code stays
  // -1.
  if (!code) {
    ADD_FAILURE() << program << " did not end within " << timeout.count() << " ms";
    child->kill();
    child->wait_for(std::chrono::seconds(10));
  }
  result.exit_code = code.value_or(-1);
  result.out = child->out();
  result.err = child->err();
  return result;
}

std::string cli_path() { return VEXLO_CLI_PATH; }
std::string gui_path() { return VEXLO_GUI_PATH; }

}  // namespace vexlo::test
