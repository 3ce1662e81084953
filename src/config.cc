#include "config.h"

#include <cstdint>
#include <exception>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config_reader.h"
#include "file_names.h"
#include "log.h"
#include "paths.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "text.h"
#include "twin_claim.h"

namespace vexlo {
namespace {

// Links followed before a chain counts as a loop, as the system counts.
constexpr int kMaxLinks = 40;

// The file that `path` finally names: itself, or the end of its chain of
// links (each relative link read from its own folder), whether that file
// exists or not. Fails on a loop, or with the system's text when a link
// cannot be read.
Result<std::filesystem::path> final_link_target(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, error))) return at;
    std::filesystem::path next = std::filesystem::read_symlink(at, error);
    if (error) return fail(Error(error.message()));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return fail(Error(std::make_error_code(std::errc::too_many_symbolic_link_levels).message()));
}

// The members in file order: ordered_json keeps that order for the file,
// json sorts them for run-time objects.
template <class Json>
Json config_json(const Config& c) {
  Json j = Json::object();
  j["hotkey_region"] = c.hotkey_region;
  j["hotkey_full"] = c.hotkey_full;
  j["hotkey_screen"] = c.hotkey_screen;
  j["save_dir"] = c.save_dir;
  j["format"] = c.format;
  j["jpeg_quality"] = static_cast<uint64_t>(c.jpeg_quality);
  j["copy_to_clipboard"] = c.copy_to_clipboard;
  j["ask_where_to_save"] = c.ask_where_to_save;
  j["filename_pattern"] = c.filename_pattern;
  j["dim"] = c.dim;
  j["autostart"] = c.autostart;
  j["hotkey_record"] = c.hotkey_record;
  j["automation_allow_desktop"] = c.automation_allow_desktop;
  return j;
}

// The JSON library's message without its exception tag.
std::string json_library_message(const std::exception& e) {
  std::string_view what(e.what());
  if (what.rfind("[json.exception.", 0) == 0) {
    const size_t tag_end = what.find("] ");
    if (tag_end != std::string_view::npos) what.remove_prefix(tag_end + 2);
  }
  return std::string(what);
}

}  // namespace

nlohmann::json Config::to_json() const { return config_json<nlohmann::json>(*this); }

Result<std::string> config_file_text(const Config& config) {
  try {
    return config_json<nlohmann::ordered_json>(config).dump(2);
  } catch (const std::exception& e) {
    return fail(Error(json_library_message(e)));
  }
}

LoadedConfig load_config_file(const std::filesystem::path& path) {
  const auto warn = [](const std::string& error, bool worth_keeping) {
    VEXLO_WARN("vexlo_lib::config", "config.json unreadable (" + error + "); falling back to defaults");
    return LoadedConfig{Config{}, ConfigFileProblem{error, worth_keeping}};
  };
  // Only a regular file of sensible size is read: a pipe or a device in its
  // place must neither hang the reader nor fill its memory.
  Result<std::string, FileReadError> text = read_small_regular_file(path, kMaxConfigFileBytes);
  if (!text) {
    const FileReadError& error = text.error();
    if (error.kind == FileReadError::kMissing) return {};
    if (error.kind == FileReadError::kUnreadable) {
      // A folder in its place holds no settings to lose.
      std::error_code ignored;
      const bool folder = std::filesystem::is_directory(path, ignored);
      return LoadedConfig{Config{}, ConfigFileProblem{error.text, !folder}};
    }
    return warn(error.text, error.kind == FileReadError::kTooLarge);
  }
  if (!is_valid_utf8(*text)) return LoadedConfig{Config{}, ConfigFileProblem{"it is not UTF-8 text", true}};
  Result<Config> config = config_from_json_text(*text);
  if (!config) return warn(config.error().message(), true);
  return LoadedConfig{std::move(config).value(), std::nullopt};
}

Config Config::load(const std::filesystem::path& path) { return load_config_file(path).config; }

Result<std::filesystem::path> keep_unreadable_config(const std::filesystem::path& path) {
  Result<std::string, FileReadError> text = read_small_regular_file(path, kMaxKeptConfigBytes);
  if (!text) return fail(Error("could not read " + path_text(path) + ": " + text.error().text));
  const std::filesystem::path folder = path.parent_path();
  const std::string name = path_text(path.filename());
  constexpr std::string_view kExtension = "unreadable";
  // A copy made at an earlier start of the same file is that file's copy.
  for (uint64_t n = 1;; ++n) {
    std::filesystem::path copy = numbered_name(folder, name, kExtension, n);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(copy, error))) break;
    auto held = read_small_regular_file(copy, kMaxKeptConfigBytes);
    if (held && *held == *text) return copy;
  }
  auto named = claim_free_name(folder, name, kExtension);
  if (!named) return fail(Error("could not write " + path_text(named.error().path) + ": " + named.error().cause));
  auto absolute = absolute_path_by_text(named->path);
  const std::filesystem::path target = absolute ? without_trailing_separators(*absolute) : named->path;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
  if (auto written = write_through_twin(target, bytes, named->claim); !written) {
    return fail(Error(written.error().error.message));
  }
  return named->path;
}

Result<void> Config::save() const { return save(config_path()); }

Result<void> Config::save(const std::filesystem::path& path) const {
  Result<std::string> text = config_file_text(*this);
  if (!text) return fail(std::move(text).error());

  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(Error("could not create the folder " + path_text(path.parent_path()) + ": " + ec.message()));
  }

  // A settings file kept elsewhere (by a dotfiles manager) and linked here
  // is written where it is kept, and the link stays.
  Result<std::filesystem::path> file = final_link_target(path);
  if (!file) return fail(Error("could not follow the link " + path_text(path) + ": " + file.error().message()));
  const bool linked = *file != path;
  const std::string shown = linked ? path_text(*file) + " (linked from " + path_text(path) + ")" : path_text(path);
  // What the link names is replaced only when it is a settings file: a
  // pipe or device that a link leads to stays as it is.
  std::error_code ignored;
  const auto kind = std::filesystem::symlink_status(*file, ignored).type();
  using std::filesystem::file_type;
  if (linked && (kind == file_type::fifo || kind == file_type::block || kind == file_type::character ||
                 kind == file_type::socket || kind == file_type::unknown)) {
    return fail(Error("could not write " + shown + ": not a regular file"));
  }

  // Written beside the file and renamed over it: a crash, a full disk or a
  // reader in another process never meets half a settings file, and a pipe
  // in the way is neither followed nor waited for.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
  if (auto written = write_through_twin(*file, bytes); !written) {
    return fail(Error("could not write " + shown + ": " + written.error().cause));
  }
  return {};
}

std::filesystem::path standalone_config_path_in(const std::optional<std::filesystem::path>& roaming_folder) {
  return roaming_folder.value_or(std::filesystem::path(".")) / path_from_utf8(kApplicationId) / "config.json";
}

std::filesystem::path standalone_config_path() {
  return standalone_config_path_in(known_folder(KnownFolder::RoamingAppData));
}

std::filesystem::path config_path() {
  // Until the application shell exists, its configuration folder is the same
  // known folder; without it, "config.json" in the current folder.
  const auto roaming = known_folder(KnownFolder::RoamingAppData);
  if (!roaming) return "config.json";
  return standalone_config_path_in(roaming);
}

Config load_user_config() { return Config::load(standalone_config_path()); }

}  // namespace vexlo
