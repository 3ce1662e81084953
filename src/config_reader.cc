#include "config_reader.h"

#include <bitset>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "text.h"

namespace vexlo {
namespace {

using nlohmann::json;

constexpr size_t kJpegQualityField = 5;
constexpr size_t kDimField = 9;
static_assert(kConfigKeys[kJpegQualityField] == "jpeg_quality" && kConfigKeys[kDimField] == "dim");

// JSON nested deeper than this is refused, inside skipped values too.
constexpr size_t kMaxDepth = 128;

constexpr std::string_view kTooManyElements = "too many elements, expected struct Config with at most 13 elements";

// A value given for a field: what the type check and its message need.
struct Value {
  enum Kind { Null, Boolean, Signed, Unsigned, Float, String, Map, Seq, Binary };
  Value() = default;
  explicit Value(Kind k) : kind(k) {}

  Kind kind = Null;
  bool boolean = false;
  int64_t signed_value = 0;
  uint64_t unsigned_value = 0;
  double float_value = 0;
  std::string_view text;  // a string's value or a floating-point number's literal
};

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Null: return "null";
    case Value::Boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Signed: return "integer `" + std::to_string(v.signed_value) + "`";
    case Value::Unsigned: return "integer `" + std::to_string(v.unsigned_value) + "`";
    case Value::Float: return "floating point `" + std::string(v.text) + "`";
    case Value::String:
      return "string " + json(std::string(v.text)).dump(-1, ' ', false, json::error_handler_t::replace);
    case Value::Map: return "map";
    case Value::Seq: return "sequence";
    case Value::Binary: return "binary data";
  }
  return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string* text_field(Config& c, size_t index) {
  switch (index) {
    case 0: return &c.hotkey_region;
    case 1: return &c.hotkey_full;
    case 2: return &c.hotkey_screen;
    case 3: return &c.save_dir;
    case 4: return &c.format;
    case 8: return &c.filename_pattern;
    case 11: return &c.hotkey_record;
    default: return nullptr;
  }
}

bool* bool_field(Config& c, size_t index) {
  switch (index) {
    case 6: return &c.copy_to_clipboard;
    case 7: return &c.ask_where_to_save;
    case 10: return &c.autostart;
    case 12: return &c.automation_allow_desktop;
    default: return nullptr;
  }
}

// Sets field `index` from `v`; on a value of the wrong type, the message
// (without a position) and the field unchanged.
std::optional<std::string> assign_field(Config& config, size_t index, const Value& v) {
  if (std::string* text = text_field(config, index)) {
    if (v.kind != Value::String) return invalid_type(v, "a string");
    *text = std::string(v.text);
    return std::nullopt;
  }
  if (bool* flag = bool_field(config, index)) {
    if (v.kind != Value::Boolean) return invalid_type(v, "a boolean");
    *flag = v.boolean;
    return std::nullopt;
  }
  if (index == kJpegQualityField) {
    // An integer written without fraction or exponent: 92.0 is refused.
    constexpr std::string_view kExpected = "an integer from 0 to 255";
    if (v.kind == Value::Unsigned && v.unsigned_value <= 255) {
      config.jpeg_quality = static_cast<uint8_t>(v.unsigned_value);
    } else if (v.kind == Value::Signed && v.signed_value >= 0 && v.signed_value <= 255) {
      config.jpeg_quality = static_cast<uint8_t>(v.signed_value);  // -0
    } else if (v.kind == Value::Unsigned || v.kind == Value::Signed) {
      return invalid_value(v, kExpected);
    } else {
      return invalid_type(v, kExpected);
    }
    return std::nullopt;
  }
  // dim: any JSON number, an integer taken as its floating-point value.
  switch (v.kind) {
    case Value::Unsigned: config.dim = static_cast<double>(v.unsigned_value); break;
    case Value::Signed: config.dim = static_cast<double>(v.signed_value); break;
    case Value::Float:
      // Only an in-memory value can hold these; they have no JSON text.
      if (!std::isfinite(v.float_value)) return invalid_value(v, "a finite number");
      config.dim = v.float_value;
      break;
    default: return invalid_type(v, "a number");
  }
  return std::nullopt;
}

// --- The text reader -------------------------------------------------------

// How far the JSON lexer has read, so that faults found between its events
// carry a position.
struct ReadCursor {
  const char* at = nullptr;
  bool end_seen = false;  // the lexer asked for a byte past the end
};

// Hands the text to the lexer byte by byte, moving the shared cursor.
class TrackedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIterator(const char* at, ReadCursor* cursor) : at_(at), cursor_(cursor) {}
  reference operator*() const { return *at_; }
  TrackedIterator& operator++() {
    cursor_->at = ++at_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator before = *this;
    ++*this;
    return before;
  }
  // The lexer compares with the end before each byte it takes.
  bool operator==(const TrackedIterator& other) const {
    const bool same = at_ == other.at_;
    if (same) cursor_->end_seen = true;
    return same;
  }

 private:
  const char* at_;
  ReadCursor* cursor_;
};

// " at line L column C" for the byte offset just past the last byte read:
// lines from 1, the column counting the line's bytes read so far.
std::string position_text(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// The JSON library's own description of a syntax fault, without its
// exception tag and its own position (ours is appended instead).
std::string syntax_detail(const char* what) {
  std::string_view detail(what);
  if (detail.rfind("[json.exception.", 0) == 0) {
    const size_t tag_end = detail.find("] ");
    if (tag_end != std::string_view::npos) detail.remove_prefix(tag_end + 2);
  }
  if (detail.rfind("parse error at line ", 0) == 0) {
    const size_t colon = detail.find(": ");
    if (colon != std::string_view::npos) detail.remove_prefix(colon + 2);
  }
  return std::string(detail);
}

// Reads the events of one JSON value into a Config. Depth 1 is the settings
// object or array; anything deeper belongs to a skipped value.
class SettingsHandler final : public json::json_sax_t {
 public:
  SettingsHandler(std::string_view text, const ReadCursor& cursor) : text_(text), cursor_(cursor) {}

  bool null() override { return on_value(Value{}); }
  bool boolean(bool b) override {
    Value v{Value::Boolean};
    v.boolean = b;
    return on_value(v);
  }
  bool number_integer(number_integer_t n) override {
    Value v{Value::Signed};
    v.signed_value = n;
    return on_value(v, true);
  }
  bool number_unsigned(number_unsigned_t n) override {
    Value v{Value::Unsigned};
    v.unsigned_value = n;
    return on_value(v, true);
  }
  bool number_float(number_float_t n, const string_t& literal) override {
    Value v{Value::Float};
    v.float_value = n;
    v.text = literal;
    return on_value(v, true);
  }
  bool string(string_t& s) override {
    Value v{Value::String};
    v.text = s;
    return on_value(v);
  }
  bool binary(binary_t&) override { return on_value(Value{Value::Binary}); }

  bool start_object(std::size_t) override { return on_open(Value::Map); }
  bool start_array(std::size_t) override { return on_open(Value::Seq); }
  bool end_object() override { return on_close(); }
  bool end_array() override { return on_close(); }

  bool key(string_t& key) override {
    if (depth_ != 1) return true;
    pending_ = config_field_index(key);
    if (!pending_) return true;
    if (seen_.test(*pending_)) return fault("duplicate field `" + key + "`");
    seen_.set(*pending_);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // The library quotes what it last read, which may end inside a character.
    error_ = utf8_lossy(syntax_detail(ex.what())) + position_text(text_, position);
    error_offset_ = position;
    return false;
  }

  Config& config() { return config_; }
  const std::string& error() const { return error_; }
  // How far the reader had got when it found the fault.
  size_t error_offset() const { return error_offset_; }

 private:
  // Bytes the lexer has taken. After a number it has taken one more byte to
  // see the number end, unless it met the end of the text.
  size_t consumed(bool after_number = false) const {
    size_t offset = static_cast<size_t>(cursor_.at - text_.data());
    if (after_number && !cursor_.end_seen && offset > 0) --offset;
    return offset;
  }

  bool fault(std::string message, bool after_number = false) {
    error_offset_ = consumed(after_number);
    error_ = std::move(message) + position_text(text_, error_offset_);
    return false;
  }

  bool on_value(const Value& v, bool is_number = false) {
    if (depth_ == 0) return fault(invalid_type(v, "struct Config"), is_number);
    if (depth_ > 1) return true;
    return take_field_value(v, is_number);
  }

  bool on_open(Value::Kind kind) {
    if (depth_ == 0) {
      root_ = kind;
    } else if (depth_ == 1 && !take_field_value(Value{kind}, false)) {
      return false;
    }
    if (depth_ == kMaxDepth) return fault("recursion limit exceeded");
    ++depth_;
    return true;
  }

  bool on_close() {
    --depth_;
    return true;
  }

  // The value of the next field at depth 1: the one the last key named, or
  // the next element of the array.
  bool take_field_value(const Value& v, bool is_number) {
    std::optional<size_t> field;
    if (root_ == Value::Map) {
      field = pending_;
      pending_.reset();
    } else {
      if (next_element_ == kConfigFieldCount) return fault(std::string(kTooManyElements), is_number);
      field = next_element_++;
    }
    if (!field) return true;  // an unknown key: skipped, whatever its value
    if (auto message = assign_field(config_, *field, v)) return fault(std::move(*message), is_number);
    return true;
  }

  std::string_view text_;
  const ReadCursor& cursor_;
  Config config_;
  std::string error_;
  size_t error_offset_ = 0;
  size_t depth_ = 0;
  Value::Kind root_ = Value::Map;
  std::optional<size_t> pending_;
  size_t next_element_ = 0;
  std::bitset<kConfigFieldCount> seen_;
};

Value value_of(const json& j, std::string& literal) {
  switch (j.type()) {
    case json::value_t::null: return Value{};
    case json::value_t::boolean: {
      Value v{Value::Boolean};
      v.boolean = j.get<bool>();
      return v;
    }
    case json::value_t::number_integer: {
      Value v{Value::Signed};
      v.signed_value = j.get<int64_t>();
      return v;
    }
    case json::value_t::number_unsigned: {
      Value v{Value::Unsigned};
      v.unsigned_value = j.get<uint64_t>();
      return v;
    }
    case json::value_t::number_float: {
      Value v{Value::Float};
      v.float_value = j.get<double>();
      literal = j.dump();
      v.text = literal;
      return v;
    }
    case json::value_t::string: {
      Value v{Value::String};
      v.text = j.get_ref<const std::string&>();
      return v;
    }
    case json::value_t::object: return Value{Value::Map};
    case json::value_t::array: return Value{Value::Seq};
    case json::value_t::binary:
    case json::value_t::discarded: break;
  }
  return Value{Value::Binary};
}

Failure<Error> not_settings(const json& j) {
  std::string literal;
  return fail(Error(invalid_type(value_of(j, literal), "struct Config")));
}

}  // namespace

std::optional<size_t> config_field_index(std::string_view key) {
  for (size_t i = 0; i < kConfigKeys.size(); ++i) {
    if (kConfigKeys[i] == key) return i;
  }
  return std::nullopt;
}

Result<Config> config_from_json_text(std::string_view text) {
  // The JSON library would skip a byte-order mark; settings text has none.
  if (text.starts_with(kByteOrderMark)) {
    return fail(Error("unexpected byte-order mark, expected '{' or '['" + position_text(text, 1)));
  }
  if (text.data() == nullptr) text = std::string_view("", 0);
  ReadCursor cursor{text.data(), false};
  SettingsHandler handler(text, cursor);
  bool ok = false;
  try {
    ok = json::sax_parse(TrackedIterator(text.data(), &cursor), TrackedIterator(text.data() + text.size(), &cursor),
                         &handler, json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return fail(Error(utf8_lossy(e.what())));
  }
  // The library stops at a NUL as if the text ended there: unless it found
  // a fault before it, the NUL is the first one.
  if (const auto nul = stray_nul_offset(text); nul && (ok || handler.error_offset() > *nul)) {
    return fail(Error(std::string(kStrayNulFault) + position_text(text, *nul + 1)));
  }
  if (!ok) return fail(Error(handler.error()));
  return std::move(handler.config());
}

Result<Config> config_from_json_object(const json& object) {
  if (!object.is_object()) return not_settings(object);
  Config config;
  for (const auto& [key, value] : object.items()) {
    const auto index = config_field_index(key);
    if (!index) continue;
    std::string literal;
    if (auto message = assign_field(config, *index, value_of(value, literal))) return fail(Error(*message));
  }
  return config;
}

Result<Config> config_from_json_array(const json& array) {
  if (!array.is_array()) return not_settings(array);
  if (array.size() > kConfigFieldCount) return fail(Error(std::string(kTooManyElements)));
  Config config;
  for (size_t i = 0; i < array.size(); ++i) {
    std::string literal;
    if (auto message = assign_field(config, i, value_of(array[i], literal))) return fail(Error(*message));
  }
  return config;
}

}  // namespace vexlo
