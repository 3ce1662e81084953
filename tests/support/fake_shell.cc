/*
 * Stands in for the desktop shell in tests: windows, tray, clipboard, dialogs, autostart,
 * shortcuts and events all go through record. record appends a text line to the call log, applies
 * the change to the shell's state unless a scripted failure matches, and can block the caller
 * until the test releases it. The test plays the user through press, click_menu, invoke and the
 * answer methods, which call the hooks installed by run on a copy taken under the lock. One mutex
 * guards all state, and its condition variable serves both held calls and wait_for_calls.
 */
#include "support/fake_shell.h"

#include <algorithm>
#include <sstream>
#include <thread>
#include <utility>

namespace vexlo::test {
namespace {

// Holds only a reference to the shell and its label, so each operation looks the window up again.
// After remove_window, calls are still logged but change nothing.
class FakeWindow final : public ShellWindow {
 public:
  FakeWindow(FakeShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  Result<void> show() override {
    return act("show", [](FakeWindowState& w) { w.visible = true; });
  }
  // As the real shells do, every hide tells the application that the page
  // is no longer before the user.
  Result<void> hide() override {
    // A hide clears visibility, focus and any still. The page_hidden hook runs only on success,
    // after record has released the lock.
    auto hidden = act("hide", [](FakeWindowState& w) {
      w.visible = false, w.focused = false;
      w.still.reset();
    });
    if (hidden) shell_.page_hidden(label_);
    return hidden;
  }
  Result<void> unminimize() override {
    return act("unminimize", [](FakeWindowState&) {});
  }
  Result<void> set_focus() override {
    return act("set_focus", [](FakeWindowState& w) { w.focused = true; });
  }
  Result<void> set_always_on_top(bool on_top) override {
    return act("set_always_on_top", [=](FakeWindowState& w) { w.always_on_top = on_top; },
               on_top ? " true" : " false");
  }
  Result<void> set_size(uint32_t width, uint32_t height) override {
    return act("set_size", [=](FakeWindowState& w) { w.width = width, w.height = height; },
               " " + std::to_string(width) + "x" + std::to_string(height));
  }
  Result<void> set_position(int32_t x, int32_t y) override {
    return act("set_position", [=](FakeWindowState& w) { w.x = x, w.y = y; },
               " " + std::to_string(x) + "," + std::to_string(y));
  }
  // Without has_stills the base ShellWindow implementation answers and nothing is logged.
  // Capturing picture by reference is fine because record applies the change before it returns.
  Result<void> show_still(const RgbaBitmap& picture, double dim) override {
    if (!shell_.has_stills) return ShellWindow::show_still(picture, dim);
    std::ostringstream detail;
    detail << " " << picture.width << "x" << picture.height << " dim " << dim;
    return act("show_still", [&](FakeWindowState& w) { w.still = picture; }, detail.str());
  }
  Result<void> hold_input() override {
    if (!shell_.has_stills) return ShellWindow::hold_input();
    return act("hold_input", [](FakeWindowState&) {});
  }
  Result<void> prepare_still(uint32_t width, uint32_t height) override {
    if (!shell_.has_stills) return ShellWindow::prepare_still(width, height);
    return act("prepare_still", [](FakeWindowState&) {},
               " " + std::to_string(width) + "x" + std::to_string(height));
  }

 private:
  // Builds "<operation> <label><detail>", so set_size on "overlay" at 800x600 logs "set_size
  // overlay 800x600".
  Result<void> act(const std::string& operation, const std::function<void(FakeWindowState&)>& change,
                   const std::string& detail = "") {
    return shell_.window_op(label_, operation + " " + label_ + detail, change);
  }

  FakeShell& shell_;
  std::string label_;
};

class FakeTray final : public TrayIcon {
 public:
  explicit FakeTray(FakeShell& shell) : shell_(shell) {}

  // The lambda fills the tooltip slot and ignores the item map; set_item_text does the reverse.
  Result<void> set_tooltip(std::string_view text) override {
    return shell_.tray_op("set_tooltip " + std::string(text),
                          [&](std::optional<std::string>& tooltip, auto&) { tooltip = std::string(text); });
  }
  Result<void> set_item_text(std::string_view item_id, std::string_view text) override {
    return shell_.tray_op("set_item_text " + std::string(item_id) + " " + std::string(text),
                          [&](auto&, std::map<std::string, std::string>& items) {
                            items[std::string(item_id)] = std::string(text);
                          });
  }

 private:
  FakeShell& shell_;
};

class FakeClipboard final : public ClipboardWriter {
 public:
  explicit FakeClipboard(FakeShell& shell) : shell_(shell) {}
  Result<void> set_image(const RgbaBitmap& image) override { return shell_.clipboard_op(image); }

 private:
  FakeShell& shell_;
};

}  // namespace

// Returns the first answer given, or none once the timeout passes.
std::optional<CommandAnswer> PendingAnswer::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
  return answer_;
}

int PendingAnswer::answer_count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// Counts every answer but keeps only the first, so answer_count above 1 shows that a callback
// answered twice.
void PendingAnswer::give(CommandAnswer answer) {
  std::lock_guard lock(mutex_);
  ++count_;
  if (!answer_) answer_ = std::move(answer);
  changed_.notify_all();
}

// These two windows exist until run replaces the set with the app's own windows.
FakeShell::FakeShell() {
  windows_["settings"] = {};
  windows_["overlay"] = {};
}

FakeShell::~FakeShell() = default;

void FakeShell::fail_on(const std::string& prefix, const std::string& text) {
  std::lock_guard lock(mutex_);
  failures_.emplace_back(prefix, text);
}

void FakeShell::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void FakeShell::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void FakeShell::install(ShellHooks hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
}

namespace {

// The prefix must end at a word boundary: "set_size" matches "set_size overlay 800x600" and a bare
// "set_size", but "show" does not match "show_still overlay 1x1 dim 0.5".
bool starts_with_words(std::string_view line, std::string_view prefix) {
  const bool word_end = line.size() == prefix.size() || (line.size() > prefix.size() && line[prefix.size()] == ' ');
  return line.compare(0, prefix.size(), prefix) == 0 && word_end;
}

}  // namespace

void FakeShell::hold_calls(const std::string& prefix) {
  std::lock_guard lock(mutex_);
  held_.push_back(prefix);
}

void FakeShell::release_calls() {
  std::lock_guard lock(mutex_);
  held_.clear();
  changed_.notify_all();
}

// The first matching failure wins. apply runs only when no failure matches, and it runs under
// mutex_, so it must not call locking members of the shell. The line is logged even when it fails.
std::optional<std::string> FakeShell::record(std::string line, const std::function<void()>& apply) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> failure;
  for (const auto& [prefix, text] : failures_) {
    if (starts_with_words(line, prefix)) {
      failure = text;
      break;
    }
  }
  if (!failure && apply) apply();
  auto held = [&] {
    for (const std::string& prefix : held_) {
      if (starts_with_words(line, prefix)) return true;
    }
    return false;
  };
  const bool hold = held();
  calls_.push_back(line);
  changed_.notify_all();
  // The predicate is checked again on every notify, so release_calls, which empties held_, lets
  // the caller go on. The scripted failure is still returned after the release.
  if (hold) changed_.wait(lock, [&] { return !held(); });
  return failure;
}

// The change is applied only when the label still exists, but the line is logged either way.
Result<void> FakeShell::window_op(const std::string& label, std::string line,
                                  const std::function<void(FakeWindowState&)>& change) {
  auto failure = record(std::move(line), [&] {
    if (auto it = windows_.find(label); it != windows_.end()) change(it->second);
  });
  if (failure) return fail(Error(*failure));
  return {};
}

Result<void> FakeShell::tray_op(
    std::string line,
    const std::function<void(std::optional<std::string>&, std::map<std::string, std::string>&)>& change) {
  if (auto failure = record(std::move(line), [&] { change(tooltip_, item_texts_); })) return fail(Error(*failure));
  return {};
}

Result<void> FakeShell::clipboard_op(const RgbaBitmap& image) {
  auto failure = record("set_image " + std::to_string(image.width) + "x" + std::to_string(image.height),
                        [&] { clipboard_.push_back(image); });
  if (failure) return fail(Error(*failure));
  return {};
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Uses a plain prefix, unlike starts_with_words, so "show" also counts "show_still" lines. Reads
// through calls(), which returns a copy.
std::vector<std::string> FakeShell::calls_starting(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const std::string& call : calls()) {
    if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
  }
  return out;
}

size_t FakeShell::count(std::string_view prefix) const { return calls_starting(prefix).size(); }

void FakeShell::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Counts plain prefix matches each time record notifies. Returns true once n are seen, or false on
// timeout.
bool FakeShell::wait_for_calls(std::string_view prefix, size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const std::string& call : calls_) seen += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return seen >= n;
  });
}

std::vector<SentEvent> FakeShell::events(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<SentEvent> out;
  for (const SentEvent& event : events_) {
    if (event.name == name) out.push_back(event);
  }
  return out;
}

std::optional<FakeWindowState> FakeShell::window_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeShell::registered_shortcuts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Accelerator& shortcut : shortcuts_) out.push_back(shortcut.to_text());
  return out;
}

std::optional<std::string> FakeShell::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

std::optional<std::string> FakeShell::item_text(std::string_view item_id) const {
  std::lock_guard lock(mutex_);
  auto it = item_texts_.find(std::string(item_id));
  if (it == item_texts_.end()) return std::nullopt;
  return it->second;
}

std::optional<TraySpec> FakeShell::tray_spec() const {
  std::lock_guard lock(mutex_);
  return tray_spec_;
}

std::vector<RgbaBitmap> FakeShell::clipboard_images() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

std::optional<SaveDialogOptions> FakeShell::last_save_dialog() const {
  std::lock_guard lock(mutex_);
  return save_options_;
}

std::optional<AppDefinition> FakeShell::definition() const {
  std::lock_guard lock(mutex_);
  return definition_;
}

std::optional<int> FakeShell::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

ShellHooks FakeShell::hooks_copy() const {
  std::lock_guard lock(mutex_);
  return hooks_;
}

// An accelerator that cannot be parsed is silently ignored. Hooks are copied so the hook runs
// without the lock and can call back into the shell.
void FakeShell::press(std::string_view accelerator) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return;
  if (auto hooks = hooks_copy(); hooks.on_shortcut) hooks.on_shortcut(*parsed, KeyState::Pressed);
}

void FakeShell::page_hidden(std::string_view label) {
  if (auto hooks = hooks_copy(); hooks.on_page_hidden) hooks.on_page_hidden(label);
}

void FakeShell::release(std::string_view accelerator) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return;
  if (auto hooks = hooks_copy(); hooks.on_shortcut) hooks.on_shortcut(*parsed, KeyState::Released);
}

// Copies the menu callback under the lock and calls it afterwards, so the callback may use the
// shell.
void FakeShell::click_menu(const std::string& item_id) {
  std::function<void(const std::string&)> on_menu;
  {
    std::lock_guard lock(mutex_);
    if (tray_spec_) on_menu = tray_spec_->on_menu;
  }
  if (on_menu) on_menu(item_id);
}

void FakeShell::icon_event(TrayIconEvent event) {
  std::function<void(const TrayIconEvent&)> on_icon;
  {
    std::lock_guard lock(mutex_);
    if (tray_spec_) on_icon = tray_spec_->on_icon;
  }
  if (on_icon) on_icon(event);
}

// Sends a left-button down and then an up, as one click.
void FakeShell::left_click() {
  icon_event({TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Down});
  icon_event({TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
}

// The hook may answer now or later through the callback. With no hook, or a hook returning false,
// the "not found" failure is given, and give then keeps whichever answer came first.
std::shared_ptr<PendingAnswer> FakeShell::invoke_async(const std::string& name, nlohmann::json args,
                                                       const std::string& window) {
  auto pending = std::make_shared<PendingAnswer>();
  const ShellHooks hooks = hooks_copy();
  const PageCommand command{window, name, std::move(args)};
  const bool handled = hooks.on_command && hooks.on_command(command, [pending](CommandAnswer answer) {
                         pending->give(std::move(answer));
                       });
  if (!handled) pending->give(CommandAnswer::failure("command " + name + " not found"));
  return pending;
}

// The zero timeout means only answers given during the hook call count; a later answer yields "no
// answer yet".
CommandAnswer FakeShell::invoke(const std::string& name, nlohmann::json args, const std::string& window) {
  auto answer = invoke_async(name, std::move(args), window)->wait(std::chrono::milliseconds(0));
  if (!answer) return CommandAnswer::failure("no answer yet");
  return *answer;
}

// Without a serve_frame hook the response is status 500 with empty parts.
SchemeResponse FakeShell::request_scheme(const std::string& uri) {
  const ShellHooks hooks = hooks_copy();
  if (!hooks.serve_frame) return SchemeResponse{500, {}, {}};
  return hooks.serve_frame(SchemeRequest{uri});
}

void FakeShell::second_instance() {
  if (auto hooks = hooks_copy(); hooks.on_second_instance) hooks.on_second_instance();
}

void FakeShell::end_request(const std::string& reason) {
  if (auto hooks = hooks_copy(); hooks.on_end_request) hooks.on_end_request(reason);
}

void FakeShell::session_end(const std::string& reason) {
  if (auto hooks = hooks_copy(); hooks.on_session_end) hooks.on_session_end(reason);
}

std::optional<std::string> FakeShell::work_to_finish() {
  if (auto hooks = hooks_copy(); hooks.work_to_finish) return hooks.work_to_finish();
  return std::nullopt;
}

bool FakeShell::is_ending() {
  auto hooks = hooks_copy();
  return hooks.is_ending && hooks.is_ending();
}

// The swap takes the pending answer under the lock, so each dialog is answered once and a second
// call returns false. The callback runs on its own thread, joined at once, without the lock.
bool FakeShell::answer_dialog(std::optional<PathAnswer>& pending, std::optional<std::filesystem::path> path) {
  std::optional<PathAnswer> answer;
  {
    std::lock_guard lock(mutex_);
    answer.swap(pending);
  }
  if (!answer) return false;
  // Dialogs answer on a thread of their own.
  std::thread([&] { (*answer)(std::move(path)); }).join();
  return true;
}

bool FakeShell::answer_folder_picker(std::optional<std::filesystem::path> folder) {
  return answer_dialog(folder_answer_, std::move(folder));
}

bool FakeShell::answer_save_dialog(std::optional<std::filesystem::path> path) {
  return answer_dialog(save_answer_, std::move(path));
}

// The "run" failure is checked before another_instance. A second instance logs the hand-over and
// returns 0 without calling any hook or touching windows. Window states are rebuilt from the app,
// skipping windows_not_created, and hooks are installed before setup so setup can use them. The
// exit code comes from request_exit, or is 0.
Result<int> FakeShell::run(const AppDefinition& app, ShellHooks hooks) {
  {
    std::lock_guard lock(mutex_);
    definition_ = app;
  }
  // Fails before it knows whether another instance runs.
  if (auto failure = record("run")) return fail(Error(*failure));
  if (another_instance) {
    record("hand over to the first instance");
    return 0;
  }
  if (hooks.on_first_instance) hooks.on_first_instance();
  {
    std::lock_guard lock(mutex_);
    windows_.clear();
    for (const WindowDefinition& window : app.windows) {
      if (!windows_not_created.contains(window.label)) windows_[window.label] = FakeWindowState{};
    }
  }
  install(std::move(hooks));
  const ShellHooks installed = hooks_copy();
  if (installed.setup) {
    if (auto set_up = installed.setup(); !set_up) return fail(std::move(set_up).error());
  }
  if (event_loop) event_loop();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

// Each call makes a new FakeWindow over the same state. An unknown label gives nullptr.
std::shared_ptr<ShellWindow> FakeShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return nullptr;
  return std::make_shared<FakeWindow>(*this, std::string(label));
}

// The payload is logged through dump(). The event is stored only when no failure matches, and
// emit_all stores it under the label "*".
Result<void> FakeShell::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  auto failure = record("emit_to " + std::string(label) + " " + std::string(event) + " " + payload.dump(),
                        [&] { events_.push_back({std::string(label), std::string(event), payload}); });
  if (failure) return fail(Error(*failure));
  return {};
}

Result<void> FakeShell::emit_all(std::string_view event, const nlohmann::json& payload) {
  auto failure = record("emit_all " + std::string(event) + " " + payload.dump(),
                        [&] { events_.push_back({"*", std::string(event), payload}); });
  if (failure) return fail(Error(*failure));
  return {};
}

// Replaces any earlier unanswered callback. A matching failure leaves it unset, so
// answer_folder_picker then returns false.
void FakeShell::pick_folder(PathAnswer answer) {
  record("pick_folder", [&] { folder_answer_ = std::move(answer); });
}

// A matching failure stores neither the options nor the answer.
void FakeShell::save_file_dialog(SaveDialogOptions options, PathAnswer answer) {
  const std::string line = "save_file_dialog " + options.title;
  record(line, [&] {
    save_options_ = std::move(options);
    save_answer_ = std::move(answer);
  });
}

Result<bool> FakeShell::autostart_exists() {
  if (auto failure = record("autostart_exists")) return fail(Error(*failure));
  std::lock_guard lock(mutex_);
  return autostart_entry;
}

Result<void> FakeShell::create_autostart() {
  if (auto failure = record("create_autostart", [&] { autostart_entry = true; })) return fail(Error(*failure));
  return {};
}

Result<void> FakeShell::remove_autostart() {
  if (auto failure = record("remove_autostart", [&] { autostart_entry = false; })) return fail(Error(*failure));
  return {};
}

// The scripted failure is checked first. A duplicate is logged like any other call but then fails
// with its own error and is not added twice.
Result<void> FakeShell::register_shortcut(const Accelerator& accelerator) {
  const std::string text = accelerator.to_text();
  bool taken = false;
  auto failure = record("register_shortcut " + text, [&] {
    taken = std::find(shortcuts_.begin(), shortcuts_.end(), accelerator) != shortcuts_.end();
    if (!taken) shortcuts_.push_back(accelerator);
  });
  if (failure) return fail(Error(*failure));
  if (taken) return fail(Error("the shortcut " + text + " is already registered"));
  return {};
}

Result<void> FakeShell::unregister_all_shortcuts() {
  if (auto failure = record("unregister_all_shortcuts", [&] { shortcuts_.clear(); })) return fail(Error(*failure));
  return {};
}

// Replaces any earlier tray. Item texts are rebuilt from the menu without separators, and the tray
// object is created only when no failure matches.
Result<std::shared_ptr<TrayIcon>> FakeShell::create_tray(TraySpec spec) {
  std::shared_ptr<TrayIcon> made;
  const std::string line = "create_tray " + spec.id;
  auto failure = record(line, [&] {
    tooltip_ = spec.tooltip;
    item_texts_.clear();
    for (const TrayMenuEntry& entry : spec.menu) {
      if (!entry.is_separator()) item_texts_[entry.id] = entry.text;
    }
    tray_spec_ = std::move(spec);
    tray_ = std::make_shared<FakeTray>(*this);
    made = tray_;
  });
  if (failure) return fail(Error(*failure));
  return made;
}

// Gives the tray only for the id of the current spec.
std::shared_ptr<TrayIcon> FakeShell::tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (!tray_spec_ || tray_spec_->id != id) return nullptr;
  return tray_;
}

std::optional<RgbaBitmap> FakeShell::default_window_icon() {
  std::lock_guard lock(mutex_);
  return window_icon;
}

Result<std::unique_ptr<ClipboardWriter>> FakeShell::make_clipboard() {
  if (auto failure = record("make_clipboard")) return fail(Error(*failure));
  return std::unique_ptr<ClipboardWriter>(std::make_unique<FakeClipboard>(*this));
}

Result<void> FakeShell::notify(std::string_view title, std::string_view body) {
  if (auto failure = record("notify " + std::string(title) + " | " + std::string(body))) return fail(Error(*failure));
  return {};
}

// Fails when the test left cursor unset, even after the log succeeds.
Result<CursorPosition> FakeShell::cursor_position() {
  if (auto failure = record("cursor_position")) return fail(Error(*failure));
  std::lock_guard lock(mutex_);
  if (!cursor) return fail(Error("the pointer is on another screen"));
  return *cursor;
}

// The call runs at once on the calling thread, after record and outside the lock.
Result<void> FakeShell::run_on_main(std::function<void()> call) {
  if (auto failure = record("run_on_main")) return fail(Error(*failure));
  call();
  return {};
}

// A matching failure leaves the exit code unset, so run then returns 0.
void FakeShell::request_exit(int code) {
  record("request_exit " + std::to_string(code), [&] { exit_code_ = code; });
}

// Asks the work_to_finish hook before logging, and logs its text or "none".
void FakeShell::work_to_finish_changed() {
  record("work_to_finish_changed " + work_to_finish().value_or("none"));
}

std::optional<std::filesystem::path> FakeShell::log_folder() {
  std::lock_guard lock(mutex_);
  return log_dir;
}

}  // namespace vexlo::test
