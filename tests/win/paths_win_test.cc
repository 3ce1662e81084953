// Full paths by Windows' own rules.
#include <gtest/gtest.h>

#include "automation/mcp_capture.h"
#include "file_names.h"
#include "json_text.h"
#include "paths.h"
#include "platform/full_path.h"
#include "support/temp_dir.h"
#include "win/capabilities_win.h"

namespace vexlo {
namespace {

TEST(AbsolutePathByTextWindows, DrivesSharesAndDots) {
  const std::wstring current = std::filesystem::current_path().native();
  const std::wstring drive = current.substr(0, 2);  // "Z:" under Wine
  const struct {
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {L"C:\\a\\b\\..\\c.mp4", L"C:\\a\\c.mp4"},
      {L"C:/a/./b//c.mp4", L"C:\\a\\b\\c.mp4"},
      {L"C:\\a\\..\\..\\..\\c.mp4", L"C:\\c.mp4"},
      {L"C:\\a\\b\\", L"C:\\a\\b\\"},
      {L"\\\\server\\share\\x\\..\\y.mp4", L"\\\\server\\share\\y.mp4"},
      {L"\\\\server\\share\\..\\..\\y.mp4", L"\\\\server\\share\\y.mp4"},
      {L"rec.mp4", current + L"\\rec.mp4"},
      {L"sub\\..\\rec.mp4", current + L"\\rec.mp4"},
      {L"\\top.mp4", drive + L"\\top.mp4"},
  };
  for (const auto& c : cases) {
    auto result = absolute_path_by_text(std::filesystem::path(c.path));
    ASSERT_TRUE(result) << path_text(c.path) << ": " << result.error().joined();
    EXPECT_EQ(result->native(), c.expected) << path_text(c.path);
  }
}

TEST(TempPathForWindows, BesideTheTarget) {
  EXPECT_EQ(temp_path_for(L"C:\\out\\rec.mp4").native(), L"C:\\out\\rec.mp4.vexlo-tmp");
  EXPECT_EQ(temp_path_for(L"out\\shot").native(), L"out\\shot.vexlo-tmp");
  EXPECT_EQ(temp_path_for(L"C:\\").native(), L"C:\\.vexlo-tmp");
}

TEST(PathTextWindows, LoneSurrogateBecomesReplacement) {
  EXPECT_EQ(path_text(std::filesystem::path(std::wstring(L"a\xD800.mp4"))), "a\xEF\xBF\xBD.mp4");
}

// The length at which Windows refuses a path unless long paths are on for
// the process (this test program declares none: they are off for it).
TEST(PathLengthRefusal, FromTheLimitOnUnlessGivenAsIs) {
  const std::wstring root = L"C:\\";
  const auto of_length = [&](size_t length) { return std::filesystem::path(root + std::wstring(length - 3, L'a')); };
  const std::string refused_file =
      "the path is 260 characters long; Windows allows at most 259 while long paths are turned off (LongPathsEnabled)";
  const std::string refused_folder =
      "the path is 248 characters long; Windows allows at most 247 while long paths are turned off (LongPathsEnabled)";
  const struct {
    std::filesystem::path path;
    PathUse use;
    std::optional<std::string> expected;
  } cases[] = {
      {of_length(259), PathUse::kFile, std::nullopt},
      {of_length(260), PathUse::kFile, refused_file},
      {of_length(249), PathUse::kTwinnedFile, std::nullopt},
      {of_length(250), PathUse::kTwinnedFile,
       "the path is 250 characters long; Windows allows at most 249 (its temporary file, written first, is 10 "
       "characters longer) while long paths are turned off (LongPathsEnabled)"},
      {of_length(247), PathUse::kNewFolder, std::nullopt},
      {of_length(248), PathUse::kNewFolder, refused_folder},
      // Measured whole: "." and ".." resolved first.
      {std::filesystem::path(of_length(258).native() + L"\\x\\..\\b"), PathUse::kFile, refused_file},
      // Given as is to the file system, of any length.
      {std::filesystem::path(L"\\\\?\\" + of_length(400).native()), PathUse::kFile, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_length_refusal(c.path, c.use), c.expected) << c.path.native().size();
  }
  // A folder that could not be made for its length says so.
  EXPECT_EQ(folder_creation_failure(of_length(248), std::make_error_code(std::errc::no_such_file_or_directory)),
            refused_folder);
  EXPECT_EQ(folder_creation_failure(of_length(40), std::make_error_code(std::errc::permission_denied)),
            std::make_error_code(std::errc::permission_denied).message());
}

// A save folder too long to make is refused before any part of it is made:
// none of the parents that would fit is left behind.
TEST(PathLengthRefusal, ATooLongSaveFolderMakesNothing) {
  const std::filesystem::path dir = test::fresh_test_dir("vexlo_long_folder");
  const std::filesystem::path first = dir / L"first";
  std::filesystem::path folder = first;
  while (folder.native().size() < 300) folder /= std::wstring(20, L'd');
  const ConfigSource settings = [&] {
    Config config;
    config.save_dir = path_text(folder);
    return config;
  };
  auto chosen = output_path(settings, Json::object(), "png");
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error(), "could not create " + path_text(folder) + ": the path is " +
                                std::to_string(folder.native().size()) +
                                " characters long; Windows allows at most 247 while long paths are turned off "
                                "(LongPathsEnabled)");
  EXPECT_FALSE(std::filesystem::exists(first));
  test::remove_test_dir(dir);
}

}  // namespace
}  // namespace vexlo
