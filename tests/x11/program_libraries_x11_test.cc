// Which shared libraries the programs load: FFmpeg's only for a recording.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

// The dynamic loader's own account of the files it loads (LD_DEBUG=files),
// with settings folders of the test's own.
test::ProcessResult traced(const std::filesystem::path& home, const std::vector<std::string>& args) {
  test::ProcessOptions options;
  options.env = {{"LD_DEBUG", "files"},
                 {"HOME", home.string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()},
                 {"XDG_DATA_HOME", (home / "data").string()}};
  return test::run_process(test::cli_path(), args, {}, options);
}

// A library the trace shows loaded, by the start of its file name ("file="
// gives the name as asked for: a bare name, or a path for dlopen).
bool loaded(const std::string& trace, const std::string& library) {
  for (size_t at = trace.find("file="); at != std::string::npos; at = trace.find("file=", at + 5)) {
    const size_t start = at + 5;
    const size_t end = trace.find_first_of(" \n", start);
    const std::string name = trace.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t slash = name.rfind('/');
    if (name.compare(slash == std::string::npos ? 0 : slash + 1, library.size(), library) == 0) return true;
  }
  return false;
}

TEST(ProgramLibraries, CommandsWithoutRecordingLeaveFfmpegOut) {
  const auto home = test::fresh_test_dir("vexlo_libraries");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"windows", "--json"}}) {
    const auto result = traced(home, args);
    EXPECT_EQ(result.exit_code, 0) << args[0] << ": " << result.err.substr(0, 2000);
    EXPECT_TRUE(loaded(result.err, "libX11.so")) << "the trace shows no libraries at all";
    EXPECT_FALSE(loaded(result.err, "libavcodec.so")) << args[0];
    EXPECT_FALSE(loaded(result.err, "libavformat.so")) << args[0];
    EXPECT_FALSE(loaded(result.err, "libvexlo-mp4.so")) << args[0];
  }
  test::remove_test_dir(home);
}

TEST(ProgramLibraries, ARecordingLoadsTheWriterModule) {
  const auto dir = test::fresh_test_dir("vexlo_libraries");
  const auto out = dir / "rec.mp4";
  const auto result = traced(dir, {"record", "--region", "0,0,64,64", "--allow-desktop", "--max-seconds", "0.2", "--out",
                              out.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err.substr(result.err.size() > 2000 ? result.err.size() - 2000 : 0);
  EXPECT_TRUE(loaded(result.err, "libvexlo-mp4.so"));
  EXPECT_TRUE(loaded(result.err, "libavcodec.so"));
  EXPECT_TRUE(std::filesystem::exists(out));
  test::remove_test_dir(dir);
}

}  // namespace
}  // namespace vexlo
