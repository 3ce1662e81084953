// How the tray application's process ends. The system's requests to end
// (SIGTERM, SIGHUP, SIGINT) reach the application on its main loop, as
// before; from the first request on (or the first request_exit), the
// process has a bounded time to end, after which it is ended whatever its
// threads are waiting for (a blocked X server, a page that does not
// answer), with a line in the log that says so. And a library that ends
// the process on a message of its own says why in the log too.
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>

#include "log.h"
#include "platform/x11/signals_x11.h"
#include "shell/gtk/shell_gtk.h"

namespace vexlo::gtk {
namespace {

constexpr const char* kLogTarget = "vexlo_lib";

constexpr std::pair<int, const char*> kEndSignals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
// The pipe's messages: a signal's number, or one of these.
constexpr unsigned char kExitAsked = 0;
constexpr unsigned char kStopWatching = 255;

int end_pipe[2] = {-1, -1};

const char* signal_name(int number) {
  for (const auto& [n, name] : kEndSignals) {
    if (n == number) return name;
  }
  return "a signal";
}

bool is_end_signal(int number) {
  for (const auto& [n, name] : kEndSignals) {
    if (n == number) return true;
  }
  return false;
}

// Async-signal-safe: a write(2).
void tell(unsigned char message) {
  const int saved = errno;
  if (end_pipe[1] >= 0) (void)!write(end_pipe[1], &message, 1);
  errno = saved;
}

extern "C" void on_end_signal_caught(int number) { tell(static_cast<unsigned char>(number)); }

// The message as one line, without GDK's note to programmers.
std::string one_line(std::string_view message) {
  message = message.substr(0, message.find("\n  (Note to programmers"));
  std::string line;
  for (const char c : message) {
    const bool space = c == '\n' || c == ' ';
    if (space && (line.empty() || line.back() == ' ')) continue;
    line += space ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// An error message ends the process as soon as it is written (GLib aborts),
// and so does GDK's report of an X error that no trap of its own covers
// (GDK exits): their text goes to the log first. Every message is still
// written as GLib writes it (standard error).
GLogWriterOutput write_library_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  std::string domain, text;
  for (gsize i = 0; i < count; ++i) {
    const auto* value = static_cast<const char*>(fields[i].value);
    if (!value) continue;
    const std::string field = fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
    if (g_strcmp0(fields[i].key, "MESSAGE") == 0) text = field;
    if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = field;
  }
  if ((level & G_LOG_LEVEL_ERROR) || text.find("X Window System error") != std::string::npos) {
    VEXLO_ERROR(kLogTarget, "ended by a library's message: " + (domain.empty() ? "" : domain + ": ") + one_line(text));
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

void GtkShell::watch_end_signals() {
  // The program's one writer of GLib's messages, set once.
  static std::once_flag writer;
  std::call_once(writer, [] { g_log_set_writer_func(write_library_message, nullptr, nullptr); });
  if (end_pipe[0] < 0 && pipe2(end_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  for (const auto& [number, name] : kEndSignals) x11::install_signal_handler(number, on_end_signal_caught);
  ending_ = std::thread([this] { watch_ending(); });
}

void GtkShell::stop_watching_end_signals() {
  if (!ending_.joinable()) return;
  tell(kStopWatching);
  ending_.join();
  for (const auto& [number, name] : kEndSignals) x11::install_signal_handler(number, SIG_DFL);
}

void GtkShell::note_exit_asked() { tell(kExitAsked); }

void GtkShell::watch_ending() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  std::string asked;
  while (true) {
    int wait = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      wait = static_cast<int>(std::max<long long>(0, left));
    }
    pollfd ready{end_pipe[0], POLLIN, 0};
    const int n = poll(&ready, 1, wait);
    if (n < 0) continue;  // a signal
    if (n == 0) {
      char seconds[16];
      std::snprintf(seconds, sizeof seconds, "%lld", static_cast<long long>(kEndingDeadline.count()));
      VEXLO_WARN(kLogTarget, asked + ", but the program did not end within " + seconds + " s; ending it now");
      std::fflush(nullptr);
      _exit(exit_code_.load());
    }
    unsigned char message = 0;
    if (read(end_pipe[0], &message, 1) != 1) continue;
    if (message == kStopWatching) return;
    if (message != kExitAsked && !is_end_signal(message)) continue;
    if (!deadline) {
      deadline = Clock::now() + kEndingDeadline;
      asked = message == kExitAsked ? std::string("asked to quit") : std::string("received ") + signal_name(message);
    }
    if (message == kExitAsked) continue;
    // The application hears of it on the main loop, as of everything.
    struct Heard {
      GtkShell* shell;
      const char* name;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* heard = static_cast<Heard*>(data);
          heard->shell->on_end_signal(heard->name);
          return G_SOURCE_REMOVE;
        },
        new Heard{this, signal_name(message)}, [](gpointer data) { delete static_cast<Heard*>(data); });
  }
}

}  // namespace vexlo::gtk
