// Stop events on Linux: a Unix socket named after the recording's stop event.
// The recording process listens; a requester's connection is the stop event
// being set, and the one byte the recording process sends back on it is the
// done event. Like the named events, the name vanishes with the listener,
// and only the session's user (the same uid) counts on either end.
//
// The socket is a file in the user's runtime folder (our own folder in it,
// mode 0700), where no other user can take its name first. Only without a
// runtime folder is it an abstract socket, whose names anyone may take; the
// peer's uid is checked on both ends either way.
#include "record/stop_events.h"

#include "application_id.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace vexlo {
namespace {

constexpr char kDoneByte = 'd';

struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
  std::string file;  // the socket file's path; empty for an abstract name
};

// "com.vexlo.screencap.record.<id>.stop": the stop event's name without
// the session namespace, which is implied.
std::string socket_name(std::string_view id) {
  std::string name = stop_event_name(id, "stop");
  name.erase(0, name.find('\\') + 1);
  return name;
}

// The abstract address (leading NUL) for the id; none when it does not fit.
std::optional<SocketAddress> abstract_address(std::string_view id) {
  const std::string name = socket_name(id);
  SocketAddress socket;
  socket.address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof socket.address.sun_path) return std::nullopt;
  std::memcpy(socket.address.sun_path + 1, name.data(), name.size());
  socket.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return socket;
}

// A socket file's address; none when the path does not fit.
std::optional<SocketAddress> file_address(const std::string& folder, std::string_view id) {
  SocketAddress socket;
  // The folder names the application already.
  socket.file = folder + "/record." + std::string(id) + ".stop";
  socket.address.sun_family = AF_UNIX;
  if (socket.file.size() + 1 > sizeof socket.address.sun_path) return std::nullopt;
  std::memcpy(socket.address.sun_path, socket.file.data(), socket.file.size());
  socket.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket.file.size() + 1);
  return socket;
}

// A folder that is this user's alone: a real folder (not a link), owned by
// us, open to nobody else.
bool private_folder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 077) == 0;
}

// The user's runtime folder: $XDG_RUNTIME_DIR, or else the one the system
// makes for each user, when it is there. None: there is no runtime folder.
std::optional<std::string> runtime_folder() {
  const char* given = std::getenv("XDG_RUNTIME_DIR");
  if (given && given[0] == '/') return std::string(given);
  if (given && given[0] != '\0') return std::nullopt;  // relative: the variable is broken, so ignored
  const std::string system = "/run/user/" + std::to_string(getuid());
  if (private_folder(system)) return system;
  return std::nullopt;
}

// Our folder of stop sockets inside the runtime folder. The recording side
// makes it (mode 0700) when missing and refuses one that is not private to
// the user; the requesting side only looks.
struct SocketFolder {
  std::optional<std::string> path;  // none: abstract sockets
  int error = 0;                    // errno when the folder is there but unusable
};

SocketFolder socket_folder(bool create) {
  const std::optional<std::string> runtime = runtime_folder();
  if (!runtime) return {};
  struct stat info {};
  if (stat(runtime->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};  // named but not there
  const std::string folder = *runtime + "/" + std::string(kApplicationId);
  if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {std::nullopt, errno};
  if (!private_folder(folder)) {
    // Ours, but made open by hand: closed again. Anyone else's: refused.
    if (create && lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
        chmod(folder.c_str(), 0700) == 0) {
      return {folder, 0};
    }
    return {std::nullopt, create ? EACCES : 0};
  }
  return {folder, 0};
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
  std::string file;  // the socket file to remove at the end; empty when abstract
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
    // The name goes first: a requester from now on finds no recording.
    if (!file.empty()) unlink(file.c_str());
    file.clear();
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
  const SocketFolder folder = socket_folder(/*create=*/true);
  if (folder.error != 0) return fail(creation_error(folder.error));
  // A runtime folder whose path is too long for a socket address leaves the
  // abstract name, which every requester tries after the file.
  std::optional<SocketAddress> address;
  if (folder.path) address = file_address(*folder.path, id);
  if (!address) address = abstract_address(id);
  if (!address) return fail(creation_error(ENAMETOOLONG));
  auto state = std::make_shared<StopEvents::State>();
  state->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listener < 0) return fail(creation_error(errno));
  const auto bind_socket = [&] {
    return bind(state->listener, reinterpret_cast<const sockaddr*>(&address->address), address->length) == 0;
  };
  bool bound = bind_socket();
  if (!bound && errno == EADDRINUSE && !address->file.empty()) {
    // Left by a recording process of the same id that ended without
    // cleaning up (the id's process number is ours now): only this user
    // can have put it in the private folder.
    unlink(address->file.c_str());
    bound = bind_socket();
  }
  if (!bound) return fail(creation_error(errno));
  state->file = address->file;
  if (listen(state->listener, SOMAXCONN) != 0) return fail(creation_error(errno));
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

namespace {

// A connection to the recording's socket whose peer is this user, or -1.
int connect_to_recording(const SocketAddress& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 || !same_user(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CliStatus request_stop(const std::string& id, std::chrono::nanoseconds timeout) {
  // The socket file first; the abstract name serves recordings made where
  // there was no runtime folder or its path did not fit a socket address.
  int fd = -1;
  if (const SocketFolder folder = socket_folder(/*create=*/false); folder.path) {
    if (const auto address = file_address(*folder.path, id)) fd = connect_to_recording(*address);
  }
  if (fd < 0) {
    if (const auto address = abstract_address(id)) fd = connect_to_recording(*address);
  }
  if (fd < 0) return fail(no_recording_error(id));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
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
    // The connection ended without done: the recording process has gone
    // without finishing its file (it was killed, or it crashed).
    return fail(ended_unfinished_error(id));
  }
  return fail(not_finished_error(id, timeout));
}

}  // namespace vexlo
