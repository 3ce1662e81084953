// The GTK shell's parts, shared by its files (one file per service):
// shell_gtk.cc (factory, build, event loop, run_on_main), window_gtk.cc
// (windows, web views, the two URL schemes, the page bridge), tray_gtk.cc,
// hotkeys_gtk.cc, clipboard_gtk.cc, dialogs_gtk.cc, autostart_gtk.cc,
// single_instance_gtk.cc and app_icon_gtk.cc.
//
// Every GTK, GDK, WebKit and Xlib call is made on the main thread (the
// thread that runs Shell::run); methods called elsewhere hand their work to
// it through run_on_main.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

// Opaque C types, so that this header needs no GTK include.
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _XDisplay Display;

namespace vexlo::gtk {

class InputHold;
class WebWindow;
class TrayGtk;

// One registered shortcut: its key and modifiers as the X server sees them.
struct ShortcutGrab {
  Accelerator accelerator;
  unsigned keycode = 0;
  unsigned modifiers = 0;  // X modifier mask
  bool held = false;       // pressed and not yet released
};

class GtkShell final : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;

  Result<int> run(const AppDefinition& app, ShellHooks hooks) override;
  std::shared_ptr<ShellWindow> window(std::string_view label) override;
  Result<void> emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  Result<void> emit_all(std::string_view event, const nlohmann::json& payload) override;
  void pick_folder(PathAnswer answer) override;
  void save_file_dialog(SaveDialogOptions options, PathAnswer answer) override;
  Result<bool> autostart_exists() override;
  Result<void> create_autostart() override;
  Result<void> remove_autostart() override;
  Result<void> register_shortcut(const Accelerator& accelerator) override;
  Result<void> unregister_all_shortcuts() override;
  Result<std::shared_ptr<TrayIcon>> create_tray(TraySpec spec) override;
  std::shared_ptr<TrayIcon> tray(std::string_view id) override;
  std::optional<RgbaBitmap> default_window_icon() override;
  Result<std::unique_ptr<ClipboardWriter>> make_clipboard() override;
  Result<void> notify(std::string_view title, std::string_view body) override;
  Result<CursorPosition> cursor_position() override;
  Result<void> run_on_main(std::function<void()> call) override;
  void request_exit(int code) override;
  std::optional<std::filesystem::path> log_folder() override;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  const ShellHooks& hooks() const { return hooks_; }
  const AppDefinition& app() const { return app_; }
  // The X server time of "now", for window activation that the user asked
  // for (a shortcut, a menu item), asked through one of our own realized
  // windows. Main thread only.
  static uint32_t user_action_time(GtkWidget* window);

  // Single instance (single_instance_gtk.cc): true when another instance
  // took this start over (it shows its settings window); false when this
  // is the first instance, or when there is no session bus to tell. Fails
  // when another instance holds the application id but did not take the
  // start over within kHandOverPatience (it is hung, or still quitting).
  Result<bool> hand_over_to_first_instance();
  // A start that an ending instance refuses waits this long for it to go:
  // longer than the ending may take, so that one held up gives way too.
  static constexpr std::chrono::seconds kHandOverPatience{10};
  // A later start asks this instance to take it over: false while ending.
  // Main thread.
  bool take_second_start();
  // Lets the application id go, for a start that waits for it.
  void release_single_instance();

  // Windows (window_gtk.cc). Main thread only.
  Result<void> create_windows();
  void destroy_windows();

  // Global shortcuts (hotkeys_gtk.cc). Main thread only.
  void start_shortcut_filter();
  void stop_shortcut_filter();
  // Called by the X event filter for a key event on the root window.
  void on_root_key(unsigned keycode, unsigned state, bool pressed, unsigned long time);
  // The registered shortcut that this key press (X keycode, X modifier
  // state) is, if any.
  std::optional<Accelerator> shortcut_of(unsigned keycode, unsigned state) const;
  // Hands a shortcut's press to the application, as if just pressed.
  void take_shortcut(const Accelerator& accelerator);
  // Takes every key from now on for `holder`: an active grab of the
  // keyboard, which a shortcut's own grab turns into without a gap when
  // this is called in its handler. On the root window (`window` 0), every
  // key that is no shortcut goes to holder->take_root_key, and no window
  // gets any key; on one of the holder's own X windows, every key goes to
  // that window. False when the keyboard cannot be held there (another
  // program holds it, the window is not on screen). Main thread only.
  bool hold_keyboard(const std::shared_ptr<InputHold>& holder, unsigned long window);
  // Gives the keyboard back, if `holder` holds it. Main thread only.
  void release_keyboard(const InputHold* holder);

  // The system's requests to end (SIGTERM, SIGHUP, SIGINT) reach
  // hooks.on_end_request on the main loop while it runs. From the first
  // request to end (or request_exit) on, the process ends within
  // kEndingDeadline, logging why when it has to end it; a library's message
  // that ends the process (GLib's errors, GDK's on an X error that it did
  // not trap) is logged before it does (ending_gtk.cc).
  static constexpr std::chrono::seconds kEndingDeadline{8};
  void watch_end_signals();
  void stop_watching_end_signals();
  void on_end_signal(const char* name);
  void note_exit_asked();
  // The X server went away: nothing more runs on the main thread, the
  // application finishes what it must, and the process ends with code 1.
  [[noreturn]] void end_after_display_lost();

 private:
  struct MainCall;
  void finish_pending_calls();
  void watch_ending();

  AppDefinition app_;
  ShellHooks hooks_;
  std::thread::id main_thread_;

  // run_on_main's hand-over: a call is pending until the loop has run it,
  // or until the loop has ended (then it fails).
  std::mutex calls_mutex_;
  std::condition_variable calls_done_;
  bool accepting_calls_ = false;
  std::vector<std::shared_ptr<MainCall>> pending_calls_;

  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};

  GDBusConnection* bus_ = nullptr;  // the session bus, while the instance is registered on it
  unsigned instance_object_ = 0;     // answers later starts
  bool owns_name_ = false;           // the application id, as a name on the bus
  WebKitWebContext* web_context_ = nullptr;
  // Labels are fixed after create_windows; the map is read from any thread.
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;

  std::mutex tray_mutex_;
  std::shared_ptr<TrayGtk> tray_;

  Display* xdisplay_ = nullptr;
  std::thread ending_;  // watch_ending, from watch_end_signals until run ends
  std::vector<std::unique_ptr<ShortcutGrab>> grabs_;
  bool filter_installed_ = false;
  std::weak_ptr<InputHold> keyboard_holder_;  // while the keyboard is held
  bool keyboard_held_ = false;
};

// The application's icon, 32 x 32 (app_icon_gtk.cc); none when it cannot
// be decoded.
std::optional<RgbaBitmap> app_icon();

}  // namespace vexlo::gtk
