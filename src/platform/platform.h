// The doorway through which automation and recording reach the desktop.
// No operating-system type appears here; each backend implements it.
#pragma once

#include <memory>

namespace vexlo {

// Shared by reference count; may be called from any thread.
class Platform {
 public:
  virtual ~Platform() = default;
};

// The desktop of this build (Windows or X11); defined by the backend.
std::shared_ptr<Platform> make_platform();

}  // namespace vexlo
