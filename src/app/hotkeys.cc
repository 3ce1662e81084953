/*
 * Registers the four global shortcuts from the settings, records and broadcasts each mode's
 * outcome, lets the settings page suspend and resume them, and routes a fired shortcut to a
 * capture mode or the recording toggle. Registration goes through the main thread and blocks for
 * its answer; the hotkeys_suspended flag is read or flipped by all four public functions.
 */
#include "app/hotkeys.h"

#include <optional>
#include <utility>

#include "app/capture.h"
#include "app/recording.h"
#include "log.h"
#include "text.h"

namespace vexlo {
namespace {

// Registers through the main thread and waits for the answer; the error
// text of a hand-over that failed, a lost answer or a refusal.
std::optional<std::string> register_on_main(Shell& shell, const Accelerator& shortcut) {
  std::optional<Result<void>> answer;
  // answer is filled by reference inside the main-thread call; if the hand-over succeeded yet
  // answer is still empty, that is reported as a lost answer rather than taken as success.
  auto handed = shell.run_on_main([&] { answer.emplace(shell.register_shortcut(shortcut)); });
  if (!handed) return handed.error().message();
  if (!answer) return std::string("the main thread did not answer the registration");
  if (!*answer) return answer->error().message();
  return std::nullopt;
}

}  // namespace

std::vector<HotkeyBinding> apply_hotkeys(App& app, const Config& settings) {
  VEXLO_INFO(kHotkeysTarget, "applying hotkeys");
  // Dropping everything first means a mode whose setting was cleared or changed does not keep its
  // old shortcut; a failure here is only logged.
  if (auto dropped = app.shell.unregister_all_shortcuts(); !dropped) {
    VEXLO_WARN(kHotkeysTarget, "could not drop the previous hotkeys: " + dropped.error().message());
  }

  std::vector<HotkeyBinding> bindings;
  for (const HotkeyMode& mode : kHotkeyModes) {
    // An all-white-space setting counts as no shortcut: its binding is ok with an empty
    // accelerator.
    const std::string accelerator(trim_unicode_white_space(settings.*mode.setting));
    if (accelerator.empty()) {
      bindings.push_back({std::string(mode.name), "", true, std::nullopt});
      continue;
    }
    std::optional<std::string> error;
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) {
      error = parsed.error().message();
    } else {
      error = register_on_main(app.shell, *parsed);
    }
    if (!error) {
      bindings.push_back({std::string(mode.name), accelerator, true, std::nullopt});
      continue;
    }
    VEXLO_WARN(kHotkeysTarget, "hotkey " + accelerator + " for " + std::string(mode.name) +
                                   " did not register: " + *error);
    bindings.push_back({std::string(mode.name), accelerator, false, error});
  }

  if (app.state.hotkeys_suspended.load()) {
    if (auto dropped = app.shell.unregister_all_shortcuts(); !dropped) {
      VEXLO_WARN(kHotkeysTarget, "could not suspend the hotkeys: " + dropped.error().message());
    }
  }

  {
    std::lock_guard lock(app.state.hotkey_bindings.mutex);
    app.state.hotkey_bindings.value = bindings;
  }
  (void)app.shell.emit_all(kBindingsEvent, bindings_json(bindings));
  return bindings;
}

void suspend_hotkeys(App& app) {
  // exchange returns the old value, so a second suspend finds true and returns without
  // unregistering again.
  if (app.state.hotkeys_suspended.exchange(true)) return;
  VEXLO_INFO(kHotkeysTarget, "suspending hotkeys while a shortcut is typed");
  if (auto dropped = app.shell.unregister_all_shortcuts(); !dropped) {
    VEXLO_WARN(kHotkeysTarget, "could not suspend the hotkeys: " + dropped.error().message());
  }
}

void resume_hotkeys(App& app) {
  // The flag is cleared before apply_hotkeys runs, otherwise its suspended check would drop the
  // shortcuts it just registered.
  if (!app.state.hotkeys_suspended.exchange(false)) return;
  VEXLO_INFO(kHotkeysTarget, "resuming hotkeys");
  (void)apply_hotkeys(app, app.state.config());
}

void on_shortcut(const AppHandle& app, const Accelerator& shortcut, KeyState state) {
  // A press the system queued before the shortcuts were let go.
  if (state == KeyState::Released || app->state.hotkeys_suspended.load()) return;
  const Config settings = app->state.config();
  for (const HotkeyMode& mode : kHotkeyModes) {
    // The first mode in order whose setting parses to the fired shortcut wins, so two modes set to
    // the same combination trigger only the earlier one.
    auto parsed = parse_accelerator(settings.*mode.setting);
    if (!parsed || !(*parsed == shortcut)) continue;
    if (mode.name == "region") {
      start_capture(app, CaptureMode::Region);
    } else if (mode.name == "full") {
      start_capture(app, CaptureMode::Full);
    } else if (mode.name == "screen") {
      start_capture(app, CaptureMode::Screen);
    } else {
      toggle_recording(app);
    }
    return;
  }
}

}  // namespace vexlo
