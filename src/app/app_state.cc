/*
 * Holds the settings in AppState and turns an unusable settings file into a notice.
 * ensure_config_loaded reads the file only on the first call, has keep_unusable_config keep an
 * unusable file, and stores the notice before the settings, each under its own lock. set_config
 * marks the settings as loaded first, so a later ensure_config_loaded leaves the page's settings
 * alone.
 */
#include "app/app_state.h"

#include <utility>

#include "log.h"
#include "paths.h"

namespace vexlo {
namespace {

constexpr std::string_view kConfigTarget = "vexlo_lib::config";

}  // namespace

Config AppState::config() {
  std::lock_guard lock(settings.mutex);
  return settings.value;
}

void AppState::set_config(Config config) {
  config_loaded.store(true);
  std::lock_guard lock(settings.mutex);
  settings.value = std::move(config);
}

void AppState::ensure_config_loaded(const std::filesystem::path& config_file) {
  if (config_loaded.exchange(true)) return;
  LoadedConfig loaded = load_config_file(config_file);
  if (loaded.problem) {
    std::optional<ConfigFileNotice> notice = keep_unusable_config(config_file, *loaded.problem);
    std::lock_guard lock(config_notice.mutex);
    config_notice.value = std::move(notice);
  }
  // The notice's lock has been let go before this one is taken, so two locks are never held at
  // once here.
  std::lock_guard lock(settings.mutex);
  settings.value = std::move(loaded.config);
}

std::optional<ConfigFileNotice> keep_unusable_config(const std::filesystem::path& config_file,
                                                     const ConfigFileProblem& problem) {
  const std::string read = "Your settings file could not be read (" + problem.reason + "), so Vexlo uses the defaults.";
  // A file not worth keeping gives a notice with no refuse_save, so saves over it go ahead.
  if (!problem.worth_keeping) return ConfigFileNotice{read, std::nullopt};
  auto kept = keep_unreadable_config(config_file);
  if (!kept) {
    VEXLO_ERROR(kConfigTarget, "could not keep the unreadable settings file: " + kept.error().message());
    return ConfigFileNotice{read + " It could not be kept (" + kept.error().message() + "), so Vexlo does not save over it.",
                            "the unreadable settings file " + path_text(config_file) +
                                " could not be kept, so it is not replaced: " + kept.error().message()};
  }
  VEXLO_WARN(kConfigTarget, "kept the unreadable settings file as " + path_text(*kept));
  return ConfigFileNotice{read + " The file is kept as " + path_text(*kept) + ".", std::nullopt};
}

}  // namespace vexlo
