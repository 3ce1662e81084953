// Start-up of the tray application: what it asks the shell to build (the
// two windows and the pages' content security policy), the handlers it
// gives the shell, the set-up hook, and bringing the settings window
// forward.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "result.h"
#include "shell/shell.h"

namespace vexlo {

inline constexpr std::string_view kProductName = "Vexlo";
inline constexpr std::string_view kProductVersion = "0.3.0";

// The two windows, both created hidden.
std::vector<WindowDefinition> window_definitions();
// The pages' policy; `frame_origin` is the web view's address of the
// "vexlo" scheme, which joins img-src.
std::string content_security_policy(std::string_view frame_origin);
// Everything the shell builds: product, version, identifier, windows,
// policy and the autostart arguments {"--autostart"}.
AppDefinition app_definition();

// Shows, unminimizes, raises and focuses the settings window (nothing when
// it is missing); each failure is ignored.
void show_settings(App& app);
// A second start of the program: the settings window comes forward.
void on_second_instance(App& app);
// The set-up hook: loads the settings, builds the tray (whose failure is
// returned), registers the shortcuts and shows the settings window unless
// started with "--autostart" (on a first run in any case, followed 400 ms
// later by "vexlo://first-run"), and readies the first capture on a worker
// thread. Main thread.
[[nodiscard]] Result<void> setup_app(const AppHandle& app);
// Waits 400 ms, then sends "vexlo://first-run" to the settings window.
void first_run_notice_thread(const AppHandle& app);

// A text as a quoted literal: double quotes around it, backslashes, quotes
// and control characters escaped.
std::string quoted_for_log(std::string_view text);

// The handlers the application gives the shell: the second start, the
// set-up hook, the page commands, the "vexlo" scheme and the shortcuts.
ShellHooks app_hooks(const AppHandle& app);

// Builds the tray application on `shell` and runs it until it exits; the
// exit code. A start that fails logs "Vexlo failed to start: " and the
// error, prints the line to standard error (the parent's console when the
// program has none, as a windowed program started from a terminal) and
// gives 1. Main thread.
int run_app_with(Shell& shell, AppServices services);
// run_app_with the services of this build, the tray application's log
// (standard output and the log file) among them. `arguments` are the
// process's arguments, the program name included.
int run_app(Shell& shell, std::vector<std::string> arguments);

}  // namespace vexlo
