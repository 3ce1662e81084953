/*
 * Answers the commands that the settings and overlay pages send. invoke_handler picks the handler
 * by the command's name, reads its arguments through Args, which keeps only the first argument
 * fault, and passes one answer to respond; a bad argument's fault replaces the answer, and
 * handlers that need the arguments are not run. Settings commands load, save and check the
 * configuration and register the shortcuts again; overlay commands crop or take the frozen frame,
 * or turn the page's frame coordinates into desktop pixels for a recording, hiding the overlay
 * before delivering or recording. The rounding helpers turn the page's doubles into saturated
 * integers.
 */
#include "app/commands.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "app/capture.h"
#include "app/deliver.h"
#include "app/hotkeys.h"
#include "app/recording.h"
#include "app/startup.h"
#include "config_reader.h"
#include "file_names.h"
#include "image_ops.h"
#include "log.h"
#include "paths.h"

namespace vexlo {
namespace {

using Json = nlohmann::json;

// Names the found type in argument errors; integer, unsigned and float values all read as a
// number.
std::string_view json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "something else";
  }
}

// Reads the arguments of one command in order; the first fault is kept and
// later reads do nothing.
class Args {
 public:
  // Holds a reference to the command, so an Args must not outlive it.
  explicit Args(const PageCommand& command) : command_(command) {}

  double number(std::string_view key) {
    const Json* value = find(key);
    if (!value) return 0;
    // The comma operator records the fault and still returns 0, so a mistyped argument reads as
    // zero.
    if (!value->is_number()) return mistyped(key, "a number", *value), 0;
    return value->get<double>();
  }

  std::string text(std::string_view key) {
    const Json* value = find(key);
    if (!value) return {};
    if (!value->is_string()) return mistyped(key, "a string", *value), std::string();
    return value->get<std::string>();
  }

  // "cfg": an object or an array read by the settings rules.
  Config settings(std::string_view key) {
    const Json* value = find(key);
    // A missing key reads as a default Config, with find having set the fault.
    if (!value) return {};
    Result<Config> read = value->is_object()  ? config_from_json_object(*value)
                          : value->is_array() ? config_from_json_array(*value)
                                              : Result<Config>(fail(Error(
                                                    "expected an object or an array, found " +
                                                    std::string(json_type_name(*value)))));
    if (!read) {
      // Recorded directly; find has already made sure no earlier fault is kept.
      error_ = argument_error(command_.name, key, read.error().message());
      return {};
    }
    return std::move(read).value();
  }

  // The argument error, once a read has failed.
  const std::optional<std::string>& error() const { return error_; }

 private:
  const Json* find(std::string_view key) {
    // Once a fault is kept, every later read finds nothing, so the first fault's text is never
    // overwritten.
    if (error_) return nullptr;
    const Json& args = command_.args;
    if (args.is_object()) {
      auto it = args.find(key);
      if (it != args.end()) return &*it;
    }
    // Arguments that are not an object make the first read report its key as missing.
    error_ = argument_error(command_.name, key, "missing required key " + std::string(key));
    return nullptr;
  }
  void mistyped(std::string_view key, std::string_view expected, const Json& found) {
    error_ = argument_error(command_.name, key,
                            "expected " + std::string(expected) + ", found " + std::string(json_type_name(found)));
  }

  const PageCommand& command_;
  std::optional<std::string> error_;
};

CommandAnswer null_answer() { return CommandAnswer::success(nullptr); }

// Brings the autostart entry in line with the setting; failures are only
// logged.
void sync_autostart(Shell& shell, bool wanted) {
  // When the entry's state cannot be read, it is created if wanted and otherwise left alone;
  // changed is assigned only when something is to be done.
  Result<void> changed;
  auto exists = shell.autostart_exists();
  if (exists) {
    if (wanted && !*exists) changed = shell.create_autostart();
    if (!wanted && *exists) changed = shell.remove_autostart();
  } else if (wanted) {
    changed = shell.create_autostart();
  }
  if (!changed) VEXLO_WARN(kAppTarget, "could not change the autostart entry: " + changed.error().message());
}

CommandAnswer get_config(App& app) {
  // The first call from the page reads the settings file, and with it any notice.
  app.state.ensure_config_loaded(app.services.config_file);
  Json response = config_response(app.state.config());
  // config() has let go of the settings lock before the notice lock is taken.
  std::lock_guard lock(app.state.config_notice.mutex);
  const auto& notice = app.state.config_notice.value;
  response["configNotice"] = notice ? Json(notice->text) : Json(nullptr);
  return CommandAnswer::success(std::move(response));
}

// Order matters: the refusal, then the file, then autostart, the state and the shortcuts, so a
// failed write leaves the settings in force and the shortcuts as they were.
CommandAnswer save_config(App& app, const Config& settings) {
  {
    // A settings file that could not be kept is never written over.
    std::lock_guard lock(app.state.config_notice.mutex);
    const auto& notice = app.state.config_notice.value;
    if (notice && notice->refuse_save) return CommandAnswer::failure(*notice->refuse_save);
  }
  if (auto saved = settings.save(app.services.config_file); !saved) {
    // The page shows the text for a moment; the log keeps it, with the path.
    VEXLO_ERROR(kAppTarget, "could not save the settings: " + saved.error().message());
    return CommandAnswer::failure(saved.error().message());
  }
  sync_autostart(app.shell, settings.autostart);
  app.state.set_config(settings);
  // The answer is the new registration, in the same form hotkey_status gives.
  return CommandAnswer::success(bindings_json(apply_hotkeys(app, settings)));
}

CommandAnswer hotkey_status(App& app) {
  std::vector<HotkeyBinding> bindings;
  {
    std::lock_guard lock(app.state.hotkey_bindings.mutex);
    // A copy is taken so the lock is let go before the bindings are encoded.
    bindings = app.state.hotkey_bindings.value;
  }
  return CommandAnswer::success(bindings_json(bindings));
}

CommandAnswer holds_printscreen(App& app) {
  switch (app.services.windows_holds_printscreen()) {
    case PrintScreenHolder::Yes: return CommandAnswer::success(true);
    case PrintScreenHolder::No: return CommandAnswer::success(false);
    // Undetermined answers null rather than false.
    case PrintScreenHolder::Undetermined: break;
  }
  return null_answer();
}

CommandAnswer take_printscreen(App& app) {
  if (auto turned_off = app.services.turn_off_windows_printscreen(); !turned_off) {
    return CommandAnswer::failure(turned_off.error().message());
  }
  const Config settings = app.state.config();
  std::vector<HotkeyBinding> bindings = apply_hotkeys(app, settings);
  // The system may take a moment to let go of the key.
  for (int retry = 0; retry < 8; ++retry) {
    // At most eight waits and nine registrations in all; the last bindings are answered even if
    // some still failed.
    bool all_ok = true;
    for (const HotkeyBinding& binding : bindings) all_ok = all_ok && binding.ok;
    if (all_ok) break;
    app.services.sleep(kPrintScreenRetryWait);
    bindings = apply_hotkeys(app, settings);
  }
  return CommandAnswer::success(bindings_json(bindings));
}

void pick_save_dir(App& app, const CommandResponder& respond) {
  // The answer comes later, from the folder dialog's callback; a cancelled dialog answers null.
  app.shell.pick_folder([respond](std::optional<std::filesystem::path> folder) {
    respond(folder ? CommandAnswer::success(path_text(*folder)) : null_answer());
  });
}

CommandAnswer capture_now(const AppHandle& app, const std::string& mode) {
  if (auto settings = app->shell.window(kSettingsWindow)) (void)settings->hide();
  // The page gets null at once; a thread that cannot start is reported as a failed capture, not as
  // a failed command.
  auto started = spawn_worker(app, [mode](const AppHandle& handle) { delayed_capture_thread(handle, mode); });
  if (!started) {
    VEXLO_ERROR(kAppTarget, "capture failed: " + started.error().message());
    report_failure(*app, "Screenshot failed", "Capture failed: " + started.error().message());
  }
  return null_answer();
}

CommandAnswer frame_meta(App& app) {
  // The settings and the flag are read before the frame lock is taken, keeping to one lock at a
  // time.
  const double dim = app.state.config().dim;
  const bool record = app.state.overlay_for_recording.load();
  std::lock_guard lock(app.state.frame.mutex);
  // Null when no overlay frame is held.
  if (!app.state.frame.value) return null_answer();
  const RgbaBitmap& bitmap = app.state.frame.value->shot.bitmap;
  const FrameMeta meta{bitmap.width, bitmap.height, dim, record, app.state.frame.value->pointer_monitor};
  return CommandAnswer::success(Json(meta.to_json()));
}

CommandAnswer overlay_finish(const AppHandle& app, double x, double y, double width, double height) {
  std::optional<Result<RgbaBitmap>> crop;
  {
    std::lock_guard lock(app->state.frame.mutex);
    if (app->state.frame.value) {
      // Coordinates are rounded to the nearest integer and saturated; crop_image decides whether
      // the rectangle is usable.
      crop.emplace(crop_image(app->state.frame.value->shot.bitmap, round_to_i64(x), round_to_i64(y),
                              round_to_i64(width), round_to_i64(height)));
    }
  }
  if (crop && !*crop) VEXLO_INFO(kAppTarget, "nothing selected: " + crop->error().message());
  // hide_overlay takes the frame lock itself, so it runs only after the block above has let go of
  // it; it also gives capture_busy back before delivery.
  hide_overlay(*app);
  if (crop && *crop) deliver_shot(app, std::move(*crop).value());
  return null_answer();
}

CommandAnswer overlay_take_all(const AppHandle& app) {
  std::optional<RgbaBitmap> whole;
  {
    std::lock_guard lock(app->state.frame.mutex);
    // The whole bitmap is copied, since hide_overlay drops the held frame next.
    if (app->state.frame.value) whole = app->state.frame.value->shot.bitmap;
  }
  hide_overlay(*app);
  if (whole) deliver_shot(app, std::move(*whole));
  return null_answer();
}

void start_recording_thread(const AppHandle& app, RecordPick pick) {
  auto started = spawn_worker(app, [pick](const AppHandle& handle) { recording_start_thread(handle, pick); });
  // A thread that cannot start is reported as a failed recording; the command itself still answers
  // null.
  if (!started) {
    VEXLO_ERROR(kAppTarget, "recording failed: " + started.error().message());
    report_failure(*app, "Recording failed", "Recording failed: " + started.error().message());
  }
}

// Desktop position = frame position + the frame's origin, in 32-bit
// two's-complement arithmetic.
int32_t wrapping_add(int32_t a, int32_t b) {
  // Adding as unsigned wraps instead of overflowing: frame x 100 with origin -1920 gives -1820,
  // and 2147483647 plus 1 gives -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

CommandAnswer overlay_record_region(const AppHandle& app, double x, double y, double width, double height) {
  // The origin is read before hide_overlay drops the frame it comes from.
  const auto origin = overlay_origin(*app);
  hide_overlay(*app);
  if (!origin) return null_answer();
  const uint32_t w = round_to_u32(width);
  // A rectangle under 2 pixels either way is dropped; a width of 1.4 rounds to 1 and is dropped.
  if (w < 2) return null_answer();
  const uint32_t h = round_to_u32(height);
  if (h < 2) return null_answer();
  const int32_t left = wrapping_add(round_to_i32(x), origin->first);
  const int32_t top = wrapping_add(round_to_i32(y), origin->second);
  start_recording_thread(app, RecordPick{RecordPick::Region{left, top, w, h}});
  return null_answer();
}

CommandAnswer overlay_record_point(const AppHandle& app, double x, double y, const std::string& what) {
  const auto origin = overlay_origin(*app);
  hide_overlay(*app);
  // "screen" records the monitor under the pointer now, not at the page's point, so it needs no
  // origin.
  if (what == "screen") {
    const auto [px, py] = pointer_position(*app);
    start_recording_thread(app, RecordPick{RecordPick::ScreenAt{px, py}});
    return null_answer();
  }
  if (!origin) return null_answer();
  start_recording_thread(app, RecordPick{RecordPick::WindowAt{wrapping_add(round_to_i32(x), origin->first),
                                                              wrapping_add(round_to_i32(y), origin->second)}});
  return null_answer();
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(problem);
}

// Rounds half away from zero (2.5 gives 3, -2.5 gives -3), NaN gives 0, and values past the 64-bit
// range saturate; 9223372036854775808.0 is 2 to the 63rd.
int64_t round_to_i64(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // Worked: 2147483647.6 rounds to 2147483648.0 and gives the maximum.
  if (rounded >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

uint32_t round_to_u32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // Negative values, zero, and -0.4, which rounds to -0, all give 0.
  if (rounded <= 0) return 0;
  if (rounded >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(rounded);
}

nlohmann::json config_response(const Config& settings) {
  // The page gets the folder shots would go to and its problem text, or null when there is none.
  const std::filesystem::path folder = save_folder(settings);
  const std::optional<std::string> problem = save_folder_problem(folder);
  return Json{{"config", settings.to_json()},
              {"resolvedSaveDir", path_text(folder)},
              {"saveDirProblem", problem ? Json(*problem) : Json(nullptr)}};
}

bool invoke_handler(const AppHandle& app, const PageCommand& command, const CommandResponder& respond) {
  const std::string& name = command.name;
  Args args(command);
  // Any argument fault replaces the handler's answer, so the CommandAnswer{} passed on a fault is
  // never sent.
  auto answer = [&](CommandAnswer value) {
    respond(args.error() ? CommandAnswer::failure(*args.error()) : std::move(value));
  };

  if (name == "get_config") {
    answer(get_config(*app));
  } else if (name == "save_config") {
    const Config settings = args.settings("cfg");
    answer(args.error() ? CommandAnswer{} : save_config(*app, settings));
  } else if (name == "hotkey_status") {
    answer(hotkey_status(*app));
  } else if (name == "windows_holds_printscreen") {
    answer(holds_printscreen(*app));
  } else if (name == "take_printscreen") {
    answer(take_printscreen(*app));
  } else if (name == "check_save_dir") {
    // The folder a shot would go to with this save_dir, as the page has it.
    Config settings;
    // A default Config with only save_dir taken from the page.
    settings.save_dir = args.text("dir");
    if (args.error()) {
      answer({});
    } else {
      const auto problem = save_folder_problem(save_folder(settings));
      answer(CommandAnswer::success(problem ? Json(*problem) : Json(nullptr)));
    }
  } else if (name == "pick_save_dir") {
    // Answered later through respond directly, by the dialog's callback.
    pick_save_dir(*app, respond);
  } else if (name == "capture_now") {
    const std::string mode = args.text("mode");
    answer(args.error() ? CommandAnswer{} : capture_now(app, mode));
  } else if (name == "frame_meta") {
    answer(frame_meta(*app));
  } else if (name == "overlay_ready") {
    reveal_overlay(*app);
    answer(null_answer());
  } else if (name == "overlay_finish" || name == "overlay_record_region") {
    // All four are read before any is checked; the first missing or mistyped one is the fault
    // reported.
    const double x = args.number("x");
    const double y = args.number("y");
    const double width = args.number("width");
    const double height = args.number("height");
    if (args.error()) {
      answer({});
    } else if (name == "overlay_finish") {
      answer(overlay_finish(app, x, y, width, height));
    } else {
      answer(overlay_record_region(app, x, y, width, height));
    }
  } else if (name == "overlay_cancel") {
    hide_overlay(*app);
    answer(null_answer());
  } else if (name == "overlay_take_all") {
    answer(overlay_take_all(app));
  } else if (name == "overlay_record_point") {
    const double x = args.number("x");
    const double y = args.number("y");
    // what is required even for "screen", where x and y go unused.
    const std::string what = args.text("what");
    answer(args.error() ? CommandAnswer{} : overlay_record_point(app, x, y, what));
  } else if (name == "show_settings_cmd") {
    show_settings(*app);
    answer(null_answer());
  } else if (name == "suspend_hotkeys") {
    suspend_hotkeys(*app);
    answer(null_answer());
  } else if (name == "resume_hotkeys") {
    resume_hotkeys(*app);
    answer(null_answer());
  } else {
    // Unknown names get no answer here; false tells the caller so.
    return false;
  }
  return true;
}

}  // namespace vexlo
