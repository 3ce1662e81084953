#include "json_text.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "text.h"

namespace vexlo {
namespace {

// Builds the document like nlohmann's own DOM parser, and counts depth so
// that a deeply nested text is refused instead of being built.
class BoundedDomBuilder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }

  bool start_object(size_t) override { return open(Json::object()); }
  bool key(string_t& key) override {
    // operator[] finds an earlier member of the same name: the later value
    // then replaces it.
    member_ = &(*stack_.back())[key];
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(size_t) override { return open(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    error_position_ = position;
    error_text_ = error.what();
    return false;
  }

  Json& root() { return root_; }
  bool too_deep() const { return too_deep_; }
  size_t error_position() const { return error_position_; }
  const std::string& error_text() const { return error_text_; }

 private:
  template <class V>
  Json* place(V&& value) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(value));
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<V>(value));
      return &parent.back();
    }
    *member_ = Json(std::forward<V>(value));
    return member_;
  }
  template <class V>
  bool put(V&& value) {
    place(std::forward<V>(value));
    return true;
  }
  bool open(Json container) {
    if (stack_.size() >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
  bool too_deep_ = false;
  size_t error_position_ = 0;
  std::string error_text_;
};

// Calls `visit` (offset, byte) for each byte that lies outside the JSON
// strings (opening quotes included), until it returns false.
template <class Visit>
void scan_outside_strings(std::string_view text, Visit visit) {
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (!visit(i, c)) return;
  }
}

// Where the bracket that went one level too deep stands: the reader got
// there without a fault, so counting brackets outside strings finds it.
size_t too_deep_position(std::string_view text) {
  size_t depth = 0;
  size_t found = text.size();
  scan_outside_strings(text, [&](size_t i, char c) {
    if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        found = i + 1;
        return false;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
    return true;
  });
  return found;
}

// nlohmann's texts read "[json.exception.parse_error.101] parse error at
// line 1, column 2: what went wrong"; keep what went wrong.
std::string fault_description(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    const size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  constexpr std::string_view kLead = "parse error";
  if (what.substr(0, kLead.size()) == kLead) {
    const size_t colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  return std::string(what);
}

std::string at_line_column(std::string_view text, size_t position) {
  position = std::min(position, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < position; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // A fault found before anything was read still names column 1.
  const size_t column = std::max<size_t>(position - line_start, 1);
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

std::optional<size_t> stray_nul_offset(std::string_view text) {
  std::optional<size_t> found;
  scan_outside_strings(text, [&](size_t i, char c) {
    if (c != '\0') return true;
    found = i;
    return false;
  });
  return found;
}

Result<Json, std::string> parse_json(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) {
    return fail("unexpected byte-order mark; expected a JSON value" + at_line_column(text, 1));
  }
  const std::optional<size_t> nul = stray_nul_offset(text);
  const auto nul_fault = [&] { return std::string(kStrayNulFault) + at_line_column(text, *nul + 1); };
  BoundedDomBuilder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& error) {
    // The SAX reader reports faults through parse_error; this is only a
    // guard against allocation failures and the like.
    return fail(std::string(error.what()) + at_line_column(text, text.size()));
  }
  // The library stops at a NUL as if the text ended there: unless it found
  // a fault before it, the NUL is the first one.
  if (ok) {
    if (nul) return fail(nul_fault());
    return std::move(builder.root());
  }
  if (nul && !builder.too_deep() && builder.error_position() > *nul) return fail(nul_fault());
  if (builder.too_deep()) {
    return fail("recursion limit exceeded" + at_line_column(text, too_deep_position(text)));
  }
  // The reader quotes what it last read, which may end inside a character.
  return fail(utf8_lossy(fault_description(builder.error_text())) + at_line_column(text, builder.error_position()));
}

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace vexlo
