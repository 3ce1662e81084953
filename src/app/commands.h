// The native commands of the two pages: the command table that the shell
// calls for every command a page invokes, with the argument rules shared by
// all of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "config.h"
#include "result.h"
#include "shell/shell.h"

namespace vexlo {

// The 18 command names, in table order.
inline constexpr std::string_view kPageCommands[] = {
    "get_config",         "save_config",   "hotkey_status",   "windows_holds_printscreen",
    "take_printscreen",   "pick_save_dir", "capture_now",     "frame_meta",
    "overlay_ready",      "overlay_finish", "overlay_cancel", "overlay_take_all",
    "overlay_record_region", "overlay_record_point", "show_settings_cmd", "suspend_hotkeys",
    "resume_hotkeys",     "check_save_dir",
};

// get_config's answer: {"config": the settings, "resolvedSaveDir": the
// folder a shot saved now would go to, "saveDirProblem": why no shot can be
// saved there, or null}. (get_config adds "configNotice".)
nlohmann::json config_response(const Config& settings);

// Runs the page command and answers it through `respond`, at once or (for
// pick_save_dir) later from another thread. False, without answering, for
// a name that is none of the 18. A missing or mistyped argument answers the
// argument error (naming the key and the command) and runs nothing; the
// first bad argument in the command's order is the one reported. Main
// thread.
bool invoke_handler(const AppHandle& app, const PageCommand& command, const CommandResponder& respond);

// "invalid args `<key>` for command `<command>`: <problem>".
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);

// A page's number as pixels, rounded half away from zero and saturated.
int64_t round_to_i64(double value);
int32_t round_to_i32(double value);
uint32_t round_to_u32(double value);

}  // namespace vexlo
