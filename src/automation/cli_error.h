// How a failed automation step reaches the user: a message and an exit code.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "result.h"

namespace vexlo {

// The exit codes of the command line.
enum ExitCode : int32_t {
  kExitOk = 0,
  kExitFailed = 1,     // the desktop or the file system could not do it
  kExitRefused = 2,    // names something absent or not allowed
  kExitMinimized = 3,  // the named window is minimized and --restore was not given
  kExitUnsupported = 4,  // listed in the usage text only
  kExitUsage = 64,     // the command line does not parse
};

struct CliError {
  std::string message;  // without a final line feed
  int32_t exit_code = kExitFailed;

  CliError() = default;
  CliError(std::string message, int32_t exit_code) : message(std::move(message)), exit_code(exit_code) {}
  // An engine error becomes a failure (code 1) whose message is the chain
  // joined by ": ", context first.
  CliError(const Error& error) : message(error.joined()), exit_code(kExitFailed) {}

  bool operator==(const CliError&) const = default;
};

template <class T>
using CliResult = Result<T, CliError>;
using CliStatus = Result<void, CliError>;

inline Failure<CliError> cli_fail(std::string message, int32_t exit_code) {
  return {CliError(std::move(message), exit_code)};
}

}  // namespace vexlo
