// Small-file reads and file claims on Linux: open(2) without blocking (and,
// for writing, without following links), fstat(2) for the kind of file,
// flock(2) for the claim.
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
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(file.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(Error(errno_text(errno)));
      if (n == 0) return fail(Error(errno_text(EIO)));
      done += static_cast<size_t>(n);
    }
    return {};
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
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    // Read-only is enough to lock; O_NONBLOCK keeps a pipe of that name from
    // holding us up, O_NOFOLLOW a link from being followed (or its missing
    // target created).
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno == ELOOP) return fail(FileClaimError{false, true, "not a regular file"});
      return fail(FileClaimError{false, false, errno_text(errno)});
    }
    auto claim = std::make_unique<FlockClaim>(fd, path);
    struct stat held {};
    if (fstat(fd, &held) != 0) return fail(FileClaimError{false, false, errno_text(errno)});
    if (!S_ISREG(held.st_mode)) return fail(FileClaimError{false, true, "not a regular file"});
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return fail(FileClaimError{true, false, {}});
      return fail(FileClaimError{false, false, errno_text(errno)});
    }
    // The holder before us may have renamed or removed the file between our
    // open and our lock: then the lock is on a file the path no longer names.
    struct stat named {};
    if (lstat(path.c_str(), &named) == 0 && same_file(named, held)) {
      return std::unique_ptr<FileClaim>(std::move(claim));
    }
  }
  return fail(FileClaimError{false, false, "the file kept changing while it was being claimed"});
}

}  // namespace vexlo
