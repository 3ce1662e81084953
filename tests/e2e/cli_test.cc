// The built programs, run as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>

#include "automation/grammar.h"
#include "record/stop_events.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace vexlo {
namespace {

using test::cli_path;
using test::gui_path;
using test::run_process;

// 64 is the usage-error exit code. Stdout stays empty and the usage goes to stderr with one
// trailing newline.
TEST(CliProgram, NoArgumentsPrintsUsageOnStderr) {
  const auto result = run_process(cli_path(), {});
  EXPECT_EQ(result.exit_code, 64);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string(USAGE) + "\n");
}

TEST(CliProgram, HelpAndVersion) {
  // A help flag ahead of an unknown argument still prints the usage and exits 0. Version has three
  // spellings.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, std::string(USAGE) + "\n"},
      {{"-h", "--bogus"}, std::string(USAGE) + "\n"},
      {{"--version"}, "vexlo 0.3.0\n"},
      {{"version"}, "vexlo 0.3.0\n"},
      {{"-V"}, "vexlo 0.3.0\n"},
  };
  // Both programs must answer the command line the same way, so each case runs against each of
  // them.
  for (const std::string& program : {cli_path(), gui_path()}) {
    for (const auto& c : cases) {
      const auto result = run_process(program, c.args);
      EXPECT_EQ(result.exit_code, 0) << c.args[0];
      EXPECT_EQ(result.out, c.out) << c.args[0];
      EXPECT_EQ(result.err, "") << c.args[0];
    }
  }
}

TEST(CliProgram, UsageErrorLayout) {
  for (const std::string& program : {cli_path(), gui_path()}) {
    const auto result = run_process(program, {"capture", "--window", "a"});
    EXPECT_EQ(result.exit_code, 64);
    EXPECT_EQ(result.out, "");
    // The error line, a blank line, then the usage, all on stderr.
    EXPECT_EQ(result.err, "vexlo: --out <file.png> is required\n\n" + std::string(USAGE) + "\n");
  }
}

TEST(CliProgram, EmptyArgumentIsAnUnknownCommand) {
  // An empty first argument is not treated as no arguments; it is named, empty, between the
  // backticks.
  const auto result = run_process(cli_path(), {""});
  EXPECT_EQ(result.exit_code, 64);
  EXPECT_EQ(result.err, "vexlo: unknown command ``\n\n" + std::string(USAGE) + "\n");
}

TEST(CliProgram, InvalidUnicodeReachesTheParserAsReplacement) {
  const auto result = run_process(cli_path(), {test::invalid_unicode_argument()});
  EXPECT_EQ(result.exit_code, 64);
  // The replacement character U+FFFD, as UTF-8 bytes, is what reaches the parser in place of the
  // invalid argument.
  EXPECT_EQ(result.err, "vexlo: unknown command `\xEF\xBF\xBD`\n\n" + std::string(USAGE) + "\n");

  const auto title = run_process(cli_path(), {"capture", "--window", "a" + test::invalid_unicode_argument(),
                                              "--out", "x.txt"});
  EXPECT_EQ(title.exit_code, 64);
  // Inside a title the replaced bytes do not stop parsing. The error that comes out concerns the
  // output file, and only its first line is compared.
  EXPECT_EQ(title.err.substr(0, title.err.find('\n')), "vexlo: the output file must end in .png: `x.txt`");
}

// `vexlo-cli windows --json | head -1`, once head has gone: the failed
// write is ignored, as every failed write of a command is, and does not end
// the process.
TEST(CliProgram, AReaderThatHasGoneEndsNothing) {
  test::ProcessOptions gone;
  // Stdout's reader has closed before the program writes, so every write to stdout fails.
  gone.stdout_reader_gone = true;
  for (const std::string& program : {cli_path(), gui_path()}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"windows", "--json"}}) {
      const auto result = run_process(program, args, {}, gone);
      EXPECT_EQ(result.exit_code, 0) << program << " " << args[0] << ": " << result.err;
    }
  }
}

// --delay-ms of 2^63 or more is no negative wait: the capture waits.
TEST(CliProgram, AnEndlessDelayWaits) {
  const std::string title = "Delayed #" + std::to_string(current_process_id());
  auto window = test::TestWindow::open({"--title", title});
  ASSERT_TRUE(window);
  const auto dir = test::fresh_test_dir("vexlo_cli_delay");
  // 2^63 and 2^64 − 1, both out of range of a signed 64-bit count of milliseconds.
  for (const std::string delay : {"9223372036854775808", "18446744073709551615"}) {
    const auto out = dir / "late.png";
    auto capture = test::Child::start(cli_path(), {"capture", "--window", title, "--out", out.string(), "--delay-ms", delay});
    // Waiting: it has not ended, so it has neither captured nor failed.
    EXPECT_FALSE(capture->wait_for(std::chrono::seconds(2))) << delay << ": " << capture->err();
    EXPECT_FALSE(std::filesystem::exists(out));
    // Killed and waited on, so the child is gone before the next round reuses the same output
    // path.
    capture->kill();
    capture->wait_for(std::chrono::seconds(30));
  }
  test::remove_test_dir(dir);
}

TEST(CliProgram, NonAsciiArgumentsSurvive) {
  const auto result = run_process(cli_path(), {"récord"});
  // The non-ASCII argument appears in the message unchanged.
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')), "vexlo: unknown command `récord`");
}

}  // namespace
}  // namespace vexlo
