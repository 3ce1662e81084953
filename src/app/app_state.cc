#include "app/app_state.h"

#include <utility>

namespace vexlo {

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
  Config loaded = Config::load(config_file);
  std::lock_guard lock(settings.mutex);
  settings.value = std::move(loaded);
}

}  // namespace vexlo
