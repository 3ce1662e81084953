// Stop events on Linux: an abstract Unix socket named after the recording's
// stop event. The recording process listens; a requester's connection is the
// stop event being set, and the one byte the recording process sends back
// on it is the done event. Like the named events, the name vanishes with the
// listener, and only the session's user (the same uid) counts on either end.
#include "record/stop_events.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace vexlo {
namespace {

constexpr char kDoneByte = 'd';

// The abstract address (leading NUL) for the id; none when it does not fit.
std::optional<std::pair<sockaddr_un, socklen_t>> socket_address(std::string_view id) {
  std::string name = stop_event_name(id, "stop");
  name.erase(0, name.find('\\') + 1);  // the session namespace is implied
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return std::pair{address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

void send_done(int fd) {
  [[maybe_unused]] ssize_t n = send(fd, &kDoneByte, 1, MSG_NOSIGNAL);
  close(fd);
}

}  // namespace

struct StopEvents::State {
  int listener = -1;
  int wake[2] = {-1, -1};  // closing the write end ends the listener thread
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex mutex;  // guards done and waiting
  bool done = false;
  std::vector<int> waiting;  // requesters not yet told that the file is done

  ~State() { close_all(); }

  // Accepts requesters until woken: each one sets the stop flag and waits
  // for done (answered at once when done is already set).
  void listen_loop() {
    pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (true) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (!same_user(fd)) {
        close(fd);
        continue;
      }
      stop.store(true);
      std::lock_guard lock(mutex);
      if (done) {
        send_done(fd);
      } else {
        waiting.push_back(fd);
      }
    }
  }

  void set_done() {
    std::lock_guard lock(mutex);
    done = true;
    for (int fd : waiting) send_done(fd);
    waiting.clear();
  }

  void close_all() {
    if (wake[1] >= 0) close(wake[1]);
    wake[1] = -1;
    if (thread.joinable()) thread.join();
    for (int* fd : {&listener, &wake[0]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    // Requesters still waiting see the connection end without done.
    std::lock_guard lock(mutex);
    for (int fd : waiting) close(fd);
    waiting.clear();
  }
};

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

CliResult<StopEvents> create_stop_events(const std::string& id) {
  const auto creation_error = [](int error) {
    return CliError("could not create the stop event: " + std::string(std::strerror(error)), kExitFailed);
  };
  const auto address = socket_address(id);
  if (!address) return fail(creation_error(ENAMETOOLONG));
  auto state = std::make_shared<StopEvents::State>();
  state->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listener < 0) return fail(creation_error(errno));
  if (bind(state->listener, reinterpret_cast<const sockaddr*>(&address->first), address->second) != 0 ||
      listen(state->listener, SOMAXCONN) != 0) {
    return fail(creation_error(errno));
  }
  if (pipe2(state->wake, O_CLOEXEC) != 0) return fail(creation_error(errno));
  try {
    state->thread = std::thread([raw = state.get()] { raw->listen_loop(); });
  } catch (const std::system_error& error) {
    return fail(creation_error(error.code().value()));
  }
  return StopEvents{std::move(state)};
}

bool stop_event_is_set(const StopEvents& events) { return events.state && events.state->stop.load(); }

void set_done_event(const StopEvents& events) {
  if (events.state) events.state->set_done();
}

void close_stop_events(StopEvents& events) {
  if (events.state) events.state->close_all();
}

CliStatus request_stop(const std::string& id, std::chrono::nanoseconds timeout) {
  const auto address = socket_address(id);
  if (!address) return fail(no_recording_error(id));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(no_recording_error(id));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address->first), address->second) != 0 || !same_user(fd)) {
    return fail(no_recording_error(id));
  }
  // Connected: the stop event is set. Wait for the done byte.
  const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::nanoseconds(0));
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // timed out (or failed)
    char byte = 0;
    const ssize_t n = recv(fd, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1 && byte == kDoneByte) return {};
    break;  // the recording process closed its events without done
  }
  return fail(not_finished_error(id, timeout));
}

}  // namespace vexlo
