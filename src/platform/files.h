// File operations that std::filesystem lacks, defined by each backend:
// reading a small file without ever blocking on something that is not a
// file, and an exclusive claim on a file that lives only as long as its
// holder, through which the file can be written. Neither ever blocks on a
// pipe or device nor writes through a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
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
  // Makes `bytes` the whole content of the claimed file. Writes only to the
  // very file that the claim holds: when the path has come to name anything
  // else since (another file, a link, a pipe), nothing is written and the
  // write fails. Fails with the system's text (a full disk, say); the file
  // may then hold part of the bytes.
  [[nodiscard]] virtual Result<void> replace_content(std::span<const uint8_t> bytes) = 0;
};

struct FileClaimError {
  bool busy = false;         // another holder, in this process or another, has the file
  bool not_regular = false;  // a link, a pipe, a device... is in the way
  std::string text;          // the system's text, or "not a regular file"
};

// Opens the regular file at `path`, creating it empty when missing (an
// existing file is not truncated), and locks it without waiting. A link at
// `path` is not followed, and a pipe or device there neither holds the call
// up nor is claimed: both fail as not_regular. The lock is on the file
// that `path` names when the call returns: a file that was renamed or
// removed while the lock was being taken is let go and `path` tried again.
// Other writers may still open and write the file; the lock only tells
// claimants apart.
[[nodiscard]] Result<std::unique_ptr<FileClaim>, FileClaimError> claim_file(const std::filesystem::path& path);

}  // namespace vexlo
