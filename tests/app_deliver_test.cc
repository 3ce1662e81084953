// Delivery of a shot: the clipboard, the format, direct saves and the save
// dialog, with their log lines, notes and the saved event.
#include "app/deliver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "paths.h"
#include "support/app_harness.h"
#include "support/decode.h"
#include "support/pixels.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_png(const std::vector<uint8_t>& bytes) { return bytes.size() > 4 && bytes[0] == 0x89 && bytes[1] == 'P'; }
bool is_jpeg(const std::vector<uint8_t>& bytes) { return bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8; }

class Delivery : public ::testing::Test {
 protected:
  Delivery() { h.start(); }

  Config settings(bool ask, bool clipboard) const {
    Config s = h.test_settings();
    s.ask_where_to_save = ask;
    s.copy_to_clipboard = clipboard;
    return s;
  }

  test::AppHarness h{"delivery"};
  const RgbaBitmap shot_ = test::solid_bitmap(8, 6, 10, 200, 30);
};

struct FormatCase {
  const char* format;
  const char* extension;
  const char* filter_name;
  std::vector<std::string> filter_extensions;
};

TEST_F(Delivery, TheFormatChoosesTheExtensionTheFilterAndTheEncoding) {
  const FormatCase cases[] = {
      {"png", "png", "PNG image", {"png"}},       {"JPEG", "jpg", "JPEG image", {"jpg", "jpeg"}},
      {"jpg", "jpg", "JPEG image", {"jpg", "jpeg"}}, {"Jpeg", "jpg", "JPEG image", {"jpg", "jpeg"}},
      {"JPG", "jpg", "JPEG image", {"jpg", "jpeg"}}, {" jpeg", "png", "PNG image", {"png"}},
      {"jpeg ", "png", "PNG image", {"png"}},     {"gif", "png", "PNG image", {"png"}},
      {"", "png", "PNG image", {"png"}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::string("format \"") + c.format + "\"");
    Config s = settings(true, false);
    s.format = c.format;
    h.use(s);
    deliver_shot(h.app, shot_);
    const auto dialog = h.shell.last_save_dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title, "Save screenshot");
    EXPECT_EQ(dialog->start_folder, h.shots);
    EXPECT_EQ(dialog->suggested_name, std::string("shot.") + c.extension);
    ASSERT_EQ(dialog->filters.size(), 1u);
    EXPECT_EQ(dialog->filters[0].name, c.filter_name);
    EXPECT_EQ(dialog->filters[0].extensions, c.filter_extensions);
    ASSERT_TRUE(h.shell.answer_save_dialog(std::nullopt));

    s.ask_where_to_save = false;
    h.use(s);
    deliver_shot(h.app, shot_);
    const auto bytes = file_bytes(h.shots / (std::string("shot.") + c.extension));
    EXPECT_TRUE(std::string(c.extension) == "jpg" ? is_jpeg(bytes) : is_png(bytes));
  }
  // The save folder was made for the dialog's start.
  EXPECT_TRUE(std::filesystem::is_directory(h.shots));
}

TEST_F(Delivery, ADirectSaveIsLoggedAndAnnounced) {
  h.use(settings(false, true));
  deliver_shot(h.app, shot_);
  const std::filesystem::path path = h.shots / "shot.png";
  const auto saved = test::decode_image_file(path);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, shot_);
  EXPECT_EQ(h.shell.clipboard_images(), std::vector<RgbaBitmap>{shot_});
  EXPECT_EQ(h.log_lines(), std::vector<std::string>{"INFO vexlo_lib::deliver saved " + path_text(path)});
  const auto events = h.shell.events("vexlo://saved");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].payload, path_text(path));
  EXPECT_TRUE(h.shell.events("vexlo://note").empty());
}

TEST_F(Delivery, TheClipboardWriterIsMadeOnceAndKept) {
  h.use(settings(false, true));
  deliver_shot(h.app, shot_);
  deliver_shot(h.app, test::solid_bitmap(3, 3, 1, 2, 3));
  EXPECT_EQ(h.shell.count("make_clipboard"), 1u);
  EXPECT_EQ(h.shell.clipboard_images().size(), 2u);
}

TEST_F(Delivery, NoClipboardWhenSwitchedOff) {
  h.use(settings(false, false));
  deliver_shot(h.app, shot_);
  EXPECT_EQ(h.shell.count("make_clipboard"), 0u);
  EXPECT_TRUE(h.shell.clipboard_images().empty());
  EXPECT_TRUE(std::filesystem::exists(h.shots / "shot.png"));
}

TEST_F(Delivery, AClipboardFailureIsNotedAndTheShotIsStillSaved) {
  for (const char* failing : {"set_image", "make_clipboard"}) {
    SCOPED_TRACE(failing);
    h.start();  // a fresh application: no clipboard writer yet
    h.use(settings(false, true));
    h.shell.clear_failures();
    h.shell.fail_on(failing, "the clipboard owner vanished");
    std::filesystem::remove(h.shots / "shot.png");
    const size_t notes_before = h.shell.events("vexlo://note").size();
    const size_t saved_before = h.shell.events("vexlo://saved").size();
    const size_t lines_before = h.log_lines().size();
    deliver_shot(h.app, shot_);
    const std::filesystem::path path = h.shots / "shot.png";
    const auto lines = h.log_lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(lines_before), lines.end()),
              (std::vector<std::string>{"ERROR vexlo_lib::deliver clipboard copy failed: the clipboard owner vanished",
                                        "INFO vexlo_lib::deliver saved " + path_text(path)}));
    const auto notes = h.shell.events("vexlo://note");
    ASSERT_EQ(notes.size(), notes_before + 1);
    EXPECT_EQ(notes.back().payload, "Could not copy to the clipboard: the clipboard owner vanished");
    EXPECT_EQ(h.shell.events("vexlo://saved").size(), saved_before + 1);
    EXPECT_TRUE(test::decode_image_file(path));
  }
}

TEST_F(Delivery, AFolderThatCannotBeMadeFailsTheWriteWithItsOwnCause) {
  std::ofstream(h.dir / "taken") << "a file, not a folder";
  Config s = settings(false, false);
  s.save_dir = path_text(h.dir / "taken" / "shots");
  h.use(s);
  deliver_shot(h.app, shot_);
  const std::string path = path_text(h.dir / "taken" / "shots" / "shot.png");
  const auto lines = h.log_lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string lead = "ERROR vexlo_lib::deliver could not write " + path + ": ";
  EXPECT_EQ(lines[0].rfind(lead, 0), 0u) << lines[0];
  const std::string cause = lines[0].substr(lead.size());
  EXPECT_FALSE(cause.empty());
  const auto notes = h.shell.events("vexlo://note");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].payload, "Could not save " + path + ": " + cause);
  EXPECT_TRUE(h.shell.events("vexlo://saved").empty());
}

// Cut at the NUL, the path would name another file ("evil", without an
// extension): the shot is refused as the command line refuses such a path.
TEST_F(Delivery, AFileNameHoldingANulIsRefused) {
  Config s = settings(false, false);
  s.filename_pattern = std::string("evil\0tail", 9);
  h.use(s);
  deliver_shot(h.app, shot_);
  const std::string path = path_text(h.shots / path_from_utf8(std::string("evil\0tail.png", 13)));
  EXPECT_EQ(h.log_lines(), std::vector<std::string>{"ERROR vexlo_lib::deliver could not write " + path +
                                                    ": a file name cannot hold a NUL character"});
  const auto notes = h.shell.events("vexlo://note");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].payload, "Could not save " + path + ": a file name cannot hold a NUL character");
  EXPECT_TRUE(h.shell.events("vexlo://saved").empty());
  EXPECT_TRUE(std::filesystem::is_empty(h.shots));

  // A save folder holding a NUL is not made either: cut there, it would be
  // another folder.
  s.filename_pattern = "shot";
  s.save_dir = path_text(h.dir / "made") + std::string("\0", 1) + "/shots";
  h.use(s);
  deliver_shot(h.app, shot_);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "made"));
  EXPECT_EQ(h.shell.events("vexlo://note").size(), 2u);
}

// Windows refuses control characters in a name: a pattern holding one
// (a bell, a tab) still saves, with a hyphen in its place.
TEST_F(Delivery, ControlCharactersOfThePatternBecomeHyphens) {
  Config s = settings(false, false);
  s.filename_pattern = "a\u0007b\tc";
  h.use(s);
  deliver_shot(h.app, shot_);
  const std::string path = path_text(h.shots / "a-b-c.png");
  EXPECT_EQ(h.log_lines(), std::vector<std::string>{"INFO vexlo_lib::deliver saved " + path});
  EXPECT_TRUE(is_png(file_bytes(h.shots / "a-b-c.png")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.shots), std::filesystem::directory_iterator()), 1);
}

TEST_F(Delivery, ACancelledDialogIsOnlyLogged) {
  h.use(settings(true, false));
  deliver_shot(h.app, shot_);
  EXPECT_TRUE(h.log_lines().empty());  // the dialog is open; nothing is decided yet
  ASSERT_TRUE(h.shell.answer_save_dialog(std::nullopt));
  EXPECT_EQ(h.log_lines(),
            std::vector<std::string>{"INFO vexlo_lib::deliver save cancelled; the shot is on the clipboard"});
  EXPECT_TRUE(h.shell.clipboard_images().empty());
  EXPECT_FALSE(std::filesystem::exists(h.shots / "shot.png"));
  EXPECT_TRUE(h.shell.events("vexlo://saved").empty());
}

TEST_F(Delivery, TheDialogsChoiceIsWrittenAsChosenInTheSettingsFormat) {
  h.use(settings(true, true));
  deliver_shot(h.app, shot_);
  const std::filesystem::path chosen = h.dir / "picked.gif";
  ASSERT_TRUE(h.shell.answer_save_dialog(chosen));
  EXPECT_TRUE(is_png(file_bytes(chosen)));
  EXPECT_EQ(h.shell.events("vexlo://saved").at(0).payload, path_text(chosen));
  EXPECT_EQ(h.log_lines(), std::vector<std::string>{"INFO vexlo_lib::deliver saved " + path_text(chosen)});
  EXPECT_FALSE(std::filesystem::exists(h.shots / "shot.png"));
}

TEST_F(Delivery, ASecondShotOfTheSameNameReplacesTheFirst) {
  h.use(settings(false, false));
  deliver_shot(h.app, shot_);
  const RgbaBitmap second = test::solid_bitmap(4, 4, 1, 2, 3);
  deliver_shot(h.app, second);
  EXPECT_EQ(test::decode_image_file(h.shots / "shot.png"), second);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.shots), std::filesystem::directory_iterator()), 1);
}

TEST_F(Delivery, AnEncodingFailureEndsDeliveryAfterTheClipboard) {
  h.use(settings(false, true));
  deliver_shot(h.app, RgbaBitmap{});
  const auto lines = h.log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR vexlo_lib::deliver encoding the shot failed: ", 0), 0u) << lines[0];
  EXPECT_EQ(h.shell.count("set_image"), 1u);
  EXPECT_TRUE(h.shell.events("vexlo://note").empty());
  EXPECT_FALSE(std::filesystem::exists(h.shots));
}

}  // namespace
}  // namespace vexlo
