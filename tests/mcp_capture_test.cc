// The capture tool: its argument readers (shared with record_start), the
// output file's name, the preview and the result it answers with.
#include "automation/mcp_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "automation/mcp_protocol.h"
#include "automation/mcp_tools.h"
#include "image_encode.h"
#include "json_text.h"
#include "paths.h"
#include "record/stop_events.h"
#include "support/decode.h"
#include "support/fake_platform.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Parses the text or records a failure and gives an empty object, so a test keeps running.
Json parsed(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value ? *value : Json::object();
}

// The ConfigSource captures its settings by copy, so it stays valid after this call returns.
ConfigSource settings_with(bool allow_desktop, std::string save_dir = {}, std::string pattern = "shot") {
  return [=] {
    Config config;
    config.automation_allow_desktop = allow_desktop;
    config.save_dir = save_dir;
    config.filename_pattern = pattern;
    return config;
  };
}

// Decodes standard Base64: each character adds 6 bits, and a byte is emitted once 8 are gathered;
// "TWE=" gives 77 ('M') after two characters and 97 ('a') after the third, then stops at the
// padding.
std::vector<uint8_t> base64_decode(std::string_view text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> bytes;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t value = kAlphabet.find(c);
    EXPECT_NE(value, std::string::npos) << "not Base64: " << c;
    // Bits shifted past 32 are lost in the unsigned buffer, which is harmless since only the
    // newest 8 bits are emitted.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>(buffer >> bits));
    }
  }
  return bytes;
}

// A scratch folder of this test, removed afterwards.
struct ScratchFolder {
  ScratchFolder() {
    // The process id and test name keep parallel runs and different tests out of each other's
    // folders.
    path = fs::temp_directory_path() / ("vexlo_mcp_capture_" + std::to_string(current_process_id()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Anything left by an earlier run is removed before the folder is made again.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchFolder() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  void touch(const std::string& name) const { std::ofstream(path / name) << "x"; }
  fs::path path;
};

// Only JSON integers that fit are read; whole-valued floats, texts, booleans, null and absent keys
// give nullopt.
TEST(IntegerArg, OnlyJsonIntegersThatFit) {
  struct Case {
    std::string object;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {R"({"v":5})", 5},
      {R"({"v":-5})", -5},
      {R"({"v":0})", 0},
      {R"({"v":-0})", 0},
      {R"({"v":9223372036854775807})", INT64_MAX},
      {R"({"v":-9223372036854775808})", INT64_MIN},
      {R"({"v":9223372036854775808})", std::nullopt},
      {R"({"v":18446744073709551615})", std::nullopt},
      {R"({"v":5.0})", std::nullopt},
      {R"({"v":1e3})", std::nullopt},
      {R"({"v":"5"})", std::nullopt},
      {R"({"v":null})", std::nullopt},
      {R"({"v":true})", std::nullopt},
      {R"({"w":5})", std::nullopt},
  };
  // "-0" reads as 0, while 5.0 and 1e3 stay floats and are refused although whole.
  for (const Case& c : cases) EXPECT_EQ(integer_arg(parsed(c.object), "v"), c.value) << c.object;
  // A non-object has no members, so nothing is read.
  EXPECT_EQ(integer_arg(Json::array({5}), "v"), std::nullopt);
  EXPECT_EQ(integer_arg(Json{{"v", -3}}, "v"), -3);  // integers built in code count the same
  EXPECT_EQ(unsigned_arg(parsed(R"({"v":18446744073709551615})"), "v"), UINT64_MAX);
  // unsigned_arg covers the full unsigned range but refuses negatives.
  EXPECT_EQ(unsigned_arg(parsed(R"({"v":-1})"), "v"), std::nullopt);
  EXPECT_EQ(unsigned_arg(Json{{"v", 7}}, "v"), 7u);
}

// The target as a short text, or the refusal.
std::string target_text(const ConfigSource& config, std::string_view arguments) {
  // Errors become "error: " and the message, so refusals and targets compare as one string.
  auto target = parse_target(config, parsed(arguments));
  if (!target) return "error: " + target.error();
  // The target holds one of three alternatives; each becomes a short description.
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, TargetSpec::Window>) {
          return "window [" + t.title + "]" + (t.process ? " process [" + *t.process + "]" : "");
        } else if constexpr (std::is_same_v<T, TargetSpec::Monitor>) {
          return "monitor " + std::to_string(t.index);
        } else {
          return "region " + std::to_string(t.rect.x) + "," + std::to_string(t.rect.y) + "," +
                 std::to_string(t.rect.width) + "," + std::to_string(t.rect.height);
        }
      },
      target->value);
}

// The expected messages, each with the "error: " prefix that target_text adds.
const std::string kNoTarget = "error: Name a window by its exact title (list_windows shows them).";
const std::string kSeveral = "error: Give one target: window, monitor or region.";
const std::string kDesktopOff =
    "error: Capturing a whole monitor or a region is off in Vexlo's settings (Automation: \"Let automation capture "
    "the whole desktop\"). Name a window instead; list_windows shows them.";
const std::string kBadMonitor = "error: monitor is an index from list_windows' monitors";
const std::string kRegionShape = "error: region is {x, y, width, height}";
const std::string kBadRegion = "error: region is {x, y, width, height} with a positive width and height";
// kPlace and kSize follow the offending field's name and its value as written, as in ": x \"5\"".
const std::string kPlace = " is not a whole number from -2147483648 to 2147483647";
const std::string kSize = " is not a whole number from 1 to 4294967295";

TEST(ParseTarget, EveryRuleAndMessage) {
  struct Case {
    bool allow_desktop;
    std::string arguments;
    std::string expected;
  };
  const Case cases[] = {
      {false, R"({})", kNoTarget},
      {false, R"({"window":5})", kNoTarget},
      {false, R"({"window":null,"process":"a.exe"})", kNoTarget},
      {false, R"({"window":"A","monitor":null})", kSeveral},
      {false, R"({"window":"A","region":{}})", kSeveral},
      {true, R"({"monitor":0,"region":{"x":0,"y":0,"width":1,"height":1}})", kSeveral},
      {false, R"({"window":"A","monitor":1,"region":1})", kSeveral},
      {false, R"({"window":""})", "error: The window title is empty."},
      {false, R"({"window":" Untitled "})", "window [ Untitled ]"},
      {false, R"({"window":"A","process":"x.EXE"})", "window [A] process [x.EXE]"},
      {false, R"({"window":"A","process":""})", "window [A] process []"},
      {false, R"({"window":"A","process":5})", "window [A]"},
      {true, R"({"window":"A","delay_ms":"x"})", "window [A]"},
      // The permission comes before the value is looked at.
      {false, R"({"monitor":-1})", kDesktopOff},
      {false, R"({"monitor":0})", kDesktopOff},
      {false, R"({"window":5,"region":[1,2,3,4]})", kDesktopOff},
      {true, R"({"monitor":-1})", kBadMonitor},
      {true, R"({"monitor":1.0})", kBadMonitor},
      {true, R"({"monitor":"1"})", kBadMonitor},
      {true, R"({"monitor":null})", kBadMonitor},
      {true, R"({"monitor":2})", "monitor 2"},
      {true, R"({"monitor":18446744073709551615,"process":"x","restore":true})", "monitor 18446744073709551615"},
      {true, R"({"region":[1,2,3,4]})", kRegionShape},
      {true, R"({"region":null})", kRegionShape},
      {true, R"({"region":"0,0,10,10"})", kRegionShape},
      {true, R"({"region":{"x":0,"y":0,"width":0,"height":10}})", kBadRegion + ": width 0" + kSize},
      {true, R"({"region":{"x":"5","y":0,"width":10,"height":10}})", kBadRegion + ": x \"5\"" + kPlace},
      {true, R"({"region":{"x":0,"y":0,"width":10,"height":2.0}})", kBadRegion + ": height 2.0" + kSize},
      {true, R"({"region":{"x":0,"width":10,"height":10}})", kBadRegion},
      {true, R"({"region":{"x":0,"y":0,"width":-10,"height":10}})", kBadRegion + ": width -10" + kSize},
      {true, R"({"region":{"x":-10,"y":-20,"width":30,"height":40,"z":1}})", "region -10,-20,30,40"},
      // A value past the desktop's 32-bit coordinates is refused as given,
      // never wrapped into another rectangle.
      {true, R"({"region":{"x":0,"y":0,"width":4294967396,"height":7}})", kBadRegion + ": width 4294967396" + kSize},
      {true, R"({"region":{"x":0,"y":0,"width":1e12,"height":7}})", kBadRegion + ": width 1000000000000.0" + kSize},
      {true, R"({"region":{"x":0,"y":0,"width":10,"height":1.5}})", kBadRegion + ": height 1.5" + kSize},
      {true, R"({"region":{"x":0,"y":0,"width":10,"height":-1}})", kBadRegion + ": height -1" + kSize},
      {true, R"({"region":{"x":2147483648,"y":0,"width":10,"height":7}})", kBadRegion + ": x 2147483648" + kPlace},
      {true, R"({"region":{"x":0,"y":-2147483649,"width":10,"height":7}})", kBadRegion + ": y -2147483649" + kPlace},
      {true, R"({"region":{"x":4294967301,"y":0,"width":10,"height":7}})", kBadRegion + ": x 4294967301" + kPlace},
      {true, R"({"region":{"x":0,"y":0,"width":18446744073709551617,"height":7}})",
       kBadRegion + ": width 1.8446744073709552e+19" + kSize},
      // The extremes that fit.
      {true, R"({"region":{"x":-2147483648,"y":2147483647,"width":4294967295,"height":1}})",
       "region -2147483648,2147483647,4294967295,1"},
  };
  // Every case runs with the stated permission and no other settings.
  for (const Case& c : cases) {
    EXPECT_EQ(target_text(settings_with(c.allow_desktop), c.arguments), c.expected)
        << c.arguments << " with the desktop " << (c.allow_desktop ? "allowed" : "not allowed");
  }
  // Without its 7-character "error: " prefix, the desktop-off message is 170 characters long.
  EXPECT_EQ(kDesktopOff.size() - 7, 170u);
}

// Settings are read only when a monitor or region is named; a window target or no target reads
// them never.
TEST(ParseTarget, ReadsTheSettingsOnlyForMonitorsAndRegions) {
  int reads = 0;
  const ConfigSource counting = [&reads] {
    ++reads;
    Config config;
    config.automation_allow_desktop = true;
    return config;
  };
  EXPECT_TRUE(parse_target(counting, parsed(R"({"window":"A"})")).ok());
  EXPECT_FALSE(parse_target(counting, parsed(R"({})")).ok());
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(parse_target(counting, parsed(R"({"monitor":0})")).ok());
  EXPECT_EQ(reads, 1);
  // A malformed region still reads the settings once, since permission is checked before the
  // value.
  EXPECT_FALSE(parse_target(counting, parsed(R"({"region":5})")).ok());
  EXPECT_EQ(reads, 2);
}

TEST(ReadCaptureArgs, DelayCursorRestoreAndPermission) {
  struct Case {
    std::string extra;  // members added to a window target
    uint64_t delay_ms;
    bool cursor;
    bool restore;
  };
  const Case cases[] = {
      {"", 0, false, false},
      {R"(,"delay_ms":250)", 250, false, false},
      {R"(,"delay_ms":-5)", 0, false, false},
      {R"(,"delay_ms":"500")", 0, false, false},
      {R"(,"delay_ms":2.5)", 0, false, false},
      {R"(,"delay_ms":1e3)", 0, false, false},
      {R"(,"delay_ms":18446744073709551615)", UINT64_MAX, false, false},
      {R"(,"cursor":true,"restore":true)", 0, true, true},
      {R"(,"cursor":"true","restore":1)", 0, false, false},
      {R"(,"cursor":null,"restore":false)", 0, false, false},
  };
  // With a window target the permission never changes the outcome; it is only carried along in
  // allow_desktop.
  for (const bool allow : {false, true}) {
    for (const Case& c : cases) {
      // Each case adds its members to a window target named W with a relative out.
      const std::string arguments = R"({"window":"W","out":"shots/a.png")" + c.extra + "}";
      auto args = read_capture_args(settings_with(allow), parsed(arguments));
      ASSERT_TRUE(args.ok()) << arguments;
      EXPECT_EQ(args->out, "shots/a.png") << "as given, not made absolute";
      EXPECT_EQ(args->target, (TargetSpec{TargetSpec::Window{"W", std::nullopt}}));
      // Any delay that is not a non-negative JSON integer, including "500", 2.5 and 1e3, becomes
      // 0.
      EXPECT_EQ(args->delay_ms, c.delay_ms) << arguments;
      // cursor and restore are true only for JSON true; "true", 1 and null leave them false.
      EXPECT_EQ(args->cursor, c.cursor) << arguments;
      EXPECT_EQ(args->restore, c.restore) << arguments;
      EXPECT_EQ(args->allow_desktop, allow);
    }
  }
}

TEST(ReadCaptureArgs, OutputExtensionAndOrderOfChecks) {
  struct Case {
    std::string arguments;
    std::string expected;  // the out text, or the message
  };
  const Case cases[] = {
      {R"({"window":"W","out":"/tmp/Shot.PNG"})", "/tmp/Shot.PNG"},
      {R"({"window":"W","out":"/tmp/shot.jpg"})", "the output file must end in .png: `/tmp/shot.jpg`"},
      {R"({"window":"W","out":"/tmp/shot"})", "the output file must end in .png: `/tmp/shot`"},
      {R"({"window":"W","out":"/tmp/.png"})", "the output file must end in .png: `/tmp/.png`"},
      {R"({"out":"/tmp/shot.jpg"})", kNoTarget.substr(7)},
      {R"({"window":"","out":"/tmp/shot.jpg"})", "The window title is empty."},
  };
  for (const Case& c : cases) {
    auto args = read_capture_args(settings_with(false), parsed(c.arguments));
    // Prints the out text on success or the message on refusal.
    EXPECT_EQ(args ? args->out : args.error(), c.expected) << c.arguments;
  }
}

// The pattern's colon is written as a hyphen, and a taken name gets " (2)", " (3)" and so on.
TEST(OutputPath, NextFreeNameCountsTheTemporaryTwin) {
  ScratchFolder scratch;
  const fs::path folder = scratch.path / "new" / "folder";
  const ConfigSource config = settings_with(false, path_text(folder), "Vexlo: shot");
  // An out that is not text is ignored, so the name comes from the settings.
  const Json no_out = parsed(R"({"out":5})");
  const auto next = [&](std::string_view extension) {
    auto path = output_path(config, no_out, extension);
    EXPECT_TRUE(path.ok()) << (path ? "" : path.error());
    // Only the file name is compared; the folder is checked separately below.
    return path ? path_text(path->path.filename()) : std::string();
  };
  EXPECT_EQ(next("png"), "Vexlo- shot.png");
  EXPECT_TRUE(fs::is_directory(folder)) << "the save folder is created with its parents";
  std::ofstream(folder / "Vexlo- shot.png") << "x";
  EXPECT_EQ(next("png"), "Vexlo- shot (2).png");
  // A temporary twin of "(2)" makes that number taken although its file does not exist.
  std::ofstream(folder / "Vexlo- shot (2).png.vexlo-tmp") << "x";
  EXPECT_EQ(next("png"), "Vexlo- shot (3).png");
  std::ofstream(folder / "Vexlo- shot (3).png") << "x";
  EXPECT_EQ(next("png"), "Vexlo- shot (4).png");
  // Numbering runs separately for each extension.
  EXPECT_EQ(next("mp4"), "Vexlo- shot.mp4");
  // Only a leftover twin of the plain name: the plain name counts as taken.
  std::ofstream(folder / "Vexlo- shot.mp4.vexlo-tmp") << "x";
  EXPECT_EQ(next("mp4"), "Vexlo- shot (2).mp4");
  auto full = output_path(config, no_out, "png");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->path.parent_path(), folder);
  // Choosing a name neither writes the file nor leaves it in place.
  EXPECT_FALSE(fs::exists(full->path)) << "the file itself is written later";
}

// A name the server chooses is claimed as it is chosen: a second choice
// while the first is still held (another server, in the same second) gets
// the next name, and a name given up is free again.
TEST(OutputPath, AChosenNameIsClaimedUntilItIsWritten) {
  ScratchFolder scratch;
  const ConfigSource config = settings_with(false, path_text(scratch.path), "shot");
  auto first = output_path(config, Json::object(), "mp4");
  ASSERT_TRUE(first.ok()) << first.error();
  // A name the server chooses carries a claim; a name given in out does not.
  ASSERT_TRUE(first->claim);
  EXPECT_EQ(first->path.filename(), "shot.mp4");
  auto second = output_path(config, Json::object(), "mp4");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->path.filename(), "shot (2).mp4");
  // Assigning over first destroys its earlier OutputFile, which gives up shot.mp4.
  first = output_path(config, Json::object(), "png");  // the first claim goes
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(fs::exists(scratch.path / "shot.mp4.vexlo-tmp")) << "an unused claim leaves nothing behind";
  // second still holds shot (2).mp4, so the freed plain name is chosen again.
  EXPECT_EQ(output_path(config, Json::object(), "mp4")->path.filename(), "shot.mp4");

  // Servers choosing at the same moment never share a name.
  constexpr int kServers = 8;
  // Each thread writes only its own slot, and all are joined before any is read.
  std::vector<std::optional<OutputFile>> chosen(kServers);
  std::vector<std::thread> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.emplace_back([&, i] {
      auto out = output_path(config, Json::object(), "png");
      if (out) chosen[i] = std::move(*out);
    });
  }
  for (auto& server : servers) server.join();
  std::set<fs::path> names;
  for (const auto& out : chosen) {
    ASSERT_TRUE(out.has_value());
    names.insert(out->path);
  }
  // Eight distinct paths mean no two concurrent choices shared a name.
  EXPECT_EQ(names.size(), size_t{kServers});
}

// Settings holding a NUL character would name another folder or file once
// cut there: refused before anything is created.
TEST(OutputPath, ANulInTheSettingsIsRefusedBeforeAnythingIsMade) {
  ScratchFolder scratch;
  const std::string folder = path_text(scratch.path / "shots");
  const struct {
    std::string save_dir, pattern;
  } cases[] = {
      {folder + std::string("\0/elsewhere", 11), "shot"},
      {folder, std::string("notes.txt\0", 10)},
  };
  // One case hides a NUL in the save folder, the other in the file-name pattern.
  for (const auto& c : cases) {
    auto path = output_path(settings_with(false, c.save_dir, c.pattern), Json::object(), "png");
    ASSERT_FALSE(path.ok());
    // The expected message names the path with the NUL kept, as assembled from the settings.
    const fs::path named = path_from_utf8(c.save_dir) / path_from_utf8(c.pattern + ".png");
    EXPECT_EQ(path.error(), "could not write " + path_text(named) + ": a file name cannot hold a NUL character");
    // The scratch folder stays empty: not even the shots folder is made.
    EXPECT_TRUE(fs::is_empty(scratch.path));
  }
}

TEST(OutputPath, GivenOutIsUsedAsItIs) {
  // The given out is used as written, relative and with an upper-case extension, and the save
  // folder from the settings is never created.
  auto path = output_path(settings_with(false, "/nonexistent/never/made"), parsed(R"({"out":"rel/x.MP4"})"), "mp4");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path_text(path->path), "rel/x.MP4");
  EXPECT_FALSE(path->claim) << "the writer claims the client's own file";
  auto wrong = output_path(settings_with(false), parsed(R"({"out":"x.png"})"), "mp4");
  ASSERT_FALSE(wrong.ok());
  // The required extension is the one asked for, not the one out carries.
  EXPECT_EQ(wrong.error(), "the output file must end in .mp4: `x.png`");
}

TEST(OutputPath, AFolderThatCannotBeMadeIsNamed) {
  ScratchFolder scratch;
  scratch.touch("file");
  // The folder lies under a plain file, so it cannot be created.
  const fs::path folder = scratch.path / "file" / "sub";
  auto path = output_path(settings_with(false, path_text(folder)), Json::object(), "png");
  ASSERT_FALSE(path.ok());
  const std::string lead = "could not create " + path_text(folder) + ": ";
  EXPECT_EQ(path.error().substr(0, lead.size()), lead);
  // The system's own error text follows the fixed lead.
  EXPECT_GT(path.error().size(), lead.size()) << "the system's error text follows";
}

// Left half red, right half blue, opaque.
RgbaBitmap two_colours(uint32_t width, uint32_t height) {
  // The picture starts solid opaque red, and the right half from width / 2 on turns blue; for an
  // odd width the blue half is one column wider.
  RgbaBitmap picture = test::solid_bitmap(width, height, 255, 0, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = width / 2; x < width; ++x) {
      uint8_t* p = &picture.pixels[(size_t{y} * width + x) * 4];
      p[0] = 0, p[2] = 255;
    }
  }
  return picture;
}

// The longer side becomes 1568 and the shorter is scaled and rounded, never below 1: 2160 * 1568 /
// 3840 = 882, 10 * 1568 / 4000 = 3.92 becomes 4, 10 * 1568 / 100000 becomes 1, and 2 * 1568 / 1569
// becomes 2.
TEST(MakePreview, ScalesTheLongerSideTo1568) {
  struct Case {
    uint32_t width, height, preview_width, preview_height;
  };
  const Case cases[] = {
      {3840, 2160, 1568, 882},
      {100000, 10, 1568, 1},
      {10, 4000, 4, 1568},
      {1568, 1000, 1568, 1000},
      {1569, 2, 1568, 2},
      {3, 2, 3, 2},
  };
  for (const Case& c : cases) {
    const RgbaBitmap picture = two_colours(c.width, c.height);
    auto preview = make_preview(picture);
    ASSERT_TRUE(preview.ok()) << c.width << "x" << c.height;
    EXPECT_EQ(preview->width, c.preview_width);
    EXPECT_EQ(preview->height, c.preview_height);
    auto decoded = test::decode_image(preview->png);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->width, c.preview_width);
    EXPECT_EQ(decoded->height, c.preview_height);
    // A picture whose size is kept comes back exactly, byte for byte.
    if (c.preview_width == c.width && c.preview_height == c.height) {
      EXPECT_EQ(decoded->pixels, picture.pixels) << "an unscaled preview is the picture itself";
    } else {
      // Far from the seam the colours are the picture's.
      const uint8_t* left = &decoded->pixels[0];
      // The last pixel of the first row sits at the right edge, far from the seam.
      const uint8_t* right = &decoded->pixels[(size_t{decoded->width} - 1) * 4];
      EXPECT_EQ((std::array<uint8_t, 4>{left[0], left[1], left[2], left[3]}), (std::array<uint8_t, 4>{255, 0, 0, 255}));
      EXPECT_EQ((std::array<uint8_t, 4>{right[0], right[1], right[2], right[3]}),
                (std::array<uint8_t, 4>{0, 0, 255, 255}));
    }
  }
}

TEST(MakePreview, AnUnscaledPictureReusesTheFilesBytes) {
  const RgbaBitmap picture = two_colours(300, 200);
  auto file = encode_image(picture, "png", 100);
  ASSERT_TRUE(file.ok());
  // The already encoded file is passed along and, with the size kept, becomes the preview
  // unchanged.
  auto preview = make_preview(picture, *file);
  ASSERT_TRUE(preview.ok());
  EXPECT_EQ(preview->png, *file);
  EXPECT_EQ(preview->width, 300u);
  // Only the picture's own bytes are reused: a scaled preview is encoded
  // from the scaled picture whatever bytes come with it.
  const RgbaBitmap large = two_colours(2000, 100);
  auto large_file = encode_image(large, "png", 100);
  ASSERT_TRUE(large_file.ok());
  auto scaled = make_preview(large, *large_file);
  ASSERT_TRUE(scaled.ok());
  EXPECT_NE(scaled->png, *large_file);
  auto decoded = test::decode_image(scaled->png);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 1568u);
  // 100 * 1568 / 2000 = 78.4, rounded to 78.
  EXPECT_EQ(decoded->height, 78u);
}

TEST(CaptureSizeText, PlainAndScaled) {
  const fs::path path = path_from_utf8("/pictures/Vexlo \u00E9.png");
  // A kept size gives a short sentence, and a scaled one names both sizes.
  EXPECT_EQ(capture_size_text(Preview{1568, 1000, {}}, RgbaBitmap{1568, 1000, {}}, path),
            "1568x1000 capture written to /pictures/Vexlo \u00E9.png");
  EXPECT_EQ(capture_size_text(Preview{1568, 882, {}}, RgbaBitmap{3840, 2160, {}}, path),
            "Preview scaled to 1568x882; the 3840x2160 file at /pictures/Vexlo \u00E9.png keeps every pixel.");
}

TEST(CaptureToolResult, ReportSizeTextAndInlinePng) {
  CaptureOutcome outcome;
  outcome.report.path = path_from_utf8("/pictures/shot.png");
  outcome.report.width = 3840;
  outcome.report.height = 2160;
  outcome.report.kind = "window";
  outcome.report.title = "T";
  outcome.picture = two_colours(3840, 2160);
  const Json result = capture_tool_result(outcome);
  // The content holds three items: the report as JSON text, the size sentence, and the preview
  // image.
  EXPECT_EQ(result["isError"], false);
  ASSERT_EQ(result["content"].size(), 3u);
  EXPECT_EQ(compact_json(result["content"][0]),
            compact_json(Json{{"text", compact_json(capture_report_json(outcome.report))}, {"type", "text"}}));
  EXPECT_EQ(compact_json(result["content"][1]),
            R"({"text":"Preview scaled to 1568x882; the 3840x2160 file at /pictures/shot.png keeps every pixel.",)"
            R"("type":"text"})");
  const Json& image = result["content"][2];
  EXPECT_EQ(image["type"], "image");
  EXPECT_EQ(image["mimeType"], "image/png");
  const std::string data = image["data"].get<std::string>();
  // The data has no line breaks, and its length is a multiple of 4, so it is padded.
  EXPECT_EQ(data.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(data.size() % 4, 0u);
  auto decoded = test::decode_image(base64_decode(data));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 1568u);
  EXPECT_EQ(decoded->height, 882u);
  // Written the server's way: keys in order, compact.
  const std::string text = compact_json(result);
  // Keys come out sorted, so "content" precedes "isError", and there is no whitespace.
  EXPECT_EQ(text.rfind(R"({"content":[{"text":")", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 19), R"(}],"isError":false})");
}

// The tool through the real capture command, on a scripted desktop.
struct ToolCaptureFixture : ::testing::Test {
  // Two 1920 by 1080 monitors side by side, with the desktop picture seamed at x = 1920, where
  // they meet, and one window with its own 3840 by 2160 picture under handle 1.
  ToolCaptureFixture() {
    desktop->monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}, {1, "RIGHT", 1920, 0, 1920, 1080, false}};
    desktop->desktop_picture = two_colours(3840, 1080);
    WindowInfo window;
    window.title = "Shot";
    window.process = "shot.exe";
    window.pid = 77;
    window.hwnd = 1;
    window.rect = Rect{0, 0, 3840, 2160};
    window.monitor = 0;
    desktop->window_list = {window};
    desktop->window_pictures[1] = two_colours(3840, 2160);
  }
  Json capture(const Json& arguments) { return tool_capture(server, arguments); }
  std::string out(const std::string& name) const { return path_text(scratch.path / name); }

  ScratchFolder scratch;
  bool allow_desktop = false;
  std::shared_ptr<test::FakePlatform> desktop = std::make_shared<test::FakePlatform>();
  // The settings lambda reads allow_desktop at each call, so a test can change the permission
  // between captures.
  McpServer server{desktop, [this] {
                     Config config;
                     config.automation_allow_desktop = allow_desktop;
                     config.save_dir = path_text(scratch.path / "saved");
                     config.filename_pattern = "cap";
                     return config;
                   },
                   {}};
};

TEST_F(ToolCaptureFixture, AWindowToAFileWithAScaledPreview) {
  const Json result = capture(Json{{"window", "Shot"}, {"out", out("shot.png")}, {"cursor", true}});
  ASSERT_EQ(result["isError"], false) << compact_json(result);
  ASSERT_EQ(result["content"].size(), 3u);
  Json report = parse_json(result["content"][0]["text"].get<std::string>()).value();
  EXPECT_EQ(report["path"], out("shot.png"));
  // The absolute path differs between runs and was checked above, so it is dropped before
  // comparing the rest.
  report.erase("path");
  EXPECT_EQ(compact_json(report), R"({"height":2160,"monitor":0,)"
                                  R"("target":{"kind":"window","pid":77,"process":"shot.exe","title":"Shot"},)"
                                  R"("width":3840})");
  EXPECT_EQ(result["content"][1]["text"], "Preview scaled to 1568x882; the 3840x2160 file at " + out("shot.png") +
                                              " keeps every pixel.");
  auto preview = test::decode_image(base64_decode(result["content"][2]["data"].get<std::string>()));
  ASSERT_TRUE(preview.ok());
  EXPECT_EQ(preview->width, 1568u);
  EXPECT_EQ(preview->height, 882u);

  std::ifstream file(scratch.path / "shot.png", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto written = test::decode_image(bytes);
  ASSERT_TRUE(written.ok());
  // The file holds the full-size window picture, not the preview.
  EXPECT_EQ(*written, desktop->window_pictures[1]) << "the file keeps every pixel";
  const auto calls = desktop->calls();
  // The cursor argument reaches the platform's window capture.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "capture_window Shot cursor=1"), calls.end());
}

// An agent reads the result, not the server's standard error: a warning
// the capture logged comes after the three usual items, in its own text.
TEST_F(ToolCaptureFixture, AWarningOfTheCaptureEndsTheContent) {
  desktop->window_pictures[1] = two_colours(64, 32);
  desktop->window_warnings[1] = "window \"Shot\" did not repaint within 3 seconds";
  const Json result = capture(Json{{"window", "Shot"}, {"out", out("warned.png")}});
  ASSERT_EQ(result["isError"], false) << compact_json(result);
  ASSERT_EQ(result["content"].size(), 4u) << compact_json(result);
  EXPECT_EQ(result["content"][0]["type"], "text");
  EXPECT_EQ(result["content"][1]["text"], "64x32 capture written to " + out("warned.png"));
  EXPECT_EQ(result["content"][2]["type"], "image");
  EXPECT_EQ(compact_json(result["content"][3]),
            R"({"text":"Warning: window \"Shot\" did not repaint within 3 seconds","type":"text"})");

  // The next capture warns of nothing.
  desktop->window_warnings.clear();
  EXPECT_EQ(capture(Json{{"window", "Shot"}, {"out", out("plain.png")}})["content"].size(), 3u);
}

TEST_F(ToolCaptureFixture, ASmallPictureIsItsOwnPreview) {
  desktop->window_pictures[1] = two_colours(1568, 1000);
  // An upper-case .PNG passes the extension check.
  const Json result = capture(Json{{"window", "Shot"}, {"out", out("small.PNG")}});
  ASSERT_EQ(result["isError"], false) << compact_json(result);
  EXPECT_EQ(result["content"][1]["text"], "1568x1000 capture written to " + out("small.PNG"));
}

TEST_F(ToolCaptureFixture, DefaultNamesInTheSaveFolder) {
  const auto path_of = [](const Json& result) -> std::string {
    EXPECT_EQ(result["isError"], false) << compact_json(result);
    auto report = parse_json(result["content"][0]["text"].get<std::string>());
    if (!report || !(*report)["path"].is_string()) return "(no report)";
    return (*report)["path"].get<std::string>();
  };
  const fs::path saved = scratch.path / "saved";
  EXPECT_EQ(path_of(capture(Json{{"window", "Shot"}})), path_text(saved / "cap.png"));
  EXPECT_EQ(path_of(capture(Json{{"window", "Shot"}})), path_text(saved / "cap (2).png"));
  // A leftover twin of "(3)" skips that number as well.
  std::ofstream(saved / "cap (3).png.vexlo-tmp") << "left over";
  EXPECT_EQ(path_of(capture(Json{{"window", "Shot"}})), path_text(saved / "cap (4).png"));
}

// "out" holding a NUL passes the extension check, but cut at the NUL it
// would name another file: that file is left alone.
TEST_F(ToolCaptureFixture, AnOutHoldingANulTouchesNothing) {
  std::ofstream(scratch.path / "notes.txt", std::ios::binary) << "my notes";
  // The given out ends in ".png" and passes the extension check, but cut at the NUL it would name
  // notes.txt.
  const std::string given = out("notes.txt") + std::string("\0.png", 5);
  const Json result = capture(Json{{"window", "Shot"}, {"out", given}});
  EXPECT_EQ(result["isError"], true);
  // The message quotes the given out, NUL included.
  EXPECT_EQ(result["content"][0]["text"], "could not write " + given + ": a file name cannot hold a NUL character");
  std::ifstream notes(scratch.path / "notes.txt", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(notes), {}) == "my notes") << "notes.txt was replaced";
  // notes.txt is still the only entry in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), {}), 1);
}

TEST_F(ToolCaptureFixture, RefusalsAndFailuresAreToolErrors) {
  // An unknown title, and a known title under another process, are refused with messages naming
  // them.
  EXPECT_EQ(capture(Json{{"window", "Nope"}, {"out", out("x.png")}})["content"][0]["text"],
            "no window is titled \"Nope\"; `vexlo windows` lists them");
  EXPECT_EQ(capture(Json{{"window", "Shot"}, {"process", "other"}, {"out", out("x.png")}})["content"][0]["text"],
            "no window is titled \"Shot\" in other; `vexlo windows` lists them");
  // Window 1 is reported closed, so the capture fails and no file is written.
  desktop->closed_windows = {1};
  const Json closed = capture(Json{{"window", "Shot"}, {"out", out("closed.png")}});
  EXPECT_EQ(compact_json(closed),
            R"({"content":[{"text":"the window \"Shot\" has closed","type":"text"}],"isError":true})");
  EXPECT_FALSE(fs::exists(scratch.path / "closed.png"));
  // A wrong extension is refused as a tool error too.
  EXPECT_EQ(capture(Json{{"window", "Shot"}, {"out", out("x.jpg")}})["content"][0]["text"],
            "the output file must end in .png: `" + out("x.jpg") + "`");
}

TEST_F(ToolCaptureFixture, MonitorsAndRegionsFollowTheSetting) {
  const Json off = capture(Json{{"monitor", 1}, {"out", out("m.png")}});
  // The refusal is checked only by its opening words.
  EXPECT_EQ(off["content"][0]["text"].get<std::string>().rfind("Capturing a whole monitor or a region is off", 0), 0u);
  EXPECT_TRUE(desktop->calls().empty()) << "refused before any desktop call";

  allow_desktop = true;
  // "process" and "restore" mean nothing for a monitor, and are not refused.
  const Json monitor = capture(Json{{"monitor", 1}, {"process", "x"}, {"restore", true}, {"out", out("m.png")}});
  ASSERT_EQ(monitor["isError"], false) << compact_json(monitor);
  EXPECT_EQ(monitor["content"][1]["text"], "Preview scaled to 1568x882; the 1920x1080 file at " + out("m.png") +
                                               " keeps every pixel.");
  // The region spans x = 1900 to 2000, across the seam at 1920: 20 columns of red, then blue.
  const Json region = capture(Json{{"region", Json{{"x", 1900}, {"y", 0}, {"width", 100}, {"height", 50}}},
                                   {"out", out("r.png")}});
  ASSERT_EQ(region["isError"], false) << compact_json(region);
  EXPECT_EQ(region["content"][1]["text"], "100x50 capture written to " + out("r.png"));
  auto preview = test::decode_image(base64_decode(region["content"][2]["data"].get<std::string>()));
  ASSERT_TRUE(preview.ok());
  const uint8_t* left = &preview->pixels[0];
  // Pixel 99 is the last of the first row, on the blue side.
  const uint8_t* right = &preview->pixels[99 * 4];
  EXPECT_EQ(left[0], 255) << "left of the seam is red";
  EXPECT_EQ(right[2], 255) << "right of the seam is blue";
}

}  // namespace
}  // namespace vexlo
