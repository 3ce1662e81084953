// Stop sockets on Linux: files in the user's runtime folder, where no other
// user can take their names first, and what a requester says when the
// recording process goes without finishing its file.
#include "record/stop_events.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A runtime folder of the test's own for in-process recordings; the one the
// test program was given comes back afterwards.
struct StopSocketsX11 : ::testing::Test {
  void SetUp() override {
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(given) << "the test programs get a runtime folder of their own";
    previous = given;
    runtime = fs::path(previous) / ("t" + std::to_string(++counter));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(runtime, ignored);
  }
  fs::path socket_folder() const { return runtime / "com.vexlo.screencap"; }

  static inline int counter = 0;
  std::string previous;
  fs::path runtime;
};

// The abstract name a recording of `id` used to take, held by a squatter.
struct Squatter {
  int fd = -1;
  explicit Squatter(const std::string& id) {
    std::string name = stop_event_name(id, "stop");
    name.erase(0, name.find('\\') + 1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), length), 0) << std::strerror(errno);
    EXPECT_EQ(listen(fd, 4), 0);
  }
  ~Squatter() { close(fd); }
};

TEST_F(StopSocketsX11, TheSocketIsAFileInAPrivateFolder) {
  const std::string id = new_recording_id();
  auto events = create_stop_events(id);
  ASSERT_TRUE(events) << events.error().message;
  struct stat folder {};
  ASSERT_EQ(lstat(socket_folder().c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.st_uid, getuid());
  const fs::path file = socket_folder() / ("record." + id + ".stop");
  EXPECT_TRUE(fs::is_socket(file));

  set_done_event(*events);
  EXPECT_TRUE(request_stop(id, 60s).ok());
  EXPECT_TRUE(stop_event_is_set(*events));
  close_stop_events(*events);
  EXPECT_FALSE(fs::exists(file)) << "the name goes with the recording";
  const auto gone = request_stop(id, 1s);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().exit_code, 2);
}

// Another user could take the abstract name of a coming recording first and
// so block or fake its stop; the socket file is out of its reach.
TEST_F(StopSocketsX11, ATakenAbstractNameNeitherBlocksNorFakesTheStop) {
  const std::string id = new_recording_id();
  Squatter squatter(id);
  auto events = create_stop_events(id);
  ASSERT_TRUE(events) << events.error().message;
  std::thread requester([&] { EXPECT_TRUE(request_stop(id, 60s).ok()); });
  while (!stop_event_is_set(*events)) std::this_thread::sleep_for(1ms);
  set_done_event(*events);
  requester.join();
  close_stop_events(*events);
}

// A folder left open to others (by hand) is closed again; one that is not
// a real folder of this user's is refused.
TEST_F(StopSocketsX11, TheFolderIsKeptPrivate) {
  fs::create_directories(socket_folder());
  fs::permissions(socket_folder(), fs::perms::all);
  auto events = create_stop_events(new_recording_id());
  ASSERT_TRUE(events) << events.error().message;
  close_stop_events(*events);
  EXPECT_EQ(fs::status(socket_folder()).permissions(), fs::perms::owner_all);

  fs::remove_all(socket_folder());
  fs::create_directories(runtime / "elsewhere");
  fs::permissions(runtime / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(runtime / "elsewhere", socket_folder());
  auto refused = create_stop_events(new_recording_id());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CliError("could not create the stop event: Permission denied", 1));
}

// Without a runtime folder, the abstract name serves (and a requester with
// a runtime folder still finds it there).
TEST_F(StopSocketsX11, WithoutARuntimeFolderTheAbstractNameServes) {
  setenv("XDG_RUNTIME_DIR", (runtime / "missing").c_str(), 1);
  const std::string id = new_recording_id();
  auto events = create_stop_events(id);
  ASSERT_TRUE(events) << events.error().message;
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  set_done_event(*events);
  EXPECT_TRUE(request_stop(id, 60s).ok());
  EXPECT_TRUE(stop_event_is_set(*events));
  close_stop_events(*events);
  EXPECT_FALSE(fs::exists(socket_folder() / ("record." + id + ".stop")));
}

// A runtime folder too deep for a socket address: the recording still
// starts, on the abstract name, and a requester finds it.
TEST_F(StopSocketsX11, ARuntimeFolderTooLongForASocketUsesTheAbstractName) {
  const fs::path deep = runtime / std::string(100, 'd');
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  const std::string id = new_recording_id();
  auto events = create_stop_events(id);
  ASSERT_TRUE(events) << events.error().message;
  set_done_event(*events);
  EXPECT_TRUE(request_stop(id, 60s).ok());
  EXPECT_TRUE(stop_event_is_set(*events));
  close_stop_events(*events);
}

// A recording process that is killed (or crashes) never sets done: the
// requester says what happened instead of blaming a wait it never made.
TEST(StopEventsAcrossProcessesX11, ARecordingThatVanishesIsToldApart) {
  const std::string id = "4244-" + std::to_string(current_process_id());
  auto holder = test::Child::start(test::tool_path("stop_events_holder"), {id});
  ASSERT_TRUE(holder->wait_for_out([](const std::string& out) { return out == "ready\n"; }, 60s)) << holder->err();
  CliStatus result;
  std::thread requester([&] { result = request_stop(id, 60s); });
  holder->write_stdin("wait-stop\n");
  ASSERT_TRUE(holder->wait_for_out([](const std::string& out) { return out.ends_with("stop seen\n"); }, 60s));
  holder->write_stdin("vanish\n");
  requester.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CliError("recording " + id + " ended without finishing its file", 1));
  EXPECT_EQ(holder->wait_for(60s), 9);
}

}  // namespace
}  // namespace vexlo
