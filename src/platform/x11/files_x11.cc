// Small-file reads, appends and file claims on Linux: open(2) without
// blocking (and, for claims, without following links), fstat(2) for the kind
// of file, flock(2) for the claim, fchmod(2) and fchown(2) for a replaced
// file's permissions.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace vexlo {
namespace {

// Claims retried when the file keeps being renamed or removed under us.
constexpr int kClaimAttempts = 8;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string errno_text(int error) { return std::strerror(error); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// All of `bytes` to `fd`, resuming after signals.
Result<void> write_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error(errno_text(errno)));
    if (n == 0) return fail(Error(errno_text(EIO)));
    done += static_cast<size_t>(n);
  }
  return {};
}

class DescriptorAppend final : public AppendFile {
 public:
  explicit DescriptorAppend(int fd) : fd_(fd) {}
  int fd() const { return fd_.get(); }
  void set_size(uint64_t size) { size_ = size; }
  Result<void> append(std::string_view bytes) override { return write_all(fd_.get(), bytes.data(), bytes.size()); }
  uint64_t size_at_open() const override { return size_; }

 private:
  const Descriptor fd_;
  uint64_t size_ = 0;
};

class FlockClaim final : public FileClaim {
 public:
  FlockClaim(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~FlockClaim() override { close(fd_); }  // closing the last descriptor lets the lock go

  Result<void> replace_content(std::span<const uint8_t> bytes) override {
    // The claim's own descriptor is read-only; the file is opened again for
    // writing, without following a link or waiting for a pipe's reader, and
    // written only when it is still the claimed file.
    const Descriptor file(open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return fail(Error(errno == ELOOP ? "not a regular file" : errno_text(errno)));
    struct stat held {}, opened {};
    if (fstat(fd_, &held) != 0 || fstat(file.get(), &opened) != 0) return fail(Error(errno_text(errno)));
    if (!S_ISREG(opened.st_mode) || !same_file(held, opened)) {
      return fail(Error("the file was replaced while it was being written"));
    }
    if (ftruncate(file.get(), 0) != 0) return fail(Error(errno_text(errno)));
    return write_all(file.get(), bytes.data(), bytes.size());
  }

  void take_permissions_of(const std::filesystem::path& replaced, bool writable) override {
    struct stat old {};
    if (lstat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    // The group first: changing it may clear bits that the mode then sets.
    // Only a member of the group may give it, so a refusal is expected.
    struct stat held {};
    if (fstat(fd_, &held) == 0 && held.st_gid != old.st_gid) (void)fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
    // The nine permission bits, not set-id bits: new content earns no
    // privileges from the old file.
    mode_t mode = old.st_mode & 0777;
    if (writable) mode |= S_IRUSR | S_IWUSR;
    (void)fchmod(fd_, mode);
  }

 private:
  int fd_;
  const std::filesystem::path path_;
};

}  // namespace

Result<std::string, FileReadError> read_small_regular_file(const std::filesystem::path& path, size_t max_bytes) {
  // O_NONBLOCK: opening a pipe must not wait for a writer.
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return fail(FileReadError{FileReadError::kMissing, errno_text(error)});
    // A socket refuses to be opened at all; it is still no file.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      return fail(FileReadError{FileReadError::kNotRegular, "not a regular file"});
    }
    return fail(FileReadError{FileReadError::kUnreadable, errno_text(error)});
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return fail(FileReadError{FileReadError::kUnreadable, errno_text(errno)});
  // A folder cannot be read as a file, as on Windows.
  if (S_ISDIR(info.st_mode)) return fail(FileReadError{FileReadError::kUnreadable, errno_text(EISDIR)});
  if (!S_ISREG(info.st_mode)) return fail(FileReadError{FileReadError::kNotRegular, "not a regular file"});

  std::string text;
  char buffer[16384];
  // One byte past the limit tells a file of exactly the limit from a larger one.
  while (text.size() <= max_bytes) {
    const size_t want = std::min(sizeof buffer, max_bytes + 1 - text.size());
    const ssize_t n = read(file.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(FileReadError{FileReadError::kUnreadable, errno_text(errno)});
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
  return fail(FileReadError{FileReadError::kTooLarge, "larger than " + std::to_string(max_bytes) + " bytes"});
}

Result<std::unique_ptr<FileClaim>, FileClaimError> claim_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a pipe of that name from holding us up, O_NOFOLLOW a
  // link from being followed; read-only is enough to lock.
  constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    const int fd = open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      auto claim = std::make_unique<FlockClaim>(fd, path);
      // Another claimant may have taken our new file for a leftover and
      // locked it: then it is removing it, and we try again.
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) continue;
        return fail(FileClaimError{false, false, false, errno_text(errno)});
      }
      struct stat held {}, named {};
      if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && same_file(named, held)) {
        return std::unique_ptr<FileClaim>(std::move(claim));
      }
      continue;  // removed by such a claimant before our lock
    }
    if (errno != EEXIST) return fail(FileClaimError{false, false, false, errno_text(errno)});

    // Something has the name: a living writer's file, a leftover, or
    // something that is no file of ours.
    const Descriptor old(open(path.c_str(), kOpenFlags));
    if (old.get() < 0) {
      const int error = errno;
      if (error == ENOENT) continue;  // gone meanwhile
      if (error == ELOOP || error == ENXIO) return fail(FileClaimError{false, true, false, "not a regular file"});
      return fail(FileClaimError{false, false, true, errno_text(error)});
    }
    struct stat held {};
    if (fstat(old.get(), &held) != 0) return fail(FileClaimError{false, false, true, errno_text(errno)});
    if (!S_ISREG(held.st_mode)) return fail(FileClaimError{false, true, false, "not a regular file"});
    if (flock(old.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return fail(FileClaimError{true, false, false, {}});
      return fail(FileClaimError{false, false, true, errno_text(errno)});
    }
    // Unheld: its writer has gone. Only the name goes; whatever other names
    // the file has (a hard link) keep their content.
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0 || !same_file(named, held)) continue;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(FileClaimError{false, false, true, errno_text(errno)});
    }
  }
  return fail(FileClaimError{false, false, false, "the file kept changing while it was being claimed"});
}

Result<std::unique_ptr<AppendFile>, FileOpenError> open_for_append(const std::filesystem::path& path,
                                                                   bool begin_anew) {
  // O_NONBLOCK: a pipe without a reader fails at once (ENXIO) instead of
  // waiting for one; with a reader, it is opened and refused below.
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (begin_anew ? O_TRUNC : 0);
  auto file = std::make_unique<DescriptorAppend>(open(path.c_str(), flags, 0666));
  if (file->fd() < 0) {
    const int error = errno;
    if (error == ENXIO || error == EISDIR) return fail(FileOpenError{true, "not a regular file"});
    return fail(FileOpenError{false, errno_text(error)});
  }
  struct stat info {};
  if (fstat(file->fd(), &info) != 0) return fail(FileOpenError{false, errno_text(errno)});
  if (!S_ISREG(info.st_mode)) return fail(FileOpenError{true, "not a regular file"});
  (void)fcntl(file->fd(), F_SETFL, O_APPEND);  // blocking writes, as for any file
  file->set_size(static_cast<uint64_t>(info.st_size));
  return std::unique_ptr<AppendFile>(std::move(file));
}

}  // namespace vexlo
