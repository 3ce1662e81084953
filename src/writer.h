// Output streams as the commands see them: whole writes that may fail, and
// whose failures the commands ignore.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace vexlo {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `text` as one piece; false when the stream refused it.
  virtual bool write(std::string_view text) = 0;
  virtual bool flush() = 0;
};

// A C stream. Writes to the same stream from several writers (the command's
// and the logger's) are serialised per stream, one whole write at a time.
class StdioWriter final : public Writer {
 public:
  explicit StdioWriter(std::FILE* stream) : stream_(stream) {}
  bool write(std::string_view text) override;
  bool flush() override;

 private:
  std::FILE* stream_;
};

// Collects what is written; for tests and for callers that want the text.
class StringWriter final : public Writer {
 public:
  bool write(std::string_view text) override {
    text_.append(text);
    return true;
  }
  bool flush() override { return true; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace vexlo
