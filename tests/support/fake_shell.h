// An application shell for unit tests: records every call as a line of
// text, keeps the state a real shell would show (windows, tray, shortcuts,
// clipboard, autostart entry), lets the test fire what a user or the
// system would (shortcut presses and releases, menu items, icon clicks, page
// commands, dialog answers, a second start) and can be told to fail any
// operation. run_on_main runs the call at once on the calling thread: the
// test's thread plays the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace vexlo::test {

class FakeShell;

// A page command's answer, which may come later from another thread.
class PendingAnswer {
 public:
  // The answer once given within `timeout`; none otherwise.
  std::optional<CommandAnswer> wait(std::chrono::milliseconds timeout);
  // How many times the responder was called (a command answers once).
  int answer_count() const;

 private:
  friend class FakeShell;
  void give(CommandAnswer answer);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<CommandAnswer> answer_;
  int count_ = 0;
};

// What a window shows, as the fake keeps it.
struct FakeWindowState {
  bool visible = false;
  bool focused = false;
  bool always_on_top = false;
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
  // The still picture shown over the page (show_still), until hide().
  std::optional<RgbaBitmap> still;
};

// One event sent to the pages.
struct SentEvent {
  std::string target;  // a window label, or "*" for every window
  std::string name;
  nlohmann::json payload;
};

class FakeShell final : public Shell {
 public:
  // Starts with the windows "settings" and "overlay" (run replaces them
  // with the application's definitions).
  FakeShell();
  ~FakeShell() override;

  // ---- Set-up by the test.

  // Every later call whose line starts with `prefix` (a whole word or more:
  // "show overlay", "register_shortcut PrintScreen", "emit_all") fails with
  // `text`, and changes nothing. A failing "run" fails at once, as a shell
  // whose single-instance lock failed does.
  void fail_on(const std::string& prefix, const std::string& text);
  void clear_failures();
  // Every later call whose line starts with `prefix` waits, once recorded,
  // until the test releases it (the operation then goes on).
  void hold_calls(const std::string& prefix);
  void release_calls();
  void remove_window(std::string_view label);
  // Labels that run() does not create although the definition names them.
  std::set<std::string> windows_not_created;
  // run() finds another instance: hands over and returns 0 at once.
  bool another_instance = false;
  // Run by run() after set-up, as the event loop (the application is alive
  // during it).
  std::function<void()> event_loop;
  std::optional<CursorPosition> cursor;  // none: cursor_position fails
  std::optional<RgbaBitmap> window_icon;
  std::optional<std::filesystem::path> log_dir;
  bool autostart_entry = false;
  // Windows show still pictures; without, show_still fails as a shell
  // without them does.
  bool has_stills = true;

  // The hooks, as run() would take them, for tests that build the
  // application themselves.
  void install(ShellHooks hooks);

  // ---- What happened.

  std::vector<std::string> calls() const;
  // The calls whose line starts with `prefix`.
  std::vector<std::string> calls_starting(std::string_view prefix) const;
  size_t count(std::string_view prefix) const;
  void clear_calls();
  // Waits until `n` calls starting with `prefix` have been made.
  bool wait_for_calls(std::string_view prefix, size_t n, std::chrono::milliseconds timeout);
  bool wait_for_call(std::string_view prefix, std::chrono::milliseconds timeout) {
    return wait_for_calls(prefix, 1, timeout);
  }

  std::vector<SentEvent> events(std::string_view name) const;
  std::optional<FakeWindowState> window_state(std::string_view label) const;
  std::vector<std::string> registered_shortcuts() const;  // canonical texts, in order
  std::optional<std::string> tooltip() const;             // of the tray, once made
  std::optional<std::string> item_text(std::string_view item_id) const;
  std::optional<TraySpec> tray_spec() const;  // as given to create_tray
  std::vector<RgbaBitmap> clipboard_images() const;
  std::optional<SaveDialogOptions> last_save_dialog() const;
  std::optional<AppDefinition> definition() const;  // as given to run
  std::optional<int> exit_requested() const;

  // ---- Firing.

  // hooks.on_shortcut with the parsed text.
  void press(std::string_view accelerator);
  void release(std::string_view accelerator);
  // hooks.on_page_hidden, as when the user closes the window with its frame
  // or the page's process ends (every hide() of a window fires it too).
  void page_hidden(std::string_view label);
  void click_menu(const std::string& item_id);
  void icon_event(TrayIconEvent event);
  // A left click: button down, then up.
  void left_click();
  // A page command from `window`. Unknown names get the shell's own
  // unknown-command failure at once.
  std::shared_ptr<PendingAnswer> invoke_async(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                                              const std::string& window = "settings");
  // invoke_async answered at once (a failure "no answer yet" otherwise).
  CommandAnswer invoke(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                       const std::string& window = "settings");
  SchemeResponse request_scheme(const std::string& uri);
  void second_instance();
  // hooks.on_end_request and hooks.on_session_end with `reason`, on the
  // calling thread.
  void end_request(const std::string& reason);
  void session_end(const std::string& reason);
  // hooks.work_to_finish, as the session is about to end; nothing without it.
  std::optional<std::string> work_to_finish();
  // hooks.is_ending, as a second start asks it; false without it.
  bool is_ending();
  // Answers the open folder picker or save dialog on another thread and
  // waits until the answer has been handled. False when none is open.
  bool answer_folder_picker(std::optional<std::filesystem::path> folder);
  bool answer_save_dialog(std::optional<std::filesystem::path> path);

  // ---- Shell.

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
  // Recorded as "notify <title> | <body>".
  Result<void> notify(std::string_view title, std::string_view body) override;
  Result<CursorPosition> cursor_position() override;
  Result<void> run_on_main(std::function<void()> call) override;
  void request_exit(int code) override;
  // Recorded as "work_to_finish_changed " and what hooks.work_to_finish
  // answers at once ("none" for nothing), as the Windows shell tells the system.
  void work_to_finish_changed() override;
  std::optional<std::filesystem::path> log_folder() override;

  // Records `line` and, unless a failure is set for it, applies `apply`
  // under the fake's lock before anyone waiting for the call sees it.
  // Returns the failure's text, if any. For the fake's parts.
  std::optional<std::string> record(std::string line, const std::function<void()>& apply = {});
  // A window operation, a tray change and a clipboard write, recorded and
  // applied as one step.
  Result<void> window_op(const std::string& label, std::string line,
                         const std::function<void(FakeWindowState&)>& change);
  Result<void> tray_op(std::string line, const std::function<void(std::optional<std::string>& tooltip,
                                                                  std::map<std::string, std::string>& items)>& change);
  Result<void> clipboard_op(const RgbaBitmap& image);

 private:
  ShellHooks hooks_copy() const;
  bool answer_dialog(std::optional<PathAnswer>& pending, std::optional<std::filesystem::path> path);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::string>> failures_;
  std::vector<std::string> held_;
  std::map<std::string, FakeWindowState, std::less<>> windows_;
  std::vector<SentEvent> events_;
  std::vector<Accelerator> shortcuts_;
  std::optional<TraySpec> tray_spec_;
  std::shared_ptr<TrayIcon> tray_;
  std::optional<std::string> tooltip_;
  std::map<std::string, std::string> item_texts_;
  std::vector<RgbaBitmap> clipboard_;
  std::optional<PathAnswer> folder_answer_;
  std::optional<PathAnswer> save_answer_;
  std::optional<SaveDialogOptions> save_options_;
  std::optional<AppDefinition> definition_;
  std::optional<int> exit_code_;
  ShellHooks hooks_;
};

}  // namespace vexlo::test
