// Delivery of a shot: the clipboard, the format, direct saves and the save
// dialog, with their log lines, notes and the saved event.
#include "app/deliver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/recording.h"
#include "app/startup.h"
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
    std::filesystem::remove_all(h.shots);  // the names are free again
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

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(path_text(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string text_of_file(const std::filesystem::path& path) {
  const auto bytes = file_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The name chosen in the dialog and the file's format always agree: a PNG
// or JPEG extension picks the format (the shot is encoded again when the
// settings say the other one), and any other name gets the settings'
// extension, numbered past a file of that name (the dialog only asked
// about the name as typed).
TEST_F(Delivery, TheDialogsChosenExtensionAndTheFormatAgree) {
  const struct {
    const char* format;
    const char* typed;
    const char* written;
    bool jpeg;
  } cases[] = {
      {"jpeg", "typed.png", "typed.png", false},   {"png", "typed.JPG", "typed.JPG", true},
      {"png", "typed.jpeg", "typed.jpeg", true},   {"jpeg", "noext", "noext.jpg", true},
      {"png", "picked.gif", "picked.gif.png", false}, {"png", "taken", "taken (2).png", false},
  };
  std::filesystem::create_directories(h.dir / "out");
  std::ofstream(h.dir / "out" / "taken.png") << "the user's own file";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.typed);
    Config s = settings(true, false);
    s.format = c.format;
    h.use(s);
    deliver_shot(h.app, shot_);
    ASSERT_TRUE(h.shell.answer_save_dialog(h.dir / "out" / c.typed));
    const std::filesystem::path written = h.dir / "out" / c.written;
    const auto bytes = file_bytes(written);
    EXPECT_TRUE(c.jpeg ? is_jpeg(bytes) : is_png(bytes)) << path_text(written);
    EXPECT_EQ(h.shell.events("vexlo://saved").back().payload, path_text(written));
  }
  EXPECT_EQ(text_of_file(h.dir / "out" / "taken.png"), "the user's own file");
  EXPECT_FALSE(std::filesystem::exists(h.dir / "out" / "noext"));
  EXPECT_FALSE(std::filesystem::exists(h.shots / "shot.png")) << "the suggestion is given up";
  EXPECT_FALSE(std::filesystem::exists(h.shots / "shot.png.vexlo-tmp"));
}

// While the dialog is open its suggestion is held; any other writer (the
// automation server's capture to that name) is told what holds it.
TEST_F(Delivery, AWriterToTheSuggestedNameIsToldThatASaveDialogHoldsIt) {
  h.use(settings(true, false));
  deliver_shot(h.app, shot_);
  const std::filesystem::path suggested = std::filesystem::absolute(h.shots / "shot.png");
  const std::vector<uint8_t> bytes = {1, 2, 3};
  auto written = write_through_twin(suggested, bytes);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().busy);
  EXPECT_EQ(written.error().error.message,
            "could not write " + path_text(suggested) + ": an open save dialog of Vexlo holds this name");
  ASSERT_TRUE(h.shell.answer_save_dialog(std::nullopt));
  EXPECT_TRUE(write_through_twin(suggested, bytes)) << "free again once the dialog is gone";
}

// Quitting while the save dialog is open saves the shot under the name it
// suggested, through its claim: nothing is lost and no empty twin is left
// to block the name. The dialog's late answer changes nothing.
TEST_F(Delivery, QuittingWithTheSaveDialogOpenSavesTheShotUnderTheSuggestedName) {
  h.use(settings(true, false));
  deliver_shot(h.app, shot_);
  ASSERT_TRUE(h.shell.last_save_dialog());
  quit_app(h.app);
  ASSERT_TRUE(h.shell.exit_requested());
  EXPECT_EQ(test::decode_image_file(h.shots / "shot.png"), shot_);
  EXPECT_EQ(names_in(h.shots), std::vector<std::string>{"shot.png"});
  EXPECT_EQ(h.shell.events("vexlo://saved").at(0).payload, path_text(h.shots / "shot.png"));

  ASSERT_TRUE(h.shell.answer_save_dialog(h.dir / "late.png"));
  EXPECT_FALSE(std::filesystem::exists(h.dir / "late.png"));
  EXPECT_EQ(h.shell.events("vexlo://saved").size(), 1u);
}

// Two shots within one second render one name (with a pattern without
// seconds, every shot of a minute does): a shot never replaces a file. A
// name is taken by a file there or by its temporary twin (a writer that
// may still rename onto it), and the next number is tried.
TEST_F(Delivery, AShotWhoseNameIsTakenGetsTheNextNumber) {
  h.use(settings(false, false));
  std::filesystem::create_directories(h.shots);
  std::ofstream(h.shots / "shot.png") << "the user's own file";
  std::ofstream(h.shots / "shot (2).png.vexlo-tmp") << "left by a writer";
  const RgbaBitmap first = test::solid_bitmap(4, 4, 1, 2, 3);
  const RgbaBitmap second = test::solid_bitmap(5, 3, 4, 5, 6);
  deliver_shot(h.app, first);
  deliver_shot(h.app, second);
  EXPECT_EQ(text_of_file(h.shots / "shot.png"), "the user's own file");
  EXPECT_EQ(test::decode_image_file(h.shots / "shot (3).png"), first);
  EXPECT_EQ(test::decode_image_file(h.shots / "shot (4).png"), second);
  EXPECT_EQ(names_in(h.shots),
            (std::vector<std::string>{"shot (2).png.vexlo-tmp", "shot (3).png", "shot (4).png", "shot.png"}));
  const std::string saved_line = "INFO vexlo_lib::deliver saved ";
  EXPECT_EQ(h.log_lines(), (std::vector<std::string>{saved_line + path_text(h.shots / "shot (3).png"),
                                                     saved_line + path_text(h.shots / "shot (4).png")}));
  const auto saved = h.shell.events("vexlo://saved");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].payload, path_text(h.shots / "shot (4).png"));
}

// A dangling link with the shot's name is an entry all the same: the rename
// would replace it, so the name counts as taken.
TEST_F(Delivery, ADanglingLinkWithTheShotsNameCountsAsTaken) {
  h.use(settings(false, false));
  std::filesystem::create_directories(h.shots);
  std::error_code error;
  std::filesystem::create_symlink(h.dir / "gone.png", h.shots / "shot.png", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  deliver_shot(h.app, shot_);
  EXPECT_TRUE(std::filesystem::is_symlink(h.shots / "shot.png"));
  EXPECT_EQ(std::filesystem::read_symlink(h.shots / "shot.png"), h.dir / "gone.png");
  EXPECT_EQ(test::decode_image_file(h.shots / "shot (2).png"), shot_);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "gone.png"));
}

// Shots delivered at once on capture threads of their own (Shift+
// PrintScreen twice) each keep their own file: the name is claimed as it is
// chosen, not looked at and written later.
TEST_F(Delivery, ShotsDeliveredAtOnceEachKeepTheirOwnFile) {
  h.use(settings(false, false));
  constexpr int kShots = 8;
  std::vector<RgbaBitmap> shots;
  for (int i = 0; i < kShots; ++i) shots.push_back(test::solid_bitmap(3 + i, 2, static_cast<uint8_t>(30 * i), 7, 9));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kShots; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kShots) std::this_thread::yield();
      deliver_shot(h.app, shots[static_cast<size_t>(i)]);
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> expected = {"shot.png"};
  for (int n = 2; n <= kShots; ++n) expected.push_back("shot (" + std::to_string(n) + ").png");
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(names_in(h.shots), expected);
  std::vector<bool> found(kShots, false);
  for (const std::string& name : expected) {
    const auto picture = test::decode_image_file(h.shots / name);
    ASSERT_TRUE(picture) << name;
    const auto it = std::find(shots.begin(), shots.end(), *picture);
    ASSERT_NE(it, shots.end()) << name << " holds none of the shots";
    found[static_cast<size_t>(it - shots.begin())] = true;
  }
  EXPECT_EQ(std::count(found.begin(), found.end(), true), kShots) << "a shot was lost";
  EXPECT_EQ(h.shell.events("vexlo://saved").size(), static_cast<size_t>(kShots));
}

// The dialog suggests a free name and keeps it while it is open, so that a
// shot taken meanwhile is named past it; a name the user chooses is written
// where they chose it, an existing file included.
TEST_F(Delivery, TheDialogSuggestsAFreeNameAndTheChoiceIsWrittenAsChosen) {
  std::filesystem::create_directories(h.shots);
  std::ofstream(h.shots / "shot.png") << "the user's own file";
  h.use(settings(true, false));
  deliver_shot(h.app, shot_);
  ASSERT_TRUE(h.shell.last_save_dialog());
  EXPECT_EQ(h.shell.last_save_dialog()->suggested_name, "shot (2).png");

  h.use(settings(false, false));
  const RgbaBitmap meanwhile = test::solid_bitmap(4, 4, 1, 2, 3);
  deliver_shot(h.app, meanwhile);
  EXPECT_EQ(test::decode_image_file(h.shots / "shot (3).png"), meanwhile) << "named past the open dialog";

  ASSERT_TRUE(h.shell.answer_save_dialog(h.shots / "shot (2).png"));
  EXPECT_EQ(test::decode_image_file(h.shots / "shot (2).png"), shot_);
  EXPECT_EQ(names_in(h.shots), (std::vector<std::string>{"shot (2).png", "shot (3).png", "shot.png"}));

  // A cancelled dialog gives its suggestion back.
  h.use(settings(true, false));
  deliver_shot(h.app, shot_);
  EXPECT_EQ(h.shell.last_save_dialog()->suggested_name, "shot (4).png");
  ASSERT_TRUE(h.shell.answer_save_dialog(std::nullopt));
  EXPECT_EQ(names_in(h.shots), (std::vector<std::string>{"shot (2).png", "shot (3).png", "shot.png"}));

  // A taken name chosen in the dialog is the user's choice: it is replaced,
  // and the suggestion is given back.
  deliver_shot(h.app, shot_);
  EXPECT_EQ(h.shell.last_save_dialog()->suggested_name, "shot (4).png");
  ASSERT_TRUE(h.shell.answer_save_dialog(h.shots / "shot.png"));
  EXPECT_EQ(test::decode_image_file(h.shots / "shot.png"), shot_);
  EXPECT_EQ(names_in(h.shots), (std::vector<std::string>{"shot (2).png", "shot (3).png", "shot.png"}));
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

// A shot that cannot be written reaches the user at once: with the settings
// window closed (the program started at sign-in) as the desktop's
// notification, with it open as the page's note; a desktop without
// notifications brings the settings window forward with the note.
TEST_F(Delivery, AFailedShotIsNotifiedWhileTheSettingsWindowIsClosed) {
  std::ofstream(h.dir / "a-file") << "not a folder";
  const std::string long_name(300, 'n');
  const struct {
    const char* what;
    std::string save_dir;
    std::string pattern;
  } cases[] = {
      {"the folder is a file", path_text(h.dir / "a-file"), "shot"},
      {"the name is too long", path_text(h.shots), long_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.shell.clear_calls();
    Config s = settings(false, false);
    s.save_dir = c.save_dir;
    s.filename_pattern = c.pattern;
    h.use(s);
    deliver_shot(h.app, shot_);
    const auto notified = h.shell.calls_starting("notify ");
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].rfind("notify Screenshot not saved | Could not save ", 0), 0u) << notified[0];
    EXPECT_EQ(h.shell.events("vexlo://note").back().payload, notified[0].substr(notified[0].find("Could not")));
  }

  // The settings window is open: its page shows the note, and that is all.
  h.shell.clear_calls();
  show_settings(*h.app);
  deliver_shot(h.app, shot_);
  EXPECT_EQ(h.shell.count("notify "), 0u);
  h.shell.page_hidden("settings");

  // No notification service: the settings window comes forward instead.
  (void)h.shell.window("settings")->hide();
  h.shell.fail_on("notify", "no notification service");
  deliver_shot(h.app, shot_);
  EXPECT_TRUE(h.shell.window_state("settings")->visible);
  EXPECT_TRUE(h.shell.window_state("settings")->focused);
}

// The Folder row says when shots cannot be written into the folder.
TEST_F(Delivery, TheSaveFolderProblemSaysWhyNoShotCanBeWrittenThere) {
  std::ofstream(h.dir / "a-file") << "not a folder";
  std::filesystem::create_directories(h.dir / "ok");
  const std::string lead = "Shots cannot be saved here: ";
  EXPECT_EQ(save_folder_problem(h.dir / "ok"), std::nullopt);
  EXPECT_EQ(save_folder_problem(h.dir / "missing" / "deeper"), std::nullopt) << "the first shot makes it";
  EXPECT_EQ(save_folder_problem(h.dir / "a-file"), lead + path_text(h.dir / "a-file") + " is a file, not a folder.");
  EXPECT_EQ(save_folder_problem(h.dir / "a-file" / "below"),
            lead + path_text(h.dir / "a-file") + " is a file, not a folder.");
  EXPECT_EQ(names_in(h.dir / "ok"), std::vector<std::string>{}) << "the scratch file is gone";
}

}  // namespace
}  // namespace vexlo
