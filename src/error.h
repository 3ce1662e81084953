// Error chains: a message with the causes beneath it, turned into text once
// at the boundary where a user reads it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vexlo {

// An error: the outermost message first, then each cause in turn. A layer
// that adds meaning wraps the error with one context frame.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : chain_{std::move(message)} {}

  // The outermost message (what a log line prints).
  const std::string& message() const { return chain_.front(); }
  // The causes beneath the outermost message, outermost first.
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
  // "context: cause: cause".
  std::string joined() const;

  // This error becomes the cause of a new outermost message.
  Error context(std::string message) &&;
  Error context(std::string message) const&;

 private:
  std::vector<std::string> chain_{std::string()};
};

}  // namespace vexlo
