// Small-file reads and file claims on Windows: CreateFileW, the kind of file
// from GetFileType and its attributes, and LockFileEx for the claim. Claims
// open a link as itself (FILE_FLAG_OPEN_REPARSE_POINT) and refuse it.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "platform/win/win_error.h"

namespace vexlo {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kClaimAttempts = 8;
// The claim locks one byte far past any content: Windows locks keep other
// handles from reading and writing the bytes they cover, and the writers
// must stay free to write the file.
constexpr DWORD kClaimOffsetHigh = 0x40000000;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// The C library's words where the error has them, like the program's other
// file errors (which come from the standard library), else the system's.
std::string error_text(DWORD code) {
  const std::error_condition condition = std::system_category().default_error_condition(static_cast<int>(code));
  if (condition.category() == std::generic_category()) return condition.message();
  return system_error_text(code);
}

bool is_regular(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether a handle opened with FILE_FLAG_OPEN_REPARSE_POINT is a link (a
// symbolic link or junction) rather than a file. Other reparse points, such
// as cloud placeholders, are files.
bool is_link(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) &&
         (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(info.ReparseTag);
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

class LockClaim final : public FileClaim {
 public:
  LockClaim(HANDLE handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  ~LockClaim() override { CloseHandle(handle_); }  // closing the handle lets the lock go

  Result<void> replace_content(std::span<const uint8_t> bytes) override {
    // The claim's own handle only reads, so that other writers (the video
    // writer) can still open the file; the file is opened again for
    // writing, a link as itself, and written only when it is still the
    // claimed file.
    Handle file(CreateFileW(path_.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return fail(Error(error_text(GetLastError())));
    if (!is_regular(file.get()) || is_link(file.get()) || !same_file(handle_, file.get())) {
      return fail(Error("the file was replaced while it was being written"));
    }
    if (!SetEndOfFile(file.get())) return fail(Error(error_text(GetLastError())));  // at 0: just opened
    size_t done = 0;
    while (done < bytes.size()) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      DWORD n = 0;
      if (!WriteFile(file.get(), bytes.data() + done, want, &n, nullptr)) {
        return fail(Error(error_text(GetLastError())));
      }
      if (n == 0) return fail(Error(error_text(ERROR_WRITE_FAULT)));
      done += n;
    }
    return {};
  }

 private:
  HANDLE handle_;
  const std::filesystem::path path_;
};

}  // namespace

Result<std::string, FileReadError> read_small_regular_file(const std::filesystem::path& path, size_t max_bytes) {
  // Without backup semantics a folder does not open: it cannot be read.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return fail(FileReadError{missing ? FileReadError::kMissing : FileReadError::kUnreadable,
                              error_text(error)});
  }
  if (!is_regular(file.get())) return fail(FileReadError{FileReadError::kNotRegular, "not a regular file"});

  std::string text;
  char buffer[16384];
  // One byte past the limit tells a file of exactly the limit from a larger one.
  while (text.size() <= max_bytes) {
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, max_bytes + 1 - text.size()));
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, want, &n, nullptr)) {
      return fail(FileReadError{FileReadError::kUnreadable, error_text(GetLastError())});
    }
    if (n == 0) return text;
    text.append(buffer, n);
  }
  return fail(FileReadError{FileReadError::kTooLarge, "larger than " + std::to_string(max_bytes) + " bytes"});
}

Result<std::unique_ptr<FileClaim>, FileClaimError> claim_file(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    // Read access is enough to lock, and shared with everyone: the writer
    // opens the file again for itself, and the finished file is renamed
    // while the claim is still held.
    // A link is opened as itself (and refused), never followed.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return fail(FileClaimError{false, false, error_text(GetLastError())});
    if (!is_regular(file.get()) || is_link(file.get())) return fail(FileClaimError{false, true, "not a regular file"});
    OVERLAPPED at{};
    at.OffsetHigh = kClaimOffsetHigh;
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return fail(FileClaimError{true, false, {}});
      return fail(FileClaimError{false, false, error_text(error)});
    }
    // The holder before us may have renamed or removed the file between our
    // open and our lock: then the lock is on a file the path no longer names.
    Handle named(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (named.valid() && same_file(file.get(), named.get())) {
      return std::unique_ptr<FileClaim>(std::make_unique<LockClaim>(file.release(), path));
    }
  }
  return fail(FileClaimError{false, false, "the file kept changing while it was being claimed"});
}

}  // namespace vexlo
