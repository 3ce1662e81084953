// The application handle of the tray application: the shell, the shared
// state and the services through which it reaches the desktop. Every
// callback, command and worker thread works on one handle; a worker thread
// holds a clone of it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/winkeys.h"
#include "app/worker_threads.h"
#include "platform/platform.h"
#include "platform/screen_grabber.h"
#include "record/pacer.h"
#include "result.h"
#include "shell/shell.h"

namespace vexlo {

// Log targets of the tray application.
inline constexpr std::string_view kAppTarget = "vexlo_lib";
inline constexpr std::string_view kDeliverTarget = "vexlo_lib::deliver";
inline constexpr std::string_view kHotkeysTarget = "vexlo_lib::hotkeys";

// Page events.
inline constexpr std::string_view kFrameEvent = "vexlo://frame";
inline constexpr std::string_view kBindingsEvent = "vexlo://bindings";
inline constexpr std::string_view kFirstRunEvent = "vexlo://first-run";
inline constexpr std::string_view kSavedEvent = "vexlo://saved";
inline constexpr std::string_view kNoteEvent = "vexlo://note";

// Window labels.
inline constexpr std::string_view kSettingsWindow = "settings";
inline constexpr std::string_view kOverlayWindow = "overlay";

// The waits of the tray application.
inline constexpr std::chrono::milliseconds kCaptureNowDelay{220};      // the settings window hides first
inline constexpr std::chrono::milliseconds kRecordingStartDelay{250};  // the overlay hides first
inline constexpr std::chrono::milliseconds kFirstRunNoticeDelay{400};
inline constexpr std::chrono::milliseconds kOverlayReadyTimeout{700};
inline constexpr std::chrono::milliseconds kWorkersAtEndPatience{3000};  // after the event loop ended
inline constexpr std::chrono::milliseconds kPrintScreenRetryWait{500};

// What the tray application reaches besides the shell. default_app_services
// gives the real ones; tests replace any of them.
struct AppServices {
  // A screen grabber for one capture; each capture thread makes its own.
  std::function<std::unique_ptr<ScreenGrabber>()> make_grabber;
  // The desktop operations for one recording.
  std::function<std::shared_ptr<Platform>()> make_platform;
  // Every wait of the application (the delays above) goes through this.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The pacer of a recording from its start instant.
  std::function<std::unique_ptr<Pacer>(std::chrono::steady_clock::time_point)> make_pacer;
  // Called first on each recording thread (the Windows Runtime's apartment).
  std::function<void()> prepare_recording_thread;
  // The one-time work of the process's first recording (loading the video
  // writer), done while the user picks what to record; on a worker thread.
  std::function<void()> warm_up_recording;
  std::function<PrintScreenHolder()> windows_holds_printscreen;
  std::function<Result<void>()> turn_off_windows_printscreen;
  // The settings file.
  std::filesystem::path config_file;
  // The process's arguments, the program name included.
  std::vector<std::string> arguments;
  // Opens the application's log; run once the shell knows this start is
  // the only instance (a second start leaves the first one's log alone).
  std::function<void()> start_log;
  std::shared_ptr<WorkerThreads> workers = std::make_shared<WorkerThreads>();
};

// The services of this build, with the process's arguments.
AppServices default_app_services(std::vector<std::string> arguments);

class App {
 public:
  // `shell` must outlive the application and every thread it starts (in the
  // program the shell lives until the process ends).
  App(Shell& shell, AppServices services) : shell(shell), services(std::move(services)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell;
  AppState state;
  AppServices services;
};
using AppHandle = std::shared_ptr<App>;

// Runs `body` with a clone of the handle on a new detached thread. Fails
// with the system's text when no thread can be made.
[[nodiscard]] Result<void> spawn_worker(const AppHandle& app, std::function<void(const AppHandle&)> body);

// Sends "vexlo://note" with `text` to every window; a failure to send is
// ignored.
void send_note(App& app, const std::string& text);
// Tells the user at once of a shot or recording that failed: the note goes
// to the pages, and while the settings window is not before the user (the
// usual case: the program started at sign-in) the desktop's notification
// says it too, with `title`. A desktop that cannot show one gets the
// settings window brought forward with the note instead.
void report_failure(App& app, std::string_view title, const std::string& note);

}  // namespace vexlo
