// The command line shared by both programs: a command word and long options.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "automation/cli_error.h"
#include "rect.h"

namespace vexlo {

class TwinClaim;

// What the caller named, before it is resolved against the desktop.
struct TargetSpec {
  struct Window {
    std::string title;                   // never empty
    std::optional<std::string> process;  // "--process=" gives an empty text, not none
    bool operator==(const Window&) const = default;
  };
  struct Monitor {
    uint64_t index = 0;
    bool operator==(const Monitor&) const = default;
  };
  struct Region {
    Rect rect;  // width and height never 0
    bool operator==(const Region&) const = default;
  };
  std::variant<Window, Monitor, Region> value;
  bool operator==(const TargetSpec&) const = default;
};

struct CaptureArgs {
  std::string out;  // as typed; made absolute only when writing
  // The twin of `out`, when whoever chose `out` has claimed it already (the
  // automation server, for a name of its own choosing); else the writer
  // claims it. Never set by the command line.
  std::shared_ptr<TwinClaim> out_claim;
  TargetSpec target;
  uint64_t delay_ms = 0;
  bool cursor = false;
  bool restore = false;
  bool allow_desktop = false;
  bool json = false;
  bool operator==(const CaptureArgs&) const = default;
};

struct RecordArgs {
  std::string out;
  std::shared_ptr<TwinClaim> out_claim;  // as for CaptureArgs
  TargetSpec target;
  uint32_t fps = 30;
  std::optional<double> max_seconds;
  bool cursor = false;
  bool restore = false;
  bool allow_desktop = false;
  bool json = false;
  bool operator==(const RecordArgs&) const = default;
};

struct CliCommand {
  struct Help {
    bool operator==(const Help&) const = default;
  };
  struct Version {
    bool operator==(const Version&) const = default;
  };
  struct Windows {
    bool json = false;
    bool operator==(const Windows&) const = default;
  };
  struct Capture {
    CaptureArgs args;
    bool operator==(const Capture&) const = default;
  };
  struct Record {
    RecordArgs args;
    bool operator==(const Record&) const = default;
  };
  struct RecordStop {
    std::string id;  // exactly as typed
    bool json = false;
    bool operator==(const RecordStop&) const = default;
  };
  struct Mcp {
    bool operator==(const Mcp&) const = default;
  };
  std::variant<Help, Version, Windows, Capture, Record, RecordStop, Mcp> value;
  bool operator==(const CliCommand&) const = default;
};

// Given options by full name ("--json"), in ascending byte order; a flag has
// no text.
using OptionMap = std::map<std::string, std::optional<std::string>>;

// The usage text: 15 lines, no final line feed.
extern const std::string_view USAGE;

// Every failure is a usage error (code 64) naming the first fault found.
CliResult<CliCommand> parse_args(const std::vector<std::string>& words);
CliStatus check_allowed_options(const OptionMap& options, std::string_view command,
                                const std::vector<std::string_view>& allowed);
CliResult<TargetSpec> parse_target_options(const OptionMap& options);
CliResult<Rect> parse_region_option(std::string_view text);
CliResult<std::string> out_option(const OptionMap& options, std::string_view extension);
CliStatus check_out_extension(std::string_view path, std::string_view extension);
bool is_recording_id(std::string_view text);

}  // namespace vexlo
