// The shell's hidden top-level window on the main thread. It is the target
// of work handed to the main thread, of global shortcuts, of the tray icon's
// notifications, of the single-instance hand-over, and of the
// "TaskbarCreated" broadcast (which message-only windows never receive, so
// this is a real top-level window that is never shown).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace vexlo {

class MainWindow {
 public:
  // A message handler: an answer when it took the message, nullopt to pass
  // it on to the next handler (and finally DefWindowProc).
  using Handler = std::function<std::optional<LRESULT>(UINT message, WPARAM wparam, LPARAM lparam)>;

  // Creates the window on the calling thread, which becomes the main thread.
  // `class_name` names the window class; another process finds the window by it.
  static Result<std::unique_ptr<MainWindow>> create(const std::wstring& class_name);
  ~MainWindow();  // main thread; closes the window when that has not happened yet

  // Destroys the window; queued work and later requests are refused. Main thread.
  void close();
  // Refuses queued work and later requests but keeps the window (it still
  // gets its messages). Main thread.
  void refuse_work();

  HWND hwnd() const { return hwnd_; }
  bool on_main_thread() const { return GetCurrentThreadId() == thread_id_; }

  // Runs `call` on the main thread and waits until it has returned; at once
  // on the main thread. Fails when the window is gone or the work was
  // dropped because the window closed before running it. Any thread.
  Result<void> run(std::function<void()> call);
  // Queues `call` for the main thread without waiting. Any thread.
  Result<void> post(std::function<void()> call);

  // Main thread only; handlers are asked in the order they were added.
  void add_handler(Handler handler);

  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

 private:
  struct Task;
  MainWindow() = default;
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> queue(const std::shared_ptr<Task>& task);
  void drop_queued_work();

  HWND hwnd_ = nullptr;
  DWORD thread_id_ = 0;
  std::wstring class_name_;
  std::vector<Handler> handlers_;
  std::mutex mutex_;  // guards closed_ and refusing_
  bool closed_ = false;
  bool refusing_ = false;
};

}  // namespace vexlo
