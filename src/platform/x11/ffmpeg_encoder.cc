#include "platform/x11/ffmpeg_encoder.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "log.h"
#include "paths.h"
#include "platform/cpu.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Pixels a second that one processor encodes with each preset, measured on
// this class of machine (veryfast: 1080p at about 95 frames a second on two
// processors), fastest first. x264 spreads a frame over the processors
// nearly evenly. "veryfast" is the slowest offered: slower ones cost far
// more processor time for a little less file.
struct PresetSpeed {
  const char* name;
  double pixels_per_core;
};
constexpr PresetSpeed kPresets[] = {
    {"ultrafast", 165e6},
    {"superfast", 130e6},
    {"veryfast", 98e6},
};
// The share of the processors the encoder may take; capturing, converting
// and the rest of the desktop need the remainder.
constexpr double kEncoderShare = 0.65;

bool program_info_enabled() { return log_enabled(LogLevel::Info); }
void program_log_info(const std::string& line) { VEXLO_INFO("vexlo_lib::encoder", line); }

// The processors the encoder can count on now: those the process may use,
// less what the rest of the machine keeps busy (the one-minute load
// average), at least one.
unsigned free_cpu_count() {
  const unsigned usable = usable_cpu_count();
  double load = 0;
  if (getloadavg(&load, 1) != 1 || !(load >= 0)) return usable;
  const double free = static_cast<double>(usable) - load;
  return free < 1 ? 1u : static_cast<unsigned>(free);
}

// The writer module of this process: loaded by the first call (the first
// recording, or the warm-up before it), shared by every later one.
const Result<const Mp4Module*>& loaded_mp4_module() {
  static const Result<const Mp4Module*> module = load_mp4_module(mp4_module_candidates());
  return module;
}

std::optional<fs::path> program_folder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return std::nullopt;
  return self.parent_path();
}

}  // namespace

const char* x264_preset_for(uint32_t width, uint32_t height, uint32_t fps, unsigned cores) {
  const double needed = double(width) * height * std::max<uint32_t>(fps, 1);
  const double capacity = std::max(cores, 1u) * kEncoderShare;
  const char* chosen = kPresets[0].name;
  for (const PresetSpeed& preset : kPresets) {
    if (preset.pixels_per_core * capacity >= needed) chosen = preset.name;
  }
  return chosen;
}

X264Settings x264_settings_for(uint32_t width, uint32_t height, uint32_t fps, unsigned cores) {
  const char* preset = x264_preset_for(width, height, fps, cores);
  return X264Settings{preset, std::string_view(preset) == kPresets[0].name};
}

std::vector<fs::path> mp4_module_candidates() {
  std::vector<fs::path> candidates;
  if (const auto folder = program_folder()) {
    candidates.push_back(*folder / kMp4ModuleFile);
    candidates.push_back(*folder / ".." / "lib" / "vexlo" / kMp4ModuleFile);
  }
#ifdef VEXLO_MP4_MODULE_BUILD_PATH
  candidates.emplace_back(VEXLO_MP4_MODULE_BUILD_PATH);
#endif
  return candidates;
}

Result<const Mp4Module*> load_mp4_module(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (!fs::exists(candidate, error)) continue;
    const auto refused = [&](const std::string& reason) {
      return fail(Error(reason).context("could not load the MP4 writer " + path_text(candidate)));
    };
    // Never closed: its encoders and FFmpeg's threads may live until exit.
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* reason = dlerror();
      return refused(reason ? reason : "dlopen failed");
    }
    const auto entry = reinterpret_cast<Mp4ModuleEntry>(dlsym(handle, kMp4ModuleEntry));
    const Mp4Module* module = entry ? entry() : nullptr;
    if (!module) return refused(std::string("it has no ") + kMp4ModuleEntry);
    if (module->abi != kMp4ModuleAbi) return refused("it was built for another version of Vexlo");
    return module;
  }
  std::string looked;
  for (const fs::path& candidate : candidates) looked += (looked.empty() ? "" : ", ") + path_text(candidate);
  return fail(Error(std::string("the MP4 writer (") + kMp4ModuleFile + ") is missing; looked for " +
                    (looked.empty() ? "nothing" : looked)));
}

void warm_up_video_writer() { (void)loaded_mp4_module(); }

CliResult<std::unique_ptr<Encoder>> create_ffmpeg_encoder(const fs::path& path, uint32_t width, uint32_t height,
                                                          uint32_t fps) {
  if (width % 2 != 0 || height % 2 != 0) {
    return fail(CliError("H.264 needs even dimensions, not " + std::to_string(width) + "x" + std::to_string(height),
                         kExitFailed));
  }
  const Result<const Mp4Module*>& module = loaded_mp4_module();
  if (!module) return fail(CliError(module.error()));

  const uint32_t rate = std::max<uint32_t>(fps, 1);
  static const Mp4Host host{&program_info_enabled, &program_log_info};
  auto encoder = (*module)->open(path, path_text(path), width, height, rate,
                                 x264_settings_for(width, height, rate, free_cpu_count()), host);
  if (!encoder) return fail(CliError(encoder.error()));
  return std::move(*encoder);
}

}  // namespace vexlo
