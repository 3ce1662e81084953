// The automation server's state, shared by the dispatcher and the tools.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace vexlo {

// Whether the user lets automation capture whole monitors and regions
// (`automation_allow_desktop`). Called afresh every time a tool list or a
// tool needs it, so that a change the user saves is seen at once; called
// only on the server's thread.
using AllowDesktopSource = std::function<bool()>;

// One recording started by record_start and not yet collected.
struct McpRecording {
  std::filesystem::path path;               // as record_start reported it
  std::shared_ptr<std::atomic<bool>> stop;  // read by the recording's stop check
  std::thread thread;                       // the recording; joined when collected
};

// Running recordings by id ("1234-1"). Touched only by the server's thread.
using RecordingRegistry = std::map<std::string, McpRecording>;

// Made when the server starts, dropped when it returns.
struct McpServer {
  std::shared_ptr<Platform> platform;
  AllowDesktopSource allow_desktop;
  RecordingRegistry recordings;
};

}  // namespace vexlo
