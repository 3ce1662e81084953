// The capture tool's parts: reading its arguments (shared with
// record_start), choosing the output file, and the result it answers with.
// All run on the server's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/capture_command.h"
#include "automation/grammar.h"
#include "config.h"
#include "image.h"
#include "json_text.h"
#include "result.h"

namespace vexlo {

// The member `key` of `object`, or null when `object` is no object or has
// no such member. Points into `object`.
const Json* find_arg(const Json& object, std::string_view key);

// The member `key` of `object` when it is a JSON integer (no fraction, no
// exponent: 5.0 and 1e3 are not) that fits a signed 64-bit value; else none,
// also when the member is missing.
std::optional<int64_t> integer_arg(const Json& object, std::string_view key);
// The same for the unsigned 64-bit range (0 to 2^64 - 1).
std::optional<uint64_t> unsigned_arg(const Json& object, std::string_view key);
// The member when it is a JSON boolean, else false.
bool flag_arg(const Json& object, std::string_view key);

// The one target that "window", "monitor" or "region" names, checked; a
// monitor or region only while the user allows desktop captures (the
// settings are read through `config` for that, and only then). Fails with
// the message the client is to see.
[[nodiscard]] Result<TargetSpec, std::string> parse_target(const ConfigSource& config, const Json& arguments);

// The file a tool writes; a name of the server's own choosing comes with
// the claim on its temporary twin, which the writer takes over.
struct OutputFile {
  std::filesystem::path path;
  std::shared_ptr<TwinClaim> claim;  // null for the client's own "out"
};

// "out" when it is text (its extension checked, the path otherwise as
// given, unclaimed), else a new name in the save folder, which is created:
// the rendered file-name pattern, then " (2)", " (3)"... while the name or
// its temporary twin exists, or another writer turns out to hold the twin.
// The twin of the chosen name is claimed, so that no other writer picks it
// before this one has written it. Fails with the message the client is to
// see; a save folder or pattern holding a NUL character fails before
// anything is created.
[[nodiscard]] Result<OutputFile, std::string> output_path(const ConfigSource& config, const Json& arguments,
                                                          std::string_view extension);

// Everything cmd_capture is given, read from the arguments and the
// settings, in the tool's order of checks.
[[nodiscard]] Result<CaptureArgs, std::string> read_capture_args(const ConfigSource& config, const Json& arguments);

struct Preview {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> png;
};

// The picture scaled (triangle filter) so that its longer side is at most
// kPreviewMaxSide, as PNG. When no scaling is needed and `picture_png` (a
// PNG of the picture, as written to the file) is given, those bytes are the
// preview: nothing is encoded twice. Fails with the encoder's error.
[[nodiscard]] Result<Preview> make_preview(const RgbaBitmap& picture, std::span<const uint8_t> picture_png = {});

// "<w>x<h> capture written to <path>" when the preview is the picture's
// size, else "Preview scaled to <pw>x<ph>; the <w>x<h> file at <path> keeps
// every pixel."
std::string capture_size_text(const Preview& preview, const RgbaBitmap& picture, const std::filesystem::path& path);

// The success result: the report as JSON text, the size text and the
// preview as an inline PNG image (the file's bytes when the picture needs
// no scaling), then one text item "Warning: <message>" for each warning the
// capture logged (an agent reads the result, not the server's log); or the
// "captured, but the preview failed: " tool failure.
Json capture_tool_result(const CaptureOutcome& outcome, const std::vector<std::string>& warnings = {});

}  // namespace vexlo
