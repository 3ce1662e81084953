/*
 * Builds what the shell needs for the tray application and the handlers that drive it.
 * app_definition describes the two windows and the page policy. app_hooks wraps one shared App in
 * a lambda for each shell event, and run_app_with runs the shell loop with those hooks. setup_app
 * runs from the setup hook: it loads the settings, builds the tray, registers the shortcuts,
 * starts worker threads and decides whether the settings window shows. When the loop returns, the
 * workers get a bounded wait because they use the shell, and a failed start is logged and written
 * to standard error.
 */
#include "app/startup.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/app_log.h"
#include "app/capture.h"
#include "app/commands.h"
#include "app/deliver.h"
#include "app/hotkeys.h"
#include "app/recording.h"
#include "app/tray.h"
#include "application_id.h"
#include "log.h"
#include "paths.h"
#include "platform/process.h"
#include "record/recordings_to_finish.h"
#include "writer.h"

namespace vexlo {
namespace {

// The argument given to the autostart entry. When present, setup_app does not bring the settings
// window forward, except on a first run.
constexpr std::string_view kAutostartArgument = "--autostart";

// True only when status succeeds and finds something at the path. Any error, such as refused
// access, counts as unreadable, so setup_app then treats the start as a first run.
bool file_metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found &&
         status.type() != std::filesystem::file_type::none;
}

// For mode "region" bound to "PrintScreen" and refused with error "taken", this gives "hotkey
// region: PrintScreen -> REFUSED: taken". An empty accelerator reads "(none)", and a missing error
// leaves nothing after the colon.
std::string hotkey_log_line(const HotkeyBinding& binding) {
  const std::string accelerator = binding.accelerator.empty() ? "(none)" : binding.accelerator;
  const std::string outcome = binding.ok ? "registered" : "REFUSED: " + binding.error.value_or("");
  return "hotkey " + binding.mode + ": " + accelerator + " -> " + outcome;
}

}  // namespace

// The overlay has no frame, shadow or taskbar entry, takes no focus on creation and stays on top.
// The settings window starts centred and cannot shrink below 520 by 560.
std::vector<WindowDefinition> window_definitions() {
  WindowDefinition settings;
  settings.label = std::string(kSettingsWindow);
  settings.page = "index.html";
  settings.title = "Vexlo";
  settings.width = 620;
  settings.height = 760;
  settings.min_size = std::pair<uint32_t, uint32_t>{520, 560};
  settings.centre = true;

  WindowDefinition overlay;
  overlay.label = std::string(kOverlayWindow);
  overlay.page = "overlay.html";
  overlay.title = "Vexlo selection";
  overlay.width = 800;
  overlay.height = 600;
  overlay.centre = false;
  overlay.decorations = false;
  overlay.resizable = false;
  overlay.maximizable = false;
  overlay.minimizable = false;
  overlay.focus = false;
  overlay.shadow = false;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  return {settings, overlay};
}

// A non-empty origin is appended to img-src after a space; an empty one adds nothing. The default,
// style and script directives stay fixed whatever the origin.
std::string content_security_policy(std::string_view frame_origin) {
  std::string img_src = "img-src 'self' data: blob: vexlo:";
  if (!frame_origin.empty()) img_src += " " + std::string(frame_origin);
  return "default-src 'self'; " + img_src + "; style-src 'self' 'unsafe-inline'; script-src 'self'";
}

AppDefinition app_definition() {
  AppDefinition app;
  app.product_name = std::string(kProductName);
  app.version = std::string(kProductVersion);
  app.application_id = std::string(kApplicationId);
  app.windows = window_definitions();
  // The policy is given as a function of the origin because only the shell supplies that origin.
  app.content_security_policy = [](std::string_view origin) { return content_security_policy(origin); };
  app.autostart_arguments = {std::string(kAutostartArgument)};
  return app;
}

// Setting always-on-top and clearing it again around set_focus raises the window above the others
// while leaving it an ordinary window afterwards. settings_shown is set right after show, and
// on_page_hidden clears it when the page hides.
void show_settings(App& app) {
  auto window = app.shell.window(kSettingsWindow);
  if (!window) return;
  (void)window->show();
  app.state.settings_shown.store(true);
  (void)window->unminimize();
  (void)window->set_always_on_top(true);
  (void)window->set_focus();
  (void)window->set_always_on_top(false);
}

void on_second_instance(App& app) { show_settings(app); }

std::string quoted_for_log(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          const auto byte = static_cast<unsigned char>(c);
          out += "\\u{";
          // A high nibble of zero is left out, so only one hex digit is written.
          if (byte >= 0x10) out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
          out += "}";
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

Result<void> setup_app(const AppHandle& app) {
  App& a = *app;
  // Checked before the settings are loaded, so it reflects whether the file existed when this
  // start began.
  const bool first_run = !file_metadata_readable(a.services.config_file);
  a.state.ensure_config_loaded(a.services.config_file);
  // A copy of the settings; both the log line and the hotkey registration below use this one
  // snapshot.
  const Config settings = a.state.config();
  VEXLO_INFO(kAppTarget, "settings file: " + path_text(a.services.config_file));
  VEXLO_INFO(kAppTarget, "loaded: save_dir=" + quoted_for_log(settings.save_dir) +
                             " ask_where_to_save=" + (settings.ask_where_to_save ? "true" : "false") +
                             " format=" + settings.format +
                             " clipboard=" + (settings.copy_to_clipboard ? "true" : "false"));

  // A tray failure ends the setup with that error, before any shortcut is registered or window
  // shown.
  if (auto tray = build_tray(app); !tray) return tray;

  // Every binding is logged, refused ones included; a refusal does not fail the setup.
  for (const HotkeyBinding& binding : apply_hotkeys(a, settings)) VEXLO_INFO(kAppTarget, hotkey_log_line(binding));
  // Off the main thread, so that the first shortcut's capture does not pay
  // for what every later one finds ready.
  if (auto prepared = spawn_worker(app, [](const AppHandle& handle) { prepare_first_capture_thread(handle); });
      !prepared) {
    VEXLO_WARN(kAppTarget, "the first capture is not readied: " + prepared.error().message());
  }

  if (auto window = a.shell.window(kSettingsWindow)) {
    const auto& args = a.services.arguments;
    if (std::find(args.begin(), args.end(), kAutostartArgument) == args.end()) show_settings(a);
    // A first run shows and focuses the window even when started with --autostart.
    if (first_run) {
      (void)window->show();
      a.state.settings_shown.store(true);
      (void)window->set_focus();
      auto notice = spawn_worker(app, [](const AppHandle& handle) { first_run_notice_thread(handle); });
      // Unlike the first-capture worker, whose failure is only warned about, a notice thread that
      // cannot start fails the setup.
      if (!notice) return fail(std::move(notice).error().context("failed to spawn thread"));
    }
  }
  return {};
}

// Runs on a worker spawned by setup_app, so the delay does not hold the main thread. A failed emit
// is ignored.
void first_run_notice_thread(const AppHandle& app) {
  app->services.sleep(kFirstRunNoticeDelay);
  (void)app->shell.emit_to(kSettingsWindow, kFirstRunEvent, true);
}

// Each hook holds its own copy of the handle, so the App stays alive as long as the shell keeps
// the hooks.
ShellHooks app_hooks(const AppHandle& app) {
  ShellHooks hooks;
  hooks.on_first_instance = [app] {
    if (app->services.start_log) app->services.start_log();
  };
  hooks.on_second_instance = [app] { on_second_instance(*app); };
  hooks.is_ending = [app] {
    // ending is read under the recording mutex, the same lock that guards the recording counters.
    std::lock_guard lock(app->state.recording.mutex);
    return app->state.ending;
  };
  hooks.setup = [app] { return setup_app(app); };
  hooks.on_command = [app](const PageCommand& command, CommandResponder respond) {
    return invoke_handler(app, command, respond);
  };
  hooks.serve_frame = [app](const SchemeRequest& request) { return serve_frame(*app, request); };
  hooks.on_shortcut = [app](const Accelerator& shortcut, KeyState state) { on_shortcut(app, shortcut, state); };
  // A page that was reading a shortcut can no longer give the shortcuts back.
  hooks.on_page_hidden = [app](std::string_view label) {
    if (label != kSettingsWindow) return;
    app->state.settings_shown.store(false);
    resume_hotkeys(*app);
  };
  // Unlike a session end, which waits for recordings on this thread, an end request goes through
  // quit_app.
  hooks.on_end_request = [app](const std::string& reason) {
    VEXLO_INFO(kAppTarget, reason + "; quitting");
    quit_app(app);
  };
  hooks.on_session_end = [app](const std::string& reason) {
    VEXLO_WARN(kAppTarget, reason);
    save_shots_of_open_dialogs(*app);
    // Open dialogs' shots are saved before the recordings are waited for, at most
    // kEndingRecordingPatience.
    finish_recordings_for_exit(*app, kEndingRecordingPatience);
  };
  hooks.work_to_finish = [app]() -> std::optional<std::string> {
    std::lock_guard lock(app->state.recording.mutex);
    // While any recording has not yet reported its file, the shell is given
    // kFinishingRecordingReason as the work still to finish; with none, it gets nullopt.
    if (app->state.recordings_unreported == 0) return std::nullopt;
    return std::string(kFinishingRecordingReason);
  };
  return hooks;
}

int run_app_with(Shell& shell, AppServices services) {
  auto app = std::make_shared<App>(shell, std::move(services));
  ShellHooks hooks = app_hooks(app);
  bool log_started = false;  // main thread
  // Wraps the first-instance hook to record whether the log was started, still calling the
  // original. log_started is a local of this function, which outlives shell.run, and only the main
  // thread touches it.
  hooks.on_first_instance = [&log_started, start = std::move(hooks.on_first_instance)] {
    log_started = true;
    start();
  };
  auto code = shell.run(app_definition(), std::move(hooks));
  // The application's threads use the shell, which goes when this returns:
  // a capture or a delivery under way when the loop ended gets a moment to
  // finish first.
  if (!app->services.workers->wait_idle(kWorkersAtEndPatience)) {
    VEXLO_WARN(kAppTarget, "work of the program was still under way as it ended");
  }
  if (!code) {
    // A start that failed before it knew whether it was the only one (its
    // single-instance lock failed) has not opened the log yet. It does now:
    // a start from Explorer or the Run key has no standard error to show
    // the failure.
    if (!log_started && app->services.start_log) app->services.start_log();
    // joined() puts the whole error chain on the one line that is both logged and printed.
    const std::string message = "Vexlo failed to start: " + code.error().joined();
    VEXLO_ERROR(kAppTarget, message);
    // vexlo.exe is a windowed program: started from a terminal, it has no
    // standard error of its own until it joins the terminal's console.
    (void)attach_parent_console();
    StdioWriter(stderr).write(message + "\n");  // a console shows it as text
    return 1;
  }
  return *code;
}

// start_log refers to shell, which outlives run_app_with, where both the first-instance hook and
// the failure path call it.
int run_app(Shell& shell, std::vector<std::string> arguments) {
  AppServices services = default_app_services(std::move(arguments));
  services.start_log = [&shell] { install_app_log(shell.log_folder()); };
  return run_app_with(shell, std::move(services));
}

}  // namespace vexlo
