// The settings accessors of AppState: the file is read once, and settings
// given by the page are never replaced by it.
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace vexlo {
namespace {

// Each test gets its own fresh directory, its own config.json path and a new AppState, so neither
// the loaded flag nor any settings carry over from one test to the next.
class AppStateSettings : public ::testing::Test {
 protected:
  AppStateSettings() : dir_(test::fresh_test_dir("app_state")), file_(dir_ / "config.json") {}
  ~AppStateSettings() override { test::remove_test_dir(dir_); }

  // Each call replaces the whole file, and the temporary stream is closed at the end of the
  // statement, so the next line reads the finished text.
  void write(const std::string& text) { std::ofstream(file_) << text; }

  std::filesystem::path dir_, file_;
  AppState state_;
};

TEST_F(AppStateSettings, TheDefaultsUntilTheFileIsRead) {
  write(R"({"dim": 0.9})");
  EXPECT_EQ(state_.config(), Config::defaults());
  EXPECT_FALSE(state_.config_loaded.load());
  state_.ensure_config_loaded(file_);
  EXPECT_TRUE(state_.config_loaded.load());
  EXPECT_EQ(state_.config().dim, 0.9);
}

TEST_F(AppStateSettings, TheFileIsReadOnce) {
  write(R"({"format": "jpeg"})");
  state_.ensure_config_loaded(file_);
  write(R"({"format": "png", "dim": 0.1})");
  state_.ensure_config_loaded(file_);
  EXPECT_EQ(state_.config().format, "jpeg");
  // Dim is 0.45 although the second write set 0.1, which shows the second call read nothing; 0.45
  // is what a file without dim yields.
  EXPECT_EQ(state_.config().dim, 0.45);
}

TEST_F(AppStateSettings, SettingsFromThePageAreNotReplacedByTheFile) {
  write(R"({"format": "jpeg"})");
  Config page;
  page.save_dir = "from the page";
  state_.set_config(page);
  state_.ensure_config_loaded(file_);
  EXPECT_EQ(state_.config(), page);
}

TEST_F(AppStateSettings, AMissingOrBrokenFileGivesTheDefaults) {
  state_.ensure_config_loaded(dir_ / "missing.json");
  EXPECT_EQ(state_.config(), Config::defaults());
  // A second AppState is needed because the first has already loaded once and would ignore the
  // broken file.
  AppState broken;
  write("{ not json");
  broken.ensure_config_loaded(file_);
  EXPECT_EQ(broken.config(), Config::defaults());
}

}  // namespace
}  // namespace vexlo
