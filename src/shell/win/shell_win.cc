// Building and running the Windows shell: the single-instance check, the
// windows and their web views, the set-up hook and the event loop.
#include <windows.h>
#include <ole2.h>

#include <chrono>

#include "platform/known_folders.h"
#include "platform/win/session_end_win.h"
#include "platform/win/win_error.h"
#include "shell/win/single_instance_win.h"
#include "shell/win/webview_startup_win.h"
#include "shell/win/wide_text.h"
#include "shell/win/win_shell.h"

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

}  // namespace

Result<int> WinShell::run(const AppDefinition& app, ShellHooks hooks) {
  if (started_) return fail(Error("the application shell runs only once"));
  started_ = true;
  hooks_ = std::move(hooks);
  product_name_ = app.product_name;
  autostart_arguments_ = app.autostart_arguments;

  OleScope ole;  // the web views, dialogs and drag and drop want a single-threaded apartment
  become_dpi_aware();

  auto lock = take_lock_or_hand_over(app.application_id, kHandOverPatience);
  if (!lock) return fail(std::move(lock).error());
  // A second start: the first instance came forward, this one ends.
  if (!*lock) return 0;
  if (hooks_.on_first_instance) hooks_.on_first_instance();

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
    (*window)->on_hidden([this, label = definition.label] {
      if (hooks_.on_page_hidden) hooks_.on_page_hidden(label);
    });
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
  // The handlers share `startup`; whatever way this returns, answers that
  // come later find it abandoned.
  const auto startup = WebViewStartup::make();
  struct AbandonOnReturn {
    std::shared_ptr<WebViewStartup> startup;
    ~AbandonOnReturn() { startup->abandon(); }
  } abandon_on_return{startup};

  create_webview_environment(runtime, user_data, startup->environment_handler());
  if (!pump_until(main_->hwnd(), deadline, [&] { return startup->has_environment(); })) {
    return fail(Error("the WebView2 Runtime did not start"));
  }
  auto environment = startup->take_environment();
  if (!environment) return fail(std::move(environment).error());
  ComRef<webview2_abi::ICoreWebView2Environment> env = std::move(*environment);

  const std::string policy = app.content_security_policy ? app.content_security_policy(kFrameOrigin) : std::string();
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
    setup.page_ended = [this, label = window->label()] {
      if (hooks_.on_page_hidden) hooks_.on_page_hidden(label);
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
    setup.later = [weak_main](std::function<void()> call) {
      if (auto main = weak_main.lock()) (void)main->post(std::move(call));
    };
    setup.replace = [weak_window](std::shared_ptr<PageView> page) {
      if (auto owner = weak_window.lock(); owner && owner->hwnd()) {
        owner->attach(std::move(page));
      } else {
        page->close();  // the program is going
      }
    };
    PageView::create(env.get(), window->hwnd(), std::move(setup),
                     startup->page_handler([weak_window](std::shared_ptr<PageView> page) {
                       if (auto owner = weak_window.lock()) owner->attach(std::move(page));
                     }));
  }
  if (!pump_until(main_->hwnd(), deadline, [&] { return startup->pending_pages() == 0; })) {
    return fail(Error("the WebView2 Runtime did not make the windows' web views"));
  }
  if (auto failure = startup->take_first_failure()) return fail(std::move(*failure));
  return {};
}

std::optional<LRESULT> WinShell::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (hotkeys_->dispatch(message, wparam, hooks_.on_shortcut)) return 0;
  if (hand_over_message_ != 0 && message == hand_over_message_) {
    // An instance on its way out leaves the second start to take the lock.
    if (exiting_.load() || (hooks_.is_ending && hooks_.is_ending())) return 0;
    if (ready_) {
      if (hooks_.on_second_instance) hooks_.on_second_instance();
    } else {
      second_start_waiting_ = true;
    }
    return 1;
  }
  if (message == WM_TIMER && wparam == kWakeTimer) return 0;
  if (message == WM_QUERYENDSESSION || message == WM_ENDSESSION) {
    SessionEndWork work;
    work.pending = [this] { return hooks_.work_to_finish ? hooks_.work_to_finish() : std::nullopt; };
    // The system ends the process once the end has been answered: what the
    // application must finish (a recording's file) is finished now, without
    // the main thread, which stays here.
    work.finish = [this] {
      main_->refuse_work();
      if (hooks_.on_session_end) hooks_.on_session_end("Windows is ending the session");
    };
    const std::optional<LRESULT> answer = answer_session_end(main_->hwnd(), message, wparam, work);
    if (message == WM_ENDSESSION && wparam) PostQuitMessage(0);
    return answer;
  }
  if (tray_) return tray_->handle(message, wparam, lparam);
  return std::nullopt;
}

void WinShell::shut_down() {
  exiting_.store(true);
  ready_ = false;
  if (tray_) tray_->remove();  // no dead icon left in the notification area
  tray_.reset();
  if (hotkeys_) (void)hotkeys_->remove_all();
  for (const auto& window : windows_) window->destroy();
  windows_.clear();
  if (main_) main_->close();
}

std::unique_ptr<Shell> make_shell() { return std::make_unique<WinShell>(); }

}  // namespace vexlo
