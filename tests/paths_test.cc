/*
 * Tests for turning a path into an absolute one by text alone, naming temporary files, and
 * converting paths to UTF-8 text. posix_absolute_by_text joins a relative path to a given current
 * directory and folds "." and ".." without touching the disk. absolute_path_by_text does the same
 * with the process's current directory and fails on an empty path. temp_path_for appends a suffix
 * to the last path component.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include "file_names.h"

namespace vexlo {
namespace {

TEST(PosixAbsoluteByText, ResolvesByTextAlone) {
  const struct {
    const char* path;
    const char* current;
    const char* expected;
  } cases[] = {
      {"rec.mp4", "/home/ann", "/home/ann/rec.mp4"},
      {"./out/../rec.mp4", "/home/ann", "/home/ann/rec.mp4"},
      {"../../../../x.mp4", "/home/ann", "/x.mp4"},
      {"/var//tmp/./a/../b.mp4", "/home/ann", "/var/tmp/b.mp4"},
      {"/..", "/home/ann", "/"},
      {"out/", "/home/ann", "/home/ann/out/"},
      {"out/..", "/home/ann", "/home/ann"},
      {".", "/", "/"},
      {"a b/ünï.mp4", "/srv", "/srv/a b/ünï.mp4"},
      {"x.mp4", "/home/ann/", "/home/ann/x.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(posix_absolute_by_text(c.path, c.current), c.expected) << c.path;
}

TEST(AbsolutePathByText, EmptyPathFails) {
  auto result = absolute_path_by_text("");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().joined(), "cannot make an empty path absolute");
}

TEST(AbsolutePathByText, RelativePathLandsInTheCurrentDirectory) {
  auto result = absolute_path_by_text("no-such-folder/../rec.mp4");
  ASSERT_TRUE(result) << result.error().joined();
  EXPECT_TRUE(result->is_absolute());
  EXPECT_EQ(*result, std::filesystem::current_path() / "rec.mp4");
  // The folder never existed, yet the path still resolves, which shows resolution is by text
  // alone. This line also confirms the folder was not created.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "no-such-folder"));
}

TEST(TempPathFor, AppendsToTheFileName) {
  const struct {
    std::filesystem::path target;
    std::filesystem::path expected;
  } cases[] = {
      {"out/rec.mp4", "out/rec.mp4.vexlo-tmp"},
      {"out/shot", "out/shot.vexlo-tmp"},
      {"shot.png", "shot.png.vexlo-tmp"},
      {"out/", "out.vexlo-tmp"},  // a trailing separator makes no empty last component
      {"out/..", "out/../.vexlo-tmp"},
      {"/", "/.vexlo-tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_path_for(c.target), c.expected) << c.target;
}

TEST(PathText, IsUtf8) {
  EXPECT_EQ(path_text(std::filesystem::path(u8"dir/récord.mp4")), "dir/récord.mp4");
}

}  // namespace
}  // namespace vexlo
