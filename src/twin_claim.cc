#include "twin_claim.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "file_names.h"
#include "paths.h"
#include "platform/full_path.h"

namespace vexlo {
namespace {

// Replacing a file fails on Windows while another process has it open
// without sharing its deletion (a reader of the settings file, a viewer of
// the last shot); such a hold is usually brief.
constexpr int kReplaceAttempts = 5;
constexpr auto kReplaceRetryDelay = std::chrono::milliseconds(20);

}  // namespace

TwinClaim::TwinClaim(std::filesystem::path target, std::filesystem::path twin, std::unique_ptr<FileClaim> lock)
    : target_(std::move(target)), twin_(std::move(twin)), lock_(std::move(lock)) {}

TwinClaim::~TwinClaim() { abandon(); }

Result<void> TwinClaim::write(std::span<const uint8_t> bytes) {
  if (!lock_) return fail(Error("the temporary file is no longer held"));
  return lock_->replace_content(bytes);
}

Result<void> TwinClaim::rename_onto_target() {
  if (!lock_) return fail(Error("the temporary file is no longer held"));
  // Checked again: the target may have changed while the twin was written.
  lock_->take_permissions_of(target_, false);
  std::error_code error;
  for (int attempt = 1;; ++attempt) {
    std::filesystem::rename(twin_, target_, error);
    if (!error || attempt == kReplaceAttempts) break;
    std::this_thread::sleep_for(kReplaceRetryDelay);
  }
  if (error) return fail(Error(error.message()));
  lock_.reset();
  return {};
}

Result<void> TwinClaim::mark_held_by_dialog() {
  return write(std::span(reinterpret_cast<const uint8_t*>(kDialogHoldMark.data()), kDialogHoldMark.size()));
}

void TwinClaim::abandon() {
  if (!lock_) return;
  // Removed while still held: no other writer can have made a new twin yet.
  std::error_code ignored;
  std::filesystem::remove(twin_, ignored);
  lock_.reset();
}

CliError could_not_write(const std::filesystem::path& path, std::string_view cause) {
  return CliError("could not write " + path_text(path) + ": " + std::string(cause), kExitFailed);
}

Result<std::shared_ptr<TwinClaim>, TwinClaimFailure> claim_twin(const std::filesystem::path& target,
                                                                std::shared_ptr<TwinClaim> held) {
  const auto refused = [&](bool busy, std::string cause) {
    CliError error = could_not_write(target, cause);
    return fail(TwinClaimFailure{busy, std::move(cause), std::move(error)});
  };
  if (held && held->target() == target) return held;
  if (holds_nul(target)) return refused(false, std::string(kNulInPath));
  // Found now rather than when a whole recording is to be renamed onto it.
  std::error_code ignored;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(target, ignored))) {
    return refused(false, std::make_error_code(std::errc::is_a_directory).message());
  }
  std::filesystem::path twin = temp_path_for(target);
  // Said before the system answers with a misleading "path not found", and
  // with the limit the target itself has: the twin is written first.
  if (auto refusal = path_length_refusal(target, PathUse::kTwinnedFile)) return refused(false, *refusal);
  auto lock = claim_file(twin);
  if (!lock) {
    const FileClaimError& error = lock.error();
    if (error.busy) {
      // The holder's twin says what holds it; a writer's own bytes never
      // begin with the mark, which is no image or video.
      auto held_by = read_small_regular_file(twin, kDialogHoldMark.size());
      if (held_by && *held_by == kDialogHoldMark) return refused(true, std::string(kDialogHoldsName));
      return refused(true, "another recording or capture is already writing this file");
    }
    if (error.not_regular) return refused(false, "the temporary file " + path_text(twin) + " is not a regular file");
    if (error.stuck) {
      return refused(false, "could not remove the temporary file " + path_text(twin) + " left by an earlier write: " +
                                error.text);
    }
    return refused(false, error.text);
  }
  (*lock)->take_permissions_of(target, true);
  return std::make_shared<TwinClaim>(target, std::move(twin), std::move(lock).value());
}

Result<void, TwinClaimFailure> write_through_twin(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                                                  std::shared_ptr<TwinClaim> held) {
  auto made = claim_twin(target, std::move(held));
  if (!made) return fail(std::move(made).error());
  const std::shared_ptr<TwinClaim> claim = std::move(made).value();
  const auto failed = [&](const std::string& cause) {
    claim->abandon();
    return fail(TwinClaimFailure{false, cause, could_not_write(target, cause)});
  };
  if (auto written = claim->write(bytes); !written) return failed(written.error().message());
  if (auto renamed = claim->rename_onto_target(); !renamed) return failed(renamed.error().message());
  return {};
}

std::filesystem::path numbered_name(const std::filesystem::path& folder, std::string_view base,
                                    std::string_view extension, uint64_t n) {
  std::string name(base);
  if (n >= 2) name += " (" + std::to_string(n) + ")";
  name += ".";
  name += extension;
  return folder / path_from_utf8(name);
}

Result<FreeName, FreeNameFailure> claim_free_name(const std::filesystem::path& folder, std::string_view base,
                                                  std::string_view extension) {
  // A path counts as taken when the file system describes an entry of any
  // kind there (a dangling link too: the rename would replace it); a failed
  // query counts as free.
  const auto exists = [](const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    return !error && std::filesystem::exists(status);
  };
  // Cut at the NUL, the folder or the name would be another one.
  if (holds_nul(numbered_name(folder, base, extension, 1))) {
    return fail(FreeNameFailure{numbered_name(folder, base, extension, 1), std::string(kNulInPath)});
  }
  for (uint64_t n = 1;; ++n) {
    std::filesystem::path path = numbered_name(folder, base, extension, n);
    // A leftover temporary twin means another writer may still rename onto
    // the plain name, so it takes the name too.
    if (exists(path) || exists(temp_path_for(path))) continue;
    auto absolute = absolute_path_by_text(path);
    if (!absolute) return FreeName{std::move(path), nullptr};  // the writer reports it
    auto claim = claim_twin(without_trailing_separators(*absolute));
    if (claim) {
      // A writer that renamed onto this name between the look and the claim
      // left no twin to find: look again, now that no writer can take it.
      if (exists(path)) {
        (*claim)->abandon();
        continue;
      }
      return FreeName{std::move(path), std::move(claim).value()};
    }
    // Another writer took this name between the look and the claim.
    if (!claim.error().busy) return fail(FreeNameFailure{without_trailing_separators(*absolute), claim.error().cause});
  }
}

}  // namespace vexlo
