// The files the programs write (a shot, the settings file, a capture of the
// command line) where something other than a regular file waits under the
// file's name or its temporary twin's, or where the disk fills up: a pipe
// must never hold the writer up, a link is replaced and never written
// through, and a failed write leaves the old file as it was, with no part
// of the new one under the final name. Pipes and links are made easily only
// on a POSIX file system.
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

#include "app/deliver.h"
#include "automation/capture_command.h"
#include "config.h"
#include "file_names.h"
#include "image_encode.h"
#include "paths.h"
#include "support/app_harness.h"
#include "support/noise.h"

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
};

class FileWrites : public ::testing::Test {
 protected:
  FileWrites() { h.start(); }

  // The shot of the tray application, saved straight into the target's
  // folder under the target's name; the log line, the note and the saved
  // event must agree with the outcome.
  Outcome deliver(const fs::path& target) {
    Config settings = h.test_settings();
    settings.save_dir = path_text(target.parent_path());
    settings.filename_pattern = target.stem().string();
    settings.copy_to_clipboard = false;
    h.use(settings);
    const size_t lines_before = h.log_lines().size();
    const size_t notes_before = h.shell.events("vexlo://note").size();
    const size_t saved_before = h.shell.events("vexlo://saved").size();
    deliver_shot(h.app, shot);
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
                     return saved.error().message();
                   },
                   *config_file_text(settings)});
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
      {"a twin left behind by a writer that has gone", [](auto&, auto& twin, auto&) { write_file(twin, "half"); },
       true, {}},
  };
  for (const FileWriter& writer : writers()) {
    for (const Obstacle& obstacle : obstacles) {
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

}  // namespace
}  // namespace vexlo
