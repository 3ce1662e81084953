// Starting the real programs from tests: a child process with its standard
// streams on pipes, read in the background.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vexlo::test {

struct ProcessOptions {
  // Added to (or replacing in) the test's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::string cwd;  // empty: the test's own
  // Standard output is a pipe whose reading end is already closed, as for a
  // program piped into one that has ended (`... | head -1`).
  bool stdout_reader_gone = false;
  // POSIX: the child leads a process group of its own, and kill() ends the
  // whole group: what a daemon such as a session bus starts for its clients
  // (activated services) ends with it.
  bool own_process_group = false;
};

struct ProcessResult {
  int exit_code = -1;  // a process ended by a signal gives 128 + the signal
  std::string out;
  std::string err;
};

class Child {
 public:
  // Arguments are UTF-8 (on Windows, lone surrogates may be given in their
  // generalised UTF-8 form, ED A0 80 for U+D800). Fails the test on error.
  static std::unique_ptr<Child> start(const std::string& program, const std::vector<std::string>& args,
                                      const ProcessOptions& options = {});
  virtual ~Child();  // kills a child that is still running

  virtual void write_stdin(std::string_view text) = 0;
  virtual void close_stdin() = 0;
  // The exit code once the child has ended within `timeout`.
  virtual std::optional<int> wait_for(std::chrono::milliseconds timeout) = 0;
  virtual void kill() = 0;
  virtual void signal(int signal_number) = 0;  // POSIX only
  virtual long pid() const = 0;

  // What the child has written so far.
  std::string out() const;
  std::string err() const;
  // Waits until the child's standard output (or error) satisfies `ready`.
  bool wait_for_out(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds timeout);
  bool wait_for_err(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds timeout);

 protected:
  void append(bool to_err, const char* data, size_t size);
  // A reader asks this between reads; `last_data` is when its pipe last gave
  // something. While the child runs, always true. Once it has exited, true
  // only for what is still arriving, and never past a short bound: the
  // child's end is its exit, not the end of its pipes, which a daemon it
  // started may hold open for good.
  bool keep_reading(std::chrono::steady_clock::time_point last_data) const;
  // Called once the child has exited (or could not be ended): lets the
  // readers take what is left, within that bound, and joins them.
  void finish_readers();
  std::vector<std::thread> readers_;

 private:
  bool wait_for_text(bool err, const std::function<bool(const std::string&)>& ready,
                     std::chrono::milliseconds timeout);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  // steady_clock ticks of the exit; zero while the child runs.
  std::atomic<std::chrono::steady_clock::rep> exited_at_{0};
};

// Runs a program to its end (killing it after `timeout`) with `input` on its
// standard input.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::string_view input = {}, const ProcessOptions& options = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(120));

// The programs under test.
std::string cli_path();
std::string gui_path();
std::string tool_path(const std::string& name);  // a helper program from tests/tools

// An argument that is not valid Unicode on this system and turns into
// exactly one U+FFFD.
std::string invalid_unicode_argument();

}  // namespace vexlo::test
