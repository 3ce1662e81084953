// Linked into every test program: before anything runs, the test process
// (and with it every program it starts) gets folders of its own in place of
// the user's: home, settings, data, state, cache and the runtime folder that
// holds the recordings' stop sockets. Nothing a test does reads or writes
// the real user's files, and the real user's settings change no test.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct PrivateEnvironment {
  std::filesystem::path root;

  PrivateEnvironment() {
    // Short: the runtime folder's socket paths must fit a sockaddr_un.
    root = std::filesystem::temp_directory_path() / ("vexlo-env-" + std::to_string(getpid()));
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    const struct {
      const char* variable;
      const char* folder;
    } folders[] = {{"HOME", "home"},           {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                   {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", "cache"},   {"XDG_RUNTIME_DIR", "run"}};
    for (const auto& f : folders) {
      const std::filesystem::path folder = root / f.folder;
      std::filesystem::create_directories(folder, ignored);
      setenv(f.variable, folder.c_str(), 1);
    }
    chmod((root / "run").c_str(), 0700);
    // The user's own choice of folders lives in the real config home.
    unsetenv("XDG_PICTURES_DIR");
  }
  ~PrivateEnvironment() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

const PrivateEnvironment private_environment;

}  // namespace
