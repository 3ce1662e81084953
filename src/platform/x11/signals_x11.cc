// Signals of the Linux build: the one way handlers are installed, and the
// last line of a process that a signal ends without its asking.
#include "platform/x11/signals_x11.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

#include "platform/process.h"
#include "platform/x11/local_time_x11.h"

namespace vexlo {
namespace x11 {

void install_signal_handler(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, nullptr);
}

}  // namespace x11

namespace {

// The signals that end a process by default and that nobody sends it to
// ask for an end (SIGTERM, SIGHUP and SIGINT are requests, handled as
// such). SIGUSR1 and SIGUSR2 are left to the libraries that use them (the
// web engine's script engine does).
constexpr std::pair<int, const char*> kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"},  {SIGABRT, "SIGABRT"},
    {SIGQUIT, "SIGQUIT"}, {SIGSYS, "SIGSYS"}, {SIGTRAP, "SIGTRAP"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}};

// Set once before the handlers are installed, read only by them.
struct LastWords {
  std::string file;    // the log file's path
  uint64_t limit = 0;  // the log file's size limit
  std::string target;  // the records' target
  struct sigaction previous[NSIG] = {};
};
LastWords* last_words = nullptr;

// The main thread's stack for the handlers: one that overflowed has no
// room left for them.
alignas(16) char alternate_stack[64 * 1024];

// A line built in place: nothing here may allocate.
struct Line {
  char text[512];
  size_t size = 0;
  void add(const char* part) {
    for (; *part && size < sizeof text - 1; ++part) text[size++] = *part;
  }
  void add(std::string_view part) {
    for (const char c : part) {
      if (size == sizeof text - 1) return;
      text[size++] = c;
    }
  }
  // `value` in decimal, at least `width` digits.
  void number(unsigned long long value, int width = 1) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count < width) digits[count++] = '0';
    while (count > 0 && size < sizeof text - 1) text[size++] = digits[--count];
  }
  // Three numbers with `separator` between them, the first of at least
  // `first_width` digits, the others of two.
  void joined(int32_t first, int32_t second, int32_t third, const char* separator, int first_width) {
    number(static_cast<unsigned long long>(first), first_width);
    add(separator);
    number(static_cast<unsigned long long>(second), 2);
    add(separator);
    number(static_cast<unsigned long long>(third), 2);
  }
  void hex(uintptr_t value) {
    add("0x");
    for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4) {
      const char c = "0123456789abcdef"[(value >> shift) & 0xf];
      if (size < sizeof text - 1) text[size++] = c;
    }
  }
};

void write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

// Appends the line to the log file the way the log does: a regular file
// only, begun anew when the line would take it past its limit.
void append_to_log_file(const Line& line) {
  const char* path = last_words->file.c_str();
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path, flags, 0644);
  if (fd < 0) return;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return;
  }
  const auto size = static_cast<uint64_t>(status.st_size);
  if (size > 0 && size + line.size > last_words->limit) {
    close(fd);
    unlink(path);
    fd = open(path, flags | O_TRUNC, 0644);
    if (fd < 0) return;
  }
  write_all(fd, line.text, line.size);
  close(fd);
}

const char* fatal_signal_name(int number) {
  for (const auto& [n, name] : kFatalSignals) {
    if (n == number) return name;
  }
  return "a signal";
}

// A fault: the instruction that caused it, run again, faults again.
bool is_fault(int number, const siginfo_t* info) {
  return info && info->si_code > 0 && (number == SIGSEGV || number == SIGBUS || number == SIGFPE || number == SIGILL);
}

extern "C" void on_fatal_signal(int number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  // One line, from whichever thread comes first; another one waits for it
  // (a while: the line is written all the same should that thread hang).
  static std::atomic<bool> telling{false}, told{false};
  if (telling.exchange(true)) {
    for (int i = 0; i < 100 && !told.load(); ++i) {
      timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
  } else {
    const LocalDateTime time = x11::local_time_in_signal();
    Line line;
    line.add("[");
    line.joined(time.year, time.month, time.day, "-", 4);
    line.add("][");
    line.joined(time.hour, time.minute, time.second, ":", 2);
    line.add("][ERROR][");
    line.add(std::string_view(last_words->target));
    line.add("] ended by ");
    line.add(fatal_signal_name(number));
    if (is_fault(number, info)) {
      line.add(" (a fault at address ");
      line.hex(reinterpret_cast<uintptr_t>(info->si_addr));
      line.add(")");
    } else if (info && info->si_code <= 0 && info->si_pid == getpid()) {
      line.add(" (raised by the program itself)");
    } else if (info && info->si_code <= 0) {
      line.add(" (sent by process ");
      line.number(static_cast<unsigned long long>(info->si_pid));
      line.add(")");
    }
    line.add("\n");
    write_all(STDOUT_FILENO, line.text, line.size);
    append_to_log_file(line);
    told.store(true);
  }
  // Then the signal does what it did before.
  sigaction(number, &last_words->previous[number], nullptr);
  if (!is_fault(number, info)) raise(number);  // delivered as this returns
  errno = saved_errno;
}

}  // namespace

void log_fatal_signals(const std::filesystem::path& log_file, uint64_t limit, std::string_view target) {
  if (last_words) return;
  last_words = new LastWords{log_file.string(), limit, std::string(target)};
  stack_t stack{};
  if (sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE)) {
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);
  }
  for (const auto& [number, name] : kFatalSignals) {
    // One that the process was started ignoring stays ignored.
    if (sigaction(number, nullptr, &last_words->previous[number]) != 0 ||
        last_words->previous[number].sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(number, &action, nullptr);
  }
}

}  // namespace vexlo
