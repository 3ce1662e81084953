// One window of the GTK shell: a GtkWindow holding a WebKitWebView that
// shows an embedded page, with the page bridge (window.vexloHost) injected
// before the page's scripts run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;

namespace vexlo::gtk {

class GtkShell;
class InputHold;
class StillPicture;
enum class StillKey;

// The scheme that serves the embedded pages, and the address under which
// the "vexlo" scheme's frame is reached.
inline constexpr std::string_view kPageScheme = "vexlo-app";
inline constexpr std::string_view kPageOrigin = "vexlo-app://app";
inline constexpr std::string_view kFrameOrigin = "vexlo://localhost";

// Registers both URL schemes on the context (once, before any web view).
void register_schemes(GtkShell& shell, WebKitWebContext* context);

class WebWindow final : public ShellWindow, public std::enable_shared_from_this<WebWindow> {
 public:
  // Creates the window hidden and starts loading its page. Main thread.
  static std::shared_ptr<WebWindow> create(GtkShell& shell, WebKitWebContext* context, const WindowDefinition& def);
  ~WebWindow() override;

  // Any thread: carried out on the main thread.
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> set_always_on_top(bool on_top) override;
  Result<void> set_size(uint32_t width, uint32_t height) override;
  Result<void> set_position(int32_t x, int32_t y) override;
  Result<void> show_still(const RgbaBitmap& picture, double dim) override;
  Result<void> hold_input() override;
  Result<void> prepare_still(uint32_t width, uint32_t height) override;

  // The script that hands an event to the page's listeners.
  static std::string event_script(std::string_view event, const nlohmann::json& payload);
  // Runs a script in the page, without waiting for it; before the page has
  // loaded (its listeners are not there yet) it waits for the load. Main
  // thread.
  void run_script(const std::string& script);
  // Destroys the GTK window. Main thread.
  void destroy();
  // Escape, Space or Enter pressed while the keyboard is held for this
  // window's still (hold_input), or while the still covers the page: the
  // still's. Main thread.
  void take_held_key(StillKey key);

  const std::string& label() const { return def_.label; }

 private:
  WebWindow(GtkShell& shell, const WindowDefinition& def);
  void build(WebKitWebContext* context);
  Result<void> on_main(std::function<void(GtkWidget* window)> call);
  void on_page_message(const std::string& text, void* message_value, void* reply);
  void on_window_message(const std::string& text);
  // Tells the application that the page is no longer before the user.
  void page_hidden();
  // The page's process ended: logged, and the page loaded anew. Main thread.
  void page_process_ended();
  // Main thread.
  void hide_now();
  // The still, opened at its first use. Any thread.
  Result<StillPicture*> still();
  void clear_still(uint64_t generation);
  void clear_still_once_drawn();
  void clear_still_once_painted(uint64_t generation);
  void clear_still_after_paint(uint64_t generation);
  // Runs `script` (an async function body) in the page, then `then` with
  // `generation` on the main thread, should the window still be there.
  void after_page_script(const char* script, uint64_t generation, void (WebWindow::*then)(uint64_t));
  void still_leaves(uint64_t generation);
  void on_still_gesture_end();
  // The gesture ended on the still, to the page, once. Main thread.
  void hand_still_gesture();
  // The web view hears the first button come up, if it went down on the
  // page and has not come up since. Main thread.
  void let_go_of_page_button();
  // Hands the page's first-button presses and releases to the still.
  friend struct PageButtons;

  GtkShell& shell_;
  WindowDefinition def_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  bool loaded_ = false;                // the page's scripts have run
  unsigned long hide_handler_ = 0;     // the window's "hide" signal
  std::vector<std::string> waiting_;  // scripts for after the load
  std::mutex still_mutex_;              // guards still_ while it is made
  std::unique_ptr<StillPicture> still_;
  bool still_up_ = false;               // main thread
  uint64_t still_generation_ = 0;       // main thread; one per still shown
  bool still_waits_ = false;            // main thread; for a drag on it to end
  bool still_waits_for_load_ = false;   // main thread; for the page to load
  bool page_shown_ = false;             // main thread; show() came for this still
  bool drawn_before_ = false;           // main thread; the page has taken over from a still once
  bool gesture_handed_ = false;         // main thread; the still's, to the page
  bool page_button_down_ = false;       // main thread; the first button, on the page
  std::shared_ptr<InputHold> input_;    // the keyboard and the focus
  std::atomic<int32_t> placed_x_{0}, placed_y_{0};  // the last set_position
};

}  // namespace vexlo::gtk
