// Shell: the application shell under the tray application. It owns the
// windows with their web pages, the bridge between page scripts and native
// commands, the "vexlo" URL scheme, the tray icon, global shortcuts, the
// clipboard, native dialogs, autostart and the single-instance hand-over.
// No GTK, WebKit or Win32 type appears here: src/shell/gtk and src/shell/win
// implement it, tests use a fake.
//
// Threads: the shell's event loop runs on the main thread (the thread that
// called Shell::run) and every handler given to the shell is called there,
// except where a comment says otherwise. Methods may be called from any
// thread unless marked "main thread only"; the shell carries them out on its
// main thread. Failures carry the shell's error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "image.h"
#include "result.h"
#include "shell/accelerator.h"

namespace vexlo {

// ---------------------------------------------------------------------------
// What the application asks the shell to build.

// One window, created hidden when the application is built; the program
// never creates or closes a window later. Sizes are logical pixels.
struct WindowDefinition {
  std::string label;  // "settings", "overlay"
  std::string page;   // "index.html", "overlay.html" (an embedded page)
  std::string title;
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<std::pair<uint32_t, uint32_t>> min_size;  // width, height
  bool centre = false;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;  // takes focus when shown
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool drag_and_drop = true;
};

// The answer to one page command: a JSON value, or a failure's text (which
// reaches the page as the rejection of its promise).
struct CommandAnswer {
  bool ok = true;
  nlohmann::json value;  // when ok
  std::string error;     // when not ok

  static CommandAnswer success(nlohmann::json value) { return {true, std::move(value), {}}; }
  static CommandAnswer failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// One command a page invoked: its name and its argument object.
struct PageCommand {
  std::string window;  // the label of the calling window
  std::string name;
  nlohmann::json args;  // an object (an empty one when the page gave none)
};

// Hands the answer back to the page; call it exactly once, from any thread.
using CommandResponder = std::function<void(CommandAnswer)>;
// Called on the main thread for every command a page invokes. Returns false
// when no command has that name: the shell then answers its own
// unknown-command error. A handler that returns true has taken the
// responder and answers through it, now or later from another thread.
using CommandHandler = std::function<bool(const PageCommand&, CommandResponder)>;

// A request to the "vexlo" URL scheme and its response.
struct SchemeRequest {
  std::string uri;  // as the page asked for it
};
struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
};
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

enum class KeyState { Pressed, Released };
using ShortcutHandler = std::function<void(const Accelerator&, KeyState)>;

// The handlers the application gives the shell before it is built.
struct ShellHooks {
  // Runs once on the main thread as soon as this start is known to be the
  // only running instance, before anything else is built. What belongs to
  // the one running instance (its log file) is opened here, so that a
  // second start never touches it.
  std::function<void()> on_first_instance;
  // A second start of the program found this instance. Its arguments and
  // working folder are not passed on: nothing uses them.
  std::function<void()> on_second_instance;
  // Whether this instance is ending (the user quit it, and it may still be
  // finishing a recording's file): it then takes no second start over, and
  // that start waits to become the first instance once this one is gone.
  // Main thread; it must not wait.
  std::function<bool()> is_ending;
  // Runs once on the main thread when the windows exist, before the event
  // loop; a failure ends the start ("Vexlo failed to start: " + its text).
  std::function<Result<void>()> setup;
  CommandHandler on_command;
  SchemeHandler serve_frame;  // the "vexlo" scheme; may run on any thread
  ShortcutHandler on_shortcut;
  // The page of the window with that label is no longer before the user:
  // the window was hidden (by the program, by its page or by the frame's
  // close button), or the page is being loaded anew or its process ended.
  // Whatever the page had asked to last while it was shown ends here, even
  // when the page itself can no longer say so.
  std::function<void(std::string_view label)> on_page_hidden;
  // The system asks the program to end (on Linux SIGTERM, SIGHUP or
  // SIGINT, as a session's end sends them); `reason` names the request for
  // the log. Main thread. Without it the shell exits with code 0.
  std::function<void(const std::string& reason)> on_end_request;
  // The session ends under the program: the desktop went away (the
  // connection to the X server broke), or Windows is ending the session.
  // Called once, on the thread that found out, after the shell stopped
  // running calls on its main thread, so that waiting here holds up no other
  // thread for long. The process ends when it returns (the GTK shell ends it
  // with code 1: the program lost its desktop). `reason` tells what
  // happened, as the log says it.
  std::function<void(const std::string& reason)> on_session_end;
  // The session is about to end: what the program must still finish before
  // the process may end, in the words the system shows the user while it
  // waits (on Windows, the shutdown block reason), or nothing. Asked on the
  // main thread; it must not wait.
  std::function<std::optional<std::string>()> work_to_finish;
};

struct AppDefinition {
  std::string product_name;    // "Vexlo"
  std::string version;         // "0.3.0"
  std::string application_id;  // names the single-instance lock and folders
  std::vector<WindowDefinition> windows;
  // The pages' content security policy for a given address of the "vexlo"
  // scheme's frame as this shell's web view reaches it (it joins img-src).
  std::function<std::string(std::string_view frame_origin)> content_security_policy;
  // What the autostart entry starts the program with: {"--autostart"}.
  std::vector<std::string> autostart_arguments;
};

// ---------------------------------------------------------------------------
// Services.

// One window, found by label. Sizes and positions are physical pixels of the
// desktop (the coordinates Platform uses).
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_always_on_top(bool on_top) = 0;
  virtual Result<void> set_size(uint32_t width, uint32_t height) = 0;
  virtual Result<void> set_position(int32_t x, int32_t y) = 0;
  // Puts `picture` (the window's size, physical pixels) on the desktop at
  // once where the window is placed, darkened as a black veil of opacity
  // `dim` would: a frozen desktop appears the moment it is grabbed, while
  // the page still loads it. Until show() the picture takes the pointer (so
  // nothing under it is clicked); from show() on the pointer goes through
  // to the page. The picture goes once the page has its picture in and has
  // drawn itself after show(), however long that takes, and at hide(). A shell whose page is as quick as a picture
  // answers an error and changes nothing.
  virtual Result<void> show_still(const RgbaBitmap& picture, double dim);
  // From now until the page takes over (or hide()), a press, drag or
  // release of the pointer anywhere on the desktop, and every key pressed,
  // is kept for the still picture the next show_still puts up, and from it
  // for the page: a gesture begun before the picture shows is not lost,
  // and nothing under the pointer, nor the window with the keyboard focus,
  // gets it. On the still, Escape cancels, Space takes everything and Enter
  // ends a drag under way, as on the page. Called in the handler of the
  // request (a shortcut's press, while the shortcut holds the keyboard),
  // before the desktop is frozen; any thread. A shell without still
  // pictures answers an error and changes nothing.
  virtual Result<void> hold_input();
  // Readies what show_still needs for a picture of this size (a desktop's)
  // and shows nothing, so that the first still after start goes up as
  // quickly as later ones. Any thread but the main one: it may take as long
  // as a capture. A shell without still pictures answers an error and
  // changes nothing.
  virtual Result<void> prepare_still(uint32_t width, uint32_t height);
};

struct FileFilter {
  std::string name;                     // "PNG image"
  std::vector<std::string> extensions;  // {"png"}, without dots
};
struct SaveDialogOptions {
  std::string title;
  std::filesystem::path start_folder;
  std::string suggested_name;
  std::vector<FileFilter> filters;
};
// The dialog's answer: the chosen local path, or none when it was cancelled,
// closed or the choice is not a local path. Called once, on a thread other
// than the main thread, after the dialog has closed.
using PathAnswer = std::function<void(std::optional<std::filesystem::path>)>;

// The tray's menu: items with an id and a text, and separators.
struct TrayMenuEntry {
  std::string id;  // empty for a separator
  std::string text;

  static TrayMenuEntry separator() { return {}; }
  bool is_separator() const { return id.empty(); }
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
// What happened to the tray icon. Shells report what their tray host tells
// them; a host that reports nothing for a click reports nothing here.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TraySpec {
  std::string id;  // "vexlo"
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = false;
  std::optional<RgbaBitmap> icon;
  std::function<void(const std::string& item_id)> on_menu;  // main thread
  std::function<void(const TrayIconEvent&)> on_icon;       // main thread
};

// The tray icon, while it exists.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Result<void> set_tooltip(std::string_view text) = 0;
  // Changes the text of the menu item with that id.
  virtual Result<void> set_item_text(std::string_view item_id, std::string_view text) = 0;
};

// Puts pictures on the system clipboard. Made once and kept; any thread.
class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  // The picture is read during the call only (no copy is kept by the caller).
  virtual Result<void> set_image(const RgbaBitmap& image) = 0;
};

struct CursorPosition {
  double x = 0;  // desktop physical pixels
  double y = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Builds the application and runs it: the single-instance check first (a
  // second instance hands over to the first and returns 0 at once), then the
  // windows, created hidden, then hooks.setup, then the event loop until
  // request_exit. Returns the exit code; a failure to build (setup's error
  // included) is returned as an error. Main thread only; called once.
  virtual Result<int> run(const AppDefinition& app, ShellHooks hooks) = 0;

  // The window with that label, or null when there is none.
  virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;

  // Sends an event to the page of one window, hidden windows included.
  virtual Result<void> emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
  // Sends an event to the pages of every window.
  virtual Result<void> emit_all(std::string_view event, const nlohmann::json& payload) = 0;

  // Native dialogs, shown on the main thread; `answer` runs on another thread.
  virtual void pick_folder(PathAnswer answer) = 0;
  virtual void save_file_dialog(SaveDialogOptions options, PathAnswer answer) = 0;

  // The autostart entry that starts the program at sign-in with the
  // application's autostart arguments.
  virtual Result<bool> autostart_exists() = 0;
  virtual Result<void> create_autostart() = 0;
  virtual Result<void> remove_autostart() = 0;

  // Global shortcuts. Main thread only: callers elsewhere go through
  // run_on_main. Presses (and, where the system reports them, releases) of a
  // registered shortcut reach hooks.on_shortcut.
  virtual Result<void> register_shortcut(const Accelerator& accelerator) = 0;
  virtual Result<void> unregister_all_shortcuts() = 0;

  // The tray icon: made once, then found by id.
  virtual Result<std::shared_ptr<TrayIcon>> create_tray(TraySpec spec) = 0;
  virtual std::shared_ptr<TrayIcon> tray(std::string_view id) = 0;
  // The application's window icon (32 x 32), when it has one.
  virtual std::optional<RgbaBitmap> default_window_icon() = 0;

  virtual Result<std::unique_ptr<ClipboardWriter>> make_clipboard() = 0;

  // Shows the desktop's own notification, for news the user must have while
  // no window of the program is before them: on Linux through the session's
  // notification service (org.freedesktop.Notifications), on Windows as the
  // tray icon's balloon. `title` is one short line, `body` plain text. Any
  // thread; returns once the desktop has taken it. Fails when the desktop
  // has no way to show it.
  virtual Result<void> notify(std::string_view title, std::string_view body) = 0;

  virtual Result<CursorPosition> cursor_position() = 0;

  // Runs `call` on the main thread and waits until it has returned; on the
  // main thread it runs at once. Fails when the event loop cannot take it.
  virtual Result<void> run_on_main(std::function<void()> call) = 0;

  // Ends the event loop; run returns `code`.
  virtual void request_exit(int code) = 0;

  // What hooks.work_to_finish answers may have changed (a recording began
  // or ended): the shell asks it again on its main thread and tells the
  // system, which on Windows shows the reason while the session's end
  // waits. Any thread; it does not wait. Nothing where the system is told
  // only as the session ends.
  virtual void work_to_finish_changed() {}

  // The folder for the log file (created by the caller), when the system
  // names one.
  virtual std::optional<std::filesystem::path> log_folder() = 0;
};

// The shell of this build: GTK on Linux, Win32 on Windows.
std::unique_ptr<Shell> make_shell();

}  // namespace vexlo
