// vexlo: the windowed program. With no arguments, or only "--autostart", it
// is the tray application; with anything else it runs that automation
// command and exits with its code.
#include <algorithm>
#include <cstdio>

#include "automation/cli_error.h"
#include "automation/run.h"
#include "platform/process.h"

namespace vexlo {

int32_t desktop_main(const OsArgs& arguments) {
  const OsArgs rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  const bool tray = std::all_of(rest.begin(), rest.end(),
                                [](const OsString& arg) { return arg.to_text() == "--autostart"; });
  if (!tray) return run_command_line(rest, /*console=*/false);
  std::fputs("vexlo: the tray application is not part of this build; run an automation command, "
             "for example `vexlo --help`\n",
             stderr);
  return kExitFailed;
}

}  // namespace vexlo

int main(int argc, char** argv) {
  vexlo::ignore_broken_pipe_signal();
  const int32_t code = vexlo::desktop_main(vexlo::process_arguments(argc, argv));
  std::fflush(stdout);
  return code;
}
