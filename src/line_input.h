// Input read line by line, as the automation server reads its requests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vexlo {

enum class LineRead {
  kLine,    // a line was read (possibly the last one, without a line feed)
  kEnd,     // nothing left: zero bytes were read
  kFailed,  // the stream reported an error
};

// One reader, one thread. No length limit: a whole line is held in memory.
class LineInput {
 public:
  virtual ~LineInput() = default;
  // `line` becomes the bytes up to and including the next line feed, or up
  // to the end of input; its old content is replaced.
  virtual LineRead read_line(std::string& line) = 0;
};

// A C stream, such as stdin (which the program entries put in binary mode,
// so that bytes arrive untranslated). The stream stays owned by the caller.
class StdioLineInput final : public LineInput {
 public:
  explicit StdioLineInput(std::FILE* stream) : stream_(stream) {}
  LineRead read_line(std::string& line) override;

 private:
  std::FILE* stream_;
};

// Fixed text, for tests and callers that already hold the input.
class StringLineInput final : public LineInput {
 public:
  explicit StringLineInput(std::string text) : text_(std::move(text)) {}
  LineRead read_line(std::string& line) override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

}  // namespace vexlo
