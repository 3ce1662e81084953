#include "config.h"

#include <cstdint>
#include <exception>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config_reader.h"
#include "file_names.h"
#include "log.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "text.h"
#include "twin_claim.h"

namespace vexlo {
namespace {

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

Config Config::load(const std::filesystem::path& path) {
  const auto warn = [](const std::string& error) {
    VEXLO_WARN("vexlo_lib::config", "config.json unreadable (" + error + "); falling back to defaults");
    return Config{};
  };
  // Only a regular file of sensible size is read: a pipe or a device in its
  // place must neither hang the reader nor fill its memory.
  Result<std::string, FileReadError> text = read_small_regular_file(path, kMaxConfigFileBytes);
  if (!text) {
    const FileReadError& error = text.error();
    if (error.kind == FileReadError::kMissing || error.kind == FileReadError::kUnreadable) return Config{};
    return warn(error.text);
  }
  if (!is_valid_utf8(*text)) return Config{};
  Result<Config> config = config_from_json_text(*text);
  if (!config) return warn(config.error().message());
  return std::move(config).value();
}

Result<void> Config::save() const { return save(config_path()); }

Result<void> Config::save(const std::filesystem::path& path) const {
  Result<std::string> text = config_file_text(*this);
  if (!text) return fail(std::move(text).error());

  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(Error(ec.message()));
  }

  // Written beside the file and renamed over it: a crash, a full disk or a
  // reader in another process never meets half a settings file, and a link
  // or pipe in the way is neither followed nor waited for.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
  if (auto written = write_through_twin(path, bytes); !written) return fail(Error(written.error().cause));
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
