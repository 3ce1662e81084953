// The capture command on a scripted desktop: the steps in their order, every
// failure with its message and code, the file written through its temporary
// twin, and the text and JSON output.
#include "automation/capture_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "automation/commands.h"
#include "file_names.h"
#include "json_text.h"
#include "paths.h"
#include "platform/files.h"
#include "record/stop_events.h"
#include "support/decode.h"
#include "support/fake_platform.h"

namespace vexlo {
namespace {

using test::FakePlatform;
using test::solid_bitmap;

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A minimized window gets no rect or monitor. Any other window sits at 40x30 on monitor 0, the
// same size as the picture arrange_desktop gives window 0x10.
WindowInfo make_window(std::string title, NativeWindow hwnd, bool minimized) {
  WindowInfo w;
  w.title = std::move(title);
  w.process = "editor.exe";
  w.pid = 77;
  w.hwnd = hwnd;
  w.minimized = minimized;
  if (!minimized) {
    w.rect = Rect{10, 20, 40, 30};
    w.monitor = 0;
  }
  return w;
}

// Two monitors side by side, the left one red and the right one blue; an
// editor window (green) and a minimized one (white).
void arrange_desktop(FakePlatform& platform) {
  // LEFT covers x 0 to 63 and RIGHT covers x 64 to 95, both 48 high, so the 96x48 desktop picture
  // spans both monitors.
  platform.monitor_list = {{0, "LEFT", 0, 0, 64, 48, true}, {1, "RIGHT", 64, 0, 32, 48, false}};
  RgbaBitmap desktop = solid_bitmap(96, 48, 255, 0, 0);
  for (uint32_t y = 0; y < 48; ++y) {
    for (uint32_t x = 64; x < 96; ++x) {
      // Pixels are RGBA rows 96 wide, so (x, y) starts at (y*96+x)*4; for example x=64, y=0 starts
      // at byte 256. Only R, G and B are set, and alpha keeps its value from solid_bitmap.
      uint8_t* p = &desktop.pixels[(size_t{y} * 96 + x) * 4];
      p[0] = 0, p[1] = 0, p[2] = 255;
    }
  }
  platform.desktop_picture = desktop;
  platform.window_list = {make_window("Editor", 0x10, false), make_window("Mini", 0x20, true)};
  platform.window_pictures[0x10] = solid_bitmap(40, 30, 0, 255, 0);
  platform.window_pictures[0x20] = solid_bitmap(20, 10, 255, 255, 255);
}

// Each test gets a directory named after the process id and the test name, a scripted desktop, and
// args that capture the Editor window to shot.png.
struct CaptureCommandTest : ::testing::Test {
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::filesystem::path dir;
  CaptureArgs args;

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vexlo_capture_" + std::to_string(current_process_id()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Anything left from an earlier run is removed, because the failure test requires the
    // directory to be empty.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    arrange_desktop(*platform);
    args.out = path_text(dir / "shot.png");
    args.target = TargetSpec{TargetSpec::Window{"Editor", std::nullopt}};
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::filesystem::path out_path() const { return path_from_utf8(args.out); }
  // This is the twin the command writes before the final name takes its place. It is derived from
  // the absolute form of the output path, as the command derives it.
  std::filesystem::path temporary() const { return temp_path_for(*absolute_path_by_text(out_path())); }

  RgbaBitmap written_picture() const {
    const std::string bytes = read_file(out_path());
    // If decoding fails, a test failure is recorded and an empty bitmap is returned, so later
    // comparisons fail instead of reading a missing value.
    auto picture = test::decode_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(picture) << "the file is no PNG";
    return picture ? *picture : RgbaBitmap{};
  }

  struct Run {
    int32_t code;
    std::string out, err;
  };
  // Goes through run_command, which yields the exit code and the text of both streams; tests that
  // call cmd_capture directly get the outcome without any output.
  Run run() {
    StringWriter out, err;
    const int32_t code = run_command(CliCommand{CliCommand::Capture{args}}, platform, out, err);
    return {code, out.text(), err.text()};
  }
};

TEST_F(CaptureCommandTest, WindowIsCapturedEncodedAndWritten) {
  const auto outcome = cmd_capture(*platform, args);
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The window is resolved by listing windows and checking it is still a window, then captured
  // without the cursor because args.cursor is false.
  EXPECT_EQ(platform->calls(), (std::vector<std::string>{"windows", "is_window Editor", "capture_window Editor cursor=0"}));
  EXPECT_EQ(outcome->picture, solid_bitmap(40, 30, 0, 255, 0));
  EXPECT_EQ(written_picture(), outcome->picture);
  EXPECT_FALSE(std::filesystem::exists(temporary()));

  const CaptureReport& report = outcome->report;
  EXPECT_EQ(report.path, *absolute_path_by_text(out_path()));
  EXPECT_EQ(report.width, 40u);
  EXPECT_EQ(report.height, 30u);
  EXPECT_EQ(report.kind, "window");
  EXPECT_EQ(report.title, "Editor");
  EXPECT_EQ(report.process, "editor.exe");
  EXPECT_EQ(report.pid, 77u);
  EXPECT_EQ(report.monitor, 0u);
}

// For monitors and regions, the platform lists monitors and captures once; no window calls are
// made. Here the cursor flag reaches the call as cursor=1.
TEST_F(CaptureCommandTest, MonitorsAndRegionsAreCutFromTheDesktop) {
  args.allow_desktop = true;
  args.cursor = true;
  const struct {
    TargetSpec target;
    std::string call;
    uint32_t width, height;
    uint8_t left_red, right_red;  // red channel at the left and right edge
    std::string kind;
    std::optional<std::string> title;
    std::optional<uint64_t> monitor;
  } cases[] = {
      {TargetSpec{TargetSpec::Monitor{1}}, "capture_monitor 1 cursor=1", 32, 48, 0, 0, "monitor", "RIGHT", 1},
      {TargetSpec{TargetSpec::Monitor{0}}, "capture_monitor 0 cursor=1", 64, 48, 255, 255, "monitor", "LEFT", 0},
      {TargetSpec{TargetSpec::Region{Rect{58, 4, 10, 8}}}, "capture_region 58,4,10,8 cursor=1", 10, 8, 255, 0,
       "region", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // A fresh platform for each case keeps calls() limited to that case's calls.
    platform = std::make_shared<FakePlatform>();
    arrange_desktop(*platform);
    args.target = c.target;
    const auto outcome = cmd_capture(*platform, args);
    ASSERT_TRUE(outcome) << c.call << ": " << outcome.error().message;
    EXPECT_EQ(platform->calls(), (std::vector<std::string>{"monitors", c.call}));
    const RgbaBitmap picture = written_picture();
    ASSERT_EQ(picture.width, c.width) << c.call;
    ASSERT_EQ(picture.height, c.height) << c.call;
    EXPECT_EQ(picture.pixels[0], c.left_red) << c.call;
    // The red channel of the last pixel in the first row, at byte (width-1)*4.
    EXPECT_EQ(picture.pixels[(size_t{c.width} - 1) * 4], c.right_red) << c.call;
    EXPECT_EQ(outcome->report.kind, c.kind);
    EXPECT_EQ(outcome->report.title, c.title);
    EXPECT_EQ(outcome->report.process, std::nullopt);
    EXPECT_EQ(outcome->report.pid, std::nullopt);
    EXPECT_EQ(outcome->report.monitor, c.monitor);
  }
}

TEST_F(CaptureCommandTest, MinimizedWindowIsRestoredCapturedAndMinimizedAgain) {
  args.target = TargetSpec{TargetSpec::Window{"Mini", std::nullopt}};
  args.restore = true;
  const auto outcome = cmd_capture(*platform, args);
  ASSERT_TRUE(outcome) << outcome.error().message;
  // With restore, the minimized window is restored before the capture and minimized right after
  // it.
  EXPECT_EQ(platform->calls(), (std::vector<std::string>{"windows", "is_window Mini", "restore Mini",
                                                         "capture_window Mini cursor=0", "minimize Mini"}));
  EXPECT_EQ(written_picture(), solid_bitmap(20, 10, 255, 255, 255));
}

TEST_F(CaptureCommandTest, CaptureThatFailsAfterARestoreStillMinimizes) {
  args.target = TargetSpec{TargetSpec::Window{"Mini", std::nullopt}};
  args.restore = true;
  platform->failures["capture_window"] = CliError("the capture broke", kExitFailed);
  const auto r = run();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vexlo: the capture broke\n");
  // Even though the capture failed, the last call is still the minimize that undoes the restore.
  EXPECT_EQ(platform->calls().back(), "minimize Mini");
}

TEST_F(CaptureCommandTest, DelayComesAfterTheTargetIsResolved) {
  args.delay_ms = 300;
  const auto before = std::chrono::steady_clock::now();
  const auto outcome = cmd_capture(*platform, args);
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The elapsed time includes the 300 ms delay, and listing windows is still the first platform
  // call.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
  EXPECT_EQ(platform->calls().front(), "windows");
}

// Every failure, in the order in which it can occur; nothing goes to
// standard output and no file is left.
TEST_F(CaptureCommandTest, FailuresAreReportedWithTheirCodes) {
  // This folder is never created, so writing into it must fail.
  const std::string missing_folder = path_text(dir / "missing" / "shot.png");
  const struct {
    const char* name;
    std::function<void(FakePlatform&, CaptureArgs&)> arrange;
    std::string message;
    int32_t code;
  } cases[] = {
      {"desktop not allowed",
       [](FakePlatform&, CaptureArgs& a) { a.target = TargetSpec{TargetSpec::Monitor{0}}; },
       "a monitor or region capture shows the whole desktop, so it needs --allow-desktop", 2},
      {"no such window", [](FakePlatform&, CaptureArgs& a) { a.target = TargetSpec{TargetSpec::Window{"Nope", {}}}; },
       "no window is titled \"Nope\"; `vexlo windows` lists them", 2},
      {"minimized", [](FakePlatform&, CaptureArgs& a) { a.target = TargetSpec{TargetSpec::Window{"Mini", {}}}; },
       "\"Mini\" is minimized; --restore shows it without taking focus, captures it and minimizes it again", 3},
      {"listing fails", [](FakePlatform& p, CaptureArgs&) { p.failures["windows"] = CliError("no list", 1); },
       "no list", 1},
      {"window closed", [](FakePlatform& p, CaptureArgs&) { p.closed_windows = {0x10}; },
       "the window \"Editor\" has closed", 2},
      {"restore fails",
       [](FakePlatform& p, CaptureArgs& a) {
         a.target = TargetSpec{TargetSpec::Window{"Mini", {}}};
         a.restore = true;
         // The restore then leaves the window minimized, and the command must notice this before
         // capturing.
         p.restore_leaves_minimized = true;
       },
       "the window \"Mini\" is still minimized", 1},
      {"capture fails",
       [](FakePlatform& p, CaptureArgs& a) {
         a.target = TargetSpec{TargetSpec::Region{Rect{0, 0, 8, 8}}};
         a.allow_desktop = true;
         p.failures["capture_region"] = CliError("region broke", 1);
       },
       "region broke", 1},
      {"encoding fails", [](FakePlatform& p, CaptureArgs&) { p.window_pictures[0x10] = RgbaBitmap{}; },
       "cannot encode a picture without pixels", 1},
      {"empty path", [](FakePlatform&, CaptureArgs& a) { a.out = ""; }, ": cannot make an empty path absolute", 1},
      {"missing folder", [&](FakePlatform&, CaptureArgs& a) { a.out = missing_folder; },
       "could not write " + missing_folder + ": " + std::make_error_code(std::errc::no_such_file_or_directory).message(),
       1},
  };
  // Every case starts from the fixture's args, whatever an earlier case changed.
  const CaptureArgs initial_args = args;
  for (const auto& c : cases) {
    platform = std::make_shared<FakePlatform>();
    arrange_desktop(*platform);
    args = initial_args;
    c.arrange(*platform, args);
    const auto r = run();
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.err, "vexlo: " + c.message + "\n") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // After any failure, neither the shot nor its twin may remain in the directory.
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << c.name << ": a file was left behind";
  }
}

TEST_F(CaptureCommandTest, ExistingFileIsReplacedOnlyByACompletePicture) {
  std::ofstream(out_path(), std::ios::binary) << "the old file";
  platform->failures["capture_window"] = CliError("broke", 1);
  EXPECT_EQ(run().code, 1);
  // A failed capture leaves the existing file untouched, byte for byte.
  EXPECT_EQ(read_file(out_path()), "the old file");

  platform->failures.clear();
  const auto r = run();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(written_picture(), solid_bitmap(40, 30, 0, 255, 0));
  EXPECT_FALSE(std::filesystem::exists(temporary()));
}

TEST_F(CaptureCommandTest, StaleTemporaryFileIsOverwritten) {
  // The stale twin is longer than the picture; the result must still decode as exactly the
  // captured picture, and the twin must be gone.
  std::ofstream(temporary(), std::ios::binary) << "left over from a crash, and longer than nothing";
  const auto r = run();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(written_picture(), solid_bitmap(40, 30, 0, 255, 0));
  EXPECT_FALSE(std::filesystem::exists(temporary()));
}

// A twin left behind is taken back as a name, never trusted as a file: the
// capture gets a new twin of its own, so neither another name of the
// leftover (a hard link) nor its read-only mark reaches the result.
TEST_F(CaptureCommandTest, ALeftoverTwinIsReplacedNeverWrittenThrough) {
  const auto notes = dir / "notes.txt";
  std::ofstream(notes, std::ios::binary) << "my notes";
  // The twin name is a hard link to notes.txt. The notes stay unchanged, so the picture was
  // written to a new file and not through the link.
  std::filesystem::create_hard_link(notes, temporary());
  auto r = run();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(notes), "my notes");
  EXPECT_EQ(written_picture(), solid_bitmap(40, 30, 0, 255, 0));
  EXPECT_FALSE(std::filesystem::exists(temporary()));

  std::filesystem::remove(out_path());
  std::ofstream(temporary(), std::ios::binary) << "left over";
  // The leftover twin is read-only; the finished shot must still be writable by its owner.
  std::filesystem::permissions(temporary(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  r = run();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(written_picture(), solid_bitmap(40, 30, 0, 255, 0));
  EXPECT_NE(std::filesystem::status(out_path()).permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::none)
      << "the shot came out read-only";
  EXPECT_FALSE(std::filesystem::exists(temporary()));

  // What is in the way is named: here the twin's folder, not the shot.
  std::filesystem::create_directories(temporary() / "inside");
  // A directory at the twin's name cannot be taken over: the error names the twin's path, and the
  // directory stays.
  r = run();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vexlo: could not write " + args.out + ": the temporary file " + path_text(temporary()) +
                       " is not a regular file\n");
  EXPECT_TRUE(std::filesystem::is_directory(temporary() / "inside"));
}

// Two writers never share the temporary twin: while another living writer
// holds it, a capture to the same file fails at once and touches nothing;
// once that writer has gone, its leftover twin is taken over.
TEST_F(CaptureCommandTest, ASecondWriterOfTheSameFileFailsAtOnce) {
  std::ofstream(out_path(), std::ios::binary) << "the old file";
  // claim_file holds the twin the way a running writer would, with its own content in it.
  auto other_writer = claim_file(temporary());
  ASSERT_TRUE(other_writer);
  const std::string_view being = "being written by another";
  ASSERT_TRUE((*other_writer)->replace_content(std::span(reinterpret_cast<const uint8_t*>(being.data()), being.size())));

  const auto r = run();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vexlo: could not write " + args.out +
                       ": another recording or capture is already writing this file\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(out_path()), "the old file");
  EXPECT_EQ(read_file(temporary()), "being written by another");

  // Dropping the claim leaves its twin on disk, as a writer that ended without cleaning up would;
  // the next run takes it over.
  other_writer->reset();  // it ended without cleaning up
  const auto after = run();
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(written_picture(), solid_bitmap(40, 30, 0, 255, 0));
  EXPECT_FALSE(std::filesystem::exists(temporary()));
}

// Cut at the NUL, the path would name another file: nothing is written.
TEST_F(CaptureCommandTest, APathHoldingANulIsRefusedBeforeAnythingIsWritten) {
  const auto notes = dir / "notes.txt";
  std::ofstream(notes, std::ios::binary) << "my notes";
  // Five characters are appended: a NUL, then .png. Cut at the NUL, the path would be notes.txt
  // itself.
  args.out = path_text(notes) + std::string("\0.png", 5);
  const auto r = run();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vexlo: could not write " + args.out + ": a file name cannot hold a NUL character\n");
  EXPECT_TRUE(read_file(notes) == "my notes") << "notes.txt was replaced";
  // Only notes.txt is in the directory: no shot and no twin.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// A trailing separator makes no empty last component: shot.png/ is the file
// shot.png, written through shot.png.vexlo-tmp.
TEST_F(CaptureCommandTest, ATrailingSeparatorNamesTheFileBeforeIt) {
  args.out = path_text(dir / "shot.png") + "/";
  args.json = true;
  const auto r = run();
  ASSERT_EQ(r.code, 0) << r.err;
  // The trailing newline is dropped before the report line is parsed.
  const auto report = parse_json(r.out.substr(0, r.out.size() - 1));
  ASSERT_TRUE(report) << r.out;
  EXPECT_EQ((*report)["path"], path_text(*absolute_path_by_text(dir / "shot.png")));
  // out is reset without the slash so written_picture reads shot.png.
  args.out = path_text(dir / "shot.png");
  EXPECT_EQ(written_picture(), solid_bitmap(40, 30, 0, 255, 0));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST(WriteAtomically, ReplacesAFileAndLeavesNoTwin) {
  const auto dir = std::filesystem::temp_directory_path() / ("vexlo_atomic_" + std::to_string(current_process_id()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto path = dir / "a.png";
  // The old content is longer than the new five bytes, so an exact match also shows the file was
  // not left longer, and the NUL byte survives.
  std::ofstream(path, std::ios::binary) << "a much longer old content than the new one";
  const uint8_t bytes[] = {1, 2, 3, 0, 4};
  ASSERT_TRUE(write_atomically(path, bytes));
  EXPECT_EQ(read_file(path), std::string("\x01\x02\x03\x00\x04", 5));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  // A folder under the final name cannot be replaced: the twin goes, the
  // folder stays.
  const auto folder = dir / "taken.png";
  std::filesystem::create_directories(folder / "inside");
  const auto refused = write_atomically(folder, bytes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().exit_code, 1);
  // rfind with position 0 checks only that the message starts this way, since the system's reason
  // text that follows differs between platforms.
  EXPECT_EQ(refused.error().message.rfind("could not write " + path_text(folder) + ": ", 0), 0u)
      << refused.error().message;
  EXPECT_FALSE(std::filesystem::exists(temp_path_for(folder)));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
  std::filesystem::remove_all(dir);
}

TEST_F(CaptureCommandTest, TextOutputIsTheAbsolutePath) {
  // A relative path, from the folder the file goes to.
  const auto previous = std::filesystem::current_path();
  // The working directory is changed for this run and restored before any assertion, so a failing
  // assertion cannot leave it changed for other tests.
  std::filesystem::current_path(dir);
  // The folder sub does not exist, so the .. has to be resolved on the text for the file to land
  // in dir as rel.png.
  args.out = "sub/../rel.png";
  const auto r = run();
  std::filesystem::current_path(previous);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto absolute = *absolute_path_by_text(dir / "rel.png");
  EXPECT_EQ(r.out, path_text(absolute) + "\n");
  EXPECT_TRUE(std::filesystem::exists(absolute));
}

TEST_F(CaptureCommandTest, JsonOutputIsTheCompactReport) {
  args.json = true;
  const auto r = run();
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string path = compact_json(path_text(*absolute_path_by_text(out_path())));
  // The JSON is compact with keys in sorted order, and target is nested with kind, pid, process
  // and title.
  EXPECT_EQ(r.out, "{\"height\":30,\"monitor\":0,\"path\":" + path +
                       ",\"target\":{\"kind\":\"window\",\"pid\":77,\"process\":\"editor.exe\",\"title\":\"Editor\"},"
                       "\"width\":40}\n");
  EXPECT_EQ(r.err, "");
}

TEST(CaptureReportJson, AbsentValuesAreNull) {
  CaptureReport report;
  // The path holds non-ASCII UTF-8 bytes and double quotes, to check how the report escapes it.
  report.path = path_from_utf8("/x/\xC3\xA9t\xC3\xA9 \"q\".png");
  report.width = 7;
  report.height = 5;
  report.kind = "region";
  EXPECT_EQ(compact_json(capture_report_json(report)),
            "{\"height\":5,\"monitor\":null,\"path\":" + compact_json(path_text(report.path)) +
                ",\"target\":{\"kind\":\"region\",\"pid\":null,\"process\":null,\"title\":null},\"width\":7}");
  // The non-ASCII bytes appear as they are, while each double quote is escaped with a backslash.
  EXPECT_NE(compact_json(capture_report_json(report)).find("\xC3\xA9t\xC3\xA9 \\\"q\\\".png"), std::string::npos);
}

}  // namespace
}  // namespace vexlo
