/*
 * Fills a CaptureReport from the output path, the picture's size and the alternative the target's
 * variant holds. std::visit picks the branch by that alternative's type at compile time, so each
 * kind sets only its own optional fields and leaves the others empty.
 */
#include "record/capture_report.h"

#include <type_traits>

namespace vexlo {

CaptureReport capture_report(const std::filesystem::path& path, uint32_t width, uint32_t height,
                             const CaptureTarget& target) {
  CaptureReport report;
  report.path = path;
  report.width = width;
  report.height = height;
  std::visit(
      [&report](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, CaptureTarget::Window>) {
          report.kind = "window";
          report.title = t.window.title;
          report.process = t.window.process;
          report.pid = t.window.pid;
          report.monitor = t.window.monitor;
        } else if constexpr (std::is_same_v<T, CaptureTarget::Monitor>) {
          report.kind = "monitor";
          report.title = t.monitor.name;
          report.monitor = t.monitor.index;
        } else {
          report.kind = "region";
          report.monitor = t.monitor;
        }
      },
      target.value);
  return report;
}

}  // namespace vexlo
