// What a written screenshot or recording is reported as.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vexlo {

struct CaptureReport {
  std::filesystem::path path;  // absolute
  uint32_t width = 0;          // the picture's pixel size
  uint32_t height = 0;
  std::string kind;  // "window", "monitor" or "region"
  std::optional<std::string> title;
  std::optional<std::string> process;  // the executable's file name
  std::optional<uint32_t> pid;
  std::optional<uint64_t> monitor;  // monitor index

  bool operator==(const CaptureReport&) const = default;
};

// The report of a file at `path` whose picture is width x height, describing
// `target`: a window by its title, process, pid and monitor; a monitor by
// its name and index; a region by its monitor only.
CaptureReport capture_report(const std::filesystem::path& path, uint32_t width, uint32_t height,
                             const CaptureTarget& target);

}  // namespace vexlo
