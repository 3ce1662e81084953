#include "json_text.h"

#include <gtest/gtest.h>

namespace vexlo {
namespace {

std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonText, ReadsOneValueAndWritesItCompactly) {
  const struct {
    std::string in, out;
  } cases[] = {
      {R"({ "b" : 1 , "a" : [ true , null , "x" ] })", R"({"a":[true,null,"x"],"b":1})"},
      {R"({"a":1,"a":{"b":2}})", R"({"a":{"b":2}})"},  // the last of a repeated key counts
      {R"({"a":{"b":2},"a":1})", R"({"a":1})"},
      {R"("\u0001\"\\/é\u00e9")", "\"\\u0001\\\"\\\\/éé\""},  // only '"', '\' and controls are escaped
      {"\"\x7F\"", "\"\x7F\""},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.0", "1.0"},
      {"2.5e-3", "0.0025"},
      {R"({"é":1,"z":2,"A":3})", R"({"A":3,"z":2,"é":1})"},  // keys in byte order
      {nested_arrays(128), nested_arrays(128)},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.in);
    ASSERT_TRUE(parsed.ok()) << c.in << ": " << parsed.error();
    EXPECT_EQ(compact_json(*parsed), c.out) << c.in;
  }
}

TEST(JsonText, FaultsNameWhereTheyWereFound) {
  const struct {
    std::string in, error;
  } cases[] = {
      {"{", "syntax error while parsing object key - unexpected end of input; expected string literal at line 1 "
            "column 1"},
      {"[1,", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
              "column 3"},
      {"1 2", "syntax error while parsing value - unexpected number literal; expected end of input at line 1 column 3"},
      // The reader's own quote of a broken character is valid UTF-8 too.
      {"\xE1\xA0", "syntax error while parsing value - invalid literal; last read: '\uFFFD' at line 1 column 1"},
      {nested_arrays(129), "recursion limit exceeded at line 1 column 129"},
      // The object counts as a level; brackets inside a text do not.
      {R"({"a":")" + nested_arrays(200) + R"(","b":)" + nested_arrays(128) + "}",
       "recursion limit exceeded at line 1 column " + std::to_string(6 + 400 + 6 + 128)},
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
           "column 1"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.in);
    ASSERT_FALSE(parsed.ok()) << c.in;
    EXPECT_EQ(parsed.error(), c.error) << c.in;
  }
}

// The JSON library alone would skip a byte-order mark and read a NUL as the
// end of the text; here both are faults where they stand.
TEST(JsonText, AByteOrderMarkOrANulIsAFault) {
  using namespace std::string_literals;
  const struct {
    std::string in, error;
  } cases[] = {
      {"\xEF\xBB\xBF{\"id\":1}", "unexpected byte-order mark; expected a JSON value at line 1 column 1"},
      {"{\"id\":1,\"method\":\"ping\"}\0{\"id\":2}"s, "unexpected character U+0000 (NUL) at line 1 column 25"},
      {"{\"id\":1}\0"s, "unexpected character U+0000 (NUL) at line 1 column 9"},
      {"[1,\0 2]"s, "unexpected character U+0000 (NUL) at line 1 column 4"},
      {"\0"s, "unexpected character U+0000 (NUL) at line 1 column 1"},
      // A fault before the NUL is the first one.
      {"[1 2]\0"s, "syntax error while parsing array - unexpected number literal; expected ']' at line 1 column 4"},
      // Inside a text the library itself refuses the unescaped control.
      {"\"a\0b\""s, "syntax error while parsing value - invalid string: control character U+0000 (NUL) must be "
                     "escaped to \\u0000; last read: '\"a<U+0000>' at line 1 column 3"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.in);
    ASSERT_FALSE(parsed.ok()) << c.in;
    EXPECT_EQ(parsed.error(), c.error) << c.in;
  }
  // An escaped NUL is an ordinary character of a text; so is U+FEFF there.
  const auto text = parse_json(R"(["a\u0000b","\uFEFF"])");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ((*text)[0].get<std::string>(), "a\0b"s);
  EXPECT_EQ((*text)[1].get<std::string>(), "\xEF\xBB\xBF");
}

TEST(JsonText, InvalidUtf8IsWrittenAsReplacement) {
  EXPECT_EQ(compact_json(Json("a\xFF" "b")), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_FALSE(parse_json("\"a\xFF\"").ok());
}

}  // namespace
}  // namespace vexlo
