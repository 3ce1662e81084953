// The shell's known folders and the local clock of the Windows build.
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <ctime>

#include "config.h"
#include "file_names.h"
#include "platform/local_time.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Each of the three folders must be returned, absolute and an existing directory; the streamed
// cast names which one failed.
TEST(WinKnownFolders, AreAbsoluteExistingFolders) {
  for (const KnownFolder which : {KnownFolder::RoamingAppData, KnownFolder::LocalAppData, KnownFolder::Profile}) {
    const auto folder = known_folder(which);
    ASSERT_TRUE(folder.has_value()) << static_cast<int>(which);
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    EXPECT_TRUE(fs::is_directory(*folder)) << folder->string();
  }
  // Roaming and local application data must resolve to different paths.
  EXPECT_NE(known_folder(KnownFolder::RoamingAppData), known_folder(KnownFolder::LocalAppData));
  // Pictures may be absent, so it is checked only when returned.
  if (const auto pictures = known_folder(KnownFolder::Pictures)) {
    EXPECT_TRUE(pictures->is_absolute());
  }
}

TEST(WinKnownFolders, SettingsFileAndSaveFolder) {
  const auto roaming = known_folder(KnownFolder::RoamingAppData);
  ASSERT_TRUE(roaming.has_value());
  // Compared through native() so the exact wide text, separators included, must match: roaming
  // folder, then com.vexlo.screencap, then config.json.
  EXPECT_EQ(standalone_config_path().native(), (*roaming / L"com.vexlo.screencap" / L"config.json").native());
  EXPECT_EQ(config_path(), standalone_config_path());

  const auto pictures = known_folder(KnownFolder::Pictures);
  // The default save folder falls back to the profile when no Pictures folder exists, as the
  // nullopt case further down checks directly.
  const auto base = pictures ? *pictures : *known_folder(KnownFolder::Profile);
  EXPECT_EQ(standalone_save_folder(Config{}).native(), (base / L"Vexlo").native());
}

TEST(WinFileNames, WindowsPaths) {
  const UserFolders folders{fs::path(L"C:\\Users\\me\\Pictures"), fs::path(L"C:\\Users\\me")};
  const struct {
    std::string save_dir;
    std::wstring folder;
  } save_cases[] = {
      {"", L"C:\\Users\\me\\Pictures\\Vexlo"},
      {" D:\\Shots  ", L"D:\\Shots"},
      {"shots", L"shots"},
      {"D:\\Bilder \u00fc \U0001F600", L"D:\\Bilder \u00fc \U0001F600"},
  };
  // An empty save_dir gives Pictures\Vexlo, surrounding spaces are trimmed, a relative folder
  // stays relative, and non-ASCII UTF-8 text arrives unchanged in the wide path.
  for (const auto& c : save_cases) {
    Config settings;
    settings.save_dir = c.save_dir;
    EXPECT_EQ(save_folder_in(settings, folders).native(), c.folder) << c.save_dir;
  }
  EXPECT_EQ(save_folder_in(Config{}, UserFolders{std::nullopt, fs::path(L"C:\\Users\\me")}).native(),
            L"C:\\Users\\me\\Vexlo");

  const struct {
    std::wstring target, temp;
  } temp_cases[] = {
      {L"C:\\out\\rec.mp4", L"C:\\out\\rec.mp4.vexlo-tmp"},
      {L"out\\shot", L"out\\shot.vexlo-tmp"},
      {L"C:\\", L"C:\\.vexlo-tmp"},
      {L"C:\\out\\..", L"C:\\out\\..\\.vexlo-tmp"},
      {L"C:\\out\\ts.mp4\\", L"C:\\out\\ts.mp4.vexlo-tmp"},
      {L"C:\\out\\ts.mp4/", L"C:\\out\\ts.mp4.vexlo-tmp"},
      {L"\\\\server\\share\\a.png", L"\\\\server\\share\\a.png.vexlo-tmp"},
  };
  // ".vexlo-tmp" is appended to the path text; a trailing separator of either kind is dropped
  // first, a drive root gets a file named ".vexlo-tmp", and ".." is kept as written.
  for (const auto& c : temp_cases) EXPECT_EQ(temp_path_for(fs::path(c.target)).native(), c.temp);
}

TEST(WinLocalTime, MatchesTheRuntimesLocalTime) {
  // The clock may tick between calls, so any second from before to after that matches the returned
  // fields passes.
  const std::time_t before = std::time(nullptr);
  const LocalDateTime now = local_time_now();
  const std::time_t after = std::time(nullptr);
  bool matched = false;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local{};
    ASSERT_EQ(localtime_s(&local, &t), 0);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    matched = matched || (now.year == local.tm_year + 1900 && now.month == local.tm_mon + 1 &&
                          now.day == local.tm_mday && now.hour == local.tm_hour && now.minute == local.tm_min &&
                          now.second == local.tm_sec);
  }
  EXPECT_TRUE(matched) << now.year << "-" << now.month << "-" << now.day << " " << now.hour << ":" << now.minute
                       << ":" << now.second;
}

}  // namespace
}  // namespace vexlo
