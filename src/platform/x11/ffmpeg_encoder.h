// The MP4 writer of the Linux build: FFmpeg's libx264 into an MP4 file,
// through the writer module (mp4_module.h) loaded on first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "automation/cli_error.h"
#include "platform/platform.h"
#include "platform/x11/mp4_module.h"
#include "result.h"

namespace vexlo {

// Opens an MP4 file with one H.264 stream of width x height at a constant
// `fps` (0 counts as 1) at exactly `path` (created or truncated; no protocol
// or format is guessed from the name). Frame i is shown at i / fps for
// 1 / fps. Odd sizes fail first with "H.264 needs even dimensions, not WxH";
// a writer module that cannot be loaded fails with the reason. Failures
// have code 1 and the error chain joined by ": ". The encoder converts on
// the calling thread and encodes a few pictures behind it on threads of
// its own (an encoding failure surfaces at the next write or at finish);
// it is driven by one thread at a time.
[[nodiscard]] CliResult<std::unique_ptr<Encoder>> create_ffmpeg_encoder(const std::filesystem::path& path,
                                                                        uint32_t width, uint32_t height,
                                                                        uint32_t fps);

// libx264's speed setting for a recording on `cores` processors (the
// writer counts those the process may use that the machine's load leaves
// free): the
// slowest of "ultrafast", "superfast" and "veryfast" that is expected to
// encode width x height at fps in real time with room left for capturing;
// "ultrafast" when none is.
const char* x264_preset_for(uint32_t width, uint32_t height, uint32_t fps, unsigned cores);

// The libx264 settings for such a recording: x264_preset_for's preset, with
// a constant quantizer when even that is "ultrafast" (the processors are
// short), a constant rate factor otherwise.
X264Settings x264_settings_for(uint32_t width, uint32_t height, uint32_t fps, unsigned cores);

// The writer module from the first of `candidates` (module files) that
// exists; fails with "could not load the MP4 writer PATH: REASON" when it
// will not load or is not a writer module of this build, and with "the MP4
// writer (libvexlo-mp4.so) is missing; looked for PATH, PATH" when none
// exists. A loaded module stays loaded.
Result<const Mp4Module*> load_mp4_module(const std::vector<std::filesystem::path>& candidates);

// Where the program looks for its writer module: beside the program, in
// ../lib/vexlo, and where this build put it.
std::vector<std::filesystem::path> mp4_module_candidates();

}  // namespace vexlo
