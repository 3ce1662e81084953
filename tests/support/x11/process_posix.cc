/*
 * Starts a program for a test on POSIX with posix_spawn, its standard streams on pipes, and wraps
 * it in a PosixChild whose reader threads collect standard output and error. The child can get a
 * process group of its own, which kill() signals as a whole. wait_for polls waitpid and caches the
 * exit code, and kill, signal and the destructor consult it so the leader's pid is not signalled
 * once reaped.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/process.h"

// The process's own environment, copied into the child's, with the options' entries in place of
// variables of the same name.
extern char** environ;

namespace vexlo::test {
namespace {

class PosixChild final : public Child {
 public:
  // out is negative when the caller asked for no stdout reader, and then only standard error gets
  // a reader thread.
  PosixChild(pid_t pid, bool group, int in, int out, int err) : pid_(pid), group_(group), in_(in) {
    if (out >= 0) readers_.emplace_back([this, out] { pump(out, false); });
    readers_.emplace_back([this, err] { pump(err, true); });
  }
  // A child still running is killed and waited for up to ten seconds; then its input is closed and
  // the readers are finished.
  ~PosixChild() override {
    if (!exit_code_) {
      kill();
      wait_for(std::chrono::seconds(10));
    }
    close_stdin();
    finish_readers();
  }

  void write_stdin(std::string_view text) override {
    while (!text.empty() && in_ >= 0) {
      const ssize_t n = write(in_, text.data(), text.size());
      // A write interrupted by a signal is retried and a partial write goes on with the rest. With
      // SIGPIPE ignored, a child that closed its input makes write fail with EPIPE, which ends the
      // loop.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.remove_prefix(static_cast<size_t>(n));
    }
  }
  void close_stdin() override {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  std::optional<int> wait_for(std::chrono::milliseconds timeout) override {
    if (exit_code_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // A child ended by a signal reports 128 plus the signal number, as a shell does, so
        // SIGKILL gives 137.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        finish_readers();
        return exit_code_;
      }
      // waitpid runs with WNOHANG before the deadline check, so even a zero timeout checks once;
      // otherwise it polls every 5 ms.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void kill() override {
    // The group's other members may outlive its leader.
    if (group_) ::kill(-pid_, SIGKILL);
    // After wait_for has reaped the leader, its pid may belong to another process, so the leader
    // is signalled only before that.
    if (!exit_code_) ::kill(pid_, SIGKILL);
  }
  void signal(int signal_number) override {
    if (!exit_code_) ::kill(pid_, signal_number);
  }
  long pid() const override { return pid_; }

 private:
  // Reads until the end of the pipe or, once the child has exited, until
  // keep_reading() says no: a pipe that a daemon of the child's still holds
  // never ends.
  void pump(int fd, bool is_err) {
    char buffer[65536];
    auto last_data = std::chrono::steady_clock::now();
    while (keep_reading(last_data)) {
      pollfd ready{fd, POLLIN, 0};
      // poll waits at most 20 ms, so keep_reading is checked again at least that often while the
      // pipe is silent.
      const int r = poll(&ready, 1, 20);
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // read returns 0 at end of file, once every write end has closed.
      if (n <= 0) break;
      append(is_err, buffer, static_cast<size_t>(n));
      last_data = std::chrono::steady_clock::now();
    }
    close(fd);
  }

  pid_t pid_;
  bool group_;
  int in_;
  std::optional<int> exit_code_;
};

}  // namespace

std::unique_ptr<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                                    const ProcessOptions& options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps each pipe end out of the child except those duplicated onto 0, 1 and 2, since
  // dup2 clears the flag on the copy.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return nullptr;
  }
  // A child that exits before reading its input must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  // The child starts as from a shell: an ignored SIGPIPE would be inherited.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child the leader of a new group whose id is its pid, which kill() signals
    // as -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The directory change is a glibc extension that takes effect in the child before the program
  // runs.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // An inherited variable is left out when any option entry has its name, and the option's value
    // is appended after the inherited ones: with HOME in the options, the test's own HOME line is
    // dropped.
    for (const auto& [key, value] : options.env) replaced |= key == name;
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& [key, value] : options.env) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // envp and argv point into env_strings and argv_strings, which must stay alive and unchanged
  // until posix_spawn returns.
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn does not search PATH, so program must be a path, and it returns an error number
  // rather than setting errno.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent closes the child's ends so that each pipe reports its end once the child, and
  // whatever inherited them, has closed them.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // With stdout_reader_gone no one reads standard output, so the child's writes there raise
  // SIGPIPE, which is back at its default in the child.
  if (options.stdout_reader_gone) {
    close(out[0]);
    out[0] = -1;
  }
  if (rc != 0) {
    ADD_FAILURE() << "could not start " << program << ": " << std::strerror(rc);
    close(in[1]);
    if (out[0] >= 0) close(out[0]);
    close(err[0]);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, options.own_process_group, in[1], out[0], err[0]);
}

std::string tool_path(const std::string& name) { return std::string(VEXLO_TOOL_DIR) + "/" + name; }

// A 0xFF byte never occurs in UTF-8, so this argument is never valid UTF-8.
std::string invalid_unicode_argument() { return "\xFF"; }

}  // namespace vexlo::test
