// The recordings of a command-line process (the record command's, the
// automation server's) that the end of the user's session must let finish
// their files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace vexlo {

// What the system shows the user while a recording holds the end of the
// session up to finish its file.
inline constexpr std::string_view kFinishingRecordingReason = "Vexlo is finishing a recording";
// How long the end of the session waits for the recordings: as long as a
// closed console gives the record command (45 waits of 100 ms).
inline constexpr std::chrono::milliseconds kSessionEndPatience{4500};

// While at least one recording is registered, a session-end watch is kept;
// the session's end asks every registered recording to stop and waits until
// each has left, or the patience is up. Thread-safe.
class RecordingsToFinish {
 public:
  using WatchMaker =
      std::function<std::unique_ptr<SessionEndWatch>(std::string reason, std::function<void()> finish)>;
  RecordingsToFinish(WatchMaker make_watch, std::chrono::milliseconds patience);
  RecordingsToFinish(const RecordingsToFinish&) = delete;
  RecordingsToFinish& operator=(const RecordingsToFinish&) = delete;
  ~RecordingsToFinish();

  // A registered recording; dropping it (once the file is finished, or the
  // recording failed) takes it off the list.
  class Entry {
   public:
    Entry(RecordingsToFinish* owner, uint64_t key) : owner_(owner), key_(key) {}
    Entry(Entry&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(other.key_) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    Entry& operator=(Entry&&) = delete;
    ~Entry();

   private:
    RecordingsToFinish* owner_;
    uint64_t key_;
  };

  // Registers a recording that `stop` asks to stop (from any thread, maybe
  // more than once). While the session is ending, and once the process is
  // ending, `stop` is called at once.
  [[nodiscard]] Entry enter(std::function<void()> stop);
  // Asks every registered recording to stop and waits until none is left, at
  // most the patience; true when none is left. What the watch calls. A
  // recording registered after it has returned runs on: the session did not
  // end after all, or the process is ended anyway.
  bool finish_all();
  // The process is ending: asks every registered recording, and every one
  // registered from now on, to stop, and waits until none is left, however
  // long their files take.
  void finish_for_good();
  // How many recordings are registered.
  size_t count() const;

 private:
  void leave(uint64_t key);
  // Sets `state` and takes the stops of the recordings registered now.
  std::vector<std::function<void()>> stops_while(bool RecordingsToFinish::*state);

  const WatchMaker make_watch_;
  const std::chrono::milliseconds patience_;
  mutable std::mutex mutex_;
  std::condition_variable left_;
  std::map<uint64_t, std::function<void()>> stops_;
  uint64_t next_key_ = 0;
  bool ending_ = false;   // the session is ending: finish_all is at work
  bool closing_ = false;  // the process is ending, for good
  std::unique_ptr<SessionEndWatch> watch_;
};

// The process's own list, with the backend's session-end watch.
RecordingsToFinish& recordings_to_finish();

}  // namespace vexlo
