#include "line_input.h"

namespace vexlo {

LineRead StdioLineInput::read_line(std::string& line) {
  line.clear();
  // getc, not fread: a pipe hands over what it has without waiting for a
  // full buffer, so each request is answered as soon as its line is in.
  for (;;) {
    const int c = std::getc(stream_);
    if (c == EOF) {
      if (std::ferror(stream_)) return LineRead::kFailed;
      return line.empty() ? LineRead::kEnd : LineRead::kLine;
    }
    line += static_cast<char>(c);
    if (c == '\n') return LineRead::kLine;
  }
}

LineRead StringLineInput::read_line(std::string& line) {
  line.clear();
  if (pos_ >= text_.size()) return LineRead::kEnd;
  const size_t feed = text_.find('\n', pos_);
  const size_t end = feed == std::string::npos ? text_.size() : feed + 1;
  line.assign(text_, pos_, end - pos_);
  pos_ = end;
  return LineRead::kLine;
}

}  // namespace vexlo
