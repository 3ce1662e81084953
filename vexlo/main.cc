// vexlo: the windowed program. With no arguments, or only "--autostart", it
// is the tray application; with anything else it runs that automation
// command and exits with its code.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/startup.h"
#include "automation/run.h"
#include "platform/process.h"
#include "shell/shell.h"

namespace vexlo {

int32_t desktop_main(const OsArgs& arguments) {
  const OsArgs rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  // Only the exact launch argument counts: its text is ASCII, so anything
  // else (another case, a value after "=", bytes that are not text) differs.
  const bool tray = std::all_of(rest.begin(), rest.end(),
                                [](const OsString& arg) { return arg.to_text() == "--autostart"; });
  if (!tray) return run_command_line(rest, /*console=*/false);
  std::vector<std::string> texts;
  for (const OsString& arg : arguments) texts.push_back(arg.to_text());
  return run_app(*make_shell(), std::move(texts));
}

}  // namespace vexlo

int main(int argc, char** argv) {
  vexlo::ignore_broken_pipe_signal();
  const int32_t code = vexlo::desktop_main(vexlo::process_arguments(argc, argv));
  std::fflush(stdout);
  return code;
}
