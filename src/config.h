// The user's settings: the Config record, its JSON file "config.json" and
// where that file lies. Both programs read the file; only the desktop
// program writes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "application_id.h"
#include "result.h"

namespace vexlo {


inline constexpr size_t kConfigFieldCount = 13;
// The keys in file order: a field's number is its place here, which is also
// its place in the array form of the settings.
inline constexpr std::array<std::string_view, kConfigFieldCount> kConfigKeys = {
    "hotkey_region", "hotkey_full", "hotkey_screen", "save_dir", "format",
    "jpeg_quality", "copy_to_clipboard", "ask_where_to_save", "filename_pattern",
    "dim", "autostart", "hotkey_record", "automation_allow_desktop",
};

// A settings file is a few hundred bytes; past this it is not read at all.
inline constexpr size_t kMaxConfigFileBytes = size_t{1} << 20;

// A plain value, copied whole wherever it is needed. Nothing checks the
// values for sense: each user of a key decides what an odd value does.
struct Config {
  std::string hotkey_region = "PrintScreen";
  std::string hotkey_full = "Shift+PrintScreen";
  std::string hotkey_screen = "Ctrl+PrintScreen";
  std::string save_dir;  // blank: the default save folder
  std::string format = "png";
  uint8_t jpeg_quality = 92;
  bool copy_to_clipboard = true;
  bool ask_where_to_save = true;
  std::string filename_pattern = "Vexlo %Y-%m-%d %H-%M-%S";
  double dim = 0.45;
  bool autostart = false;
  std::string hotkey_record = "Ctrl+Shift+PrintScreen";
  bool automation_allow_desktop = false;

  // The defaults above (`default` itself is a C++ keyword).
  static Config defaults() { return Config{}; }

  // The 13 keys as an in-memory object: texts as strings, jpeg_quality as
  // an unsigned integer, dim as a floating-point number.
  nlohmann::json to_json() const;

  // The settings in the file at `path`. Never fails and never blocks: a
  // missing, unreadable or non-UTF-8 file (or a folder) gives the defaults
  // silently; a file that is not valid settings, is no regular file (a
  // pipe, a device) or is larger than kMaxConfigFileBytes gives the
  // defaults and one warning. Never writes the file.
  static Config load(const std::filesystem::path& path);

  // Writes the settings file at config_path(), creating its folder. The file
  // is replaced whole (written beside it, then renamed over it), so that any
  // reader sees the old or the new settings, never a part, and it keeps the
  // replaced file's permissions. A link at the path stays: the file it
  // finally names is replaced, beside itself. A pipe in the file's place is
  // replaced, never written through or waited for. The error's message names
  // the path that failed ("could not write <file>: " and the system's text;
  // "could not create the folder <folder>: "...), or is the JSON writer's.
  [[nodiscard]] Result<void> save() const;
  [[nodiscard]] Result<void> save(const std::filesystem::path& path) const;

  bool operator==(const Config&) const = default;
};

// Why a settings file that is there gave the defaults.
struct ConfigFileProblem {
  std::string reason;  // the reader's message, "it is not UTF-8 text", the system's text...
  // The file holds bytes of the user's (a regular file): keep it before
  // anything is written over it.
  bool worth_keeping = false;
};

struct LoadedConfig {
  Config config;
  std::optional<ConfigFileProblem> problem;  // none when read, or when there is no file
};

// Config::load's reading, telling why a file that is there was not used.
// A file that is not UTF-8 is such a file too (Config::load says nothing of
// it). Never writes.
LoadedConfig load_config_file(const std::filesystem::path& path);

// A settings file is kept whole up to this size.
inline constexpr size_t kMaxKeptConfigBytes = size_t{64} << 20;

// Keeps the settings file at `path` as it is, beside it, before it is
// written over: "config.json.unreadable", or "config.json (2).unreadable"
// and so on when that name is taken, so that an older copy is never
// replaced; a copy that already holds the same bytes is used again. The
// copy is written whole through its temporary twin. Returns its path, or
// fails with the reason (the file cannot be read, or the copy written).
[[nodiscard]] Result<std::filesystem::path> keep_unreadable_config(const std::filesystem::path& path);

// The file text: pretty-printed with two spaces, keys in file order, no
// final line feed. Fails only on text that is not valid UTF-8.
[[nodiscard]] Result<std::string> config_file_text(const Config& config);

// Returns the current settings; callable any number of times, from any thread.
using ConfigSource = std::function<Config()>;

// The settings file without the application shell: "config.json" in the
// application's folder under the roaming application-data folder (or under
// the current folder when that cannot be found). Never touches the file.
std::filesystem::path standalone_config_path();
// The same rule with the roaming folder given (for tests).
std::filesystem::path standalone_config_path_in(const std::optional<std::filesystem::path>& roaming_folder);
// The desktop program's settings file.
std::filesystem::path config_path();

// Config::load of standalone_config_path(): the command line's ConfigSource,
// which reads the file afresh on every call.
Config load_user_config();

}  // namespace vexlo
