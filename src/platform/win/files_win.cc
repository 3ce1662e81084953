// Small-file reads, appends and file claims on Windows: CreateFileW, the
// kind of file from GetFileType and its attributes, LockFileEx for the claim
// and a delete disposition for a claimant's leftover. Claims open a link as
// itself (FILE_FLAG_OPEN_REPARSE_POINT) and refuse it. Files here have no
// POSIX permissions to carry over; a new file takes its folder's.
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

// All of `bytes` through `handle`, at its file pointer.
Result<void> write_all(HANDLE handle, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(handle, bytes + done, want, &n, nullptr)) return fail(Error(error_text(GetLastError())));
    if (n == 0) return fail(Error(error_text(ERROR_WRITE_FAULT)));
    done += n;
  }
  return {};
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

// Marks the file of `handle` (opened with DELETE and attribute access) to go when its last handle closes; a read-only file loses that
// attribute first, as a read-only file cannot be deleted.
Result<void> delete_on_close(HANDLE handle) {
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose)) return {};
  const DWORD error = GetLastError();
  FILE_BASIC_INFO basic{};
  if (error != ERROR_ACCESS_DENIED || !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    return fail(Error(error_text(error)));
  }
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) ||
      !SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose)) {
    return fail(Error(error_text(GetLastError())));
  }
  return {};
}

class HandleAppend final : public AppendFile {
 public:
  HandleAppend(HANDLE handle, uint64_t size) : handle_(handle), size_(size) {}
  Result<void> append(std::string_view bytes) override {
    // Another process may have written meanwhile: always at the end.
    LARGE_INTEGER nothing{};
    if (!SetFilePointerEx(handle_.get(), nothing, nullptr, FILE_END)) return fail(Error(error_text(GetLastError())));
    return write_all(handle_.get(), bytes.data(), bytes.size());
  }
  uint64_t size_at_open() const override { return size_; }

 private:
  const Handle handle_;
  const uint64_t size_;
};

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
    return write_all(file.get(), bytes.data(), bytes.size());
  }

  void take_permissions_of(const std::filesystem::path&, bool) override {}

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
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    if (file.valid()) {
      OVERLAPPED at{};
      at.OffsetHigh = kClaimOffsetHigh;
      // Another claimant may have taken our new file for a leftover and
      // locked it: then it is removing it, and we try again.
      if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) continue;
      Handle named(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (named.valid() && same_file(file.get(), named.get())) {
        return std::unique_ptr<FileClaim>(std::make_unique<LockClaim>(file.release(), path));
      }
      continue;  // removed by such a claimant before our lock
    }
    const DWORD create_error = GetLastError();
    // A folder or a file being deleted answers "access denied" here.
    if (create_error != ERROR_FILE_EXISTS && create_error != ERROR_ALREADY_EXISTS &&
        create_error != ERROR_ACCESS_DENIED) {
      return fail(FileClaimError{false, false, false, error_text(create_error)});
    }

    // Something has the name: a living writer's file, a leftover, or
    // something that is no file of ours. Opened as itself, to read only:
    // a living writer may share no more than that.
    Handle old(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!old.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) {
        if (create_error == ERROR_ACCESS_DENIED) return fail(FileClaimError{false, false, false, error_text(create_error)});
        continue;  // gone meanwhile
      }
      return fail(FileClaimError{false, false, true, error_text(error)});
    }
    if (!is_regular(old.get()) || is_link(old.get())) return fail(FileClaimError{false, true, false, "not a regular file"});
    OVERLAPPED at{};
    at.OffsetHigh = kClaimOffsetHigh;
    if (!LockFileEx(old.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return fail(FileClaimError{true, false, false, {}});
      return fail(FileClaimError{false, false, true, error_text(error)});
    }
    // Unheld: its writer has gone. Only this name goes (when our handles
    // close): other names of the file keep it.
    Handle doomed(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!doomed.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) continue;
      return fail(FileClaimError{false, false, true, error_text(error)});
    }
    if (!same_file(old.get(), doomed.get())) continue;
    if (auto removed = delete_on_close(doomed.get()); !removed) {
      return fail(FileClaimError{false, false, true, removed.error().message()});
    }
  }
  return fail(FileClaimError{false, false, false, "the file kept changing while it was being claimed"});
}

Result<std::unique_ptr<AppendFile>, FileOpenError> open_for_append(const std::filesystem::path& path,
                                                                   bool begin_anew) {
  // Without backup semantics a folder does not open.
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          begin_anew ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    std::error_code ignored;
    if (error == ERROR_ACCESS_DENIED && std::filesystem::is_directory(path, ignored)) {
      return fail(FileOpenError{true, "not a regular file"});
    }
    return fail(FileOpenError{false, error_text(error)});
  }
  if (!is_regular(file.get())) return fail(FileOpenError{true, "not a regular file"});
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return fail(FileOpenError{false, error_text(GetLastError())});
  return std::unique_ptr<AppendFile>(std::make_unique<HandleAppend>(file.release(), static_cast<uint64_t>(size.QuadPart)));
}

}  // namespace vexlo
