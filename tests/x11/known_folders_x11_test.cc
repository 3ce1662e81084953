// The XDG folders come from the environment, which GLib reads once per
// process: the suite sets it up before the first look-up.
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

#include "config.h"
#include "file_names.h"
#include "platform/local_time.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class X11KnownFolders : public ::testing::Test {
 protected:
  // The random number in the folder's name keeps runs apart; the data folder is never created, yet
  // the look-ups below expect its path all the same.
  static void SetUpTestSuite() {
    std::random_device random;
    root_ = new fs::path(fs::temp_directory_path() / ("vexlo-folders-test-" + std::to_string(random())));
    fs::create_directories(*root_ / "config");
    fs::create_directories(*root_ / "home");
    // With HOME set below, this line makes the Pictures folder resolve to home/Pics.
    write_text(*root_ / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pics\"\n");
    setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (*root_ / "data").c_str(), 1);
    setenv("HOME", (*root_ / "home").c_str(), 1);
    // Local time 5 h 30 min ahead of UTC.
    setenv("TZ", "XST-05:30", 1);
    // tzset makes the C library take up the new TZ now; gmtime_r in the last test ignores it.
    tzset();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*root_, ec);
    delete root_;
  }
  static const fs::path& root() { return *root_; }

 private:
  // Made on the heap in SetUpTestSuite and deleted in TearDownTestSuite, so root() holds only
  // while the suite runs.
  static fs::path* root_;
};

fs::path* X11KnownFolders::root_ = nullptr;

TEST_F(X11KnownFolders, ComeFromTheXdgLookUps) {
  EXPECT_EQ(known_folder(KnownFolder::RoamingAppData), root() / "config");
  EXPECT_EQ(known_folder(KnownFolder::LocalAppData), root() / "data");
  EXPECT_EQ(known_folder(KnownFolder::Profile), root() / "home");
  EXPECT_EQ(known_folder(KnownFolder::Pictures), root() / "home" / "Pics");
}

TEST_F(X11KnownFolders, SettingsFileAndSaveFolder) {
  const fs::path expected = root() / "config" / "com.vexlo.screencap" / "config.json";
  EXPECT_EQ(standalone_config_path(), expected);
  EXPECT_EQ(config_path(), expected);
  // A default Config saves into the Pictures folder's Vexlo subfolder.
  EXPECT_EQ(standalone_save_folder(Config{}), root() / "home" / "Pics" / "Vexlo");
  EXPECT_EQ(save_folder(Config{}), root() / "home" / "Pics" / "Vexlo");
}

TEST_F(X11KnownFolders, UserConfigIsReadAfreshOnEveryCall) {
  // The same function object is called three times, so a result cached from the first call would
  // fail the later checks.
  const ConfigSource source = load_user_config;
  EXPECT_FALSE(fs::exists(standalone_config_path()));
  EXPECT_EQ(source(), Config{});

  Config saved;
  saved.automation_allow_desktop = true;
  ASSERT_TRUE(saved.save().ok());  // creates the application's folder
  EXPECT_EQ(source(), saved);

  // Only dim is written; the check looks at nothing else.
  write_text(standalone_config_path(), R"({"dim": 0.6})");
  EXPECT_EQ(source().dim, 0.6);
}

TEST_F(X11KnownFolders, LocalTimeFollowsTheLocalZone) {
  const std::time_t before = std::time(nullptr);
  const LocalDateTime now = local_time_now();
  const std::time_t after = std::time(nullptr);
  bool matched = false;
  // The clock may tick during the call, so every second from before to after is tried; 5 h 30 min
  // is 19800 s added, then read as UTC.
  for (std::time_t t = before; t <= after; ++t) {
    const std::time_t shifted = t + 5 * 3600 + 30 * 60;
    std::tm utc{};
    gmtime_r(&shifted, &utc);
    matched = matched || (now.year == utc.tm_year + 1900 && now.month == utc.tm_mon + 1 && now.day == utc.tm_mday &&
                          now.hour == utc.tm_hour && now.minute == utc.tm_min && now.second == utc.tm_sec);
  }
  EXPECT_TRUE(matched) << now.year << "-" << now.month << "-" << now.day << " " << now.hour << ":" << now.minute
                       << ":" << now.second;
}

}  // namespace
}  // namespace vexlo
