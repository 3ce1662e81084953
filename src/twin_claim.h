// The one right to write a target's temporary twin. Every writer that goes
// through the twin (the automation captures, every recording) claims it
// before its first byte and keeps the claim until the twin is renamed onto
// the target or removed, so that two writers never share one twin and the
// target is only ever replaced by one whole file.
#pragma once

#include <filesystem>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "automation/cli_error.h"
#include "platform/files.h"

namespace vexlo {

// Not copyable; shared by the writer and whoever claimed for it.
class TwinClaim {
 public:
  TwinClaim(std::filesystem::path target, std::filesystem::path twin, std::unique_ptr<FileClaim> lock);
  TwinClaim(const TwinClaim&) = delete;
  TwinClaim& operator=(const TwinClaim&) = delete;
  // Abandons the twin unless it was renamed.
  ~TwinClaim();

  const std::filesystem::path& target() const { return target_; }  // absolute
  const std::filesystem::path& twin() const { return twin_; }

  // Makes `bytes` the whole content of the twin, through the claim: a link
  // or pipe put in the twin's place is never written through. Fails with
  // the system's text.
  [[nodiscard]] Result<void> write(std::span<const uint8_t> bytes);
  // Gives the finished twin the permissions of the file it replaces (none
  // when there is none) and renames it onto the target; then the claim
  // goes. Fails with the system's text, the claim kept.
  [[nodiscard]] Result<void> rename_onto_target();
  // Tells other writers, in this process or another, that an open save
  // dialog holds the name: the empty twin gets kDialogHoldMark as its
  // content, and claim_twin refuses with kDialogHoldsName.
  [[nodiscard]] Result<void> mark_held_by_dialog();
  // The write failed: the twin is removed (a failure to remove it is
  // ignored), then the claim goes. Does nothing once the claim has gone.
  void abandon();

 private:
  std::filesystem::path target_;
  std::filesystem::path twin_;
  std::unique_ptr<FileClaim> lock_;
};

struct TwinClaimFailure {
  bool busy = false;  // a living writer holds the twin
  std::string cause;  // why, without the target
  CliError error;     // "could not write <target>: " + cause, code 1
};

// A twin's content while a save dialog holds its name, and the cause a
// writer that finds it held is refused with.
inline constexpr std::string_view kDialogHoldMark = "vexlo: held by an open save dialog\n";
inline constexpr std::string_view kDialogHoldsName = "an open save dialog of Vexlo holds this name";

// What a write to a path holding a NUL character fails with.
inline constexpr std::string_view kNulInPath = "a file name cannot hold a NUL character";

// Claims the twin of `target` (absolute, without a trailing separator) as a
// new, empty file; `held`, when it is the claim of that same target, is
// taken over instead. A twin left behind by a writer that has gone is
// removed first (only that name: a hard link's other name keeps its
// content). The new twin already has the permissions of the file at the
// target, its owner still writing it, so that a private file's content is
// never readable by others on the way. Fails, touching nothing, with
// "could not write <target>: another recording or capture is already
// writing this file" while a living writer holds the twin (kDialogHoldsName
// when that writer is an open save dialog), with kNulInPath
// for a target holding a NUL character, with the system's text for
// "Is a directory" when a folder has the target's name (the rename could
// never replace it), with "the temporary file <twin> is not a regular file"
// when a link, pipe, device or folder has the twin's name (it is neither
// followed nor waited for), with "could not remove the temporary file <twin>
// left by an earlier write: " and the system's text when a leftover stays,
// and with the system's text otherwise.
[[nodiscard]] Result<std::shared_ptr<TwinClaim>, TwinClaimFailure> claim_twin(
    const std::filesystem::path& target, std::shared_ptr<TwinClaim> held = nullptr);

// Writes `bytes` as the whole file at `target` (without a trailing
// separator) through its twin: claims the twin (or takes over `held`, as
// claim_twin does), writes it through the claim and renames it onto
// `target`, which then has the permissions (and, where allowed, the group)
// of the regular file it replaced, or a new file's. The rename replaces
// whatever entry has the target's name, a link or pipe included (a link's
// target is never written), except a folder, which fails the write. So the target appears whole or not at all:
// on failure the twin is removed and the target left as it was. Fails as
// claim_twin does, or with the system's text. The folder is not created.
[[nodiscard]] Result<void, TwinClaimFailure> write_through_twin(const std::filesystem::path& target,
                                                                std::span<const uint8_t> bytes,
                                                                std::shared_ptr<TwinClaim> held = nullptr);

// "could not write <path>: <cause>", code 1.
CliError could_not_write(const std::filesystem::path& path, std::string_view cause);

// `folder` joined with `base` + "." + `extension`, or, for n of 2 and more,
// with `base` + " (n)." + `extension`.
std::filesystem::path numbered_name(const std::filesystem::path& folder, std::string_view base,
                                    std::string_view extension, uint64_t n);

// A new file's name, chosen and claimed.
struct FreeName {
  std::filesystem::path path;        // numbered_name's, as it names the folder
  std::shared_ptr<TwinClaim> claim;  // its twin's; null only when the path cannot be made absolute
};

struct FreeNameFailure {
  std::filesystem::path path;  // the name that could not be claimed
  std::string cause;
};

// The first of numbered_name(folder, base, extension, 1, 2, 3...) that is
// free: neither the name nor its temporary twin exists (a failed look
// counts as free; a leftover twin may still be renamed onto the name), and
// its twin can be claimed. The claim is what settles it between writers
// that look at once, in this process or another: a writer that finds the
// twin held moves on to the next number, so no two of them ever get one
// name and no file already there is replaced by a new one. The claim is
// kept until the file is written through it (write_through_twin with it as
// `held`) or dropped. The folder is not created. Fails with kNulInPath when
// the name holds a NUL character (before anything is touched), or with
// claim_twin's cause for anything but a held twin.
[[nodiscard]] Result<FreeName, FreeNameFailure> claim_free_name(const std::filesystem::path& folder,
                                                                std::string_view base, std::string_view extension);

}  // namespace vexlo
