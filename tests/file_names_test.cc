/*
 * Tests the file naming helpers: rendering a filename pattern from a local date and time, falling
 * back to the default pattern when that yields only dots and white space, choosing the save folder
 * from the setting or known user folders, deriving the temporary path beside a target, and
 * converting paths to and from UTF-8. Each table row pairs an input with the exact expected text.
 */
#include "file_names.h"

#include <gtest/gtest.h>

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Gives paths as UTF-8 with '/' separators, so the expected strings read the same on every
// platform.
std::string generic_utf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

TEST(FilenamePattern, ReplacesTheSixCodesFromOneInstant) {
  // A fixed instant with single-digit fields shows the zero padding, e.g. minute 5 renders as
  // '05'.
  const LocalDateTime when{2025, 3, 7, 9, 5, 3};
  const struct {
    std::string pattern, name;
  } cases[] = {
      {"Vexlo %Y-%m-%d %H-%M-%S", "Vexlo 2025-03-07 09-05-03"},
      {"%Y%Y", "20252025"},
      {"%y %j %%Y 100%", "%y %j %2025 100%"},
      {"%%", "%%"},
      {"%", "%"},
      {"%%m%", "%03%"},
      {"%Z %e %H%M%S", "%Z %e 090503"},
      {"a:b*c?d", "a-b-c-d"},
      {"%Y/%m", "2025-03"},
      {"%Y\\%m", "2025-03"},
      {"/\\:*?\"<>|\r\n", "-----------"},
      {"a\tb\x01" "c\x07" "d\x1B[31m\x1F\x7F", "a-b-c-d-[31m--"},  // every control character
      {std::string("a\0b", 3), std::string("a\0b", 3)},         // NUL stays, for the writer to refuse
      {"\xC2\x85 \xC2\x9F \xC3\xBF", "\xC2\x85 \xC2\x9F \xC3\xBF"},  // multi-byte sequences are left whole
      {"\u00fc%H \U0001F600", "\u00fc09 \U0001F600"},
      {"", ""},
  };
  // From the rows: only the six codes are replaced, and '%%' is not an escape, so '%%Y' keeps one
  // '%' before the year. Separators, reserved characters and control bytes become '-', while NUL
  // and multi-byte sequences pass through.
  for (const auto& c : cases) EXPECT_EQ(render_filename_pattern(c.pattern, when), c.name) << c.pattern;

  // The year is padded to four digits ('0987') and is not cut when it is longer ('12345').
  EXPECT_EQ(render_filename_pattern("%Y", LocalDateTime{987, 12, 31, 23, 59, 59}), "0987");
  EXPECT_EQ(render_filename_pattern("%Y %m %d %H %M %S", LocalDateTime{12345, 12, 31, 23, 59, 59}),
            "12345 12 31 23 59 59");
}

TEST(FilenamePattern, RendersTheCurrentLocalTime) {
  Config settings;
  // The clock is live, so only the shape is checked: digits where the template has '0', and the
  // literal text elsewhere.
  const std::string name = render_filename_pattern(settings);
  // "Vexlo YYYY-MM-DD HH-MM-SS"
  ASSERT_EQ(name.size(), 25u) << name;
  for (size_t i = 0; i < name.size(); ++i) {
    const char expected = std::string_view("Vexlo 0000-00-00 00-00-00")[i];
    if (expected == '0') {
      EXPECT_TRUE(name[i] >= '0' && name[i] <= '9') << name;
    } else {
      EXPECT_EQ(name[i], expected) << name;
    }
  }
  // A blank pattern names a file by the default pattern, never ".png".
  settings.filename_pattern = "";
  EXPECT_EQ(render_filename_pattern(settings).size(), 25u);
}

// A pattern that renders to nothing but dots and white space would make a
// hidden or odd file (".png", "...png", "  .png"): the default pattern is
// used instead; a pattern with anything else in it stays.
TEST(FilenamePattern, ABlankOrDotsOnlyNameFallsBackToTheDefaultPattern) {
  const LocalDateTime when{2025, 3, 7, 9, 5, 3};
  const std::string fallback = "Vexlo 2025-03-07 09-05-03";
  const struct {
    std::string pattern, name;
  } cases[] = {
      {"", fallback},        {"  ", fallback},      {".", fallback},     {"..", fallback},
      {" . . ", fallback},   {"\u3000", fallback}, {"	", "-"},         {"a", "a"},
      {"a.b", "a.b"},         {"%H", "09"},           {"x..", "x.."},
  };
  // A lone tab is not blank here, because it renders as '-' before the check and so stays.
  for (const auto& c : cases) {
    std::string pattern = c.pattern == "\u3000" ? "　" : c.pattern;  // an ideographic space
    EXPECT_EQ(file_name_base(pattern, when), c.name) << "pattern \"" << c.pattern << "\"";
  }
}

TEST(SaveFolder, SaveDirOrTheProductFolderInAKnownFolder) {
  const UserFolders both{fs::path("/home/me/Pictures"), fs::path("/home/me")};
  const UserFolders no_pictures{std::nullopt, fs::path("/home/me")};
  const UserFolders neither{};
  const struct {
    std::string save_dir;
    UserFolders folders;
    std::string folder;
  } cases[] = {
      {"", both, "/home/me/Pictures/Vexlo"},
      {"   ", both, "/home/me/Pictures/Vexlo"},
      {"\t\u3000\u00a0\n", both, "/home/me/Pictures/Vexlo"},  // Unicode white space counts as blank
      {"  /data/shots \t", both, "/data/shots"},
      {"\u2003/data/my shots\u2029", both, "/data/my shots"},
      {"shots", both, "shots"},  // relative stays relative
      {"../shots/", both, "../shots/"},
      {"/data/Bilder \u00fc", neither, "/data/Bilder \u00fc"},
      {"", no_pictures, "/home/me/Vexlo"},
      {" ", neither, "./Vexlo"},
  };
  // From the rows: a blank setting, Unicode white space included, picks the Pictures folder, then
  // the home folder, then the current directory. Anything else is only trimmed, and is kept
  // relative or with trailing separators as typed.
  for (const auto& c : cases) {
    Config settings;
    settings.save_dir = c.save_dir;
    EXPECT_EQ(generic_utf8(save_folder_in(settings, c.folders)), c.folder) << c.save_dir;
  }
  Config blank;
  EXPECT_TRUE(save_folder_in(blank, neither).is_relative());
  // lexically_normal folds './Vexlo' to 'Vexlo', so the check does not depend on how the leading
  // dot is spelled.
  EXPECT_EQ(save_folder_in(blank, neither).lexically_normal(), fs::path("Vexlo"));
}

TEST(SaveFolder, LookedUpFoldersEndInTheProductFolder) {
  Config settings;
  EXPECT_EQ(standalone_save_folder(settings).filename(), "Vexlo");
  EXPECT_EQ(save_folder(settings), standalone_save_folder(settings));
  settings.save_dir = " shots ";
  EXPECT_EQ(standalone_save_folder(settings), fs::path("shots"));
}

TEST(TempPath, TheTargetsNamePlusSuffixBesideIt) {
  const struct {
    std::string target, temp;
  } cases[] = {
      {"shot.png", "shot.png.vexlo-tmp"},
      {"/out/rec.mp4", "/out/rec.mp4.vexlo-tmp"},
      {"out/shot", "out/shot.vexlo-tmp"},
      {"out/.hidden", "out/.hidden.vexlo-tmp"},
      {"out/Bild \u00fc.png", "out/Bild \u00fc.png.vexlo-tmp"},
      {"/", "/.vexlo-tmp"},
      {"out/..", "out/../.vexlo-tmp"},
      {"..", "../.vexlo-tmp"},
      {"out/.", "out/./.vexlo-tmp"},
      // A trailing separator makes no empty last component.
      {"out/", "out.vexlo-tmp"},
      {"/x/ts.mp4/", "/x/ts.mp4.vexlo-tmp"},
      {"ts.mp4//", "ts.mp4.vexlo-tmp"},
      {"out/../", "out/../.vexlo-tmp"},
  };
  // The suffix joins the last component. When that component is '/', '.' or '..', the suffix
  // becomes a new component after it; trailing separators are dropped first, so 'out/' gives
  // 'out.vexlo-tmp'.
  for (const auto& c : cases) {
    EXPECT_EQ(generic_utf8(temp_path_for(path_from_utf8(c.target))), c.temp) << c.target;
  }
}

TEST(Utf8Paths, RoundTripTextThatIsNotAscii) {
  const std::string text = "Bilder \u00fc \u4e2d \U0001F600";
  EXPECT_EQ(path_text(path_from_utf8(text)), text);
  // A byte that is not valid UTF-8 comes back as U+FFFD instead of failing the conversion.
  EXPECT_EQ(path_text(path_from_utf8("a\xFFz")), "a\uFFFDz");
}

}  // namespace
}  // namespace vexlo
