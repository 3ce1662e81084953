// The services of the Windows shell that the application calls while it
// runs; each is carried out on the main thread.
#include <thread>

#include "application_id.h"
#include "platform/known_folders.h"
#include "platform/win/session_end_win.h"
#include "platform/win/win_error.h"
#include "shell/win/clipboard_win.h"
#include "shell/win/dialogs_win.h"
#include "shell/win/wide_text.h"
#include "shell/win/win_shell.h"

namespace vexlo {

namespace fs = std::filesystem;

// Linear search by label, first match wins; callers reach it only from the main thread or before
// the main window exists, since `windows_` changes there.
std::shared_ptr<WinWindow> WinShell::find_window(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::shared_ptr<ShellWindow> WinShell::window(std::string_view label) {
  std::shared_ptr<WinWindow> found;
  // The list changes only on the main thread, at start and at the end.
  if (!main_ || main_->on_main_thread()) return find_window(label);
  (void)main_->run([&] { found = find_window(label); });
  // When the run onto the main thread fails, `found` stays empty and the caller gets nullptr, the
  // same as for an unknown label.
  return found;
}

Result<void> WinShell::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  if (!main_) return fail(not_running());
  Result<void> outcome;
  // `run` waits for the lambda, so the references it captures stay valid, and its own failure
  // (e.g. the loop has stopped) is returned before `outcome`.
  auto ran = main_->run([&] {
    auto found = find_window(label);
    if (!found) {
      outcome = fail(Error("there is no window labelled \"" + std::string(label) + "\""));
    } else if (auto page = found->page()) {
      outcome = page->post_event(event, payload);
    }
  });
  if (!ran) return ran;
  return outcome;
}

Result<void> WinShell::emit_all(std::string_view event, const nlohmann::json& payload) {
  if (!main_) return fail(not_running());
  Result<void> outcome;
  auto ran = main_->run([&] {
    for (const auto& window : windows_) {
      auto page = window->page();
      if (!page) continue;
      auto sent = page->post_event(event, payload);
      // Every window still gets the event; only the first failure is kept, because `outcome` is
      // replaced only while it still holds success.
      if (!sent && outcome) outcome = std::move(sent);
    }
  });
  if (!ran) return ran;
  return outcome;
}

// The dialog runs from the main loop itself (not inside a page's callback),
// and its answer is handed to a thread of its own.
void WinShell::pick_folder(PathAnswer answer) {
  // Both the posted lambda and the fallback thread need the answer, so it is shared rather than
  // moved into one of them.
  auto shared = std::make_shared<PathAnswer>(std::move(answer));
  auto show = [shared] {
    auto chosen = run_folder_picker();
    // The answer is never called on the main thread, so a slow answer cannot stall the loop that
    // shows dialogs.
    std::thread([shared, chosen] { (*shared)(chosen); }).detach();
  };
  // With no main window, or a post that is refused, the answer still comes exactly once, as
  // nullopt, as if the user had cancelled.
  if (!main_ || !main_->post(show)) std::thread([shared] { (*shared)(std::nullopt); }).detach();
}

void WinShell::save_file_dialog(SaveDialogOptions options, PathAnswer answer) {
  auto shared = std::make_shared<PathAnswer>(std::move(answer));
  auto show = [shared, options = std::move(options)] {
    auto chosen = run_save_dialog(options);
    std::thread([shared, chosen] { (*shared)(chosen); }).detach();
  };
  if (!main_ || !main_->post(show)) std::thread([shared] { (*shared)(std::nullopt); }).detach();
}

Result<AutostartEntry> WinShell::autostart_entry() const {
  // `started_`, the product name and the autostart arguments are all set at the top of `run`;
  // before that the entry would have no name or command.
  if (!started_) return fail(not_running());
  auto program = current_program_path();
  if (!program) return fail(Error("could not find this program's path: " + program.error().joined()));
  return AutostartEntry(widen(product_name_), autostart_command(*program, autostart_arguments_));
}

Result<bool> WinShell::autostart_exists() {
  auto entry = autostart_entry();
  if (!entry) return fail(std::move(entry).error());
  return entry->exists();
}

Result<void> WinShell::create_autostart() {
  auto entry = autostart_entry();
  if (!entry) return fail(std::move(entry).error());
  return entry->create();
}

Result<void> WinShell::remove_autostart() {
  auto entry = autostart_entry();
  if (!entry) return fail(std::move(entry).error());
  return entry->remove();
}

Result<void> WinShell::register_shortcut(const Accelerator& accelerator) {
  if (!main_ || !hotkeys_) return fail(not_running());
  Result<void> outcome;
  auto ran = main_->run([&] { outcome = hotkeys_->add(accelerator); });
  if (!ran) return ran;
  return outcome;
}

Result<void> WinShell::unregister_all_shortcuts() {
  if (!main_ || !hotkeys_) return fail(not_running());
  Result<void> outcome;
  auto ran = main_->run([&] { outcome = hotkeys_->remove_all(); });
  if (!ran) return ran;
  return outcome;
}

Result<std::shared_ptr<TrayIcon>> WinShell::create_tray(TraySpec spec) {
  if (!main_) return fail(not_running());
  // Starts as a failure so that a lambda that assigns nothing still reports one.
  Result<std::shared_ptr<TrayIcon>> outcome = fail(Error("the tray icon was not made"));
  auto ran = main_->run([&] {
    if (tray_) {
      outcome = fail(Error("the tray icon exists already"));
      return;
    }
    WinTray::IconSource icon_source;
    if (spec.icon) {
      // The application's own icon has an image made for each of the
      // notification area's sizes; any other picture is scaled by the system.
      const bool own_icon = spec.icon == default_window_icon();
      icon_source = [own_icon, picture = *spec.icon](int size) {
        // A null handle from `application_icon` falls through to scaling the RGBA picture, so the
        // own icon never ends up with no image.
        IconHandle icon = own_icon ? application_icon(size) : nullptr;
        return icon ? std::move(icon) : icon_from_rgba(picture);
      };
    }
    // Copied now, because `spec` is moved into `WinTray::create` on the next lines.
    const std::string id = spec.id;
    std::weak_ptr<MainWindow> weak_main = main_;
    // The tray holds only a weak pointer, so it does not keep the main window alive; once the
    // window is gone, the tray's calls fail with an error.
    auto made = WinTray::create(main_->hwnd(), std::move(spec), std::move(icon_source), [weak_main](std::function<void()> call) {
      auto main = weak_main.lock();
      if (!main) return Result<void>(fail(Error("the application shell is not running")));
      return main->run(std::move(call));
    });
    if (!made) {
      outcome = fail(std::move(made).error());
      return;
    }
    // `tray_id_` is what `tray` later compares against; only one tray can exist, as the check
    // above enforces.
    tray_ = *made;
    tray_id_ = id;
    outcome = std::shared_ptr<TrayIcon>(tray_);
  });
  if (!ran) return fail(std::move(ran).error());
  return outcome;
}

std::shared_ptr<TrayIcon> WinShell::tray(std::string_view id) {
  std::shared_ptr<TrayIcon> found;
  auto look = [&] {
    if (tray_ && tray_id_ == id) found = tray_;
  };
  if (!main_ || main_->on_main_thread()) {
    look();
  } else {
    (void)main_->run(look);
  }
  return found;
}

Result<void> WinShell::notify(std::string_view title, std::string_view body) {
  std::shared_ptr<WinTray> tray;
  // The copy keeps the tray alive for the balloon call below, which is made outside the
  // main-thread run.
  auto look = [&] { tray = tray_; };
  if (!main_ || main_->on_main_thread()) {
    look();
  } else if (auto ran = main_->run(look); !ran) {
    return ran;
  }
  if (!tray) return fail(Error("there is no tray icon to show a notification"));
  return tray->show_balloon(title, body);
}

std::optional<RgbaBitmap> WinShell::default_window_icon() {
  // Taken at size 32, the same size that `rgba_from_icon` is given, so the bitmap is 32 by 32.
  IconHandle icon = application_icon(32);
  if (!icon) return std::nullopt;
  return rgba_from_icon(icon.get(), 32);
}

Result<std::unique_ptr<ClipboardWriter>> WinShell::make_clipboard() {
  if (!main_) return fail(not_running());
  return std::unique_ptr<ClipboardWriter>(std::make_unique<WinClipboard>(main_->hwnd()));
}

Result<CursorPosition> WinShell::cursor_position() {
  POINT at{};
  // Cursor position in screen coordinates; on failure, the system's text for the last error is
  // returned.
  if (!GetCursorPos(&at)) return fail(Error(system_error_text(GetLastError())));
  return CursorPosition{static_cast<double>(at.x), static_cast<double>(at.y)};
}

Result<void> WinShell::run_on_main(std::function<void()> call) {
  if (!main_) return fail(not_running());
  return main_->run(std::move(call));
}

void WinShell::request_exit(int code) {
  if (!main_) return;
  // Set before the post, so a hand-over message that arrives meanwhile is answered 0 and the
  // second start keeps waiting for the lock.
  exiting_.store(true);
  (void)main_->post([code] { PostQuitMessage(code); });
}

void WinShell::work_to_finish_changed() {
  if (!main_) return;
  // The block reason belongs to the main window's thread.
  (void)main_->post([this] {
    // The post may run after `shut_down` closed the main window, so the reason is shown only while
    // there is still a handle.
    if (main_->hwnd()) show_block_reason(main_->hwnd(), hooks_.work_to_finish ? hooks_.work_to_finish() : std::nullopt);
  });
}

std::optional<fs::path> WinShell::log_folder() {
  const auto local = known_folder(KnownFolder::LocalAppData);
  if (!local) return std::nullopt;
  // For example, LocalAppData\<application id>\logs, beside the EBWebView folder that
  // `build_pages` makes under the same id.
  return *local / widen(kApplicationId) / L"logs";
}

}  // namespace vexlo
