// Full paths by Windows' own rules.
#include <gtest/gtest.h>

#include "paths.h"
#include "file_names.h"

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

}  // namespace
}  // namespace vexlo
