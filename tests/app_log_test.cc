/*
 * Tests the application log. format_log_line turns a record into one "[date][time][LEVEL][target]
 * message" line, with control bytes escaped. AppLogSink writes Info and above to a writer standing
 * for standard output and to a file it appends to; the file is begun anew whenever a line would
 * take it past kLogFileLimit, and output falls back to the writer alone when the file path is a
 * folder. install_app_log creates the log folder and installs a process-wide sink used by the
 * VEXLO_* macros. Each sink here gets a fixed clock and a fresh directory, so expected lines can
 * be written out in full.
 */
#include "app/app_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "paths.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

// The one time every test sink reports, so the expected lines can be spelled out byte for byte.
constexpr LocalDateTime kMorning{2025, 3, 7, 9, 5, 1};

// Binary mode, so the bytes are compared exactly, with no newline translation.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// trunc replaces any earlier content, so each size case starts from exactly the bytes it wrote.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// directory_iterator gives no fixed order. Each caller compares against a single-entry list, so
// the order never matters.
std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

// Each test gets a fresh directory, removed in the destructor. out collects what the sink sends to
// standard output.
struct AppLogTest : ::testing::Test {
  std::filesystem::path dir = test::fresh_test_dir("app_log");
  std::filesystem::path file = dir / "vexlo.log";
  std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();

  // Every call opens a new sink, which inspects the file again at open. The size cases below rely
  // on this.
  std::unique_ptr<AppLogSink> open_sink() {
    return std::make_unique<AppLogSink>(file, out, [] { return kMorning; });
  }
  ~AppLogTest() override { test::remove_test_dir(dir); }
};

struct LineCase {
  LocalDateTime time;
  LogLevel level;
  std::string target, message, line;
};

// Date and time fields are zero-padded and the level is upper case. An empty message still keeps
// the space after the target. UTF-8 bytes pass through unchanged.
TEST(FormatLogLine, DateTimeLevelTargetMessage) {
  const std::vector<LineCase> cases = {
      {kMorning, LogLevel::Info, "vexlo_lib", "settings file: /h/vexlo.json",
       "[2025-03-07][09:05:01][INFO][vexlo_lib] settings file: /h/vexlo.json\n"},
      {{1999, 12, 31, 23, 59, 59}, LogLevel::Warn, "vexlo_lib::hotkeys", "hotkey A for full did not register: taken",
       "[1999-12-31][23:59:59][WARN][vexlo_lib::hotkeys] hotkey A for full did not register: taken\n"},
      {{2031, 1, 2, 0, 0, 0}, LogLevel::Error, "vexlo_lib::winkeys", "",
       "[2031-01-02][00:00:00][ERROR][vexlo_lib::winkeys] \n"},
      {kMorning, LogLevel::Info, "t", "caf\xC3\xA9 \xE2\x80\x94 ok", "[2025-03-07][09:05:01][INFO][t] caf\xC3\xA9 \xE2\x80\x94 ok\n"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(format_log_line(c.time, LogRecord{c.level, c.target, c.message}), c.line);
  }
}

// A message may carry text from outside (a file name from the settings, a
// system's text): its control characters are shown, never written, so that
// every record stays one printable line.
TEST(FormatLogLine, ControlCharactersAreWrittenAsEscapes) {
  const struct {
    std::string message, shown;
  } cases[] = {
      {std::string("saved /s/evil\0tail.png", 22), "saved /s/evil\\x00tail.png"},
      {"two\nlines\r", "two\\x0Alines\\x0D"},
      {"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
      {"a\tb", "a\\x09b"},
      {"C:\\Users\\me \xC3\xA9 ~", "C:\\Users\\me \xC3\xA9 ~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(kMorning, LogRecord{LogLevel::Error, "vexlo_lib::deliver", c.message}),
              "[2025-03-07][09:05:01][ERROR][vexlo_lib::deliver] " + c.shown + "\n");
  }
}

TEST_F(AppLogTest, NoControlCharacterReachesTheFileOrStandardOutput) {
  // The length of 20 keeps the NUL inside the message; the escaped line then reaches both outputs
  // identically.
  open_sink()->log({LogLevel::Error, "vexlo_lib::deliver", std::string_view("could not write a\0b\n", 20)});
  const std::string line = "[2025-03-07][09:05:01][ERROR][vexlo_lib::deliver] could not write a\\x00b\\x0A\n";
  EXPECT_EQ(read_file(file), line);
  EXPECT_EQ(out->text(), line);
}

TEST_F(AppLogTest, InfoAndUpGoToStandardOutputAndTheFile) {
  auto sink = open_sink();
  for (LogLevel level : {LogLevel::Error, LogLevel::Warn, LogLevel::Info}) {
    // enabled() answers per level. Debug and Trace records are dropped from both outputs.
    EXPECT_TRUE(sink->enabled(level, "vexlo_lib"));
  }
  for (LogLevel level : {LogLevel::Debug, LogLevel::Trace}) {
    EXPECT_FALSE(sink->enabled(level, "vexlo_lib"));
  }
  sink->log({LogLevel::Error, "vexlo_lib", "one"});
  sink->log({LogLevel::Debug, "vexlo_lib", "dropped"});
  sink->log({LogLevel::Warn, "vexlo_lib::hotkeys", "two"});
  sink->log({LogLevel::Trace, "vexlo_lib", "dropped"});
  sink->log({LogLevel::Info, "vexlo_lib::winkeys", "three"});
  const std::string expected =
      "[2025-03-07][09:05:01][ERROR][vexlo_lib] one\n"
      "[2025-03-07][09:05:01][WARN][vexlo_lib::hotkeys] two\n"
      "[2025-03-07][09:05:01][INFO][vexlo_lib::winkeys] three\n";
  EXPECT_EQ(out->text(), expected);
  EXPECT_EQ(read_file(file), expected);
}

TEST_F(AppLogTest, AppendsToTheFileOfAnEarlierRun) {
  write_file(file, "earlier\n");
  // The earlier run's content is kept, and the new line is appended after it.
  open_sink()->log({LogLevel::Info, "vexlo_lib", "later"});
  EXPECT_EQ(read_file(file), "earlier\n[2025-03-07][09:05:01][INFO][vexlo_lib] later\n");
}

// A folder at the log file's name is no log file: it is refused once, with
// a warning on standard error, and the records still reach standard output.
TEST_F(AppLogTest, AFolderInTheFilesPlaceIsRefusedWithOneWarning) {
  // A non-empty folder at the file's path, so it cannot be opened as a file.
  std::filesystem::create_directories(file / "inside");
  auto err = std::make_shared<StringWriter>();
  // The extra writer receives the single refusal warning, written in the same line format.
  auto sink = std::make_unique<AppLogSink>(file, out, [] { return kMorning; }, err);
  sink->log({LogLevel::Info, "vexlo_lib", "one"});
  sink->log({LogLevel::Warn, "vexlo_lib", "two"});
  EXPECT_EQ(out->text(),
            "[2025-03-07][09:05:01][INFO][vexlo_lib] one\n[2025-03-07][09:05:01][WARN][vexlo_lib] two\n");
  EXPECT_EQ(err->text(), "[2025-03-07][09:05:01][WARN][vexlo_lib] the log file " + path_text(file) +
                             " is not a regular file; logging to standard output only\n");
  // The folder and its contents are left untouched.
  EXPECT_EQ(file_names(file), std::vector<std::string>{"inside"});
}

// The file's size before the sink opens it, and whether the one line logged
// then begins a new file or is appended.
struct SizeCase {
  const char* name;
  int64_t start_size;
  bool starts_anew;
};

TEST_F(AppLogTest, ALineThatWouldPassTheLimitBeginsANewFile) {
  const LogRecord record{LogLevel::Info, "vexlo_lib", "0123456789"};
  const std::string line = format_log_line(kMorning, record);
  // fits is the start size at which the line ends exactly at the limit. One byte more and the file
  // is begun anew. Every start size at or just under the limit also starts anew, because the line
  // is longer than one byte.
  const int64_t fits = static_cast<int64_t>(kLogFileLimit - line.size());
  const std::vector<SizeCase> cases = {
      {"the line ends exactly at the limit", fits, false},
      {"the line would pass the limit by one byte", fits + 1, true},
      {"a file one byte short of the limit at start", static_cast<int64_t>(kLogFileLimit) - 1, true},
      {"a file of exactly the limit at start", static_cast<int64_t>(kLogFileLimit), true},
      {"a file past the limit at start", static_cast<int64_t>(kLogFileLimit) + 500, true},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old(static_cast<size_t>(c.start_size), 'x');
    write_file(file, old);
    open_sink()->log(record);
    EXPECT_EQ(read_file(file), c.starts_anew ? line : old + line);
    // Starting anew discards the old content: no second file is kept beside vexlo.log.
    EXPECT_EQ(file_names(dir), std::vector<std::string>{"vexlo.log"});
  }
}

TEST_F(AppLogTest, AFileOfTheLimitIsBegunAnewAtOpenEvenWithoutALine) {
  write_file(file, std::string(kLogFileLimit, 'x'));
  auto sink = open_sink();
  // The file is emptied at open, before any line is logged.
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST_F(AppLogTest, TheLimitHoldsWhileTheSinkRuns) {
  auto sink = open_sink();
  const std::string message(60, 'm');
  const std::string line = format_log_line(kMorning, {LogLevel::Info, "t", message});
  // Integer division gives the number of whole lines that fit. The next line would pass the limit,
  // so the file restarts holding only that line, while standard output keeps all per_file + 1
  // lines.
  const size_t per_file = kLogFileLimit / line.size();
  for (size_t i = 0; i < per_file; ++i) sink->log({LogLevel::Info, "t", message});
  EXPECT_EQ(std::filesystem::file_size(file), per_file * line.size());
  sink->log({LogLevel::Info, "t", message});
  EXPECT_EQ(read_file(file), line);
  EXPECT_EQ(out->text().size(), (per_file + 1) * line.size());
}

TEST_F(AppLogTest, ALineLongerThanTheLimitStillReachesAnEmptyFile) {
  auto sink = open_sink();
  const std::string message(kLogFileLimit + 10, 'm');
  sink->log({LogLevel::Info, "t", message});
  // A line longer than the limit is still written to an empty file. The file is then past the
  // limit, so the next line starts it anew.
  EXPECT_EQ(read_file(file), format_log_line(kMorning, {LogLevel::Info, "t", message}));
  sink->log({LogLevel::Info, "t", "next"});
  EXPECT_EQ(read_file(file), format_log_line(kMorning, {LogLevel::Info, "t", "next"}));
}

TEST_F(AppLogTest, ConcurrentWritersLeaveWholeLines) {
  auto sink = open_sink();
  constexpr int kThreads = 8;
  constexpr int kRecords = 300;
  // Each message carries its writer and record numbers plus record % 40 dots, so lines differ in
  // length and any torn or merged line fails the rebuild below.
  auto message_of = [](int writer, int record) {
    return "writer " + std::to_string(writer) + " record " + std::to_string(record) + " " +
           std::string(static_cast<size_t>(record % 40), '.');
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sink, &message_of, t] {
      for (int i = 0; i < kRecords; ++i) {
        sink->log({LogLevel::Info, "vexlo_lib", message_of(t, i)});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Each line must be exactly the one a writer logged: read its numbers,
  // rebuild it and compare.
  const std::string prefix = "[2025-03-07][09:05:01][INFO][vexlo_lib] ";
  auto check_lines = [&](const std::string& text, std::set<std::string>& seen) {
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
      // min() keeps substr in range for a line shorter than the prefix.
      std::istringstream fields(l.substr(std::min(l.size(), prefix.size())));
      std::string word;
      int writer = -1, record = -1;
      // The fields read are "writer", the writer number, "record" and the record number. A line
      // that does not parse leaves writer or record at -1 and fails the range check.
      fields >> word >> writer >> word >> record;
      ASSERT_TRUE(writer >= 0 && writer < kThreads && record >= 0 && record < kRecords) << l;
      ASSERT_EQ(l, prefix + message_of(writer, record));
      EXPECT_TRUE(seen.insert(l).second) << l;
    }
  };
  std::set<std::string> on_out, in_file;
  check_lines(out->text(), on_out);
  // Standard output holds every record exactly once: 8 × 300 = 2400 distinct lines.
  EXPECT_EQ(on_out.size(), static_cast<size_t>(kThreads * kRecords));
  const std::string file_text = read_file(file);
  // The file may have been begun anew mid-run, so it holds only some of the lines. It never
  // exceeds the limit and ends on a whole line.
  EXPECT_LE(file_text.size(), kLogFileLimit);
  EXPECT_EQ(file_text.back(), '\n');
  check_lines(file_text, in_file);
  EXPECT_FALSE(in_file.empty());
}

struct InstallTest : ::testing::Test {
  std::filesystem::path dir = test::fresh_test_dir("install_app_log");
  ~InstallTest() override {
    // Resets the process-wide logging, so later tests do not inherit the sink installed here.
    reset_logging_for_tests();
    test::remove_test_dir(dir);
  }
};

TEST_F(InstallTest, CreatesTheFolderAndLogsInfoAndUpToVexloLog) {
  const std::filesystem::path folder = dir / "Vexlo" / "logs";
  // Both missing folder levels are created, and the log goes to vexlo.log inside them.
  install_app_log(folder);
  VEXLO_INFO("vexlo_lib", "hello");
  VEXLO_LOG(LogLevel::Debug, "vexlo_lib", "not this");
  VEXLO_WARN("vexlo_lib::hotkeys", "careful");
  EXPECT_EQ(file_names(folder), std::vector<std::string>{"vexlo.log"});
  // The clock is the real one: compare the layout with its digits masked.
  std::string text = read_file(folder / "vexlo.log");
  // The real clock is used here, so every digit is masked and only the layout is compared.
  for (char& c : text) {
    if (c >= '0' && c <= '9') c = 'd';
  }
  EXPECT_EQ(text,
            "[dddd-dd-dd][dd:dd:dd][INFO][vexlo_lib] hello\n"
            "[dddd-dd-dd][dd:dd:dd][WARN][vexlo_lib::hotkeys] careful\n");
}

TEST_F(InstallTest, AFolderThatCannotBeMadeLeavesStandardOutputOnly) {
  write_file(dir / "taken", "a file where the folder should be");
  // The folder cannot be made because a regular file stands in its path. Records still reach
  // standard output, and Info stays enabled.
  install_app_log(dir / "taken" / "logs");
  VEXLO_INFO("vexlo_lib", "still logged");
  EXPECT_TRUE(log_enabled(LogLevel::Info));
  EXPECT_FALSE(log_enabled(LogLevel::Debug));
  // The file in the way is neither changed nor replaced, and nothing else is created beside it.
  EXPECT_EQ(read_file(dir / "taken"), "a file where the folder should be");
  EXPECT_EQ(file_names(dir), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace vexlo
