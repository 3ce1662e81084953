/*
 * Tests how settings text, in-memory JSON objects and JSON arrays become a Config, checking
 * results and exact error messages. Every case builds its expected Config by applying a lambda to
 * a default Config, so a case only names the fields it changes. Objects match keys byte for byte
 * against kConfigKeys and skip unknown keys, while arrays fill fields by position. Any failure
 * yields no Config at all, and only errors from text carry a line and column.
 */
#include "config_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace vexlo {
namespace {

using nlohmann::json;

// Builds depth opening brackets and then depth closing ones, so nested(3) is "[[[]]]". Placed
// under an unknown key, 100 levels still read as defaults but 200 hit the recursion limit.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The index returned is the key's position in kConfigKeys. The loop checks every key against its
// own position, and the list below shows that a case change, a surrounding space, a hyphen or an
// empty string never matches.
TEST(ConfigFieldIndex, MatchesTheThirteenKeysByteForByte) {
  for (size_t i = 0; i < kConfigKeys.size(); ++i) EXPECT_EQ(config_field_index(kConfigKeys[i]), i);
  EXPECT_EQ(config_field_index("hotkey_region"), 0u);
  EXPECT_EQ(config_field_index("jpeg_quality"), 5u);
  EXPECT_EQ(config_field_index("dim"), 9u);
  EXPECT_EQ(config_field_index("automation_allow_desktop"), 12u);
  for (const char* other : {"Dim", "DIM", "dim ", " dim", "", "jpeg-quality", "resolvedSaveDir"}) {
    EXPECT_EQ(config_field_index(other), std::nullopt) << other;
  }
}

// A null expect means the read must fail and error_part must occur in its message; the default
// empty error_part is found in any message.
struct ReadCase {
  std::string text;
  std::function<void(Config&)> expect;  // what differs from the defaults; null: the read fails
  std::string error_part = {};          // a piece of the failure's message
};

// Changes nothing, so the read must give exactly Config{}.
const std::function<void(Config&)> kDefaults = [](Config&) {};

// Covers both accepted shapes, an object by key and an array by position, along with strict types,
// the 0 to 255 range for jpeg_quality, duplicate known keys, trailing text and the nesting limit.
TEST(ConfigReader, TextCases) {
  const ReadCase cases[] = {
      // Empty and white space only: no value.
      {"", nullptr, "at line 1 column 0"},
      {"  \n\t ", nullptr, "at line 2 column 2"},
      {"{}", kDefaults},
      {"[]", kDefaults},
      {" \t\r\n{}\r\n\n", kDefaults},
      {"{}\n\n\n", kDefaults},
      {R"({"dim": 0.8})", [](Config& c) { c.dim = 0.8; }},
      {R"({"dim": 1})", [](Config& c) { c.dim = 1.0; }},
      {R"({"dim": -2})", [](Config& c) { c.dim = -2.0; }},
      {R"({"dim": 7})", [](Config& c) { c.dim = 7.0; }},
      {R"({"dim": 1e-3})", [](Config& c) { c.dim = 0.001; }},
      {R"({"d\u0069m": 0.25})", [](Config& c) { c.dim = 0.25; }},  // keys compare after unescaping
      // Unknown keys with any value, and other letter cases, are skipped.
      {R"({"Dim": 0.8, "DIM": "x", "extra": {"a": [1, {"b": null}], "c": "d"}, "list": [[], {}], "n": null})",
       kDefaults},
      {R"({"x": 1, "x": 2, "dim": 0.5})", [](Config& c) { c.dim = 0.5; }},  // only known keys count twice
      {R"({"other": )" + nested(100) + "}", kDefaults},
      {R"({"jpeg_quality": 0})", [](Config& c) { c.jpeg_quality = 0; }},
      {R"({"jpeg_quality": 255})", [](Config& c) { c.jpeg_quality = 255; }},
      {R"({"format": "", "save_dir": "D:\\Shots"})",
       [](Config& c) {
         c.format = "";
         c.save_dir = "D:\\Shots";
       }},
      {R"({"format": "webp", "jpeg_quality": 0, "dim": 7, "hotkey_full": "nonsense"})",
       [](Config& c) {  // stored as given: nothing checks for sense
         c.format = "webp";
         c.jpeg_quality = 0;
         c.dim = 7;
         c.hotkey_full = "nonsense";
       }},
      {R"(["F1"])", [](Config& c) { c.hotkey_region = "F1"; }},
      {R"(["a", "b", "c", "d", "e", 1, false, false, "p", 0.5, true, "r", true])",
       [](Config& c) {
         // The thirteen array elements fill Config's fields in kConfigKeys order: element 0 is
         // hotkey_region, element 5 is jpeg_quality, element 9 is dim and element 12 is
         // automation_allow_desktop.
         c = Config{"a", "b", "c", "d", "e", 1, false, false, "p", 0.5, true, "r", true};
       }},
      {R"({"automation_allow_desktop": true, "autostart": true, "copy_to_clipboard": false,
           "ask_where_to_save": false, "hotkey_record": "F9", "hotkey_screen": "F8",
           "filename_pattern": "%Y", "hotkey_region": "F7"})",
       [](Config& c) {
         c.automation_allow_desktop = c.autostart = true;
         c.copy_to_clipboard = c.ask_where_to_save = false;
         c.hotkey_record = "F9";
         c.hotkey_screen = "F8";
         c.filename_pattern = "%Y";
         c.hotkey_region = "F7";
       }},

      {R"({"dim": 0.5, "dim": 0.6})", nullptr, "duplicate field `dim`"},
      {R"({"save_dir": "a", "x": 1, "save_dir": "a"})", nullptr, "duplicate field `save_dir`"},
      {R"({"jpeg_quality": 256})", nullptr, "integer `256`"},
      {R"({"jpeg_quality": -1})", nullptr, "integer `-1`"},
      {R"({"jpeg_quality": 92.5})", nullptr, "floating point `92.5`"},
      {R"({"jpeg_quality": 92.0})", nullptr, "floating point `92.0`"},
      {R"({"jpeg_quality": 1e2})", nullptr, "floating point"},
      {R"({"jpeg_quality": "92"})", nullptr, "string \"92\""},
      {R"({"hotkey_region": null})", nullptr, "invalid type: null, expected a string"},
      {R"({"format": 5})", nullptr, "expected a string"},
      {R"({"autostart": 1})", nullptr, "expected a boolean"},
      {R"({"autostart": "true"})", nullptr, "expected a boolean"},
      {R"({"dim": "0.5"})", nullptr, "expected a number"},
      {R"({"dim": null})", nullptr, "expected a number"},
      {R"({"dim": {}})", nullptr, "invalid type: map"},
      {R"({"save_dir": ["a"]})", nullptr, "invalid type: sequence"},
      {R"({"dim": 1e400})", nullptr, "at line 1 column"},
      {R"({"dim": 0.3, "jpeg_quality": 300})", nullptr, "integer `300`"},  // nothing read survives
      {R"(["a", "b", "c", "d", "e", 1, false, false, "p", 0.5, true, "r", true, "14th"])", nullptr,
       "at most 13 elements"},
      {R"(["F1", 5])", nullptr, "integer `5`, expected a string"},
      {R"([["F1"]])", nullptr, "invalid type: sequence"},
      {R"([{}])", nullptr, "invalid type: map"},
      {"5", nullptr, "expected struct Config"},
      {R"("settings")", nullptr, "expected struct Config"},
      {"null", nullptr, "expected struct Config"},
      {"true", nullptr, "expected struct Config"},
      {"{} x", nullptr, "at line 1 column 4"},
      {"{}{}", nullptr, "at line 1 column 3"},
      {"{}\n[]", nullptr, "at line 2 column 1"},
      {"\xEF\xBB\xBF{}", nullptr, "byte-order mark"},
      {R"({"dim": 0.5)", nullptr, "at line 1 column"},
      {R"({"dim": 0.5,})", nullptr, "at line 1 column"},
      {"{\"dim\": 0.5} // note", nullptr, "at line 1 column"},
      {"{'dim': 0.5}", nullptr, "at line 1 column"},
      {R"({"other": )" + nested(200) + "}", nullptr, "recursion limit exceeded"},
  };
  // SCOPED_TRACE tags every failure inside this iteration with the input text, because one loop
  // covers dozens of cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Config> read = config_from_json_text(c.text);
    if (c.expect) {
      // ASSERT returns from the whole test, which keeps the code from dereferencing a failed
      // Result on the next line.
      ASSERT_TRUE(read.ok()) << read.error().message();
      Config expected;
      c.expect(expected);
      EXPECT_EQ(*read, expected);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_NE(read.error().message().find(c.error_part), std::string::npos) << read.error().message();
      // Reader errors stand alone, with the whole explanation in message() and no chained causes.
      EXPECT_TRUE(read.error().causes().empty());
    }
  }
}

// Messages follow the pattern "<kind>: <detail>, expected <what> at line L column C". In the 256
// case, the column is counted as "{" at 1, the quoted key at 2 to 15, ":" at 16, a space at 17 and
// the digits at 18 to 20, so 20 is the last digit.
TEST(ConfigReader, MessagesNameTheFaultAndItsPlace) {
  const struct {
    std::string text, message;
  } cases[] = {
      {"{\"dim\": 0.5,\n \"dim\": 0.6}", "duplicate field `dim` at line 2 column 6"},
      {R"({"jpeg_quality": 256})",
       "invalid value: integer `256`, expected an integer from 0 to 255 at line 1 column 20"},
      // The number ends the text: the position is still its last digit.
      {R"({"jpeg_quality": 256)",
       "invalid value: integer `256`, expected an integer from 0 to 255 at line 1 column 20"},
      {R"({"format": null})", "invalid type: null, expected a string at line 1 column 15"},
      {"\n\n  5", "invalid type: integer `5`, expected struct Config at line 3 column 3"},
      {"[]", ""},
  };
  for (const auto& c : cases) {
    const Result<Config> read = config_from_json_text(c.text);
    // An empty expected message marks text that must read successfully.
    if (c.message.empty()) {
      EXPECT_TRUE(read.ok());
    } else {
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_EQ(read.error().message(), c.message);
    }
  }
  const Result<Config> bom = config_from_json_text("\xEF\xBB\xBF{}");
  ASSERT_FALSE(bom.ok());
  EXPECT_NE(bom.error().message().find(" at line 1 column 1"), std::string::npos) << bom.error().message();
}

// A ready-made nlohmann object follows the same key and type rules as text. It skips "Dim" and the
// unknown array, and it accepts an unsigned 255.
TEST(ConfigReader, InMemoryObject) {
  const Result<Config> read =
      config_from_json_object(json{{"dim", 1}, {"Dim", "x"}, {"other", json::array({1, nullptr})},
                                   {"jpeg_quality", 255u}, {"hotkey_region", "F1"}});
  ASSERT_TRUE(read.ok()) << read.error().message();
  Config expected;
  expected.dim = 1.0;
  expected.jpeg_quality = 255;
  expected.hotkey_region = "F1";
  EXPECT_EQ(*read, expected);

  // An empty object gives the defaults, and output from to_json reads back to an equal Config.
  EXPECT_EQ(*config_from_json_object(json::object()), Config{});
  const auto round_trip = config_from_json_object(expected.to_json());
  ASSERT_TRUE(round_trip.ok());
  EXPECT_EQ(*round_trip, expected);

  // These messages end with no position, because an in-memory value has no lines or columns.
  const struct {
    json object;
    std::string message;
  } failures[] = {
      {{{"jpeg_quality", 92.0}}, "invalid type: floating point `92.0`, expected an integer from 0 to 255"},
      {{{"jpeg_quality", -1}}, "invalid value: integer `-1`, expected an integer from 0 to 255"},
      {{{"jpeg_quality", 256}}, "invalid value: integer `256`, expected an integer from 0 to 255"},
      {{{"save_dir", nullptr}}, "invalid type: null, expected a string"},
      {{{"autostart", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {{{"dim", json::object()}}, "invalid type: map, expected a number"},
      {json::array(), "invalid type: sequence, expected struct Config"},
      {"text", "invalid type: string \"text\", expected struct Config"},
  };
  for (const auto& f : failures) {
    const Result<Config> failed = config_from_json_object(f.object);
    ASSERT_FALSE(failed.ok()) << f.object.dump();
    EXPECT_EQ(failed.error().message(), f.message);
  }
}

// The array form works without text too: an empty array gives defaults and one element sets only
// hotkey_region.
TEST(ConfigReader, InMemoryArray) {
  const Result<Config> one = config_from_json_array(json::array({"F1"}));
  ASSERT_TRUE(one.ok());
  Config expected;
  expected.hotkey_region = "F1";
  EXPECT_EQ(*one, expected);
  EXPECT_EQ(*config_from_json_array(json::array()), Config{});

  json full = json::array({"a", "b", "c", "d", "e", 1, false, false, "p", 0.5, true, "r", true});
  const Result<Config> all = config_from_json_array(full);
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(*all, (Config{"a", "b", "c", "d", "e", 1, false, false, "p", 0.5, true, "r", true}));

  // A fourteenth element makes the whole read fail instead of being ignored.
  full.push_back("14th");
  ASSERT_FALSE(config_from_json_array(full).ok());
  EXPECT_NE(config_from_json_array(full).error().message().find("at most 13 elements"), std::string::npos);
  // Element 1 is hotkey_full, which must be a string, so the integer is named in the message.
  EXPECT_EQ(config_from_json_array(json::array({"F1", 5})).error().message(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(config_from_json_array(json::object()).error().message(),
            "invalid type: map, expected struct Config");
}

}  // namespace
}  // namespace vexlo
