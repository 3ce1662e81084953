// The test programs, and every program they start, use folders of their
// own in place of the user's: no test reads the real user's settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "config.h"
#include "support/process.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Runs env as a child program and maps each output line's name to its value; lines without '=' are
// skipped, and a value that holds '=' keeps everything after the first one.
std::map<std::string, std::string> environment_of_a_started_program() {
  const auto result = test::run_process("/usr/bin/env", {});
  EXPECT_EQ(result.exit_code, 0);
  std::map<std::string, std::string> variables;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) variables[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return variables;
}

TEST(TestEnvironment, ProgramsGetFoldersOfTheTestsOwn) {
  const auto variables = environment_of_a_started_program();
  const fs::path temp = fs::temp_directory_path();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR"}) {
    const auto found = variables.find(name);
    ASSERT_NE(found, variables.end()) << name;
    // rfind at position 0 only matches at the start, so the value must begin with the temp
    // folder's "vexlo-env-" prefix.
    EXPECT_EQ(found->second.rfind((temp / "vexlo-env-").string(), 0), 0u) << name << "=" << found->second;
    // The child's value must equal the test process's own, so the folders were set for the whole
    // test program and not just for the child.
    EXPECT_EQ(found->second, std::getenv(name)) << name << ": the test and its programs agree";
    EXPECT_TRUE(fs::is_directory(found->second)) << name;
  }
  EXPECT_EQ(variables.count("XDG_PICTURES_DIR"), 0u);
  // The runtime folder must be exactly owner_all (0700): no group or other bits at all.
  EXPECT_EQ(fs::status(variables.at("XDG_RUNTIME_DIR")).permissions(), fs::perms::owner_all);
  EXPECT_EQ(standalone_config_path(),
            fs::path(variables.at("XDG_CONFIG_HOME")) / "com.vexlo.screencap" / "config.json");
}

}  // namespace
}  // namespace vexlo
