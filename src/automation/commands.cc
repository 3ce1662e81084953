#include "automation/commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "automation/capture_command.h"
#include "automation/listing.h"
#include "automation/mcp.h"
#include "automation/record_command.h"
#include "automation/run.h"
#include "config.h"
#include "json_text.h"
#include "line_input.h"
#include "paths.h"
#include "platform/process.h"

namespace vexlo {
namespace {

int32_t cmd_windows(Platform& platform, bool json, Writer& out, Writer& err) {
  auto listing = desktop_listing(platform);
  if (!listing) return report_failure(err, listing.error());
  out.write(json ? compact_json(*listing) + "\n" : listing_text(*listing));
  return kExitOk;
}

int32_t capture_command(Platform& platform, const CaptureArgs& args, Writer& out, Writer& err) {
  auto outcome = cmd_capture(platform, args);
  if (!outcome) return report_failure(err, outcome.error());
  out.write((args.json ? compact_json(capture_report_json(outcome->report)) : path_text(outcome->report.path)) + "\n");
  return kExitOk;
}

}  // namespace

int32_t report_failure(Writer& err, const CliError& error) {
  err.write("vexlo: " + error.message + "\n");
  return error.exit_code;
}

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
          return capture_command(*platform, variant.args, out, err);
        } else if constexpr (std::is_same_v<T, CliCommand::Record>) {
          return run_record(*platform, variant.args, out, err);
        } else if constexpr (std::is_same_v<T, CliCommand::RecordStop>) {
          return run_record_stop(variant.id, variant.json, out, err);
        } else {
          static_assert(std::is_same_v<T, CliCommand::Mcp>);
          // The user's desktop permission is read afresh for every tool
          // list and tool; until the settings file is read here, it has
          // its default, off.
          StdioLineInput input(stdin);
          // Ctrl+C, a console close and the signals that ask a process to
          // end finish the recordings' files first, as the record command
          // does.
          install_console_ctrl_handler();
          const McpServerEnd end{&stop_requested_flag, [] {
                                   // Not stdin: the server thread holds it, waiting.
                                   std::fflush(stdout);
                                   std::fflush(stderr);
                                   std::_Exit(kExitOk);
                                 }};
          return serve_mcp(platform, load_user_config, input, out, end);
        }
      },
      command.value);
}

}  // namespace vexlo
