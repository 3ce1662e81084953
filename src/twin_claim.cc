#include "twin_claim.h"

#include <system_error>

#include "file_names.h"
#include "paths.h"

namespace vexlo {

TwinClaim::TwinClaim(std::filesystem::path target, std::filesystem::path twin, std::unique_ptr<FileClaim> lock)
    : target_(std::move(target)), twin_(std::move(twin)), lock_(std::move(lock)) {}

TwinClaim::~TwinClaim() { abandon(); }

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
  if (held && held->target() == target) return held;
  if (holds_nul(target)) return fail(TwinClaimFailure{false, could_not_write(target, kNulInPath)});
  std::filesystem::path twin = temp_path_for(target);
  auto lock = claim_file(twin);
  if (!lock) {
    const FileClaimError& error = lock.error();
    if (error.busy) {
      return fail(TwinClaimFailure{true, could_not_write(target, "another recording or capture is already writing "
                                                                 "this file")});
    }
    return fail(TwinClaimFailure{false, could_not_write(target, error.text)});
  }
  return std::make_shared<TwinClaim>(target, std::move(twin), std::move(lock).value());
}

}  // namespace vexlo
