#include "automation/mcp.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "automation/mcp_protocol.h"
#include "automation/mcp_tools.h"
#include "json_text.h"
#include "platform/memory.h"
#include "record/recordings_to_finish.h"
#include "text.h"

namespace vexlo {

std::optional<std::string> handle_line(McpServer& server, std::string_view line) {
  const std::string_view text = trim_unicode_white_space(line);
  if (text.empty()) return std::nullopt;

  auto parsed = parse_json(text);
  if (!parsed) return compact_json(rpc_error(nullptr, kRpcParseError, "parse error: " + parsed.error()));

  const Json& value = *parsed;
  if (value.is_array()) {
    std::vector<Json> replies = handle_batch(server, value.get_ref<const Json::array_t&>());
    if (replies.empty()) return std::nullopt;
    return compact_json(Json(std::move(replies)));
  }
  auto reply = handle_request(server, value);
  if (!reply) return std::nullopt;
  return compact_json(*reply);
}

namespace {

// Watches for the request to end while the server thread reads or works.
class EndWatcher {
 public:
  explicit EndWatcher(const McpServerEnd& end) : end_(end) {
    if (end_.requested) thread_ = std::thread([this] { watch(); });
  }
  EndWatcher(const EndWatcher&) = delete;
  EndWatcher& operator=(const EndWatcher&) = delete;
  ~EndWatcher() {
    {
      std::lock_guard lock(mutex_);
      served_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The server thread, around each read: false once the end is requested,
  // so that no further request is taken.
  bool begin_reading() { return set_reading(true); }
  bool end_reading() { return set_reading(false); }

 private:
  bool set_reading(bool reading) {
    std::lock_guard lock(mutex_);
    reading_ = reading;
    return !closing_;
  }

  void watch() {
    std::unique_lock lock(mutex_);
    // Polled: a signal handler can only set the flag.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(20),
                              [this] { return served_ || end_.requested->load(); })) {
    }
    if (served_) return;
    closing_ = true;
    lock.unlock();
    // Every recording of the process, the one record_start may be waiting
    // for included, stops now and finishes its file.
    recordings_to_finish().finish_for_good();
    lock.lock();
    // Held while the process ends, so that the server thread takes no line.
    if (reading_ && !served_ && end_.end_process) end_.end_process();
  }

  const McpServerEnd& end_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reading_ = false;
  bool closing_ = false;
  bool served_ = false;
  std::thread thread_;
};

}  // namespace

int32_t serve_mcp(std::shared_ptr<Platform> platform, ConfigSource config, LineInput& input, Writer& output,
                  const McpServerEnd& end) {
  McpServer server{std::move(platform), std::move(config), {}};
  // A server takes picture after picture: their buffers are reused.
  keep_freed_memory_for_reuse();
  {
    EndWatcher watcher(end);
    std::string line;
    while (watcher.begin_reading()) {
      const LineRead read = input.read_line(line);
      if (!watcher.end_reading() || read != LineRead::kLine) break;
      if (!is_valid_utf8(line)) break;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
      }
      const std::optional<std::string> reply = handle_line(server, line);
      if (!reply) continue;
      if (!output.write(*reply + "\n") || !output.flush()) break;
    }
    stop_all_recordings(server);
  }
  return 0;
}

}  // namespace vexlo
