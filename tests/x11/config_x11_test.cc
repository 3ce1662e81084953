// Settings files that are no regular files, which only a POSIX file system
// makes easy: a pipe must not hang the reader, a device must not fill its
// memory.
#include "config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <future>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ConfigX11 : ::testing::Test {
  void SetUp() override {
    dir = test::fresh_test_dir("vexlo_config_x11");
    sink = test::install_log_capture();
  }
  void TearDown() override {
    test::remove_log_capture();
    test::remove_test_dir(dir);
  }
  // Config::load on its own thread, given a generous while to return; a
  // reader that hangs is let go by `release` so that the test can end.
  std::optional<Config> load_or_release(const fs::path& path, const std::function<void()>& release) {
    auto loading = std::async(std::launch::async, [path] { return Config::load(path); });
    if (loading.wait_for(20s) == std::future_status::ready) return loading.get();
    release();
    loading.wait();
    return std::nullopt;
  }
  void expect_one_warning(const std::string& error) {
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Warn);
    EXPECT_EQ(records[0].target, "vexlo_lib::config");
    EXPECT_EQ(records[0].message, "config.json unreadable (" + error + "); falling back to defaults");
  }

  fs::path dir;
  std::shared_ptr<test::LogCapture> sink;
};

TEST_F(ConfigX11, APipeGivesTheDefaultsAtOnce) {
  const fs::path path = dir / "config.json";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  const auto config = load_or_release(path, [&] {
    // A writer that comes and goes ends the reader's wait.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  ASSERT_TRUE(config) << "reading a pipe hung";
  EXPECT_EQ(*config, Config{});
  expect_one_warning("not a regular file");
}

TEST_F(ConfigX11, ADeviceIsNotRead) {
  const fs::path path = dir / "config.json";
  fs::create_symlink("/dev/zero", path);
  // Without the kind check the reader fills its memory: ended by a limit
  // it cannot reach here, so only the outcome is checked.
  const auto config = load_or_release(path, [] {});
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, Config{});
  expect_one_warning("not a regular file");
}

TEST_F(ConfigX11, ASocketIsNotRead) {
  const fs::path path = dir / "config.json";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  EXPECT_EQ(Config::load(path), Config{});
  close(fd);
  expect_one_warning("not a regular file");
}

TEST_F(ConfigX11, ALinkToARegularFileIsFollowed) {
  const fs::path real = dir / "real.json";
  { std::ofstream(real) << R"({"dim": 0.7})"; }
  fs::create_symlink(real, dir / "config.json");
  EXPECT_EQ(Config::load(dir / "config.json").dim, 0.7);
  EXPECT_TRUE(sink->records().empty());
}

}  // namespace
}  // namespace vexlo
