/*
 * Gives each test its own empty folder under the system temp directory; only errors while removing
 * are swallowed, and create_directories throws if the folder cannot be made.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

#include "record/stop_events.h"

namespace vexlo::test {

std::filesystem::path fresh_test_dir(std::string_view prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info, and the name part falls back to "test".
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    (std::string(prefix) + "_" + std::to_string(current_process_id()) + "_" +
                                     (info ? info->name() : "test"));
  std::error_code ignored;
  // Whatever an earlier run of the same test left there is removed first, so the folder starts
  // empty.
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir);
  return dir;
}

void remove_test_dir(const std::filesystem::path& dir) {
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

}  // namespace vexlo::test
