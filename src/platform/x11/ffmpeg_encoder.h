// The MP4 writer of the Linux build: FFmpeg's libx264 into an MP4 file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "automation/cli_error.h"
#include "platform/platform.h"

namespace vexlo {

// Opens an MP4 file with one H.264 stream of width x height at a constant
// `fps` (0 counts as 1) at exactly `path` (created or truncated; no protocol
// or format is guessed from the name). Frame i is shown at i / fps for
// 1 / fps. Odd sizes fail first with "H.264 needs even dimensions, not WxH".
// Failures have code 1 and the error chain joined by ": ". The encoder
// converts and encodes on several threads internally but is driven by one
// thread at a time.
[[nodiscard]] CliResult<std::unique_ptr<Encoder>> create_ffmpeg_encoder(const std::filesystem::path& path,
                                                                        uint32_t width, uint32_t height,
                                                                        uint32_t fps);

}  // namespace vexlo
