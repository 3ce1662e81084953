#include "platform/platform.h"

namespace vexlo {
namespace {

class WindowsPlatform final : public Platform {};

}  // namespace

std::shared_ptr<Platform> make_platform() { return std::make_shared<WindowsPlatform>(); }

}  // namespace vexlo
