// A fresh folder for one test, named after the test and the process so that
// runs side by side never meet.
#pragma once

#include <filesystem>
#include <string_view>

namespace vexlo::test {

// Creates (emptied first) the folder <temp>/<prefix>_<pid>_<test name>.
std::filesystem::path fresh_test_dir(std::string_view prefix);
// Removes it and everything in it; failures are ignored.
void remove_test_dir(const std::filesystem::path& dir);

}  // namespace vexlo::test
