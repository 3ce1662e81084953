/*
 * Joins an error chain into text and prepends context frames; the const overload copies, then
 * reuses the moving one.
 */
#include "error.h"

namespace vexlo {

std::string Error::joined() const {
  std::string text;
  for (const std::string& part : chain_) {
    // Compares addresses, not text, so only the first frame lacks a separator.
    if (&part != &chain_.front()) text += ": ";
    text += part;
  }
  return text;
}

Error Error::context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

Error Error::context(std::string message) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

}  // namespace vexlo
