/*
 * Tests the command-line parser. parse_args turns a word list into one command variant or a usage
 * error, and the tables below pin the exact message and exit code 64 for each fault. The other
 * tests cover help and version short-circuiting, how option values are taken, capture and record
 * fields with their defaults and numeric limits, recording id and output extension checks, and the
 * fixed size of the usage text.
 */
#include "automation/grammar.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexlo {
namespace {

// Splits on white space, so cases that need spaces or empty words inside a value build their word
// list by hand instead.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

struct ErrorCase {
  std::vector<std::string> words;
  std::string message;
};

TEST(Grammar, UsageErrorsNameTheFirstFault) {
  // The rows also fix the order of checks. A stray positional word is reported before an option
  // the command does not take ('windows --fps 5 extra'). Conflicting targets are listed as window,
  // monitor, region, whatever order they were given in.
  const std::vector<ErrorCase> cases = {
      {{}, "no command given"},
      {{"Help"}, "unknown command `Help`"},
      {{"CAPTURE"}, "unknown command `CAPTURE`"},
      {{""}, "unknown command ``"},
      {split("capture -w x"), "unexpected argument `-w`"},
      {split("capture notes.png"), "unexpected argument `notes.png`"},
      {split("capture --"), "unknown option `--`"},
      {split("capture --colour=red"), "unknown option `--colour`"},
      {split("windows --json="), "--json takes no value"},
      {split("capture --out s.png --window"), "--window needs a value"},
      {split("capture --window a --window a"), "--window given twice"},
      {split("windows --fps 5 extra"), "unexpected argument `extra`"},
      {split("windows --fps 5"), "`windows` does not take --fps"},
      {split("mcp --json"), "`mcp` does not take --json"},
      {split("capture --window a --stop 1-1 --fps 5 --out s.png"), "`capture` does not take --fps"},
      {split("record --stop 12-3 --window a"), "`record --stop` does not take --window"},
      {split("record --stop 12"), "`12` is not a recording id (they look like 1234-1)"},
      {split("capture --region 0,0,1,1 --window a"), "give one target, not --window and --region"},
      {split("capture --region 0,0,1,1 --monitor 1 --window a"),
       "give one target, not --window and --monitor and --region"},
      {split("capture --monitor 1 --process a"), "--process only goes with --window"},
      {split("capture --process a --out s.png"), "--process only goes with --window"},
      {split("capture --monitor 1 --restore --out s.png"), "--restore only goes with --window"},
      {split("capture --out s.png"), "name a target: --window, --monitor or --region"},
      {{"capture", "--window=", "--out", "s.png"}, "--window needs the window's exact title"},
      {split("capture --monitor -0 --out s.png"), "--monitor needs an index from `vexlo windows`, not `-0`"},
      {split("capture --monitor 2.0 --out s.png"), "--monitor needs an index from `vexlo windows`, not `2.0`"},
      {{"capture", "--monitor", " 2", "--out", "s.png"}, "--monitor needs an index from `vexlo windows`, not ` 2`"},
      {split("capture --region 0,0,0,10 --out s.png"),
       "--region is x,y,width,height in desktop pixels, not `0,0,0,10`"},
      {split("capture --region 1,2,3,4, --out s.png"),
       "--region is x,y,width,height in desktop pixels, not `1,2,3,4,`"},
      {split("capture --region 1,2,3 --out s.png"), "--region is x,y,width,height in desktop pixels, not `1,2,3`"},
      {split("capture --region 2147483648,0,1,1 --out s.png"),
       "--region is x,y,width,height in desktop pixels, not `2147483648,0,1,1`"},
      {split("capture --region 0,0,-5,5 --out s.png"), "--region is x,y,width,height in desktop pixels, not `0,0,-5,5`"},
      {{"capture", "--region", "1, 2 3,4,5", "--out", "s.png"},
       "--region is x,y,width,height in desktop pixels, not `1, 2 3,4,5`"},
      {split("capture --window a"), "--out <file.png> is required"},
      {split("record --window a"), "--out <file.mp4> is required"},
      {split("capture --window a --out shot"), "the output file must end in .png: `shot`"},
      {split("capture --window a --out .png"), "the output file must end in .png: `.png`"},
      {split("capture --window a --out shot.mp4"), "the output file must end in .png: `shot.mp4`"},
      {split("capture --window a --out shot.png.txt"), "the output file must end in .png: `shot.png.txt`"},
      {split("capture --window a --out shot."), "the output file must end in .png: `shot.`"},
      {split("capture --window a --out dir/.."), "the output file must end in .png: `dir/..`"},
      {split("record --window a --out a.png"), "the output file must end in .mp4: `a.png`"},
      {split("capture --window a --out s.png --delay-ms 18446744073709551616"),
       "--delay-ms needs a whole number of milliseconds, not `18446744073709551616`"},
      {split("capture --window a --out s.png --delay-ms -1"),
       "--delay-ms needs a whole number of milliseconds, not `-1`"},
      {split("record --window a --out a.mp4 --fps 0"), "--fps is 1 to 60, not `0`"},
      {split("record --window a --out a.mp4 --fps 61"), "--fps is 1 to 60, not `61`"},
      {split("record --window a --out a.mp4 --fps 30.0"), "--fps is 1 to 60, not `30.0`"},
      {split("record --window a --out a.mp4 --fps 0x10"), "--fps is 1 to 60, not `0x10`"},
      {split("record --window a --out a.mp4 --fps 5 --max-seconds 0"),
       "--max-seconds needs a positive number, not `0`"},
      // The fps fault comes before the max-seconds fault.
      {split("record --window a --out a.mp4 --fps 0 --max-seconds 0"), "--fps is 1 to 60, not `0`"},
  };
  // Every spelling here is refused with the same message: zero and negatives, infinity and NaN
  // spellings, a value too large for a double ('1e999'), hex floats, surrounding spaces and
  // malformed forms. The accepted spellings are in RecordDefaultsAndLimits.
  for (const char* seconds : {"0", "-1", "-0", "inf", "NaN", "1e999", "-inf", "Infinity", "1e", ".", "e5", "0x1p3",
                              " 5", "5 ", "nan(1)", "+-1", "1..2", "infinit"}) {
    const std::vector<std::string> words{"record", "--window", "a", "--out", "a.mp4", "--max-seconds", seconds};
    const auto result = parse_args(words);
    ASSERT_FALSE(result.ok()) << seconds;
    EXPECT_EQ(result.error().message,
              std::string("--max-seconds needs a positive number, not `") + seconds + "`");
    // 64 is the usage-error exit code for every one of these cases.
    EXPECT_EQ(result.error().exit_code, 64);
  }
  for (const ErrorCase& c : cases) {
    const auto result = parse_args(c.words);
    std::string line;
    // Brackets each word so that empty words, and spaces inside a word, are visible in a failure
    // message.
    for (const auto& w : c.words) line += "[" + w + "]";
    ASSERT_FALSE(result.ok()) << line;
    EXPECT_EQ(result.error().message, c.message) << line;
    EXPECT_EQ(result.error().exit_code, 64) << line;
  }
}

TEST(Grammar, HelpAndVersionIgnoreTheRest) {
  for (const char* word : {"-h", "help", "--help"}) {
    // Help and version are recognised from the first word alone; later words, even unknown
    // options, are not checked.
    const auto result = parse_args({word, "--bogus", "extra"});
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(std::holds_alternative<CliCommand::Help>(result->value));
  }
  for (const char* word : {"-V", "version", "--version"}) {
    const auto result = parse_args({word, "anything"});
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(std::holds_alternative<CliCommand::Version>(result->value));
  }
}

// When parsing fails, this records a test failure and returns a default CaptureArgs, so a bad case
// reports its message instead of std::get throwing.
CaptureArgs capture_of(const std::vector<std::string>& words) {
  const auto result = parse_args(words);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  if (!result.ok()) return {};
  return std::get<CliCommand::Capture>(result->value).args;
}

RecordArgs record_of(const std::vector<std::string>& words) {
  const auto result = parse_args(words);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  if (!result.ok()) return {};
  return std::get<CliCommand::Record>(result->value).args;
}

TEST(Grammar, ValueOptionTakesTheNextWordWhateverItIs) {
  // --window takes the next word as its title even when it looks like an option, so '--json' here
  // is the title and args.json stays false.
  const CaptureArgs args = capture_of(split("capture --window --json --out s.png"));
  EXPECT_EQ(std::get<TargetSpec::Window>(args.target.value).title, "--json");
  EXPECT_FALSE(args.json);
}

TEST(Grammar, EqualsSplitsAtTheFirstOne) {
  // '--window=a=b' splits at the first '=' only, which gives the title 'a=b'.
  const CaptureArgs args = capture_of(split("capture --window=a=b --out=s.png"));
  EXPECT_EQ(std::get<TargetSpec::Window>(args.target.value).title, "a=b");
  EXPECT_EQ(args.out, "s.png");
}

TEST(Grammar, CaptureWithEveryOption) {
  // A blank title and an empty --process value are accepted as given. The extension check ignores
  // case ('Shot.PNG'), and the delay may be the largest 64-bit unsigned value.
  const CaptureArgs args = capture_of(
      {"capture", "--window", " ", "--process=", "--restore", "--out", "Shot.PNG", "--delay-ms",
       "18446744073709551615", "--cursor", "--json"});
  const auto& window = std::get<TargetSpec::Window>(args.target.value);
  EXPECT_EQ(window.title, " ");
  ASSERT_TRUE(window.process.has_value());
  EXPECT_EQ(*window.process, "");
  EXPECT_EQ(args.out, "Shot.PNG");
  EXPECT_EQ(args.delay_ms, 18446744073709551615ull);
  EXPECT_TRUE(args.restore && args.cursor && args.json);
  EXPECT_FALSE(args.allow_desktop);
}

TEST(Grammar, TargetsAndNumbers) {
  const CaptureArgs monitor = capture_of(split("capture --monitor +2 --allow-desktop --out a.png"));
  EXPECT_EQ(std::get<TargetSpec::Monitor>(monitor.target.value).index, 2u);
  EXPECT_TRUE(monitor.allow_desktop);
  EXPECT_EQ(std::get<TargetSpec::Monitor>(capture_of(split("capture --monitor 99 --out a.png")).target.value).index,
            99u);

  // Numbers in a region may carry a sign and surrounding white space, Unicode spaces included;
  // spaces inside a number ('1, 2 3,4,5') are refused in the error table.
  const CaptureArgs region = capture_of({"capture", "--region", " 10, -20 ,300,+200", "--out", "a.png"});
  EXPECT_EQ(std::get<TargetSpec::Region>(region.target.value).rect, (Rect{10, -20, 300, 200}));
  const CaptureArgs wide_space =
      capture_of({"capture", "--region", "\u3000" "1,2,3,4\u00a0", "--out", "a.png"});
  EXPECT_EQ(std::get<TargetSpec::Region>(wide_space.target.value).rect, (Rect{1, 2, 3, 4}));
  // x and y span the full signed 32-bit range and width spans the full unsigned one; one more than
  // INT32_MAX for x is refused above.
  const CaptureArgs extremes = capture_of(split("capture --region -2147483648,2147483647,4294967295,1 --out a.png"));
  EXPECT_EQ(std::get<TargetSpec::Region>(extremes.target.value).rect,
            (Rect{INT32_MIN, INT32_MAX, 4294967295u, 1}));
}

TEST(Grammar, RecordDefaultsAndLimits) {
  const RecordArgs plain = record_of(split("record --window a --out a.MP4"));
  // Without --fps the rate defaults to 30, and without --max-seconds there is no limit.
  EXPECT_EQ(plain.fps, 30u);
  EXPECT_FALSE(plain.max_seconds.has_value());
  // A leading '+' and leading zeros are accepted for fps, while '30.0' and '0x10' are refused
  // above.
  EXPECT_EQ(record_of(split("record --window a --out a.mp4 --fps +60")).fps, 60u);
  EXPECT_EQ(record_of(split("record --window a --out a.mp4 --fps 001")).fps, 1u);

  const struct {
    const char* text;
    double value;
  } seconds[] = {{".5", 0.5}, {"5.", 5.0}, {"1e-3", 0.001}, {"+2", 2.0}, {"2.25", 2.25}, {"4.9e-324", 4.9e-324}};
  for (const auto& s : seconds) {
    const RecordArgs args = record_of({"record", "--window", "a", "--out", "a.mp4", "--max-seconds", s.text});
    ASSERT_TRUE(args.max_seconds.has_value()) << s.text;
    EXPECT_EQ(*args.max_seconds, s.value) << s.text;
  }
}

TEST(Grammar, RecordStopAndOtherCommands) {
  // The id keeps its leading zero as text; ids are checked for shape, not converted to numbers.
  const auto stop = parse_args(split("record --stop 012-0 --json"));
  ASSERT_TRUE(stop.ok());
  const auto& record_stop = std::get<CliCommand::RecordStop>(stop->value);
  EXPECT_EQ(record_stop.id, "012-0");
  EXPECT_TRUE(record_stop.json);

  const auto windows = parse_args(split("windows --json"));
  ASSERT_TRUE(windows.ok());
  EXPECT_TRUE(std::get<CliCommand::Windows>(windows->value).json);
  const auto mcp = parse_args(split("mcp"));
  ASSERT_TRUE(mcp.ok());
  EXPECT_TRUE(std::holds_alternative<CliCommand::Mcp>(mcp->value));
}

TEST(Grammar, RecordingIds) {
  const struct {
    const char* text;
    bool id;
  } cases[] = {{"1234-1", true}, {"0-0", true},  {"1234", false}, {"-1", false},   {"1-", false},
               {"1--2", false},  {"1-2-3", false}, {"12a-3", false}, {"١-٢", false}, {"", false},
               {"99999999999999999999999-1", true}};
  // An id is ASCII digits, one '-', then ASCII digits, with neither part empty and no length
  // limit; digits from other scripts are refused.
  for (const auto& c : cases) EXPECT_EQ(is_recording_id(c.text), c.id) << c.text;
}

TEST(Grammar, OutExtension) {
  const struct {
    const char* path;
    bool ok;
  } cases[] = {{"Shot.PNG", true},   {"dir\\shot.png", true}, {"dir/shot.png/", true}, {"..png", true},
               {"a.b.png", true},    {".png", false},         {"..", false},           {"shot.", false},
               {"dir.png\\x", false}, {"", false}};
  // Only the last path component is checked, and its case is ignored. A trailing separator is
  // dropped first ('dir/shot.png/'), and a backslash also separates ('dir.png\x'). A name that is
  // only '.png', or that has nothing after the dot, fails.
  for (const auto& c : cases) EXPECT_EQ(check_out_extension(c.path, "png").ok(), c.ok) << c.path;
}

TEST(Usage, IsExactly756BytesOn15Lines) {
  // The usage text is pinned by size and line count, so any wording change must update these
  // numbers; 14 newlines with no trailing one make 15 lines.
  EXPECT_EQ(USAGE.size(), 756u);
  EXPECT_EQ(std::count(USAGE.begin(), USAGE.end(), '\n'), 14);
  EXPECT_NE(USAGE.back(), '\n');
  EXPECT_EQ(USAGE.substr(0, 31), "usage:\n  vexlo windows [--json]");
}

}  // namespace
}  // namespace vexlo
