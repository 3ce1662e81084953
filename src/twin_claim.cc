#include "twin_claim.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "file_names.h"
#include "paths.h"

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

void TwinClaim::renamed() { lock_.reset(); }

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
  std::filesystem::path twin = temp_path_for(target);
  auto lock = claim_file(twin);
  if (!lock) {
    const FileClaimError& error = lock.error();
    if (error.busy) return refused(true, "another recording or capture is already writing this file");
    if (error.not_regular) return refused(false, "the temporary file " + path_text(twin) + " is not a regular file");
    return refused(false, error.text);
  }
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

  std::error_code error;
  for (int attempt = 1;; ++attempt) {
    std::filesystem::rename(claim->twin(), target, error);
    if (!error || attempt == kReplaceAttempts) break;
    std::this_thread::sleep_for(kReplaceRetryDelay);
  }
  if (error) return failed(error.message());
  claim->renamed();
  return {};
}

}  // namespace vexlo
