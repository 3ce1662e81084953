// The automation server's state, shared by the dispatcher and the tools.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "automation/cli_error.h"
#include "config.h"
#include "platform/platform.h"
#include "record/recorder.h"

namespace vexlo {


// What a recording thread ended with: its summary or its failure, or none
// when the thread ended by an exception (it crashed).
using RecordingOutcome = std::optional<CliResult<RecordSummary>>;

// The thread of one recording and the slot it leaves its outcome in.
struct RecordingThread {
  std::thread handle;
  // Written by the thread just before it ends; read only after join.
  std::shared_ptr<RecordingOutcome> outcome = std::make_shared<RecordingOutcome>();

  // Waits for the thread to end (at once when it has) and takes its outcome.
  RecordingOutcome join();
};

// One recording started by record_start and not yet collected.
struct McpRecording {
  std::filesystem::path path;               // as record_start reported it
  std::shared_ptr<std::atomic<bool>> stop;  // read by the recording's stop check
  RecordingThread thread;                   // the recording; joined when collected
};

// Running recordings by id ("1234-1"). Touched only by the server's thread.
using RecordingRegistry = std::map<std::string, McpRecording>;

// Made when the server starts, dropped when it returns.
struct McpServer {
  std::shared_ptr<Platform> platform;
  // The user's settings, read afresh every time a tool list or a tool needs
  // them (automation_allow_desktop, the save folder and file-name pattern),
  // so that a change the user saves is seen at once. Server thread only.
  ConfigSource config;
  RecordingRegistry recordings;
};

}  // namespace vexlo
