// The Windows shell's one class: Win32 windows with WebView2 pages, the
// notification area, RegisterHotKey, the clipboard, the common item dialogs,
// the Run key and a named mutex, all driven from the thread that calls
// run. shell_win.cc builds and runs it; shell_services_win.cc holds the
// services the application calls while it runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/win/autostart_win.h"
#include "shell/win/hotkeys_win.h"
#include "shell/win/icon_win.h"
#include "shell/win/main_window_win.h"
#include "shell/win/tray_win.h"
#include "shell/win/webview_runtime_win.h"
#include "shell/win/window_win.h"

namespace vexlo {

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
  Result<void> notify(std::string_view title, std::string_view body) override;
  Result<CursorPosition> cursor_position() override;
  Result<void> run_on_main(std::function<void()> call) override;
  void request_exit(int code) override;
  void work_to_finish_changed() override;
  std::optional<std::filesystem::path> log_folder() override;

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
  std::atomic<bool> exiting_{false};   // asked to exit, or shutting down
  std::vector<std::shared_ptr<WinWindow>> windows_;
  std::unique_ptr<HotkeyRegistry> hotkeys_;
  std::shared_ptr<WinTray> tray_;
  std::string tray_id_;
};

}  // namespace vexlo
