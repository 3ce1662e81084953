// The Windows shell: Win32 windows with WebView2 pages, the notification
// area, RegisterHotKey, the clipboard, the common item dialogs, the Run key
// and a named mutex, all driven from the thread that calls Shell::run.
#include <windows.h>
#include <ole2.h>

#include <chrono>
#include <thread>

#include "application_id.h"
#include "platform/known_folders.h"
#include "platform/win/win_error.h"
#include "shell/shell.h"
#include "shell/win/autostart_win.h"
#include "shell/win/clipboard_win.h"
#include "shell/win/dialogs_win.h"
#include "shell/win/hotkeys_win.h"
#include "shell/win/icon_win.h"
#include "shell/win/main_window_win.h"
#include "shell/win/single_instance_win.h"
#include "shell/win/tray_win.h"
#include "shell/win/webview_runtime_win.h"
#include "shell/win/wide_text.h"
#include "shell/win/window_win.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a second start looks for the first instance's window, which may
// still be on its way up.
constexpr auto kHandOverPatience = std::chrono::seconds(5);
// How long the WebView2 Runtime may take to start and make the web views.
constexpr auto kWebViewPatience = std::chrono::seconds(60);
constexpr UINT_PTR kWakeTimer = 1;

// Per-monitor DPI awareness (version 2 where the system has it) for a
// start without the program's manifest; failures change nothing.
void become_dpi_aware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(HANDLE);
  auto set_context =
      reinterpret_cast<SetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set_context && set_context(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)))) return;  // PER_MONITOR_AWARE_V2
  if (set_context && set_context(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3)))) return;  // PER_MONITOR_AWARE
}

// Runs the thread's message loop until `done` answers true; false when the
// loop was asked to quit or `deadline` passed first.
bool pump_until(HWND wake_target, Clock::time_point deadline, const std::function<bool()>& done) {
  SetTimer(wake_target, kWakeTimer, 250, nullptr);
  bool finished = true;
  MSG message;
  while (!done()) {
    if (Clock::now() >= deadline) {
      finished = false;
      break;
    }
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));  // for the main loop
      finished = false;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  KillTimer(wake_target, kWakeTimer);
  return finished;
}

class OleScope {
 public:
  OleScope() : result_(OleInitialize(nullptr)) {}
  ~OleScope() {
    if (SUCCEEDED(result_)) OleUninitialize();
  }

 private:
  HRESULT result_;
};

class WinShell final : public Shell {
 public:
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
  Result<CursorPosition> cursor_position() override;
  Result<void> run_on_main(std::function<void()> call) override;
  void request_exit(int code) override;
  std::optional<fs::path> log_folder() override;

 private:
  Result<void> build(const AppDefinition& app);
  Result<void> build_pages(const AppDefinition& app, const WebViewRuntime& runtime);
  std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam);
  void shut_down();
  std::shared_ptr<WinWindow> find_window(std::string_view label) const;
  Result<AutostartEntry> autostart_entry() const;
  Error not_running() const { return Error("the application shell is not running"); }

  bool started_ = false;
  ShellHooks hooks_;
  std::string product_name_;
  std::vector<std::string> autostart_arguments_;
  std::shared_ptr<MainWindow> main_;
  UINT hand_over_message_ = 0;
  bool ready_ = false;                 // set-up done: hand-overs are served
  bool second_start_waiting_ = false;  // one came before that
  std::vector<std::shared_ptr<WinWindow>> windows_;
  std::unique_ptr<HotkeyRegistry> hotkeys_;
  std::shared_ptr<WinTray> tray_;
  std::string tray_id_;
  IconHandle tray_icon_;
};

Result<int> WinShell::run(const AppDefinition& app, ShellHooks hooks) {
  if (started_) return fail(Error("the application shell runs only once"));
  started_ = true;
  hooks_ = std::move(hooks);
  product_name_ = app.product_name;
  autostart_arguments_ = app.autostart_arguments;

  OleScope ole;  // the web views, dialogs and drag and drop want a single-threaded apartment
  become_dpi_aware();

  auto lock = InstanceLock::acquire(app.application_id);
  if (!lock) return fail(std::move(lock).error());
  if (!*lock) {
    // A second start: the first instance comes forward, this one ends.
    (void)hand_over_to_first_instance(app.application_id, kHandOverPatience);
    return 0;
  }

  if (auto built = build(app); !built) {
    shut_down();
    return fail(std::move(built).error());
  }

  MSG message;
  int exit_code = 0;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      exit_code = static_cast<int>(message.wParam);
      break;
    }
    if (got < 0) {
      exit_code = 1;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  shut_down();
  return exit_code;
}

Result<void> WinShell::build(const AppDefinition& app) {
  auto main = MainWindow::create(instance_window_class(app.application_id));
  if (!main) return fail(std::move(main).error());
  main_ = std::shared_ptr<MainWindow>(std::move(*main));
  hand_over_message_ = hand_over_message(app.application_id);
  // A second start from a process of lower integrity still gets through.
  if (hand_over_message_) ChangeWindowMessageFilterEx(main_->hwnd(), hand_over_message_, MSGFLT_ALLOW, nullptr);
  hotkeys_ = std::make_unique<HotkeyRegistry>(main_->hwnd());
  main_->add_handler([this](UINT message, WPARAM wparam, LPARAM lparam) { return handle(message, wparam, lparam); });

  // Without the runtime no window is made at all.
  auto runtime = find_webview_runtime();
  if (!runtime) return fail(std::move(runtime).error());

  for (const WindowDefinition& definition : app.windows) {
    auto window = WinWindow::create(definition, main_);
    if (!window) return fail(std::move(window).error());
    windows_.push_back(std::move(*window));
  }
  if (auto pages = build_pages(app, *runtime); !pages) return pages;

  if (hooks_.setup) {
    if (auto set_up = hooks_.setup(); !set_up) return set_up;
  }
  ready_ = true;
  if (std::exchange(second_start_waiting_, false) && hooks_.on_second_instance) hooks_.on_second_instance();
  return {};
}

Result<void> WinShell::build_pages(const AppDefinition& app, const WebViewRuntime& runtime) {
  const auto local = known_folder(KnownFolder::LocalAppData);
  if (!local)
    return fail(Error("the local application-data folder is unknown, so the web views have no place for their data"));
  const fs::path user_data = *local / widen(app.application_id) / L"EBWebView";
  std::error_code ignored;
  fs::create_directories(user_data, ignored);

  const auto deadline = Clock::now() + kWebViewPatience;
  std::optional<Result<ComRef<webview2_abi::ICoreWebView2Environment>>> environment;
  create_webview_environment(runtime, user_data, [&](auto created) { environment = std::move(created); });
  if (!pump_until(main_->hwnd(), deadline, [&] { return environment.has_value(); })) {
    return fail(Error("the WebView2 Runtime did not start"));
  }
  if (!*environment) return fail(std::move(*environment).error());
  ComRef<webview2_abi::ICoreWebView2Environment> env = std::move(**environment);

  const std::string policy = app.content_security_policy ? app.content_security_policy(kFrameOrigin) : std::string();
  size_t pending = windows_.size();
  std::optional<Error> first_failure;
  for (const auto& window : windows_) {
    PageSetup setup;
    setup.label = window->label();
    setup.page = window->definition().page;
    setup.content_security_policy = policy;
    setup.context_menu = window->definition().decorations;  // none over the frozen desktop
    setup.on_command = &hooks_.on_command;
    setup.serve_frame = &hooks_.serve_frame;
    std::weak_ptr<WinWindow> weak_window = window;
    setup.hide_window = [weak_window] {
      if (auto shown = weak_window.lock()) ShowWindow(shown->hwnd(), SW_HIDE);
    };
    std::weak_ptr<MainWindow> weak_main = main_;
    setup.post_to_main = [weak_main](std::function<void()> call) {
      if (auto main = weak_main.lock()) {
        if (main->on_main_thread()) {
          call();
        } else {
          (void)main->post(std::move(call));
        }
      }
    };
    PageView::create(env.get(), window->hwnd(), std::move(setup),
                     [&, weak_window](Result<std::shared_ptr<PageView>> page) {
                       --pending;
                       if (!page) {
                         if (!first_failure) first_failure = std::move(page).error();
                         return;
                       }
                       if (auto owner = weak_window.lock()) owner->attach(std::move(*page));
                     });
  }
  if (!pump_until(main_->hwnd(), deadline, [&] { return pending == 0; })) {
    return fail(Error("the WebView2 Runtime did not make the windows' web views"));
  }
  if (first_failure) return fail(std::move(*first_failure));
  return {};
}

std::optional<LRESULT> WinShell::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (hotkeys_->dispatch(message, wparam, hooks_.on_shortcut)) return 0;
  if (hand_over_message_ != 0 && message == hand_over_message_) {
    if (ready_) {
      if (hooks_.on_second_instance) hooks_.on_second_instance();
    } else {
      second_start_waiting_ = true;
    }
    return 1;
  }
  if (message == WM_TIMER && wparam == kWakeTimer) return 0;
  if (tray_) return tray_->handle(message, wparam, lparam);
  return std::nullopt;
}

void WinShell::shut_down() {
  ready_ = false;
  if (tray_) tray_->remove();  // no dead icon left in the notification area
  tray_.reset();
  if (hotkeys_) (void)hotkeys_->remove_all();
  for (const auto& window : windows_) window->destroy();
  windows_.clear();
  if (main_) main_->close();
}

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
  return found;
}

Result<void> WinShell::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  if (!main_) return fail(not_running());
  Result<void> outcome;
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
      if (!sent && outcome) outcome = std::move(sent);
    }
  });
  if (!ran) return ran;
  return outcome;
}

// The dialog runs from the main loop itself (not inside a page's callback),
// and its answer is handed to a thread of its own.
void WinShell::pick_folder(PathAnswer answer) {
  auto shared = std::make_shared<PathAnswer>(std::move(answer));
  auto show = [shared] {
    auto chosen = run_folder_picker();
    std::thread([shared, chosen] { (*shared)(chosen); }).detach();
  };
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
  Result<std::shared_ptr<TrayIcon>> outcome = fail(Error("the tray icon was not made"));
  auto ran = main_->run([&] {
    if (tray_) {
      outcome = fail(Error("the tray icon exists already"));
      return;
    }
    HICON icon = nullptr;
    if (spec.icon) {
      // The application's own icon has an image made for the notification
      // area's size; any other picture is scaled by the system.
      if (spec.icon == default_window_icon()) tray_icon_ = application_icon(GetSystemMetrics(SM_CXSMICON));
      if (!tray_icon_) tray_icon_ = icon_from_rgba(*spec.icon);
      icon = tray_icon_.get();
    }
    const std::string id = spec.id;
    std::weak_ptr<MainWindow> weak_main = main_;
    auto made = WinTray::create(main_->hwnd(), std::move(spec), icon, [weak_main](std::function<void()> call) {
      auto main = weak_main.lock();
      if (!main) return Result<void>(fail(Error("the application shell is not running")));
      return main->run(std::move(call));
    });
    if (!made) {
      outcome = fail(std::move(made).error());
      return;
    }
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

std::optional<RgbaBitmap> WinShell::default_window_icon() {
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
  if (!GetCursorPos(&at)) return fail(Error(system_error_text(GetLastError())));
  return CursorPosition{static_cast<double>(at.x), static_cast<double>(at.y)};
}

Result<void> WinShell::run_on_main(std::function<void()> call) {
  if (!main_) return fail(not_running());
  return main_->run(std::move(call));
}

void WinShell::request_exit(int code) {
  if (!main_) return;
  (void)main_->post([code] { PostQuitMessage(code); });
}

std::optional<fs::path> WinShell::log_folder() {
  const auto local = known_folder(KnownFolder::LocalAppData);
  if (!local) return std::nullopt;
  return *local / widen(kApplicationId) / L"logs";
}

}  // namespace

std::unique_ptr<Shell> make_shell() { return std::make_unique<WinShell>(); }

}  // namespace vexlo
