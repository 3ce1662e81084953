/*
 * Tests Config's defaults and its two output forms. to_json sorts keys alphabetically, while the
 * settings file text keeps them in field order with a fixed layout. Saving creates missing
 * folders, replaces the file through a temporary file and touches nothing when it fails. Loading
 * never writes: a missing file, a folder or text that is not UTF-8 gives the defaults silently,
 * other unreadable text gives the defaults with exactly one warning, and files over the size limit
 * are not read. It also covers load_config_file's problem report, keep_unreadable_config's side
 * copies and the settings path helpers.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "config_reader.h"
#include "file_names.h"
#include "log.h"
#include "text.h"
#include "support/log_capture.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Keys appear in field order, not alphabetically, with a two-space indent. The 13 key lines plus
// two brace lines make 15 lines, and there is no trailing newline.
constexpr std::string_view kDefaultFileText =
    "{\n"
    "  \"hotkey_region\": \"PrintScreen\",\n"
    "  \"hotkey_full\": \"Shift+PrintScreen\",\n"
    "  \"hotkey_screen\": \"Ctrl+PrintScreen\",\n"
    "  \"save_dir\": \"\",\n"
    "  \"format\": \"png\",\n"
    "  \"jpeg_quality\": 92,\n"
    "  \"copy_to_clipboard\": true,\n"
    "  \"ask_where_to_save\": true,\n"
    "  \"filename_pattern\": \"Vexlo %Y-%m-%d %H-%M-%S\",\n"
    "  \"dim\": 0.45,\n"
    "  \"autostart\": false,\n"
    "  \"hotkey_record\": \"Ctrl+Shift+PrintScreen\",\n"
    "  \"automation_allow_desktop\": false\n"
    "}";

// Binary mode keeps the bytes exact, with no newline translation, so the text can be compared byte
// for byte.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncating makes each call replace the whole file. Writing by size keeps embedded NUL bytes that
// a C string would cut off.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder per test, removed afterwards, and a sink that keeps the log.
class ConfigFile : public ::testing::Test {
 protected:
  // The random number and the clock tick count make the folder name unique per run.
  // create_directories returns false for a folder that already exists, so the ASSERT also rejects
  // a reused name. The log capture goes in last, so tests can count every record made during the
  // test.
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() /
           ("vexlo-config-test-" + std::to_string(random()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    ASSERT_TRUE(fs::create_directories(dir_));
    sink_ = test::install_log_capture();
  }
  // Capture is removed before cleanup. The error_code overload keeps a failed removal from
  // throwing out of TearDown.
  void TearDown() override {
    test::remove_log_capture();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Returns bare file names in directory_iterator order, which is unspecified. The tests therefore
  // compare only one-entry lists or counts.
  std::vector<fs::path> entries(const fs::path& folder) const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
  }

  fs::path dir_;
  std::shared_ptr<test::LogCapture> sink_;
};

TEST(Config, DefaultsAreTheTable) {
  const Config c = Config::defaults();
  EXPECT_EQ(c.hotkey_region, "PrintScreen");
  EXPECT_EQ(c.hotkey_full, "Shift+PrintScreen");
  EXPECT_EQ(c.hotkey_screen, "Ctrl+PrintScreen");
  EXPECT_EQ(c.save_dir, "");
  EXPECT_EQ(c.format, "png");
  EXPECT_EQ(c.jpeg_quality, 92);
  EXPECT_TRUE(c.copy_to_clipboard);
  EXPECT_TRUE(c.ask_where_to_save);
  EXPECT_EQ(c.filename_pattern, "Vexlo %Y-%m-%d %H-%M-%S");
  EXPECT_EQ(c.dim, 0.45);
  EXPECT_FALSE(c.autostart);
  EXPECT_EQ(c.hotkey_record, "Ctrl+Shift+PrintScreen");
  EXPECT_FALSE(c.automation_allow_desktop);
  EXPECT_EQ(c, Config{});
}

// nlohmann's default object keeps keys sorted, which gives this alphabetical dump. jpeg_quality
// stays an unsigned number and dim stays a float, so a whole dim of 1 still dumps as "1.0".
TEST(Config, ToJsonHasTheThirteenKeysSortedAndTyped) {
  const nlohmann::json j = Config{}.to_json();
  EXPECT_EQ(j.dump(),
            R"({"ask_where_to_save":true,"automation_allow_desktop":false,"autostart":false,)"
            R"("copy_to_clipboard":true,"dim":0.45,"filename_pattern":"Vexlo %Y-%m-%d %H-%M-%S",)"
            R"("format":"png","hotkey_full":"Shift+PrintScreen","hotkey_record":"Ctrl+Shift+PrintScreen",)"
            R"("hotkey_region":"PrintScreen","hotkey_screen":"Ctrl+PrintScreen","jpeg_quality":92,"save_dir":""})");
  EXPECT_TRUE(j["jpeg_quality"].is_number_unsigned());
  EXPECT_TRUE(j["dim"].is_number_float());
  Config whole;
  whole.dim = 1;
  EXPECT_EQ(whole.to_json()["dim"].dump(), "1.0");
}

TEST(Config, FileTextOfTheDefaults) {
  const Result<std::string> text = config_file_text(Config{});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, kDefaultFileText);
  // 15 lines means 14 newlines, and the final character is the closing brace, not a newline.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n') + 1, 15);
  EXPECT_EQ(text->back(), '}');
}

// Each dim is written with the fewest digits that read back to the same double. 0.1 + 0.2 needs 17
// significant digits, negative zero keeps its sign and 1e300 uses exponent form. The read-back
// check proves the round trip is exact.
TEST(Config, FileTextWritesDimInShortestRoundTripForm) {
  const struct {
    double dim;
    std::string text;
  } cases[] = {{1.0, "1.0"}, {0.45, "0.45"}, {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "-0.0"}, {1e300, "1e+300"}};
  for (const auto& c : cases) {
    Config config;
    config.dim = c.dim;
    const std::string text = *config_file_text(config);
    EXPECT_NE(text.find("\n  \"dim\": " + c.text + ",\n"), std::string::npos) << text;
    EXPECT_EQ(config_from_json_text(text)->dim, c.dim);
  }
}

// Backslashes and quotes are escaped and the tab becomes \t, while non-ASCII characters are
// written as raw UTF-8. The file must equal config_file_text exactly.
TEST_F(ConfigFile, SaveThenLoadRoundTripsExactText) {
  Config config;
  config.save_dir = "C:\\Users\\me\\Shots";
  config.filename_pattern = "Shot \"%H\"\t\u00fc \U0001F600";
  config.dim = 1;
  config.jpeg_quality = 0;
  config.copy_to_clipboard = false;
  config.automation_allow_desktop = true;
  const fs::path path = dir_ / "config.json";
  const Result<void> saved = config.save(path);
  ASSERT_TRUE(saved.ok()) << saved.error().joined();

  const std::string text = read_bytes(path);
  EXPECT_EQ(text, *config_file_text(config));
  EXPECT_NE(text.find("\n  \"save_dir\": \"C:\\\\Users\\\\me\\\\Shots\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"filename_pattern\": \"Shot \\\"%H\\\"\\t\u00fc \U0001F600\",\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"dim\": 1.0,\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);

  EXPECT_EQ(Config::load(path), config);
  EXPECT_EQ(read_bytes(path), text);  // loading never writes the file back
  // A good file loads without a single log record.
  EXPECT_TRUE(sink_->records().empty());
}

// Two levels of missing folders are created. After the second save, only config.json remains,
// which shows the temporary file was renamed into its place.
TEST_F(ConfigFile, SaveCreatesMissingFoldersAndReplacesTheFileWhole) {
  const fs::path path = dir_ / "roaming" / "com.vexlo.screencap" / "config.json";
  ASSERT_TRUE(Config{}.save(path).ok());
  EXPECT_EQ(read_bytes(path), kDefaultFileText);

  Config changed;
  changed.hotkey_region = "F1";
  const Result<void> saved = changed.save(path);
  ASSERT_TRUE(saved.ok()) << saved.error().joined();
  EXPECT_EQ(Config::load(path), changed);
  // Nothing but the settings file: the temporary file went into its place.
  EXPECT_EQ(entries(path.parent_path()), std::vector<fs::path>{"config.json"});
}

TEST_F(ConfigFile, FailedSavesReportTheCauseAndLeaveNothingBehind) {
  // The folder cannot be made: a file stands where it should be.
  write_bytes(dir_ / "blocker", "x");
  // Creating the folder fails because "blocker" is a regular file.
  const Result<void> no_folder = Config{}.save(dir_ / "blocker" / "config.json");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_FALSE(no_folder.error().message().empty());

  // The file cannot be replaced: a folder has its name.
  const fs::path taken = dir_ / "taken" / "config.json";
  // The target path itself becomes a folder, so the file cannot be put in its place.
  fs::create_directories(taken);
  const Result<void> no_file = Config{}.save(taken);
  ASSERT_FALSE(no_file.ok());
  EXPECT_FALSE(no_file.error().message().empty());
  EXPECT_TRUE(fs::is_directory(taken));
  // That folder is still the only entry, so the failed save left no temporary file behind.
  EXPECT_EQ(entries(taken.parent_path()), std::vector<fs::path>{"config.json"});

  // Text that is not UTF-8 cannot be written as JSON: the old file stays.
  const fs::path path = dir_ / "config.json";
  ASSERT_TRUE(Config{}.save(path).ok());
  Config broken;
  // Text that is not UTF-8 fails before the file is touched, so the defaults written just before
  // stay byte for byte.
  broken.save_dir = "bad \xFF";
  const Result<void> not_utf8 = broken.save(path);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_NE(not_utf8.error().message().find("UTF-8"), std::string::npos) << not_utf8.error().message();
  EXPECT_EQ(read_bytes(path), kDefaultFileText);
}

// None of these three cases writes a log record, and the missing file is not created.
TEST_F(ConfigFile, LoadGivesDefaultsSilentlyWhenTheFileCannotBeRead) {
  const fs::path missing = dir_ / "config.json";
  EXPECT_EQ(Config::load(missing), Config{});
  EXPECT_FALSE(fs::exists(missing));  // and creates nothing

  EXPECT_EQ(Config::load(dir_), Config{});  // a folder is no file

  const fs::path not_utf8 = dir_ / "latin1.json";
  write_bytes(not_utf8, "{\"save_dir\": \"C:\\\\Bilder \xE4\"}");
  EXPECT_EQ(Config::load(not_utf8), Config{});

  EXPECT_TRUE(sink_->records().empty());
}

// The sink keeps every record, so the expected count rises by exactly one per case. Each warning
// must be valid UTF-8, wrap the reader's message in a fixed prefix and suffix, and leave the file
// unchanged.
TEST_F(ConfigFile, LoadWarnsOnceAndKeepsNothingOfABadFile) {
  const struct {
    std::string text;
    std::string error;  // the reader's message, empty: only a warning is checked
  } cases[] = {
      {R"({"dim": 0.5, "dim": 0.6})", "duplicate field `dim` at line 1 column 18"},
      {R"({"dim": 0.3, "jpeg_quality": 256})",
       "invalid value: integer `256`, expected an integer from 0 to 255 at line 1 column 32"},
      {"", ""},
      {"  \n", ""},
      {"\xEF\xBB\xBF{}", ""},
      {"{\"hotkey_region\": null}", ""},
      // A NUL does not end the text: what follows it still counts.
      {std::string("{\"automation_allow_desktop\": true}\0 and more", 44),
       "unexpected character U+0000 (NUL) at line 1 column 35"},
      // The reader's quote of what it read stops inside the é: the warning
      // shows U+FFFD there, never a cut character.
      {"{\"dim\": tru\xC3\xA9}", "syntax error while parsing value - invalid literal; last read: '\"dim\": "
                                 "tru\xEF\xBF\xBD' at line 1 column 12"},
  };
  const fs::path path = dir_ / "config.json";
  size_t expected_records = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // For the NUL case, the 44-byte string is the 34-byte object, the NUL and " and more". The NUL
    // therefore sits at column 35, where the warning places it.
    write_bytes(path, c.text);
    EXPECT_EQ(Config::load(path), Config{});
    const auto records = sink_->records();
    ASSERT_EQ(records.size(), ++expected_records);
    EXPECT_EQ(records.back().level, LogLevel::Warn);
    EXPECT_EQ(records.back().target, "vexlo_lib::config");
    const std::string& message = records.back().message;
    EXPECT_TRUE(is_valid_utf8(message)) << message;
    EXPECT_EQ(message.rfind("config.json unreadable (", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with("); falling back to defaults")) << message;
    if (!c.error.empty()) {
      EXPECT_EQ(message, "config.json unreadable (" + c.error + "); falling back to defaults");
    }
    EXPECT_EQ(read_bytes(path), c.text);  // never written back
  }
}

// A settings file is a few hundred bytes: a file past 1 MiB is not even read,
// however valid its text.
TEST_F(ConfigFile, LoadRefusesAFileLargerThanOneMebibyte) {
  const fs::path path = dir_ / "config.json";
  const std::string head = R"({"dim": 0.5)";
  // Builds text of exactly size bytes from the 11-byte head, padding spaces and "}". At 1048576
  // bytes, that is 1048564 spaces.
  const auto padded = [&](size_t size) { return head + std::string(size - head.size() - 1, ' ') + "}"; };
  // Exactly the limit is still read: dim comes back as 0.5 with no warning.
  write_bytes(path, padded(kMaxConfigFileBytes));
  EXPECT_EQ(Config::load(path).dim, 0.5);
  EXPECT_TRUE(sink_->records().empty());

  write_bytes(path, padded(kMaxConfigFileBytes + 1));
  EXPECT_EQ(Config::load(path), Config{});
  const auto records = sink_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "config.json unreadable (larger than 1048576 bytes); falling back to defaults");
}

// The desktop program learns why a file that is there gave the defaults,
// and whether it holds the user's bytes (worth keeping before a save).
TEST_F(ConfigFile, LoadingSaysWhyAFileThatIsThereGaveTheDefaults) {
  // A problem is reported only when a file exists but gave the defaults. An empty expected reason
  // means only that some reason is given.
  const fs::path path = dir_ / "config.json";
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> reason;  // none: read as settings
  } cases[] = {
      {"a mistyped value", R"({"dim": "0.5"})", ""},  // the reader's message
      {"not UTF-8", "{\"save_dir\": \"Bilder \xE4\"}", "it is not UTF-8 text"},
      {"settings", R"({"dim": 0.5})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(path, c.text);
    const LoadedConfig loaded = load_config_file(path);
    // Only when there is no problem must the result match a normal load.
    EXPECT_EQ(loaded.config, c.reason ? Config{} : Config::load(path));
    ASSERT_EQ(loaded.problem.has_value(), c.reason.has_value());
    if (!c.reason) continue;
    if (!c.reason->empty()) {
      EXPECT_EQ(loaded.problem->reason, *c.reason);
    }
    EXPECT_FALSE(loaded.problem->reason.empty());
    EXPECT_TRUE(loaded.problem->worth_keeping);
  }
  // A missing file yields no problem, while a folder yields a problem that is not worth keeping.
  EXPECT_FALSE(load_config_file(dir_ / "missing.json").problem) << "no file is no problem";
  const auto folder = load_config_file(dir_);
  ASSERT_TRUE(folder.problem);
  EXPECT_FALSE(folder.problem->worth_keeping) << "a folder holds no settings to lose";
}

// The unreadable file is kept beside itself, whole and never over an
// older copy; the same bytes kept again reuse their copy.
TEST_F(ConfigFile, AnUnreadableFileIsKeptBesideItselfNeverOverAnOlderCopy) {
  // The first copy goes to "config.json.unreadable". Keeping the same bytes again returns that
  // same path. Different bytes get the next free name, "config.json (2).unreadable", so the older
  // copy is never overwritten. A missing file gives no copy.
  const fs::path path = dir_ / "config.json";
  write_bytes(path, R"({"dim": "0.5"})");
  const auto first = keep_unreadable_config(path);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, dir_ / "config.json.unreadable");
  EXPECT_EQ(read_bytes(*first), R"({"dim": "0.5"})");

  const auto again = keep_unreadable_config(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);

  write_bytes(path, "{\"dim\": \xFF}");
  const auto second = keep_unreadable_config(path);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, dir_ / "config.json (2).unreadable");
  EXPECT_EQ(read_bytes(*second), "{\"dim\": \xFF}");
  EXPECT_EQ(read_bytes(*first), R"({"dim": "0.5"})") << "the older copy stays";
  EXPECT_EQ(entries(dir_).size(), 3u) << "no temporary file is left";

  EXPECT_FALSE(keep_unreadable_config(dir_ / "missing.json"));
}

// The settings folder goes under the given roaming folder. Without one, the path is relative, "./"
// plus the same folder and file.
TEST(ConfigPath, SettingsFolderUnderTheRoamingFolder) {
  EXPECT_EQ(standalone_config_path_in(fs::path("/roaming")).generic_string(),
            "/roaming/com.vexlo.screencap/config.json");
  const fs::path fallback = standalone_config_path_in(std::nullopt);
  EXPECT_TRUE(fallback.is_relative());
  EXPECT_EQ(fallback.generic_string(), "./com.vexlo.screencap/config.json");
}

// load_user_config fits ConfigSource and loads the standalone path, whose last two parts are the
// settings folder and config.json.
TEST(ConfigPath, UserConfigIsAConfigSource) {
  const ConfigSource source = load_user_config;
  EXPECT_EQ(source(), Config::load(standalone_config_path()));
  EXPECT_EQ(standalone_config_path().filename(), "config.json");
  EXPECT_EQ(standalone_config_path().parent_path().filename(), "com.vexlo.screencap");
}

}  // namespace
}  // namespace vexlo
