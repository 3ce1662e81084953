// How the tray application's process ends. The system's requests to end
// (SIGTERM, SIGHUP, SIGINT) reach the application on its main loop, as
// before; from the first request on (or the first request_exit), the
// process has a bounded time to end, after which it is ended whatever its
// threads are waiting for (a blocked X server, a page that does not
// answer). And the ways it can end unasked leave their reason in the log: a
// fatal signal, the toolkit ending the program on an X error.
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>

#include "log.h"
#include "shell/gtk/shell_gtk.h"

namespace vexlo::gtk {
namespace {

constexpr const char* kLogTarget = "vexlo_lib";

constexpr std::pair<int, const char*> kEndSignals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
// Signals that end the process unasked (JavaScriptCore's own signals,
// SIGUSR1 and SIGUSR2, are left alone).
constexpr std::pair<int, const char*> kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"},
    {SIGABRT, "SIGABRT"}, {SIGQUIT, "SIGQUIT"}, {SIGSYS, "SIGSYS"}};

// The pipe's messages: a signal's number, or one of these.
constexpr unsigned char kExitAsked = 0;
constexpr unsigned char kStopWatching = 255;

int end_pipe[2] = {-1, -1};
std::atomic<bool> fatal_logged{false};
struct sigaction previous_fatal[NSIG];

const char* signal_name(int number) {
  for (const auto& [n, name] : kEndSignals) {
    if (n == number) return name;
  }
  for (const auto& [n, name] : kFatalSignals) {
    if (n == number) return name;
  }
  return nullptr;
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

// The line is written by the watching thread (nothing here may take a
// lock); the signal then does what it did before.
extern "C" void on_fatal_signal(int number, siginfo_t* info, void*) {
  tell(static_cast<unsigned char>(number));
  for (int i = 0; i < 100 && !fatal_logged.load(); ++i) {
    timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  sigaction(number, &previous_fatal[number], nullptr);
  // A fault comes again as the instruction runs again; a signal that was
  // sent is sent again.
  if (info == nullptr || info->si_code <= 0 || number == SIGABRT || number == SIGQUIT) raise(number);
}

void install(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, nullptr);
}

// The toolkit's warning before it ends the program on an X error it did
// not expect (GDK then exits at once), and any fatal message, go to the log
// too; standard error still gets them.
void log_toolkit_message(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  const std::string text = message ? message : "";
  if ((level & G_LOG_LEVEL_ERROR) || text.find("X Window System error") != std::string::npos) {
    VEXLO_ERROR(kLogTarget, std::string(domain ? domain : "GLib") + ": " + text);
  }
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

void GtkShell::watch_end_signals() {
  if (end_pipe[0] < 0 && pipe2(end_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_log_set_default_handler(log_toolkit_message, nullptr);
  for (const auto& [number, name] : kEndSignals) install(number, on_end_signal_caught);
  for (const auto& [number, name] : kFatalSignals) {
    // One that the process was started ignoring stays ignored.
    if (sigaction(number, nullptr, &previous_fatal[number]) != 0 || previous_fatal[number].sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(number, &action, nullptr);
  }
  ending_ = std::thread([this] { watch_ending(); });
}

void GtkShell::stop_watching_end_signals() {
  if (!ending_.joinable()) return;
  tell(kStopWatching);
  ending_.join();
  for (const auto& [number, name] : kEndSignals) install(number, SIG_DFL);
  for (const auto& [number, name] : kFatalSignals) sigaction(number, &previous_fatal[number], nullptr);
  g_log_set_default_handler(g_log_default_handler, nullptr);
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
    if (message != kExitAsked && !is_end_signal(message)) {
      const char* name = signal_name(message);
      VEXLO_ERROR(kLogTarget, std::string("ended by ") + (name ? name : "signal " + std::to_string(message)));
      std::fflush(nullptr);
      fatal_logged.store(true);
      continue;
    }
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
