#include "platform/platform.h"

namespace vexlo {
namespace {

// Desktop operations that this build does not have yet fail with code 1.
CliError unavailable(const char* what) {
  return CliError(std::string(what) + " is not available in this build", kExitFailed);
}

class X11Platform final : public Platform {
 public:
  CliResult<std::vector<MonitorInfo>> monitors() override { return fail(unavailable("listing monitors")); }
  CliResult<std::vector<WindowInfo>> windows() override { return fail(unavailable("listing windows")); }
  CliResult<RgbaBitmap> capture_window(const WindowInfo&, bool) override {
    return fail(unavailable("capturing a window"));
  }
  CliResult<RgbaBitmap> capture_monitor(const MonitorInfo&, bool) override {
    return fail(unavailable("capturing a monitor"));
  }
  CliResult<RgbaBitmap> capture_region(const Rect&, bool) override { return fail(unavailable("capturing a region")); }
  CliStatus restore(const WindowInfo&) override { return fail(unavailable("restoring a window")); }
  void minimize(const WindowInfo&) override {}
  bool is_window(const WindowInfo&) override { return false; }
  CliResult<std::unique_ptr<FrameSource>> start_source(const RecordSource&, bool) override {
    return fail(unavailable("recording"));
  }
  CliResult<std::unique_ptr<Encoder>> create_encoder(const std::filesystem::path&, uint32_t, uint32_t,
                                                     uint32_t) override {
    return fail(unavailable("video encoding"));
  }
};

}  // namespace

std::shared_ptr<Platform> make_platform() { return std::make_shared<X11Platform>(); }

}  // namespace vexlo
