// vexlo-cli: the console program. An empty command line is a usage error;
// everything else goes to the shared command-line entry in console mode.
#include <cstdio>
#include <string>

#include "automation/grammar.h"
#include "automation/run.h"
#include "platform/process.h"

namespace vexlo {

int32_t console_run(const OsArgs& arguments) {
  const OsArgs rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  if (rest.empty()) {
    const std::string text = std::string(USAGE) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);  // a failed write is ignored
    return kExitUsage;
  }
  return run_command_line(rest, /*console=*/true);
}

}  // namespace vexlo

int main(int argc, char** argv) {
  vexlo::ignore_broken_pipe_signal();
  const int32_t code = vexlo::console_run(vexlo::process_arguments(argc, argv));
  std::fflush(stdout);
  return code;
}
