/*
 * Builds the tray application's real services and holds the helpers that share one handle. A
 * worker thread is given its own copy of the shared handle. A failure goes to the pages first and
 * then, when needed, to the desktop. The settings window is brought forward only when no
 * notification could be shown.
 */
#include "app/app.h"

#include <thread>
#include <utility>

#include "app/startup.h"
#include "log.h"
#include "platform/process.h"

namespace vexlo {

AppServices default_app_services(std::vector<std::string> arguments) {
  AppServices services;
  services.make_grabber = [] { return make_screen_grabber(); };
  services.make_platform = [] { return make_platform(); };
  services.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  services.make_pacer = [](std::chrono::steady_clock::time_point start) -> std::unique_ptr<Pacer> {
    return std::make_unique<SleepUntilOffset>(start);
  };
  services.prepare_recording_thread = [] { prepare_automation_process(); };
  services.warm_up_recording = [] { warm_up_video_writer(); };
  services.windows_holds_printscreen = [] { return windows_holds_printscreen(); };
  services.turn_off_windows_printscreen = [] { return turn_off_windows_printscreen(); };
  services.config_file = config_path();
  services.arguments = std::move(arguments);
  return services;
}

// The lambda captures the shared handle by value, so the App stays alive for as long as the worker
// runs, even if every other holder has let go.
Result<void> spawn_worker(const AppHandle& app, std::function<void(const AppHandle&)> body) {
  return app->services.workers->spawn([app, body = std::move(body)] { body(app); });
}

void send_note(App& app, const std::string& text) {
  (void)app.shell.emit_all(kNoteEvent, text);
}

void report_failure(App& app, std::string_view title, const std::string& note) {
  send_note(app, note);
  // With the settings window shown, the note that has reached its page is enough, so no desktop
  // notification is raised.
  if (app.state.settings_shown.load()) return;
  auto notified = app.shell.notify(title, note);
  if (notified) return;
  VEXLO_WARN(kAppTarget, "could not show a notification (" + notified.error().message() +
                             "); the settings window shows the failure");
  show_settings(app);
}

}  // namespace vexlo
