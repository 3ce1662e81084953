// The capture tool, and the argument readers record_start shares with it.
#include "automation/mcp_capture.h"

#include <limits>
#include <system_error>

#include "automation/mcp_preview.h"
#include "automation/mcp_protocol.h"
#include "automation/mcp_tools.h"
#include "base64.h"
#include "file_names.h"
#include "image_encode.h"
#include "image_ops.h"
#include "log_warnings.h"
#include "paths.h"
#include "twin_claim.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Each of these texts goes back to the client unchanged as a failed tool result. kNoTarget also
// covers a "window" member that is not text, since such a member is not counted as a target.
const std::string kNoTarget = "Name a window by its exact title (list_windows shows them).";
const std::string kSeveralTargets = "Give one target: window, monitor or region.";
const std::string kEmptyTitle = "The window title is empty.";
const std::string kDesktopOff =
    "Capturing a whole monitor or a region is off in Vexlo's settings (Automation: \"Let automation capture the "
    "whole desktop\"). Name a window instead; list_windows shows them.";
// Used both when "monitor" is not a whole number and when it is negative; the index is not checked
// against the monitors here.
const std::string kBadMonitor = "monitor is an index from list_windows' monitors";
const std::string kRegionNotObject = "region is {x, y, width, height}";
// Returned alone when a member is missing; a member that is present but out of range gets a detail
// added after it.
const std::string kBadRegion = "region is {x, y, width, height} with a positive width and height";

}  // namespace

// The key is copied into a std::string for the lookup. The returned pointer stays valid only while
// `object` lives and is not changed.
const Json* find_arg(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// The unsigned case is checked first because the JSON library stores a non-negative integer as
// unsigned. A value such as 2^63 fits there but not in int64_t, so it gives none. A number with a
// fraction or exponent passes neither check.
std::optional<int64_t> integer_arg(const Json& object, std::string_view key) {
  const Json* value = find_arg(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const uint64_t number = value->get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

// A negative integer such as -1 gives none, as does any fraction, text or other type.
std::optional<uint64_t> unsigned_arg(const Json& object, std::string_view key) {
  const Json* value = find_arg(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer()) {
    const int64_t number = value->get<int64_t>();
    if (number >= 0) return static_cast<uint64_t>(number);
  }
  return std::nullopt;
}

// Only a real JSON true counts: the text "true", 1 or a missing member all give false.
bool flag_arg(const Json& object, std::string_view key) {
  const Json* value = find_arg(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// Counts which targets are named. "monitor" and "region" count whatever their type, but "window"
// counts only as text. So {"window": 3, "monitor": 0} counts as one target and takes the monitor
// path.
Result<TargetSpec, std::string> parse_target(const ConfigSource& config, const Json& arguments) {
  const Json* window = find_arg(arguments, "window");
  const bool has_window = window && window->is_string();
  const Json* monitor = find_arg(arguments, "monitor");
  const Json* region = find_arg(arguments, "region");
  const int named = int{has_window} + int{monitor != nullptr} + int{region != nullptr};
  if (named == 0) return fail(kNoTarget);
  if (named > 1) return fail(kSeveralTargets);

  // Any "process" that is not text is ignored without an error, and the window is then matched by
  // title alone.
  if (has_window) {
    const std::string& title = window->get_ref<const std::string&>();
    if (title.empty()) return fail(kEmptyTitle);
    TargetSpec::Window target{title, std::nullopt};
    if (const Json* process = find_arg(arguments, "process"); process && process->is_string()) {
      target.process = process->get<std::string>();
    }
    return TargetSpec{target};
  }

  // The permission comes before any look at the value, so that a client
  // without it learns nothing but that.
  if (!config().automation_allow_desktop) return fail(kDesktopOff);

  // "monitor" was counted only because it is present, so its value is checked here: for example
  // "0" as text or -1 fails with kBadMonitor.
  if (monitor) {
    const std::optional<uint64_t> index = unsigned_arg(arguments, "monitor");
    if (!index) return fail(kBadMonitor);
    return TargetSpec{TargetSpec::Monitor{*index}};
  }

  // Reached only when "region" is the one named target, so `region` is not null here.
  if (!region->is_object()) return fail(kRegionNotObject);
  // Each member must fit the desktop's 32-bit coordinates as given: a value
  // past them is refused, never wrapped into another rectangle.
  int64_t values[4] = {};
  // The allowed ranges: x and y must fit int32_t, and width and height run from 1 to the uint32_t
  // maximum, so a zero size is refused.
  const struct {
    const char* key;
    int64_t low, high;
  } members[] = {{"x", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
                 {"y", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
                 {"width", 1, std::numeric_limits<uint32_t>::max()},
                 {"height", 1, std::numeric_limits<uint32_t>::max()}};
  for (size_t i = 0; i < 4; ++i) {
    const auto& m = members[i];
    const Json* given = find_arg(*region, m.key);
    // A missing member fails with the bare message and no detail.
    if (!given) return fail(kBadRegion);
    const std::optional<int64_t> value = integer_arg(*region, m.key);
    // Example: a width of 0 fails as "…: width 0 is not a whole number from 1 to 4294967295". The
    // given value is printed in its JSON form.
    if (!value || *value < m.low || *value > m.high) {
      return fail(kBadRegion + ": " + m.key + " " + compact_json(*given) + " is not a whole number from " +
                  std::to_string(m.low) + " to " + std::to_string(m.high));
    }
    values[i] = *value;
  }
  // These casts keep every value, because each one was range-checked against its target type
  // above.
  const Rect rect{static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1]), static_cast<uint32_t>(values[2]),
                  static_cast<uint32_t>(values[3])};
  return TargetSpec{TargetSpec::Region{rect}};
}

// The client's own "out" path gets no claim and no folder is created for it. Only the extension
// check can reject it.
Result<OutputFile, std::string> output_path(const ConfigSource& config, const Json& arguments,
                                            std::string_view extension) {
  if (const Json* out = find_arg(arguments, "out"); out && out->is_string()) {
    const std::string& text = out->get_ref<const std::string&>();
    if (auto checked = check_out_extension(text, extension); !checked) return fail(checked.error().message);
    return OutputFile{path_from_utf8(text), nullptr};
  }

  // The settings are read once, so the folder and the file-name pattern come from the same
  // snapshot.
  const Config settings = config();
  const fs::path folder = standalone_save_folder(settings);
  const std::string base = render_filename_pattern(settings);
  // Cut at the NUL, the folder would be another one: nothing is created.
  const fs::path first = numbered_name(folder, base, extension, 1);
  if (holds_nul(first)) return fail(could_not_write(first, kNulInPath).message);

  // The folder is created only after the NUL check has passed. Its failure text is passed on
  // unchanged.
  if (auto failure = create_folder(folder)) return fail(std::move(*failure));

  // On failure, the error names the path it stopped at and the cause, and these are turned into
  // the client's message.
  auto named = claim_free_name(folder, base, extension);
  if (!named) return fail(could_not_write(named.error().path, named.error().cause).message);
  return OutputFile{std::move(named->path), std::move(named->claim)};
}

// The target is checked before the output path. A bad target therefore fails before any folder is
// created or any name is claimed.
Result<CaptureArgs, std::string> read_capture_args(const ConfigSource& config, const Json& arguments) {
  auto target = parse_target(config, arguments);
  if (!target) return fail(std::move(target).error());
  auto out = output_path(config, arguments, "png");
  if (!out) return fail(std::move(out).error());

  CaptureArgs args;
  args.out = path_text(out->path);
  args.out_claim = std::move(out->claim);
  args.target = std::move(*target);
  // A missing, negative or non-integer delay means no delay. A missing "cursor" or "restore" means
  // false.
  args.delay_ms = unsigned_arg(arguments, "delay_ms").value_or(0);
  args.cursor = flag_arg(arguments, "cursor");
  args.restore = flag_arg(arguments, "restore");
  args.allow_desktop = config().automation_allow_desktop;
  return args;
}

// There are three cases. If the preview keeps the picture's size and PNG bytes were given, those
// bytes are copied. If it keeps the size but no bytes were given, the picture itself is encoded.
// Otherwise the picture is first resized with the triangle filter and then encoded. In every case,
// 100 is passed to the encoder.
Result<Preview> make_preview(const RgbaBitmap& picture, std::span<const uint8_t> picture_png) {
  const PreviewSize size = preview_size(picture.width, picture.height);
  const bool unscaled = size == PreviewSize{picture.width, picture.height};
  if (unscaled && !picture_png.empty()) {
    return Preview{size.width, size.height, std::vector<uint8_t>(picture_png.begin(), picture_png.end())};
  }
  Result<std::vector<uint8_t>> png = unscaled
                                         ? encode_image(picture, "png", 100)
                                         : encode_image(resize_triangle(picture, size.width, size.height), "png", 100);
  if (!png) return fail(std::move(png).error());
  return Preview{size.width, size.height, std::move(*png)};
}

// Example: a 3000x2000 picture gets a 1568x1045 preview, so the text reads "Preview scaled to
// 1568x1045; the 3000x2000 file at <path> keeps every pixel."
std::string capture_size_text(const Preview& preview, const RgbaBitmap& picture, const fs::path& path) {
  const auto dimensions = [](uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
  };
  if (preview.width == picture.width && preview.height == picture.height) {
    return dimensions(picture.width, picture.height) + " capture written to " + path_text(path);
  }
  return "Preview scaled to " + dimensions(preview.width, preview.height) + "; the " +
         dimensions(picture.width, picture.height) + " file at " + path_text(path) + " keeps every pixel.";
}

Json capture_tool_result(const CaptureOutcome& outcome, const std::vector<std::string>& warnings) {
  auto preview = make_preview(outcome.picture, outcome.png);
  // The file has already been written at this point. Even so, the whole call is reported as failed
  // when only the preview fails.
  if (!preview) return tool_error_result("captured, but the preview failed: " + preview.error().message());

  Json report = Json::object();
  report["type"] = "text";
  report["text"] = compact_json(capture_report_json(outcome.report));
  Json size = Json::object();
  size["type"] = "text";
  size["text"] = capture_size_text(*preview, outcome.picture, outcome.report.path);
  Json image = Json::object();
  image["type"] = "image";
  image["mimeType"] = "image/png";
  // The image item carries the preview's bytes, not the file's, unless make_preview reused the
  // file's bytes.
  image["data"] = base64_encode(preview->png);

  Json result = Json::object();
  // The content order is fixed: the report, then the size text, then the image. Warning items are
  // appended after all three.
  result["content"] = Json::array({std::move(report), std::move(size), std::move(image)});
  result["isError"] = false;
  add_warning_items(result, warnings);
  return result;
}

// Bad arguments and capture failures both become failed tool results inside a success envelope,
// never RPC errors. The collector lives across cmd_capture, and its messages become the result's
// warning items.
Json tool_capture(McpServer& server, const Json& arguments) {
  auto args = read_capture_args(server.config, arguments);
  if (!args) return tool_error_result(args.error());
  WarningCollector warnings;
  auto outcome = cmd_capture(*server.platform, *args);
  if (!outcome) return tool_error_result(outcome.error().message);
  return capture_tool_result(*outcome, warnings.messages());
}

}  // namespace vexlo
