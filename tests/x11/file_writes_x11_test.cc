// The files the programs write (a shot, the settings file, a capture of the
// command line, a recording, the log) where something other than a regular
// file waits under the file's name or its temporary twin's, or where the
// disk fills up: a pipe must never hold the writer up, a link is replaced
// and never written through (the settings file's own link is kept and its
// file written), a failed write leaves the old file as it was, with no part
// of the new one under the final name, and a replaced file's permissions
// and group carry over. Pipes, links and permission bits are made easily
// only on a POSIX file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <span>

#include "app/app_log.h"
#include "app/deliver.h"
#include "automation/capture_command.h"
#include "automation/record_command.h"
#include "config.h"
#include "file_names.h"
#include "image_encode.h"
#include "paths.h"
#include "support/app_harness.h"
#include "support/noise.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool pipe_at(const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }
bool link_at(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }
bool regular_file_at(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

void make_fifo(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); }

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
  return info;
}
mode_t mode_of(const fs::path& path) { return stat_of(path).st_mode & 07777; }

// What a new file gets: 0666 less the process's umask.
mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A picture that PNG cannot squeeze much: its file is some 16 KB.
RgbaBitmap noisy_bitmap() {
  RgbaBitmap bitmap{64, 64, std::vector<uint8_t>(64 * 64 * 4)};
  test::Noise noise{7};
  for (uint8_t& byte : bitmap.pixels) byte = noise.next();
  return bitmap;
}

// What a writer did: nothing when it succeeded, else the cause it gave.
using Outcome = std::optional<std::string>;

// One of the program's writers, writing its own content to `target`.
struct FileWriter {
  std::string name;
  std::function<Outcome(const fs::path& target)> write;
  std::string content;  // what a successful write leaves at the target
  bool keeps_links = false;  // a link at the target is kept and its file written
};

class FileWrites : public ::testing::Test {
 protected:
  FileWrites() { h.start(); }

  // The shot of the tray application, saved where the user chose in the
  // save dialog (a direct save takes no name that is there); the log line,
  // the note and the saved event must agree with the outcome.
  Outcome deliver(const fs::path& target) {
    Config settings = h.test_settings();
    settings.save_dir = path_text(target.parent_path());
    settings.filename_pattern = target.stem().string();
    settings.copy_to_clipboard = false;
    settings.ask_where_to_save = true;
    h.use(settings);
    const size_t lines_before = h.log_lines().size();
    const size_t notes_before = h.shell.events("vexlo://note").size();
    const size_t saved_before = h.shell.events("vexlo://saved").size();
    deliver_shot(h.app, shot);
    EXPECT_TRUE(h.shell.answer_save_dialog(target));
    const auto lines = h.log_lines();
    EXPECT_EQ(lines.size(), lines_before + 1);
    if (lines.size() != lines_before + 1) return "no single log line";
    const std::string& line = lines.back();
    const std::string shown = path_text(target);
    if (line == "INFO vexlo_lib::deliver saved " + shown) {
      EXPECT_EQ(h.shell.events("vexlo://saved").size(), saved_before + 1);
      EXPECT_EQ(h.shell.events("vexlo://note").size(), notes_before);
      return std::nullopt;
    }
    const std::string lead = "ERROR vexlo_lib::deliver could not write " + shown + ": ";
    EXPECT_EQ(line.rfind(lead, 0), 0u) << line;
    const std::string cause = line.substr(std::min(lead.size(), line.size()));
    const auto notes = h.shell.events("vexlo://note");
    EXPECT_EQ(notes.size(), notes_before + 1);
    if (!notes.empty()) {
      EXPECT_EQ(notes.back().payload, "Could not save " + shown + ": " + cause);
    }
    EXPECT_EQ(h.shell.events("vexlo://saved").size(), saved_before);
    return cause;
  }

  std::vector<FileWriter> writers() {
    std::vector<FileWriter> all;
    all.push_back({"shot", [this](const fs::path& target) { return deliver(target); },
                   [this] {
                     const auto png = encode_image(shot, "png", 92);
                     return std::string(png->begin(), png->end());
                   }()});
    Config settings;
    settings.save_dir = std::string(5000, 'x');  // a file of more than 4 KB
    all.push_back({"settings",
                   [settings](const fs::path& target) -> Outcome {
                     auto saved = settings.save(target);
                     if (saved) return std::nullopt;
                     // The failure names the file that was to be written.
                     const std::string message = saved.error().message();
                     const std::string lead = "could not write " + path_text(target) + ": ";
                     EXPECT_EQ(message.rfind(lead, 0), 0u) << message;
                     return message.substr(std::min(lead.size(), message.size()));
                   },
                   *config_file_text(settings), true});
    std::string bytes(20000, '\0');
    test::Noise noise{3};
    for (char& c : bytes) c = static_cast<char>(noise.next());
    all.push_back({"capture",
                   [bytes](const fs::path& target) -> Outcome {
                     auto written = write_atomically(
                         target, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
                     if (written) return std::nullopt;
                     const std::string lead = "could not write " + path_text(target) + ": ";
                     EXPECT_EQ(written.error().message.rfind(lead, 0), 0u) << written.error().message;
                     return written.error().message.substr(std::min(lead.size(), written.error().message.size()));
                   },
                   bytes});
    return all;
  }

  // A recording of the command line on a scripted desktop; its file holds
  // what the fake encoder writes.
  static FileWriter recording_writer() {
    return {"recording",
            [](const fs::path& target) -> Outcome {
              test::FakePlatform platform;
              platform.monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}};
              WindowInfo window;
              window.title = "Editor";
              window.hwnd = 0x10;
              window.rect = Rect{0, 0, 64, 48};
              window.monitor = 0;
              platform.window_list = {window};
              auto source = std::make_shared<test::FakeFrameSource>();
              source->push(test::solid_frame(64, 48, 1, 2, 3));
              platform.sources.push_back(source);
              RecordArgs args;
              args.out = path_text(target);
              args.target = TargetSpec{TargetSpec::Window{"Editor", std::nullopt}};
              args.max_seconds = 0.1;
              test::InstantPacer pacer(nullptr);
              auto recorded = cmd_record(platform, args, "1-1", [] { return false; }, nullptr, pacer);
              if (recorded) return std::nullopt;
              return recorded.error().message;
            },
            "fake video"};
  }

  // The writer on a thread of its own, given a generous while; a writer
  // that hangs on a pipe is let go (every pipe under `pipes` opened at both
  // ends) so that the test can end, and the write counts as hung.
  std::optional<Outcome> write_or_release(const FileWriter& writer, const fs::path& target, const fs::path& pipes) {
    auto writing = std::async(std::launch::async, [&] { return writer.write(target); });
    if (writing.wait_for(20s) == std::future_status::ready) return writing.get();
    std::vector<int> opened;
    for (const auto& entry : fs::recursive_directory_iterator(pipes)) {
      if (pipe_at(entry.path())) opened.push_back(open(entry.path().c_str(), O_RDWR | O_NONBLOCK));
    }
    writing.wait();
    for (int fd : opened) close(fd);
    return std::nullopt;
  }

  test::AppHarness h{"file_writes"};
  const RgbaBitmap shot = noisy_bitmap();
};

// What stands at the final name or the twin's before the write, and what
// the write must leave.
struct Obstacle {
  std::string name;
  std::function<void(const fs::path& target, const fs::path& twin, const fs::path& elsewhere)> make;
  bool written;  // the target then holds the new content, as a regular file
  std::function<void(const fs::path& target, const fs::path& twin, const fs::path& elsewhere)> check;
};

TEST_F(FileWrites, NothingInTheWayHangsTheWriterOrIsWrittenThrough) {
  const std::string kOther = "a file that is not the writer's";
  const std::vector<Obstacle> obstacles = {
      {"a pipe at the final name", [](auto& target, auto&, auto&) { make_fifo(target); }, true, {}},
      {"a link to another file at the final name",
       [&](auto& target, auto&, auto& elsewhere) {
         write_file(elsewhere, kOther);
         fs::create_symlink(elsewhere, target);
       },
       true, [&](auto&, auto&, auto& elsewhere) { EXPECT_EQ(read_file(elsewhere), kOther); }},
      {"a dangling link at the final name", [](auto& target, auto&, auto& elsewhere) {
         fs::create_symlink(elsewhere, target);
       },
       true, [](auto&, auto&, auto& elsewhere) { EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))); }},
      {"a link to a pipe at the final name",
       [](auto& target, auto&, auto& elsewhere) {
         make_fifo(elsewhere);
         fs::create_symlink(elsewhere, target);
       },
       true, [](auto&, auto&, auto& elsewhere) { EXPECT_TRUE(pipe_at(elsewhere)); }},
      {"a folder at the final name", [](auto& target, auto&, auto&) { fs::create_directories(target / "inside"); },
       false, [](auto& target, auto&, auto&) { EXPECT_TRUE(fs::is_directory(target / "inside")); }},
      {"a pipe at the twin", [](auto&, auto& twin, auto&) { make_fifo(twin); }, false,
       [](auto&, auto& twin, auto&) { EXPECT_TRUE(pipe_at(twin)); }},
      {"a link to another file at the twin",
       [&](auto&, auto& twin, auto& elsewhere) {
         write_file(elsewhere, kOther);
         fs::create_symlink(elsewhere, twin);
       },
       false, [&](auto&, auto& twin, auto& elsewhere) {
         EXPECT_EQ(read_file(elsewhere), kOther);
         EXPECT_TRUE(link_at(twin));
       }},
      {"a dangling link at the twin", [](auto&, auto& twin, auto& elsewhere) { fs::create_symlink(elsewhere, twin); },
       false, [](auto&, auto&, auto& elsewhere) { EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))); }},
      {"a folder at the twin", [](auto&, auto& twin, auto&) { fs::create_directories(twin / "inside"); }, false,
       [](auto&, auto& twin, auto&) { EXPECT_TRUE(fs::is_directory(twin / "inside")); }},
      {"a twin left behind by a writer that has gone", [](auto&, auto& twin, auto&) { write_file(twin, "half"); },
       true, {}},
      // Only the twin's name is taken back: the file's other name keeps
      // what it held.
      {"a leftover twin that is a hard link of another file",
       [&](auto&, auto& twin, auto& elsewhere) {
         write_file(elsewhere, kOther);
         fs::create_hard_link(elsewhere, twin);
       },
       true, [&](auto&, auto&, auto& elsewhere) { EXPECT_EQ(read_file(elsewhere), kOther); }},
      // A new file, not the leftover: it gets a new file's permissions.
      {"a read-only leftover twin",
       [](auto&, auto& twin, auto&) {
         write_file(twin, "half");
         fs::permissions(twin, fs::perms::owner_read | fs::perms::group_read);
       },
       true, [](auto& target, auto&, auto&) { EXPECT_EQ(mode_of(target), new_file_mode()); }},
  };
  for (const FileWriter& writer : writers()) {
    for (const Obstacle& obstacle : obstacles) {
      // The settings file's own link is kept: TheSettingsFileKeepsItsLink.
      if (writer.keeps_links && obstacle.name.starts_with("a link") && obstacle.name.ends_with("final name")) continue;
      if (writer.keeps_links && obstacle.name == "a dangling link at the final name") continue;
      SCOPED_TRACE(writer.name + ", " + obstacle.name);
      const fs::path folder = h.dir / "cases" / (writer.name + " " + obstacle.name);
      fs::create_directories(folder);
      const fs::path target = folder / "target.png";
      const fs::path twin = temp_path_for(target);
      const fs::path elsewhere = h.dir / "cases" / (writer.name + " " + obstacle.name + " elsewhere");
      obstacle.make(target, twin, elsewhere);

      const std::optional<Outcome> outcome = write_or_release(writer, target, h.dir / "cases");
      if (!outcome) {
        ADD_FAILURE() << "the write hung";
        continue;
      }
      if (obstacle.written) {
        EXPECT_EQ(*outcome, std::nullopt);
        EXPECT_TRUE(regular_file_at(target));
        EXPECT_TRUE(read_file(target) == writer.content) << "the target does not hold the whole content";
        EXPECT_FALSE(fs::exists(fs::symlink_status(twin)));
      } else {
        ASSERT_NE(*outcome, std::nullopt);
        EXPECT_FALSE((*outcome)->empty());
        EXPECT_FALSE(regular_file_at(target));
        if (obstacle.name.ends_with("at the twin")) {
          EXPECT_EQ(**outcome, "the temporary file " + path_text(twin) + " is not a regular file");
        } else {
          EXPECT_FALSE(fs::exists(fs::symlink_status(twin)));
        }
      }
      if (obstacle.check) obstacle.check(target, twin, elsewhere);
    }
  }
}

// Writes fail past this size, as on a full disk; the limit is the
// process's, so it is lifted again at the end of the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_;
  bool ok_ = false;
};

TEST_F(FileWrites, AWriteThatRunsOutOfSpaceLeavesTheOldFileWhole) {
  for (const FileWriter& writer : writers()) {
    SCOPED_TRACE(writer.name);
    ASSERT_GT(writer.content.size(), 4096u);
    const fs::path folder = h.dir / "full" / writer.name;
    fs::create_directories(folder);
    const fs::path target = folder / "target.png";
    write_file(target, "the file before");
    Outcome outcome;
    {
      FileSizeLimit limit(4096);
      ASSERT_TRUE(limit.ok());
      outcome = writer.write(target);
    }
    ASSERT_NE(outcome, std::nullopt);
    EXPECT_EQ(*outcome, std::generic_category().message(EFBIG));
    EXPECT_TRUE(read_file(target) == "the file before") << "the old file was not kept whole";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "the twin is left";
  }
}

// A replaced file's permission bits and group carry over to the new one
// (a private shot stays private); a new file gets the umask's default.
TEST_F(FileWrites, AReplacedFileKeepsItsPermissionsAndGroup) {
  std::vector<FileWriter> all = writers();
  all.push_back(recording_writer());
  // A group other than ours; giving a file to it needs the right to.
  const gid_t other_group = getegid() == 65534 ? 0 : 65534;
  const std::optional<mode_t> kNew;
  const std::vector<std::optional<mode_t>> modes = {0600, 0640, 0755, 0400, kNew};
  for (const FileWriter& writer : all) {
    for (const std::optional<mode_t>& mode : modes) {
      SCOPED_TRACE(writer.name + (mode ? " over a file of mode 0" + std::to_string(*mode / 64) +
                                             std::to_string(*mode / 8 % 8) + std::to_string(*mode % 8)
                                       : " as a new file"));
      const fs::path folder = h.dir / "modes" / (writer.name + std::to_string(mode.value_or(0)));
      fs::create_directories(folder);
      const fs::path target = folder / "target.png";
      bool group_given = false;
      if (mode) {
        write_file(target, "the file before");
        ASSERT_EQ(chmod(target.c_str(), *mode), 0);
        group_given = chown(target.c_str(), static_cast<uid_t>(-1), other_group) == 0;
        ASSERT_EQ(mode_of(target), *mode);
      }
      const Outcome outcome = writer.write(target);
      ASSERT_EQ(outcome, std::nullopt);
      EXPECT_TRUE(read_file(target) == writer.content);
      EXPECT_EQ(mode_of(target), mode.value_or(new_file_mode()));
      if (group_given) {
        EXPECT_EQ(stat_of(target).st_gid, other_group);
      } else {
        EXPECT_EQ(stat_of(target).st_gid, getegid());
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "the twin is left";
    }
  }
}

// A settings file linked from elsewhere (as dotfiles managers keep them):
// the file the link names is replaced through a twin beside it, with its
// permissions, and the link stays. When that cannot be done the save fails,
// and the page's answer and the log say why and where; nothing is left
// behind. Shots and captures replace a link at their own name (above).
TEST_F(FileWrites, TheSettingsFileKeepsItsLink) {
  const fs::path config = h.services.config_file;
  const fs::path dotfiles = h.dir / "dotfiles";
  const fs::path kept = dotfiles / "vexlo.json";
  const std::string kOld = "{}";
  const struct {
    std::string name;
    std::function<void()> make;  // the link (or links) at `config` and what they name
    fs::path written;            // the file that gets the settings; empty when the save fails
    std::string failure;         // the cause after "could not ...", when it fails
  } cases[] = {
      {"an absolute link",
       [&] {
         write_file(kept, kOld);
         fs::create_symlink(kept, config);
       },
       kept, ""},
      {"a relative link",
       [&] {
         write_file(kept, kOld);
         fs::create_symlink(fs::relative(kept, config.parent_path()), config);
       },
       kept, ""},
      {"a link to a link",
       [&] {
         write_file(kept, kOld);
         fs::create_symlink(kept, dotfiles / "current.json");
         fs::create_symlink(dotfiles / "current.json", config);
       },
       kept, ""},
      {"a link to a file not made yet", [&] { fs::create_symlink(kept, config); }, kept, ""},
      {"a link into a missing folder", [&] { fs::create_symlink(dotfiles / "gone" / "vexlo.json", config); }, {},
       "write " + path_text(dotfiles / "gone" / "vexlo.json") + " (linked from " + path_text(config) +
           "): No such file or directory"},
      {"a link to a pipe",
       [&] {
         make_fifo(kept);
         fs::create_symlink(kept, config);
       },
       {}, "write " + path_text(kept) + " (linked from " + path_text(config) + "): not a regular file"},
      {"a link to a folder",
       [&] {
         fs::create_directories(kept);
         fs::create_symlink(kept, config);
       },
       {}, "write " + path_text(kept) + " (linked from " + path_text(config) + "): Is a directory"},
      {"a loop of links",
       [&] {
         fs::create_symlink(config, kept);
         fs::create_symlink(kept, config);
       },
       {}, "follow the link " + path_text(config) + ": Too many levels of symbolic links"},
  };
  Config wanted = h.test_settings();
  wanted.hotkey_region = "F7";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dotfiles);
    fs::remove(config);
    fs::create_directories(dotfiles);
    fs::create_directories(config.parent_path());
    c.make();
    const fs::path link_target = fs::read_symlink(config);
    const bool existed = !c.written.empty() && fs::exists(c.written);
    if (existed) {
      ASSERT_EQ(chmod(c.written.c_str(), 0600), 0);
    }
    const size_t lines_before = h.log_lines().size();

    const CommandAnswer answer = h.shell.invoke("save_config", {{"cfg", wanted.to_json()}});

    EXPECT_TRUE(link_at(config));
    EXPECT_EQ(fs::read_symlink(config), link_target);
    const auto lines = h.log_lines();
    if (c.written.empty()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.error, "could not " + c.failure);
      EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end()),
                std::vector<std::string>{"ERROR vexlo_lib could not save the settings: could not " + c.failure});
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp_path_for(kept))));
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp_path_for(config))));
      EXPECT_TRUE(!regular_file_at(kept) || read_file(kept) == kOld);
    } else {
      EXPECT_TRUE(answer.ok) << answer.error;
      EXPECT_TRUE(regular_file_at(c.written));
      EXPECT_EQ(Config::load(config), wanted);
      EXPECT_EQ(mode_of(c.written), existed ? mode_t{0600} : new_file_mode());
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp_path_for(c.written))));
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp_path_for(config))));
    }
  }
}

// A failed save of the settings, whatever was in the way, leaves a log line
// that names the path, as well as the page's answer.
TEST_F(FileWrites, EveryFailedSettingsSaveIsLoggedWithItsPath) {
  const fs::path config = h.services.config_file;
  const fs::path twin = temp_path_for(config);
  const struct {
    std::string name;
    std::function<void()> make;
    std::string failure;  // the whole text, or (ending in ": ") how it begins
  } cases[] = {
      {"a folder at the settings file", [&] { fs::create_directories(config / "inside"); },
       "could not write " + path_text(config) + ": Is a directory"},
      {"a pipe at the twin", [&] { make_fifo(twin); },
       "could not write " + path_text(config) + ": the temporary file " + path_text(twin) + " is not a regular file"},
      {"a folder at the twin", [&] { fs::create_directories(twin); },
       "could not write " + path_text(config) + ": the temporary file " + path_text(twin) + " is not a regular file"},
      {"a file where the settings folder should be",
       [&] {
         fs::remove_all(config.parent_path());
         write_file(config.parent_path(), "in the way");
       },
       "could not create the folder " + path_text(config.parent_path()) + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config.parent_path());
    fs::create_directories(config.parent_path());
    c.make();
    const size_t lines_before = h.log_lines().size();
    const CommandAnswer answer = h.shell.invoke("save_config", {{"cfg", h.test_settings().to_json()}});
    EXPECT_FALSE(answer.ok);
    if (c.failure.ends_with(": ")) {
      EXPECT_EQ(answer.error.rfind(c.failure, 0), 0u) << answer.error;
      EXPECT_GT(answer.error.size(), c.failure.size());
    } else {
      EXPECT_EQ(answer.error, c.failure);
    }
    const auto lines = h.log_lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end()),
              std::vector<std::string>{"ERROR vexlo_lib could not save the settings: " + answer.error});
  }
  fs::remove_all(config.parent_path());
}

// Something other than a regular file at the log file's name never holds
// the program up and never gets a line: it is refused with one warning on
// standard error, and the log goes on to standard output.
TEST(AppLogFile, SomethingThatIsNoFileAtItsNameIsRefusedAtOnce) {
  const fs::path dir = test::fresh_test_dir("app_log_fifo");
  const struct {
    std::string name;
    bool reader;  // a reader holds the pipe open
    bool linked;  // the log file is a link to the pipe
  } cases[] = {{"a pipe", false, false}, {"a pipe with a reader", true, false}, {"a link to a pipe", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    const fs::path file = folder / "vexlo.log";
    const fs::path pipe = c.linked ? folder / "elsewhere" : file;
    make_fifo(pipe);
    if (c.linked) fs::create_symlink(pipe, file);
    const int reader = c.reader ? open(pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    auto out = std::make_shared<StringWriter>();
    auto err = std::make_shared<StringWriter>();
    const LocalDateTime when{2025, 3, 7, 9, 5, 1};

    auto opening = std::async(std::launch::async, [&] {
      auto sink = std::make_unique<AppLogSink>(file, out, [when] { return when; }, err);
      sink->log(LogRecord{LogLevel::Info, "vexlo_lib", "first"});
      sink->log(LogRecord{LogLevel::Info, "vexlo_lib", "second"});
      return sink;
    });
    if (opening.wait_for(20s) != std::future_status::ready) {
      const int release = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
      opening.wait();
      close(release);
      ADD_FAILURE() << "opening the log file hung";
    }
    opening.get();
    EXPECT_EQ(out->text(),
              "[2025-03-07][09:05:01][INFO][vexlo_lib] first\n[2025-03-07][09:05:01][INFO][vexlo_lib] second\n");
    EXPECT_EQ(err->text(), "[2025-03-07][09:05:01][WARN][vexlo_lib] the log file " + path_text(file) +
                               " is not a regular file; logging to standard output only\n");
    EXPECT_TRUE(pipe_at(pipe));
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "the pipe got a line";  // nothing, whether or not a writer is left
      close(reader);
    }
  }
  test::remove_test_dir(dir);
}

}  // namespace
}  // namespace vexlo
