/*
 * Turns the command line's words into a CliCommand in two passes. scan_options first reads every
 * word after the command into an OptionMap, checking each name against one table of known options.
 * Then the command's own parser refuses options that command does not take and reads the target,
 * the output path and the numbers. Parsing stops at the first fault with a usage error. Because
 * OptionMap is ordered by name, a fault shared by several options is reported for the lowest name
 * in byte order, not the first one typed.
 */
#include "automation/grammar.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "numbers.h"
#include "text.h"

namespace vexlo {

// Printed for help; its exit-code line lists the same numbers as ExitCode.
const std::string_view USAGE =
    "usage:\n"
    "  vexlo windows [--json]\n"
    "  vexlo capture --window <title> [--process <exe>] [--restore] --out <file.png>\n"
    "                [--delay-ms N] [--cursor] [--json]\n"
    "  vexlo capture (--monitor <n> | --region x,y,w,h) --allow-desktop --out <file.png>\n"
    "                [--delay-ms N] [--cursor] [--json]\n"
    "  vexlo record  --window <title> [--process <exe>] [--restore] --out <file.mp4>\n"
    "                [--fps 30] [--max-seconds N] [--cursor] [--json]\n"
    "  vexlo record  (--monitor <n> | --region x,y,w,h) --allow-desktop --out <file.mp4> [...]\n"
    "  vexlo record  --stop <id> [--json]\n"
    "  vexlo mcp\n"
    "  vexlo --help | --version\n"
    "\n"
    "exit codes: 0 ok, 1 failed, 2 refused, 3 minimized, 4 unsupported here, 64 usage.\n"
    "In a terminal use vexlo-cli; docs/AUTOMATION.md has the details.";

namespace {

enum class OptionKind { Value, Flag };

struct OptionDef {
  std::string_view name;
  OptionKind kind;
};

// Every option of every command, checked whatever the command is. A name listed here that the
// command does not take is refused later as "does not take", while a name missing here is an
// "unknown option". Value options take text after '=' or the next word; flags take none.
constexpr std::array<OptionDef, 13> kOptions{{
    {"--window", OptionKind::Value},
    {"--process", OptionKind::Value},
    {"--out", OptionKind::Value},
    {"--delay-ms", OptionKind::Value},
    {"--monitor", OptionKind::Value},
    {"--region", OptionKind::Value},
    {"--fps", OptionKind::Value},
    {"--max-seconds", OptionKind::Value},
    {"--stop", OptionKind::Value},
    {"--json", OptionKind::Flag},
    {"--cursor", OptionKind::Flag},
    {"--allow-desktop", OptionKind::Flag},
    {"--restore", OptionKind::Flag},
}};

Failure<CliError> usage_error(std::string message) { return cli_fail(std::move(message), kExitUsage); }

std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

bool has(const OptionMap& options, std::string_view name) { return options.count(std::string(name)) != 0; }

// Callers pass only Value options that has() found, and scan_options gives each of those text.
const std::string& text_of(const OptionMap& options, std::string_view name) {
  return *options.at(std::string(name));
}

CliResult<OptionMap> scan_options(const std::vector<std::string>& words) {
  OptionMap options;
  // Starts at 1 because words[0] is the command word, which parse_args has already checked.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Single-dash and bare words are refused, so `-h` after a command is an unexpected argument.
    if (word.size() < 2 || word.compare(0, 2, "--") != 0) {
      return usage_error("unexpected argument " + quoted(word));
    }
    // Splits at the first '=': "--out=a=b.png" names --out with the value "a=b.png", and "--out="
    // gives an empty value that still counts as given.
    const size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = word.substr(eq + 1);

    const auto def = std::find_if(kOptions.begin(), kOptions.end(),
                                  [&](const OptionDef& d) { return d.name == name; });
    if (def == kOptions.end()) return usage_error("unknown option " + quoted(name));
    // Even an empty value counts here, so "--json=" is refused.
    if (def->kind == OptionKind::Flag && value) return usage_error(name + " takes no value");
    if (def->kind == OptionKind::Value && !value) {
      // The next word is the value whatever it looks like.
      if (i + 1 >= words.size()) return usage_error(name + " needs a value");
      // So `--window --json` makes the title `--json`.
      value = words[++i];
    }
    // A second occurrence is refused in any spelling, so `--out=a.png --out b.png` fails here.
    if (!options.emplace(name, std::move(value)).second) return usage_error(name + " given twice");
  }
  return options;
}

CliResult<CliCommand> parse_capture(const OptionMap& options) {
  static const std::vector<std::string_view> allowed{"--window", "--process", "--out",    "--delay-ms",
                                                     "--monitor", "--region", "--cursor", "--allow-desktop",
                                                     "--restore", "--json"};
  CaptureArgs args;
  // Checked first, so a foreign option is reported before any fault in the target or the path.
  if (auto st = check_allowed_options(options, "capture", allowed); !st) return fail(std::move(st).error());
  auto target = parse_target_options(options);
  if (!target) return fail(std::move(target).error());
  args.target = std::move(*target);
  auto out = out_option(options, "png");
  if (!out) return fail(std::move(out).error());
  args.out = std::move(*out);
  // Without the option the delay stays 0.
  if (has(options, "--delay-ms")) {
    const std::string& text = text_of(options, "--delay-ms");
    const auto delay = parse_u64(text);
    if (!delay) return usage_error("--delay-ms needs a whole number of milliseconds, not " + quoted(text));
    args.delay_ms = *delay;
  }
  // Flags are true by presence alone. Whether --restore fits the target is judged in
  // parse_target_options, and --allow-desktop is passed on to resolving.
  args.cursor = has(options, "--cursor");
  args.restore = has(options, "--restore");
  args.allow_desktop = has(options, "--allow-desktop");
  args.json = has(options, "--json");
  return CliCommand{CliCommand::Capture{std::move(args)}};
}

CliResult<CliCommand> parse_record_stop(const OptionMap& options) {
  // Reached only when --stop is present, so text_of below always finds it. Any other option,
  // target options included, is refused.
  for (const auto& [name, value] : options) {
    if (name != "--stop" && name != "--json") return usage_error("`record --stop` does not take " + name);
  }
  const std::string& id = text_of(options, "--stop");
  // The id is kept as typed, leading zeros too, so `007-1` stays `007-1`.
  if (!is_recording_id(id)) return usage_error(quoted(id) + " is not a recording id (they look like 1234-1)");
  return CliCommand{CliCommand::RecordStop{id, has(options, "--json")}};
}

CliResult<CliCommand> parse_record(const OptionMap& options) {
  static const std::vector<std::string_view> allowed{
      "--window", "--process",     "--out",    "--monitor",       "--region", "--fps",
      "--max-seconds", "--cursor", "--allow-desktop", "--restore", "--json"};
  RecordArgs args;
  if (auto st = check_allowed_options(options, "record", allowed); !st) return fail(std::move(st).error());
  auto target = parse_target_options(options);
  if (!target) return fail(std::move(target).error());
  args.target = std::move(*target);
  auto out = out_option(options, "mp4");
  if (!out) return fail(std::move(out).error());
  args.out = std::move(*out);
  // Without --fps the default of 30 from RecordArgs stays.
  if (has(options, "--fps")) {
    const std::string& text = text_of(options, "--fps");
    const auto fps = parse_u32(text);
    // A value parse_u32 rejects and a value outside 1..60 both get the same message.
    if (!fps || *fps < 1 || *fps > 60) return usage_error("--fps is 1 to 60, not " + quoted(text));
    args.fps = *fps;
  }
  if (has(options, "--max-seconds")) {
    const std::string& text = text_of(options, "--max-seconds");
    const auto seconds = parse_decimal(text);
    // The negated comparison refuses NaN as well as zero and negatives; isfinite refuses infinity.
    if (!seconds || !(*seconds > 0) || !std::isfinite(*seconds)) {
      return usage_error("--max-seconds needs a positive number, not " + quoted(text));
    }
    args.max_seconds = *seconds;
  }
  args.cursor = has(options, "--cursor");
  args.restore = has(options, "--restore");
  args.allow_desktop = has(options, "--allow-desktop");
  args.json = has(options, "--json");
  return CliCommand{CliCommand::Record{std::move(args)}};
}

}  // namespace

CliResult<CliCommand> parse_args(const std::vector<std::string>& words) {
  // Help and version are recognized only as the first word and return before anything else is
  // scanned, so `vexlo --help --bogus` prints help.
  if (words.empty()) return usage_error("no command given");
  const std::string& command = words.front();
  if (command == "-h" || command == "help" || command == "--help") return CliCommand{CliCommand::Help{}};
  if (command == "-V" || command == "version" || command == "--version") return CliCommand{CliCommand::Version{}};
  // Command words match exactly, case included.
  if (command != "windows" && command != "capture" && command != "record" && command != "mcp") {
    return usage_error("unknown command " + quoted(command));
  }

  auto scanned = scan_options(words);
  if (!scanned) return fail(std::move(scanned).error());
  const OptionMap& options = *scanned;

  if (command == "mcp") {
    // mcp takes no options at all.
    if (auto st = check_allowed_options(options, "mcp", {}); !st) return fail(std::move(st).error());
    return CliCommand{CliCommand::Mcp{}};
  }
  if (command == "windows") {
    if (auto st = check_allowed_options(options, "windows", {"--json"}); !st) return fail(std::move(st).error());
    return CliCommand{CliCommand::Windows{has(options, "--json")}};
  }
  if (command == "capture") return parse_capture(options);
  // A record command with --stop is the stop form whatever else is given; parse_record_stop then
  // refuses the rest.
  if (has(options, "--stop")) return parse_record_stop(options);
  return parse_record(options);
}

CliStatus check_allowed_options(const OptionMap& options, std::string_view command,
                                const std::vector<std::string_view>& allowed) {
  // Walks the map in order, so with two foreign options the lower name in byte order is the one
  // named; values are not looked at here.
  for (const auto& [name, value] : options) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      return usage_error(quoted(command) + " does not take " + name);
    }
  }
  return {};
}

CliResult<TargetSpec> parse_target_options(const OptionMap& options) {
  std::vector<std::string> given;
  // Names are collected in this fixed order, so the message reads "--window and --region"
  // whichever was typed first; with all three it joins them with two "and"s.
  for (std::string_view name : {"--window", "--monitor", "--region"}) {
    if (has(options, name)) given.emplace_back(name);
  }
  if (given.size() >= 2) {
    std::string names;
    for (const std::string& name : given) names += (names.empty() ? "" : " and ") + name;
    return usage_error("give one target, not " + names);
  }
  // At this point at most one target was given.
  if (given.size() == 1 && given.front() == "--window") {
    const std::string& title = text_of(options, "--window");
    if (title.empty()) return usage_error("--window needs the window's exact title");
    TargetSpec::Window window{title, std::nullopt};
    if (has(options, "--process")) window.process = text_of(options, "--process");
    return TargetSpec{std::move(window)};
  }
  // Checked before the missing-target case, so `--process x` with no target reports this error
  // rather than asking for a target.
  for (std::string_view name : {"--process", "--restore"}) {
    if (has(options, name)) return usage_error(std::string(name) + " only goes with --window");
  }
  if (given.empty()) return usage_error("name a target: --window, --monitor or --region");
  if (given.front() == "--monitor") {
    const std::string& text = text_of(options, "--monitor");
    // Any index parse_u64 accepts is kept; whether a monitor has that index is decided when the
    // target is resolved.
    const auto index = parse_u64(text);
    if (!index) return usage_error("--monitor needs an index from `vexlo windows`, not " + quoted(text));
    return TargetSpec{TargetSpec::Monitor{*index}};
  }
  // Only --region can remain here.
  auto rect = parse_region_option(text_of(options, "--region"));
  if (!rect) return fail(std::move(rect).error());
  return TargetSpec{TargetSpec::Region{*rect}};
}

CliResult<Rect> parse_region_option(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Splits at every comma; for the last part the comma is npos, and substr clamps that length to
  // the end of the text. `1, 2, 300, 200` gives four trimmed parts; `1,2,3,4,` gives five and is
  // refused, and so is empty text, which gives one part.
  while (true) {
    const size_t comma = text.find(',', start);
    parts.push_back(trim_unicode_white_space(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  const auto refused = [&] {
    return usage_error("--region is x,y,width,height in desktop pixels, not " + quoted(text));
  };
  if (parts.size() != 4) return refused();
  const auto x = parse_i32(parts[0]);
  const auto y = parse_i32(parts[1]);
  const auto width = parse_u32(parts[2]);
  const auto height = parse_u32(parts[3]);
  // x and y are signed 32-bit values; width and height are unsigned and must be above zero.
  if (!x || !y || !width || !height || *width == 0 || *height == 0) return refused();
  return Rect{*x, *y, *width, *height};
}

CliResult<std::string> out_option(const OptionMap& options, std::string_view extension) {
  // The path is returned as typed; only its extension is checked.
  if (!has(options, "--out")) return usage_error("--out <file." + std::string(extension) + "> is required");
  const std::string& path = text_of(options, "--out");
  if (auto st = check_out_extension(path, extension); !st) return fail(std::move(st).error());
  return path;
}

CliStatus check_out_extension(std::string_view path, std::string_view extension) {
  // The last component; a trailing separator does not make an empty one.
  std::string_view trimmed = path;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
  // For `shots\a.png\` the trailing separator is dropped and the name is `a.png`.
  const size_t sep = trimmed.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? trimmed : trimmed.substr(sep + 1);

  std::optional<std::string_view> found;
  const size_t dot = name.rfind('.');
  // A dot at 0 marks a name like `.png` that has no extension, and `..` never has one. `a.` gives
  // an empty extension, which is refused below.
  if (dot != std::string_view::npos && dot != 0 && name != "..") found = name.substr(dot + 1);
  // The extension is compared after ASCII lowering, so `A.PNG` passes for png; callers pass the
  // extension in lowercase.
  if (!found || ascii_lower(*found) != extension) {
    return usage_error("the output file must end in ." + std::string(extension) + ": " + quoted(path));
  }
  return {};
}

// Splits at the first hyphen and needs ASCII digits on both sides, so `12-3-4` fails because its
// right side holds a hyphen. There is no length limit.
bool is_recording_id(std::string_view text) {
  const size_t hyphen = text.find('-');
  if (hyphen == std::string_view::npos) return false;
  const std::string_view left = text.substr(0, hyphen);
  const std::string_view right = text.substr(hyphen + 1);
  const auto all_digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return all_digits(left) && all_digits(right);
}

}  // namespace vexlo
