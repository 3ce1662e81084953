/*
 * Tests parse_accelerator and Accelerator::to_text against tables of inputs. Accepted spellings
 * must give the expected modifier bits and canonical key name. Every key the settings page writes
 * must round-trip through to_text, both bare and with all four modifiers. Each refusal must
 * produce its exact message. Different spellings of one shortcut must compare equal and print as
 * the group's first spelling, and the printed modifiers always follow Ctrl, Shift, Alt, Super.
 */
#include "shell/accelerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlo {
namespace {

// Holds one accepted input with the modifier bits and canonical key it must parse to.
struct ParseCase {
  std::string text;
  uint8_t modifiers;
  std::string key;
};

TEST(ParseAccelerator, AcceptsEverySpellingOfTheGrammar) {
  const std::vector<ParseCase> cases = {
      // The four defaults.
      {"PrintScreen", 0, "PrintScreen"},
      {"Shift+PrintScreen", kModShift, "PrintScreen"},
      {"Ctrl+PrintScreen", kModCtrl, "PrintScreen"},
      {"Ctrl+Shift+PrintScreen", kModCtrl | kModShift, "PrintScreen"},
      // Modifier names, their alias and any ASCII case.
      {"Control+A", kModCtrl, "A"},
      {"control+shift+alt+super+Z", kModCtrl | kModShift | kModAlt | kModSuper, "Z"},
      {"CTRL+ALT+p", kModCtrl | kModAlt, "P"},
      {"Super+Alt+Shift+Ctrl+9", kModCtrl | kModShift | kModAlt | kModSuper, "9"},
      // Key names in any case come back canonical.
      {"ctrl+shift+s", kModCtrl | kModShift, "S"},
      {"printscreen", 0, "PrintScreen"},
      {"PRINTSCREEN", 0, "PrintScreen"},
      {"f5", 0, "F5"},
      {"F24", 0, "F24"},
      {"Alt+numpad7", kModAlt, "Numpad7"},
      {"Ctrl+Numpad0", kModCtrl, "Numpad0"},
      {"pageup", 0, "PageUp"},
      {"Shift+PAGEDOWN", kModShift, "PageDown"},
      {"Ctrl+insert", kModCtrl, "Insert"},
      {"Ctrl+home", kModCtrl, "Home"},
      {"Ctrl+END", kModCtrl, "End"},
      {"Ctrl+space", kModCtrl, "Space"},
      {"Alt+tab", kModAlt, "Tab"},
      {"Ctrl+enter", kModCtrl, "Enter"},
      {"Ctrl+up", kModCtrl, "Up"},
      {"Ctrl+Down", kModCtrl, "Down"},
      {"Ctrl+LEFT", kModCtrl, "Left"},
      {"Ctrl+right", kModCtrl, "Right"},
      // Every punctuation key the settings page writes.
      {"Ctrl+`", kModCtrl, "`"},
      {"Ctrl+-", kModCtrl, "-"},
      {"Ctrl+=", kModCtrl, "="},
      {"Ctrl+[", kModCtrl, "["},
      {"Ctrl+]", kModCtrl, "]"},
      {"Ctrl+;", kModCtrl, ";"},
      {"Ctrl+'", kModCtrl, "'"},
      {"Ctrl+,", kModCtrl, ","},
      {"Ctrl+.", kModCtrl, "."},
      {"Ctrl+/", kModCtrl, "/"},
      {"Ctrl+\\", kModCtrl, "\\"},
      // White space around "+" and at both ends.
      {"Ctrl + Shift + S", kModCtrl | kModShift, "S"},
      {"  Ctrl+Shift+S  ", kModCtrl | kModShift, "S"},
      {"\tShift\t+\tF1\t", kModShift, "F1"},
      {"\xC2\xA0" "Ctrl+A\xE3\x80\x80", kModCtrl, "A"},  // no-break and ideographic spaces
  };
  // SCOPED_TRACE names the failing input. ASSERT_TRUE ends the test at the first refusal, printing
  // the parser's message, so the dereferences after it never touch a failed result.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Accelerator> parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->key, c.key);
  }
}

TEST(ParseAccelerator, AcceptsEveryKeyTheSettingsPageWrites) {
  std::vector<std::string> keys;
  // Letters, digits, F1 to F24 and Numpad0 to Numpad9, plus the named keys below, give 26 + 10 +
  // 24 + 10 + 24 = 94 keys.
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (int n = 1; n <= 24; ++n) keys.push_back("F" + std::to_string(n));
  for (int n = 0; n <= 9; ++n) keys.push_back("Numpad" + std::to_string(n));
  for (const char* k : {"PrintScreen", "Insert", "Home", "End", "PageUp", "PageDown", "Space", "Tab",
                        "Enter", "Up", "Down", "Left", "Right", "`", "-", "=", "[", "]", ";", "'", ",",
                        ".", "/", "\\"}) {
    keys.emplace_back(k);
  }
  for (const std::string& key : keys) {
    // The page writes modifiers in this order; a bare key and the full set
    // both round-trip through the canonical text.
    for (const std::string& text : {key, "Ctrl+Shift+Alt+Super+" + key}) {
      SCOPED_TRACE(text);
      const Result<Accelerator> parsed = parse_accelerator(text);
      ASSERT_TRUE(parsed.ok()) << parsed.error().message();
      // Each key must come back byte for byte, so these spellings are already canonical, and
      // to_text must reproduce the whole input.
      EXPECT_EQ(parsed->key, key);
      EXPECT_EQ(parsed->to_text(), text);
    }
  }
}

// Holds one refused input with the full message it must fail with.
struct ErrorCase {
  std::string text;
  std::string message;
};

TEST(ParseAccelerator, RefusalsNameTheTextAndTheFault) {
  // Messages quote the input as typed, untrimmed. A blank after the last "+" is refused like
  // nothing at all. Function keys stop at F24 and take no leading zero. Text without "+" is read
  // as one unknown name.
  const std::vector<ErrorCase> cases = {
      {"", "the shortcut \"\" is empty"},
      {"   ", "the shortcut \"   \" is empty"},
      {"Ctrl", "the shortcut \"Ctrl\" has no key: it ends with the modifier \"Ctrl\""},
      {"Ctrl+Shift", "the shortcut \"Ctrl+Shift\" has no key: it ends with the modifier \"Shift\""},
      {"Ctrl+", "the shortcut \"Ctrl+\" ends with \"+\" and names no key after it"},
      {"Ctrl+ ", "the shortcut \"Ctrl+ \" ends with \"+\" and names no key after it"},
      {"+", "the shortcut \"+\" begins with \"+\" and names nothing before it"},
      {"+A", "the shortcut \"+A\" begins with \"+\" and names nothing before it"},
      {"Ctrl++A", "the shortcut \"Ctrl++A\" has nothing between two \"+\""},
      {"Ctrl+ +A", "the shortcut \"Ctrl+ +A\" has nothing between two \"+\""},
      {"A+B", "the shortcut \"A+B\" names two keys, \"A\" and \"B\"; a shortcut has one key"},
      {"Ctrl+f1+f2", "the shortcut \"Ctrl+f1+f2\" names two keys, \"f1\" and \"f2\"; a shortcut has one key"},
      {"A+Ctrl", "the shortcut \"A+Ctrl\" names the modifier \"Ctrl\" after the key \"A\"; the key comes last"},
      {"Ctrl+Control+A", "the shortcut \"Ctrl+Control+A\" names the modifier Ctrl twice"},
      {"shift+Shift+A", "the shortcut \"shift+Shift+A\" names the modifier Shift twice"},
      {"Ctrl+Foo", "the shortcut \"Ctrl+Foo\" names \"Foo\", which is neither a key nor a modifier"},
      {"Win+A", "the shortcut \"Win+A\" names \"Win\", which is neither a key nor a modifier"},
      {"Ctrl+F0", "the shortcut \"Ctrl+F0\" names \"F0\", which is neither a key nor a modifier"},
      {"Ctrl+F25", "the shortcut \"Ctrl+F25\" names \"F25\", which is neither a key nor a modifier"},
      {"Ctrl+F05", "the shortcut \"Ctrl+F05\" names \"F05\", which is neither a key nor a modifier"},
      {"Ctrl+Numpad10", "the shortcut \"Ctrl+Numpad10\" names \"Numpad10\", which is neither a key nor a modifier"},
      {"Ctrl+Page Up", "the shortcut \"Ctrl+Page Up\" names \"Page Up\", which is neither a key nor a modifier"},
      {"Ctrl Shift S", "the shortcut \"Ctrl Shift S\" names \"Ctrl Shift S\", which is neither a key nor a modifier"},
      {"Ctrl+\xC3\x84", "the shortcut \"Ctrl+\xC3\x84\" names \"\xC3\x84\", which is neither a key nor a modifier"},
  };
  // ASSERT_FALSE keeps error() from being read on a success.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Accelerator> parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

TEST(ParseAccelerator, SpellingsOfOneShortcutAreEqual) {
  // Each group holds spellings of one shortcut that differ in case, white space and modifier
  // order. The first spelling is its canonical text.
  const std::vector<std::vector<std::string>> groups = {
      {"Ctrl+Shift+PrintScreen", "control+shift+printscreen", " CTRL + SHIFT + PRINTSCREEN ",
       "Shift+Ctrl+PrintScreen"},
      {"Alt+F4", "alt+f4", "ALT +F4"},
      {"Super+Numpad3", "super+NUMPAD3"},
  };
  std::vector<Accelerator> firsts;
  for (const auto& group : groups) {
    const Result<Accelerator> first = parse_accelerator(group.front());
    ASSERT_TRUE(first.ok());
    for (const std::string& text : group) {
      SCOPED_TRACE(text);
      const Result<Accelerator> parsed = parse_accelerator(text);
      ASSERT_TRUE(parsed.ok()) << parsed.error().message();
      EXPECT_EQ(*parsed, *first);
      EXPECT_EQ(parsed->to_text(), group.front());
    }
    // Each group's shortcut must differ from every earlier group's, so equality cannot pass by
    // comparing everything equal.
    for (const Accelerator& other : firsts) EXPECT_NE(*first, other);
    firsts.push_back(*first);
  }
  // Modifiers matter: PrintScreen and Shift+PrintScreen differ.
  EXPECT_NE(*parse_accelerator("PrintScreen"), *parse_accelerator("Shift+PrintScreen"));
}

// The bits are written Super first, yet the text must begin with Ctrl. With no modifiers, the key
// alone is printed.
TEST(AcceleratorText, ModifiersInFixedOrderThenTheKey) {
  EXPECT_EQ((Accelerator{kModSuper | kModAlt | kModShift | kModCtrl, "F12"}.to_text()),
            "Ctrl+Shift+Alt+Super+F12");
  EXPECT_EQ((Accelerator{kModAlt | kModShift, "Space"}.to_text()), "Shift+Alt+Space");
  EXPECT_EQ((Accelerator{0, "PrintScreen"}.to_text()), "PrintScreen");
}

}  // namespace
}  // namespace vexlo
