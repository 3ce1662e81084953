#include "automation/commands.h"

#include <cstdio>
#include <string>
#include <type_traits>

#include "automation/listing.h"
#include "automation/mcp.h"
#include "config.h"
#include "json_text.h"
#include "line_input.h"

namespace vexlo {
namespace {

int32_t report_failure(Writer& err, const CliError& error) {
  err.write("vexlo: " + error.message + "\n");
  return error.exit_code;
}

int32_t not_built_yet(Writer& err, std::string_view command) {
  return report_failure(
      err, CliError("the " + std::string(command) + " command is not available in this build", kExitFailed));
}

int32_t cmd_windows(Platform& platform, bool json, Writer& out, Writer& err) {
  auto listing = desktop_listing(platform);
  if (!listing) return report_failure(err, listing.error());
  out.write(json ? compact_json(*listing) + "\n" : listing_text(*listing));
  return kExitOk;
}

}  // namespace

int32_t run_command(const CliCommand& command, std::shared_ptr<Platform> platform, Writer& out, Writer& err) {
  return std::visit(
      [&](const auto& variant) -> int32_t {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, CliCommand::Help>) {
          out.write(std::string(USAGE) + "\n");
          return kExitOk;
        } else if constexpr (std::is_same_v<T, CliCommand::Version>) {
          out.write(std::string(kVersionLine) + "\n");
          return kExitOk;
        } else if constexpr (std::is_same_v<T, CliCommand::Windows>) {
          return cmd_windows(*platform, variant.json, out, err);
        } else if constexpr (std::is_same_v<T, CliCommand::Capture>) {
          return not_built_yet(err, "capture");
        } else if constexpr (std::is_same_v<T, CliCommand::Record>) {
          return not_built_yet(err, "record");
        } else if constexpr (std::is_same_v<T, CliCommand::RecordStop>) {
          return not_built_yet(err, "record --stop");
        } else {
          static_assert(std::is_same_v<T, CliCommand::Mcp>);
          // The user's desktop permission is read afresh for every tool
          // list and tool; until the settings file is read here, it has
          // its default, off.
          StdioLineInput input(stdin);
          return serve_mcp(platform, load_user_config, input, out);
        }
      },
      command.value);
}

}  // namespace vexlo
