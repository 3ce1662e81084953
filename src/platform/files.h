// File operations that std::filesystem lacks, defined by each backend:
// reading a small file and appending to one without ever blocking on
// something that is not a file, and an exclusive claim on a new file that
// lives only as long as its holder, through which the file can be written.
// None ever blocks on a pipe or device; a claim never writes through a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

// A regular file opened for appending; each append goes whole to its end.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Fails with the system's text; part of `bytes` may then have been written.
  [[nodiscard]] virtual Result<void> append(std::string_view bytes) = 0;
  // The file's size when it was opened.
  virtual uint64_t size_at_open() const = 0;
};

struct FileOpenError {
  bool not_regular = false;  // a pipe, a device, a socket or a folder is there
  std::string text;          // the system's text, or "not a regular file"
};

// Opens the regular file at `path` for appending (a link is followed),
// creating it when missing; with `begin_anew`, it is emptied. Never blocks:
// a pipe or device there fails as not_regular at once, without a byte
// written to it, whether or not anything reads the pipe.
[[nodiscard]] Result<std::unique_ptr<AppendFile>, FileOpenError> open_for_append(const std::filesystem::path& path,
                                                                                bool begin_anew);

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
  // Gives the claimed file the permission bits of the regular file at
  // `replaced` (a link there is not followed) and, where the system lets
  // its owner, that file's group; with `writable`, the owner may still read
  // and write it. Does nothing when no regular file is there, or where files
  // have no such permissions (Windows). Best effort: a file system that
  // keeps no permissions is no failure.
  virtual void take_permissions_of(const std::filesystem::path& replaced, bool writable) = 0;
};

struct FileClaimError {
  bool busy = false;         // another holder, in this process or another, has the file
  bool not_regular = false;  // a link, a pipe, a device, a folder... is in the way
  bool stuck = false;        // a file no holder has is there and could not be removed
  std::string text;          // the system's text, or "not a regular file"
};

// Claims `path` as a new file of its own: a regular file there that no
// holder has (left by a writer that has gone) is removed first, never
// written to, then the file is created exclusively, empty, and locked
// without waiting. A link at `path` is not followed, and a pipe, device or
// folder there neither holds the call up nor is touched: each fails as
// not_regular. The lock is on the file that `path` names when the call
// returns. Other writers may still open and write the file; the lock only
// tells claimants apart.
[[nodiscard]] Result<std::unique_ptr<FileClaim>, FileClaimError> claim_file(const std::filesystem::path& path);

}  // namespace vexlo
