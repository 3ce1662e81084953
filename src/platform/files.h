// File operations that std::filesystem lacks, defined by each backend:
// reading a small file without ever blocking on something that is not a
// file, and an exclusive claim on a file that lives only as long as its
// holder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "result.h"

namespace vexlo {

// Why a small file could not be read.
struct FileReadError {
  enum Kind {
    kMissing,     // no such file (or folder on the way)
    kUnreadable,  // there, but the system refuses to open or read it; a folder
    kNotRegular,  // a pipe, a device, a socket...
    kTooLarge,    // more than the limit
  };
  Kind kind = kUnreadable;
  std::string text;  // the system's text, or ours for kNotRegular and kTooLarge
};

// The whole content of the regular file at `path` (a link is followed), at
// most `max_bytes` of it. Never blocks on a pipe or device: it opens without
// waiting and looks at the kind of file before reading anything.
[[nodiscard]] Result<std::string, FileReadError> read_small_regular_file(const std::filesystem::path& path,
                                                                         size_t max_bytes);

// An exclusive advisory lock on one file, taken by claim_file and given up
// when the object goes or the process ends, whichever comes first: a lock
// that is not held always means that its last holder has gone.
class FileClaim {
 public:
  virtual ~FileClaim() = default;
};

struct FileClaimError {
  bool busy = false;  // another holder, in this process or another, has the file
  std::string text;   // the system's text when not busy
};

// Opens the file at `path`, creating it empty when missing (an existing file
// is not truncated), and locks it without waiting. The lock is on the file
// that `path` names when the call returns: a file that was renamed or
// removed while the lock was being taken is let go and `path` tried again.
// Other writers may still open and write the file; the lock only tells
// claimants apart.
[[nodiscard]] Result<std::unique_ptr<FileClaim>, FileClaimError> claim_file(const std::filesystem::path& path);

}  // namespace vexlo
