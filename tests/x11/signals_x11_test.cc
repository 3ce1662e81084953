// The last line of a process that a fatal signal ends: written from the
// signal's handler, as the log writes its own lines, before the signal takes
// its course. Each case ends a child process of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include "platform/local_time.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seconds since midnight of a day counted in the proleptic calendar; close
// enough to compare two instants of the same hour.
long long instant(const LocalDateTime& t) {
  return ((t.year * 400LL + t.month * 31LL + t.day) * 24 + t.hour) * 3600 + t.minute * 60LL + t.second;
}

void fault() {
  // Not null (that would be another check's report), and never mapped.
  *reinterpret_cast<volatile int*>(uintptr_t{16}) = 1;
}

TEST(FatalSignals, TheLastLineNamesTheSignalAndHowItCame) {
  const struct {
    const char* name;
    void (*end)();
    uint64_t bytes_before;  // already in the log file
    const char* line;       // after the date and time
  } cases[] = {
      {"fault", fault, 100, "[ERROR][vexlo_lib] ended by SIGSEGV (a fault at address 0x0000000000000010)\n"},
      {"trap", [] { __builtin_trap(); }, 0, "[ERROR][vexlo_lib] ended by SIGILL (a fault at address "},
      {"abort", [] { std::abort(); }, 0, "[ERROR][vexlo_lib] ended by SIGABRT (raised by the program itself)\n"},
      // A line that would take the file past its limit begins it anew.
      {"full log", [] { std::abort(); }, 39990, "[ERROR][vexlo_lib] ended by SIGABRT (raised by the program itself)\n"},
  };
  // Fourteen hours east of UTC (no time zone file needed): the line's date
  // and time are the local ones, not UTC's.
  setenv("TZ", "XST-14", 1);
  tzset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto log = test::fresh_test_dir("fatal_signals") / "vexlo.log";
    std::ofstream(log, std::ios::binary) << std::string(c.bytes_before, 'x');
    const LocalDateTime before = local_time_now();
    EXPECT_EXIT(
        {
          log_fatal_signals(log, 40000, "vexlo_lib");
          c.end();
        },
        [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }, "");
    const LocalDateTime after = local_time_now();
    const std::string text = read_file(log);
    const size_t kept = c.bytes_before > 39900 ? 0 : c.bytes_before;
    ASSERT_EQ(text.substr(0, kept), std::string(kept, 'x'));
    const std::string line = text.substr(kept);
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(line, stamp, std::regex(R"(^\[(\d{4})-(\d\d)-(\d\d)\]\[(\d\d):(\d\d):(\d\d)\])")))
        << line;
    const LocalDateTime written{std::stoi(stamp[1]), std::stoi(stamp[2]), std::stoi(stamp[3]),
                                std::stoi(stamp[4]), std::stoi(stamp[5]), std::stoi(stamp[6])};
    EXPECT_LE(instant(before), instant(written)) << line;
    EXPECT_LE(instant(written), instant(after)) << line;
    EXPECT_EQ(line.substr(stamp.length(), std::string(c.line).size()), c.line);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

}  // namespace
}  // namespace vexlo
