// The shell's page windows: top-level Win32 windows made from their
// WindowDefinition, hidden until shown, each holding one PageView. Sizes and
// positions are physical pixels (the process is per-monitor DPI aware); the
// definition's logical sizes are scaled by the DPI of the window's monitor.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "result.h"
#include "shell/shell.h"
#include "shell/win/icon_win.h"
#include "shell/win/page_view_win.h"

namespace vexlo {

class MainWindow;

class WinWindow final : public ShellWindow {
 public:
  // Creates the window, hidden. Main thread; `main` outlives the window.
  static Result<std::shared_ptr<WinWindow>> create(const WindowDefinition& definition, std::weak_ptr<MainWindow> main);
  ~WinWindow() override;

  // Any thread; carried out on the main thread.
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> set_always_on_top(bool on_top) override;
  Result<void> set_size(uint32_t width, uint32_t height) override;  // of the client area
  Result<void> set_position(int32_t x, int32_t y) override;         // of the window's top-left corner

  // Main thread only.
  const std::string& label() const { return definition_.label; }
  const WindowDefinition& definition() const { return definition_; }
  HWND hwnd() const { return hwnd_; }
  void attach(std::shared_ptr<PageView> page);
  // Called on the main thread each time the shown window is hidden, by any
  // means (the program, the page, the frame's close button).
  void on_hidden(std::function<void()> call) { on_hidden_ = std::move(call); }
  std::shared_ptr<PageView> page() const { return page_; }
  void destroy();  // closes the page and the window; later calls fail

  WinWindow(const WinWindow&) = delete;
  WinWindow& operator=(const WinWindow&) = delete;

 private:
  WinWindow() = default;
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Runs `operation` on the main thread with the window's handle.
  Result<void> on_main(const std::function<Result<void>(HWND)>& operation);
  RECT outer_rect_for_client(int width, int height) const;

  WindowDefinition definition_;
  std::weak_ptr<MainWindow> main_;
  HWND hwnd_ = nullptr;
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  std::shared_ptr<PageView> page_;
  IconHandle big_icon_, small_icon_;
  std::function<void()> on_hidden_;
};

}  // namespace vexlo
