// The MP4 writer lives in a module of its own (libvexlo-mp4.so) that the
// program loads on its first recording, so that the many shared libraries
// behind FFmpeg are mapped only by processes that record. Program and
// module are built together by the same compiler, so C++ types cross
// between them; kMp4ModuleAbi changes whenever this header does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "result.h"

namespace vexlo {

inline constexpr uint32_t kMp4ModuleAbi = 2;
inline constexpr const char* kMp4ModuleFile = "libvexlo-mp4.so";
inline constexpr const char* kMp4ModuleEntry = "vexlo_mp4_module";

// What the module needs of the program.
struct Mp4Host {
  // FFmpeg's own error lines go to the program's log at level Info; any
  // thread may call.
  bool (*info_enabled)();
  void (*log_info)(const std::string& line);
};

// How libx264 trades processor time for file size.
struct X264Settings {
  const char* preset;  // "ultrafast", "superfast" or "veryfast": a literal of the program's
  // A constant quantizer instead of a constant rate factor: the rate factor
  // analyses every picture at a quarter of its size first, which a machine
  // short of processors cannot spare. A still screen costs nothing with
  // either.
  bool constant_quantizer;
  bool operator==(const X264Settings& other) const {
    return std::string_view(preset) == other.preset && constant_quantizer == other.constant_quantizer;
  }
};

// What the module offers.
struct Mp4Module {
  uint32_t abi;  // kMp4ModuleAbi of the module's build
  // Opens the MP4 file at exactly `path` (created or truncated) for
  // width x height (both even) at `fps` (at least 1) with those libx264
  // settings. `shown_path` is the path as the user reads it, for messages.
  // Errors are chains ("avcodec_open2 failed: ..."). The encoder converts
  // each canvas on the calling thread and encodes it on threads of its own
  // at a lowered priority, a few pictures behind; an encoding failure is
  // reported by the next write_frame or by finish.
  Result<std::unique_ptr<Encoder>> (*open)(const std::filesystem::path& path, const std::string& shown_path,
                                           uint32_t width, uint32_t height, uint32_t fps,
                                           const X264Settings& x264, const Mp4Host& host);
};

// The module's one exported symbol, named kMp4ModuleEntry.
using Mp4ModuleEntry = const Mp4Module* (*)();

}  // namespace vexlo
