#include "platform/platform.h"

namespace vexlo {
namespace {

class X11Platform final : public Platform {};

}  // namespace

std::shared_ptr<Platform> make_platform() { return std::make_shared<X11Platform>(); }

}  // namespace vexlo
