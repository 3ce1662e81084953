// The list_windows tool: its filters on window objects, and the tool on a
// scripted desktop.
#include "automation/mcp_list_windows.h"

#include <gtest/gtest.h>

#include "automation/listing.h"
#include "automation/mcp_tools.h"
#include "json_text.h"
#include "support/fake_platform.h"
#include "unicode_case.h"

namespace vexlo {
namespace {

// Builds a window object for the filter: only the title and the process vary, and every other
// member is fixed, so a case's outcome depends on those two values alone. Either may be null, for
// a window whose title or process is not text.
Json window_object(const Json& title, const Json& process) {
  return Json{{"height", 100}, {"minimized", false}, {"monitor", 0}, {"pid", 7}, {"process", process},
              {"title", title}, {"width", 100},      {"x", 0},         {"y", 0}};
}

// One row of the table: the two filters as a client would send them, the window's title and
// process as JSON, and whether filter_windows_json should keep that window.
struct FilterCase {
  std::optional<std::string> title_contains;  // as the client gave it
  std::optional<std::string> process;
  Json title;
  Json process_of_window;
  bool kept;
};

// The title needle is lower-cased before it reaches the filter, and the window title is
// lower-cased inside it. For example, "NOTE" becomes "note", "Untitled - Notepad" becomes
// "untitled - notepad", the needle is found and the window is kept. The process filter trims
// blanks, ignores case and drops one ".exe" from each side: " notepad " matches "NOTEPAD.exe", but
// "notepad.exe.exe" still ends in "notepad.exe" and does not match.
TEST(FilterWindowsJson, TitleAndProcessRules) {
  const FilterCase cases[] = {
      // Title: a substring of the lower-cased title, full Unicode case rules.
      {"NOTE", {}, "Untitled - Notepad", "notepad.exe", true},
      {"NOTE", {}, "Calculator", "calc.exe", false},
      {"", {}, "Calculator", "calc.exe", true},
      {{}, {}, nullptr, nullptr, true},
      {"a", {}, nullptr, "a.exe", false},                        // a title that is no text is empty
      {"\u00C9CRAN", {}, "\u00E9cran principal", nullptr, true},  // ÉCRAN in écran principal
      {"\u00E9cran", {}, "\u00C9CRAN PRINCIPAL", nullptr, true},
      {"stra\u00DFe", {}, "STRASSE", nullptr, false},             // lower-casing, not case folding
      // Final sigma: ΟΔΟΣ lower-cases to οδος with the final ς, on both sides.
      {"\u039F\u0394\u039F\u03A3", {}, "\u0397 \u039F\u0394\u039F\u03A3 \u039C\u0391\u03A3", nullptr, true},
      {"\u039F\u0394\u039F\u03A3", {}, "\u03BF\u03B4\u03BF\u03C2", nullptr, true},
      {"\u039F\u0394\u039F\u03A3", {}, "\u039F\u0394\u039F\u03A3\u039F", nullptr, false},  // ΟΔΟΣΟ: a middle σ
      {"\u03C3", {}, "\u039F\u0394\u039F\u03A3", nullptr, false},  // σ is not in οδος
      {"\u03C2", {}, "\u039F\u0394\u039F\u03A3", nullptr, true},
      // The capital dotted I becomes i and a combining dot above.
      {"\u0130", {}, "\u0130stanbul", nullptr, true},
      {"\u0130", {}, "istanbul", nullptr, false},
      // Process: normalised names compared; an unknown process never matches.
      {{}, "Notepad.EXE", "Untitled", "notepad.exe", true},
      {{}, "Notepad.EXE", "Untitled", "notepad", true},
      {{}, " notepad ", "Untitled", "NOTEPAD.exe", true},
      {{}, "Notepad.EXE", "Untitled", "notepad.exe.exe", false},
      {{}, "Notepad.EXE", "Untitled", nullptr, false},
      {{}, "", "Untitled", nullptr, false},
      {{}, "", "Untitled", ".EXE", true},
      {{}, "", "Untitled", "notepad.exe", false},
      // Both: each must pass.
      {"untitled", "notepad", "Untitled - Notepad", "notepad.exe", true},
      {"untitled", "notepad", "Untitled - Paint", "mspaint.exe", false},
      {"calc", "notepad", "Untitled - Notepad", "notepad.exe", false},
  };
  for (const FilterCase& c : cases) {
    WindowFilters filters;
    // The lower-casing happens only when the client gave title_contains. Without it there is no
    // title filter. With "" every title passes, except that a null title still passes too, because
    // "" is found in the empty text.
    if (c.title_contains) filters.title_lowercase = unicode_lowercase(*c.title_contains);
    // The process text goes in as the client wrote it, blanks and case included, so normalising it
    // is the filter's job.
    filters.process = c.process;
    // The table has no row names, so the streamed text names the failing row by its inputs.
    EXPECT_EQ(filter_windows_json(filters, window_object(c.title, c.process_of_window)), c.kept)
        << "title_contains " << c.title_contains.value_or("(none)") << ", process " << c.process.value_or("(none)")
        << ", window " << c.title << " of " << c.process_of_window;
  }
}

// Two monitors and four windows. Window 3 has no process, so a process filter never keeps it.
// Window 4's process "Notepad" has no ".exe", yet it matches "Notepad.EXE".
struct ListWindowsFixture : ::testing::Test {
  ListWindowsFixture() {
    // Two monitors are given so that titles() can check that filtering windows never drops a
    // monitor from the listing.
    desktop->monitor_list = {{0, "LEFT", 0, 0, 1920, 1080, true}, {1, "RIGHT", 1920, 0, 1920, 1080, false}};
    desktop->window_list = {window("Untitled - Notepad", "notepad.exe", 1), window("Calculator", "calc.exe", 2),
                           window("NOTES \u03A3", std::nullopt, 3), window("notepad", "Notepad", 4)};
  }
  // Builds a window that differs from the others only in title, process and handle. The pid is
  // derived from the handle, so handle 3 gets pid 300.
  static WindowInfo window(std::string title, std::optional<std::string> process, NativeWindow hwnd) {
    WindowInfo info;
    info.title = std::move(title);
    info.process = std::move(process);
    info.pid = static_cast<uint32_t>(hwnd * 100);
    info.hwnd = hwnd;
    info.rect = Rect{10, 20, 300, 200};
    info.monitor = 0;
    return info;
  }
  // The titles of the windows the tool listed, in order; checks the result's shape.
  std::vector<std::string> titles(const Json& arguments) {
    const Json result = tool_list_windows(*desktop, arguments);
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(result["content"].size(), 1u);
    EXPECT_EQ(result["content"][0]["type"], "text");
    // The listing arrives as JSON text inside the single text item, so it is parsed back here
    // before the windows can be read.
    const auto listing = parse_json(result["content"][0]["text"].get<std::string>());
    EXPECT_TRUE(listing.ok());
    // After the failed expectation is recorded, an empty list is returned so that no member of an
    // unparsed value is read.
    if (!listing) return {};
    EXPECT_EQ((*listing)["monitors"].size(), 2u) << "the monitors are always listed in full";
    std::vector<std::string> names;
    for (const Json& w : (*listing)["windows"]) names.push_back(w["title"].get<std::string>());
    return names;
  }
  // The fake desktop, filled in by the constructor. The tool is handed a reference to the object
  // it points to.
  std::shared_ptr<test::FakePlatform> desktop = std::make_shared<test::FakePlatform>();
};

// With no arguments, the tool's text must be exactly the compact form of desktop_listing, wrapped
// as one text item with isError false.
TEST_F(ListWindowsFixture, WithoutArgumentsListsWhatTheWindowsCommandLists) {
  const Json result = tool_list_windows(*desktop, Json::object());
  auto listing = desktop_listing(*desktop);
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(compact_json(result),
            compact_json(Json{{"content", Json::array({Json{{"type", "text"}, {"text", compact_json(*listing)}}})},
                              {"isError", false}}));
  const std::string text = result["content"][0]["text"].get<std::string>();
  // rfind with position 0 tests for a prefix: the monitors member must come first in the text.
  EXPECT_EQ(text.rfind(R"({"monitors":[)", 0), 0u) << text;
  // "Untitled" is 8 characters long, so the first space in the whole text must be the one inside
  // that title. That proves no space appears between the JSON tokens.
  EXPECT_EQ(text.find(' '), text.find("Untitled - Notepad") + 8) << "compact, no spaces but in titles";
}

// Filters that are not text are ignored as if absent: the number 5, null and the number 3 all list
// every window. A process of "" keeps nothing, because no window's process normalises to empty and
// the null process never matches.
TEST_F(ListWindowsFixture, FiltersWindowsAndKeepsMonitors) {
  using Titles = std::vector<std::string>;
  const Titles all = {"Untitled - Notepad", "Calculator", "NOTES \u03A3", "notepad"};
  EXPECT_EQ(titles(Json::object()), all);
  // "notepad" (window 4) passes too, because its lower-cased title holds "note".
  EXPECT_EQ(titles(Json{{"title_contains", "NOTE"}}), (Titles{"Untitled - Notepad", "NOTES \u03A3", "notepad"}));
  EXPECT_EQ(titles(Json{{"title_contains", ""}}), all);
  EXPECT_EQ(titles(Json{{"title_contains", 5}}), all);
  EXPECT_EQ(titles(Json{{"title_contains", nullptr}}), all);
  EXPECT_EQ(titles(Json{{"title_contains", "s \u03A3"}}), (Titles{"NOTES \u03A3"}));  // a lone Σ is σ on both sides
  // Window 1 matches through "notepad.exe" and window 4 through "Notepad", since both normalise to
  // the same name.
  EXPECT_EQ(titles(Json{{"process", "Notepad.EXE"}}), (Titles{"Untitled - Notepad", "notepad"}));
  EXPECT_EQ(titles(Json{{"process", 3}}), all);
  EXPECT_EQ(titles(Json{{"process", "notepad"}, {"title_contains", "untitled"}}), (Titles{"Untitled - Notepad"}));
  EXPECT_EQ(titles(Json{{"title_contains", "nothing like it"}}), Titles{});
  EXPECT_EQ(titles(Json{{"process", ""}}), Titles{});
}

// A filter that matches nothing must still give an empty array for windows, not null and not a
// missing member.
TEST_F(ListWindowsFixture, AnEmptyListStaysAList) {
  const Json result = tool_list_windows(*desktop, Json{{"title_contains", "zzz"}});
  EXPECT_NE(result["content"][0]["text"].get<std::string>().find(R"("windows":[])"), std::string::npos);
}

// The fake fails an operation named as a key of its failures map. A failed enumeration becomes a
// tool result with isError true whose only text is the error's message, not a JSON-RPC error.
TEST_F(ListWindowsFixture, AFailedEnumerationIsAToolError) {
  desktop->failures["windows"] = CliError("could not list the windows: no desktop", kExitFailed);
  EXPECT_EQ(compact_json(tool_list_windows(*desktop, Json::object())),
            R"({"content":[{"text":"could not list the windows: no desktop","type":"text"}],"isError":true})");
  desktop->failures.clear();
  // A failing monitor enumeration also fails the whole tool, even when a title filter is given.
  desktop->failures["monitors"] = CliError("no monitors here", kExitFailed);
  EXPECT_EQ(tool_list_windows(*desktop, Json{{"title_contains", "x"}})["content"][0]["text"], "no monitors here");
}

// find_tool returns a function that takes the whole server. The server is built from the shared
// fake desktop, a config source giving defaults, and an empty third member.
TEST_F(ListWindowsFixture, ReachedThroughToolsCall) {
  McpServer server{desktop, [] { return Config{}; }, {}};
  const ToolFunction tool = find_tool("list_windows");
  ASSERT_NE(tool, nullptr);
  // "calc" matches "calc.exe" once the ".exe" is dropped.
  const Json result = tool(server, Json{{"process", "calc"}});
  EXPECT_NE(result["content"][0]["text"].get<std::string>().find(R"("title":"Calculator")"), std::string::npos);
  // No "Notepad" anywhere in the text proves the other windows were left out, not just that
  // Calculator was added.
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().find("Notepad"), std::string::npos);
}

}  // namespace
}  // namespace vexlo
