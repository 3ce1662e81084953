/*
 * Turns a hidden window's message loop into the main thread's work queue. run and post wrap a call
 * in a shared Task and post a heap-held shared_ptr to it as kRunTaskMessage. handle unwraps that
 * pointer, runs the call and marks the task finished, which wakes a waiting run. close and
 * refuse_work set their flag under mutex_ and then drain the pending task messages, finishing each
 * one as not run. Every other message goes through the handlers in order.
 */
#include "shell/win/main_window_win.h"

#include <condition_variable>

#include "platform/win/win_error.h"

namespace vexlo {
namespace {

// Carries a Task pointer in WPARAM; the receiver takes over the reference.
constexpr UINT kRunTaskMessage = WM_APP + 0x100;

}  // namespace

// ran stays false when the work was dropped rather than run; run() reads both flags under `mutex`.
struct MainWindow::Task {
  std::function<void()> call;
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool finished = false;
  bool ran = false;

  void finish(bool did_run) {
    std::lock_guard lock(mutex);
    finished = true;
    ran = did_run;
    finished_changed.notify_all();
  }
};

// The MainWindow travels as the creation parameter; window_proc sets hwnd_ at WM_NCCREATE, before
// CreateWindowExW returns.
Result<std::unique_ptr<MainWindow>> MainWindow::create(const std::wstring& class_name) {
  std::unique_ptr<MainWindow> window(new MainWindow());
  window->class_name_ = class_name;
  window->thread_id_ = GetCurrentThreadId();
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &MainWindow::window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name.c_str();
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(last_error("RegisterClassExW"));
  }
  // A tool window that is never shown: it has no taskbar button and no
  // Alt+Tab entry, yet it is top level and hears broadcasts.
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, class_name.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), window.get());
  if (!hwnd) return fail(last_error("CreateWindowExW"));
  return window;
}

MainWindow::~MainWindow() { close(); }

void MainWindow::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  // The drain comes after closed_ is set, so queue() can add nothing behind it; PeekMessageW reads
  // the calling thread's queue, which is why this runs on the main thread only.
  drop_queued_work();
  if (hwnd_) DestroyWindow(hwnd_);
  UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
}

void MainWindow::refuse_work() {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || refusing_) return;
    refusing_ = true;
  }
  drop_queued_work();
}

void MainWindow::add_handler(Handler handler) { handlers_.push_back(std::move(handler)); }

Result<void> MainWindow::run(std::function<void()> call) {
  if (on_main_thread()) {
    call();
    return {};
  }
  auto task = std::make_shared<Task>();
  task->call = std::move(call);
  if (auto queued = queue(task); !queued) return queued;
  std::unique_lock lock(task->mutex);
  // The predicate also covers a finish that came before the wait began.
  task->finished_changed.wait(lock, [&] { return task->finished; });
  if (!task->ran) return fail(Error("the main thread's event loop has ended"));
  return {};
}

Result<void> MainWindow::post(std::function<void()> call) {
  auto task = std::make_shared<Task>();
  task->call = std::move(call);
  return queue(task);
}

Result<void> MainWindow::queue(const std::shared_ptr<Task>& task) {
  // The lock is held across PostMessageW, so a concurrent close() either finds the message when it
  // drains or makes this call fail.
  std::lock_guard lock(mutex_);
  if (closed_ || refusing_) return fail(Error("the main thread's event loop has ended"));
  // The heap shared_ptr is the reference the message carries; whoever removes the message deletes
  // it, and it is deleted here when posting fails.
  auto* carried = new std::shared_ptr<Task>(task);
  if (!PostMessageW(hwnd_, kRunTaskMessage, reinterpret_cast<WPARAM>(carried), 0)) {
    Error error = last_error("PostMessageW");
    delete carried;
    return fail(std::move(error));
  }
  return {};
}

void MainWindow::drop_queued_work() {
  MSG message;
  while (PeekMessageW(&message, hwnd_, kRunTaskMessage, kRunTaskMessage, PM_REMOVE)) {
    std::unique_ptr<std::shared_ptr<Task>> carried(reinterpret_cast<std::shared_ptr<Task>*>(message.wParam));
    (*carried)->finish(false);
  }
}

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // The pointer is cleared so that nothing reaching the window after its last message calls into
    // the object.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTaskMessage) {
    // Owning the carried pointer frees it after the call; the Task itself lives on while run()
    // still holds its own reference.
    std::unique_ptr<std::shared_ptr<Task>> carried(reinterpret_cast<std::shared_ptr<Task>*>(wparam));
    const std::shared_ptr<Task>& task = *carried;
    task->call();
    task->finish(true);
    return 0;
  }
  // A copy: a handler may add handlers.
  const std::vector<Handler> handlers = handlers_;
  for (const Handler& handler : handlers) {
    if (auto answer = handler(message, wparam, lparam)) return *answer;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace vexlo
