// The session-end watch of the command line: a hidden top-level window on a
// thread of its own. A console program that loads user32 gets no console
// event for log-off or shutdown; Windows tells its top-level windows instead
// (message-only windows hear no broadcast, so this one is a real window that
// is never shown).
#include "platform/win/session_end_win.h"

#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "application_id.h"
#include "automation/run.h"
#include "platform/process.h"
#include "text.h"

namespace vexlo {
namespace {

std::wstring wide(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

class HiddenWindowWatch final : public SessionEndWatch {
  // Posted by the watch's end: the window goes.
  static constexpr UINT kUnwatch = WM_APP + 1;

 public:
  HiddenWindowWatch(std::string reason, std::function<void()> finish)
      : work_{[reason = std::move(reason)] { return std::optional<std::string>(reason); }, std::move(finish)} {}

  // False when the window could not be made; the thread has then ended.
  bool start() {
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    thread_ = std::thread([this, made = std::move(made)]() mutable { run(made); });
    hwnd_ = window.get();
    if (!hwnd_) thread_.join();
    return hwnd_ != nullptr;
  }

  ~HiddenWindowWatch() override {
    if (!thread_.joinable()) return;
    PostMessageW(hwnd_, kUnwatch, 0, 0);
    thread_.join();
  }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<HiddenWindowWatch*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      if (auto answer = answer_session_end(hwnd, message, wparam, self->work_)) return *answer;
    }
    // A close request from outside (`taskkill /PID n` without /F) is a
    // polite request to stop: the recordings stop and finish their files,
    // as on Ctrl+C, and the process ends. The window stays meanwhile; only
    // the watch's end takes it away.
    if (message == WM_CLOSE) {
      console_ctrl_handler(kCtrlCEvent);
      return 0;
    }
    if (message == kUnwatch) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  void run(std::promise<HWND>& made) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    static const std::wstring class_name = session_end_window_class();
    static std::once_flag registered;
    std::call_once(registered, [instance] {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = window_proc;
      window_class.hInstance = instance;
      window_class.lpszClassName = class_name.c_str();
      RegisterClassExW(&window_class);
    });
    // Extended style 0 and never shown: a top-level window that the system
    // asks at the session's end like any other.
    HWND hwnd = CreateWindowExW(0, class_name.c_str(), L"Vexlo", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                instance, this);
    // The watch lives while the process records: the reason is set from the start.
    if (hwnd) show_block_reason(hwnd, work_.pending());
    made.set_value(hwnd);
    if (!hwnd) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  const SessionEndWork work_;
  HWND hwnd_ = nullptr;
  std::thread thread_;
};

}  // namespace

void show_block_reason(HWND hwnd, const std::optional<std::string>& reason) {
  if (reason) {
    ShutdownBlockReasonCreate(hwnd, wide(*reason).c_str());
  } else {
    ShutdownBlockReasonDestroy(hwnd);
  }
}

std::optional<LRESULT> answer_session_end(HWND hwnd, UINT message, WPARAM wparam, const SessionEndWork& work) {
  // Where the system has no block reasons (Wine), the work is finished all
  // the same.
  const auto hold_up = [&] { show_block_reason(hwnd, work.pending ? work.pending() : std::nullopt); };
  if (message == WM_QUERYENDSESSION) {
    hold_up();
    return TRUE;
  }
  if (message != WM_ENDSESSION) return std::nullopt;
  if (wparam) {
    hold_up();  // a recording may have begun since the query
    if (work.finish) work.finish();
  }
  // Called off, the work goes on under its reason.
  show_block_reason(hwnd, wparam || !work.pending ? std::nullopt : work.pending());
  return 0;
}

std::wstring session_end_window_class() { return wide(kApplicationId) + L".session-end"; }

std::unique_ptr<SessionEndWatch> watch_session_end(std::string reason, std::function<void()> finish) {
  auto watch = std::make_unique<HiddenWindowWatch>(std::move(reason), std::move(finish));
  try {
    if (!watch->start()) return nullptr;
  } catch (const std::system_error&) {
    return nullptr;  // no thread for it: the recording runs all the same
  }
  return watch;
}

}  // namespace vexlo
