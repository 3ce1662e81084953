// The tool list, checked against the schemas written out by hand.
#include <gtest/gtest.h>

#include "automation/mcp.h"
#include "automation/mcp_tools.h"
#include "support/fake_platform.h"

namespace vexlo {
namespace {

// Expected list_windows definition as compact text with its keys already in sorted order, because
// the first test compares it byte for byte with compact_json of the first tool. It takes no
// desktop setting, so both settings share it.
const std::string kListWindows =
    R"({"annotations":{"openWorldHint":false,"readOnlyHint":true},"description":"The top-level windows on this )"
    R"(desktop (title, process, pid, position, monitor, minimized) and the monitors.","inputSchema":)"
    R"({"additionalProperties":false,"properties":{"process":{"description":"Only windows of this executable.",)"
    R"("type":"string"},"title_contains":{"description":"Only windows whose title contains this, ignoring case.",)"
    R"("type":"string"}},"type":"object"},"name":"list_windows","title":"List windows"})";

// Annotations shared by the three tools that write files. Its key order does not matter, because
// it is only parsed and compared as Json, and compact_json re-sorts it.
const std::string kWriting = R"({"readOnlyHint":false,"destructiveHint":false,"openWorldHint":false})";

// Schema properties naming what to capture, shared by capture and record_start. Every entry ends
// in a comma, so the caller must append at least one more property after it. With allow_desktop,
// monitor and region are added after the window properties.
std::string target_properties(bool allow_desktop) {
  std::string text =
      R"("window":{"type":"string","description":"The window's exact title, as list_windows shows it."},)"
      R"("process":{"type":"string","description":"The executable that owns it (notepad.exe), to tell windows )"
      R"(with the same title apart."},)"
      R"("restore":{"type":"boolean","description":"If the window is minimized, show it without taking focus for )"
      R"(the capture, then minimize it again."},)"
      R"("cursor":{"type":"boolean","description":"Include the mouse pointer."},)";
  if (allow_desktop) {
    text +=
        R"("monitor":{"type":"integer","description":"A whole monitor, by its index in list_windows' monitors.",)"
        R"("minimum":0},)"
        R"("region":{"type":"object","description":"A rectangle of the desktop in physical pixels.",)"
        R"("properties":{"x":{"type":"integer"},"y":{"type":"integer"},"width":{"type":"integer","minimum":1},)"
        R"("height":{"type":"integer","minimum":1}},"required":["x","y","width","height"],)"
        R"("additionalProperties":false},)";
  }
  return text;
}

Json expected_tools(bool allow_desktop) {
  // With the desktop allowed, a monitor or region can stand in for a window, so nothing is
  // required. Otherwise window is required.
  const std::string required = allow_desktop ? "[]" : R"(["window"])";
  // The two texts are 117 and 97 characters long, which the structure test checks.
  const std::string capture_description =
      allow_desktop ? "Screenshot one window (by exact title), a monitor or a region, to a PNG. Returns the file's "
                      "path and a preview image."
                    : "Screenshot one window, by its exact title, to a PNG. Returns the file's path and a preview "
                      "image.";
  // Builds one JSON array in the order the server lists the tools: list_windows, capture,
  // record_start, record_stop.
  const std::string text =
      "[" + kListWindows + "," +
      R"({"name":"capture","title":"Capture a window","description":")" + capture_description +
      R"(","inputSchema":{"type":"object","properties":{)" + target_properties(allow_desktop) +
      R"("out":{"type":"string","description":"Where to write the PNG (absolute path ending in .png). Default: )"
      R"(Vexlo's folder."},)"
      R"("delay_ms":{"type":"integer","description":"Wait this long before capturing.","minimum":0}},)"
      R"("required":)" + required + R"(,"additionalProperties":false},"annotations":)" + kWriting + "}," +
      R"({"name":"record_start","title":"Start recording","description":"Start recording a window (or, when )"
      R"(allowed, a monitor or region) to an MP4. Returns an id for record_stop once the first frame is in.",)"
      R"("inputSchema":{"type":"object","properties":{)" + target_properties(allow_desktop) +
      R"("out":{"type":"string","description":"Where to write the MP4 (absolute path ending in .mp4). Default: )"
      R"(Vexlo's folder."},)"
      R"("fps":{"type":"integer","description":"Frames per second, default 30.","minimum":1,"maximum":60},)"
      R"("max_seconds":{"type":"number","description":"Stop by itself after this long.","exclusiveMinimum":0}},)"
      R"("required":)" + required + R"(,"additionalProperties":false},"annotations":)" + kWriting + "}," +
      R"({"name":"record_stop","title":"Stop recording","description":"Stop a recording started with )"
      R"(record_start and finish its file.","inputSchema":{"type":"object","properties":{"id":{"type":"string",)"
      R"("description":"The id record_start returned."}},"required":["id"],"additionalProperties":false},)"
      R"("annotations":)" + kWriting + "}]";
  auto parsed = parse_json(text);
  // A parse error marks the test failed but still returns an empty Json, so the later comparisons
  // fail instead of dereferencing an error.
  if (!parsed) ADD_FAILURE() << parsed.error();
  return parsed.ok() ? *parsed : Json();
}

// The server reads its Config through the lambda each time, and reads counts those calls. allow
// and reads are declared before server, so they are initialized before the server can call the
// lambda. The lambda captures this, so it sees later writes to this fixture's allow.
struct ServerFixture {
  bool allow = false;
  int reads = 0;
  McpServer server{std::make_shared<test::FakePlatform>(), [this] {
                     ++reads;
                     Config config;
                     config.automation_allow_desktop = allow;
                     return config;
                   }, {}};
};

TEST(ToolDefinitions, MatchTheSchemasWithTheSettingOffAndOn) {
  for (const bool allow : {false, true}) {
    ServerFixture fixture;
    fixture.allow = allow;
    const Json tools = tool_definitions(fixture.server);
    EXPECT_EQ(fixture.reads, 1);  // the setting is read once per list
    ASSERT_TRUE(tools.is_array());
    ASSERT_EQ(tools.size(), 4u);
    // Compared as text, so a key out of order in list_windows would show here even though the Json
    // comparison below would pass.
    EXPECT_EQ(compact_json(tools[0]), kListWindows);
    const Json expected = expected_tools(allow);
    // Comparing one tool at a time gives a message that names the failing tool before the
    // whole-array check.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(tools[i], expected[i]) << "allow=" << allow << " tool " << i;
    // Byte-exact as a whole too: the writer sorts the keys.
    EXPECT_EQ(compact_json(tools), compact_json(expected));
  }
}

TEST(ToolDefinitions, StructureTheClientsRelyOn) {
  for (const bool allow : {false, true}) {
    ServerFixture fixture;
    fixture.allow = allow;
    const Json tools = tool_definitions(fixture.server);
    const std::vector<std::string> names = {"list_windows", "capture", "record_start", "record_stop"};
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(tools[i]["name"], names[i]);
    // list_windows has no required key at all, not even an empty array.
    EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
    EXPECT_EQ(tools[3]["inputSchema"]["required"], Json::array({"id"}));
    for (size_t i : {1, 2}) {
      const Json& schema = tools[i]["inputSchema"];
      EXPECT_EQ(schema["properties"].contains("monitor"), allow);
      EXPECT_EQ(schema["properties"].contains("region"), allow);
      EXPECT_EQ(schema["required"], allow ? Json::array() : Json::array({"window"}));
    }
    EXPECT_EQ(tools[1]["description"].get<std::string>().size(), allow ? 117u : 97u);
    const Json& fps = tools[2]["inputSchema"]["properties"]["fps"];
    // The default of 30 lives only in the description text, never as a schema keyword.
    EXPECT_FALSE(fps.contains("default"));
    EXPECT_TRUE(fps["maximum"].is_number_integer());
    const std::string compact = compact_json(tools);
    // max_seconds sorts its keys as description, exclusiveMinimum, type, so a comma after 0 shows
    // the bound was written as the integer 0.
    EXPECT_NE(compact.find(R"("exclusiveMinimum":0,)"), std::string::npos);
    // Descriptions contain "default 30" and "Default:", but neither is followed by a quote, so
    // only a "default" key would match.
    EXPECT_EQ(compact.find("default\""), std::string::npos);
    EXPECT_EQ(compact.find(".0"), std::string::npos);  // integers, never fractions
  }
}

TEST(ToolDefinitions, ToolsListReadsTheSettingAfreshEachTime) {
  auto platform = std::make_shared<test::FakePlatform>();
  bool allow = false;
  int reads = 0;
  // The ping's id "flip" is the marker that FlippingInput watches for, placed between the two
  // lists.
  std::string requests = R"({"id":1,"method":"tools/list"})" "\n" R"({"id":"flip","method":"ping"})" "\n"
                         R"({"id":2,"method":"tools/list"})" "\n";
  // Flip the setting between the two lists, the way a user saves it.
  class FlippingInput final : public LineInput {
   public:
    // Wraps a StringLineInput and sets the referenced allow to true once it hands out a line
    // containing "flip".
    FlippingInput(std::string text, bool& allow) : lines_(std::move(text)), allow_(allow) {}
    LineRead read_line(std::string& line) override {
      const LineRead read = lines_.read_line(line);
      // Checked after the read, so allow changes when the ping line is consumed, before the second
      // tools/list is read.
      if (line.find("flip") != std::string::npos) allow_ = true;
      return read;
    }

   private:
    StringLineInput lines_;
    bool& allow_;
  } input(requests, allow);
  StringWriter out;
  ASSERT_EQ(serve_mcp(platform, [&] {
                        ++reads;
                        Config config;
                        config.automation_allow_desktop = allow;
                        return config;
                      }, input, out), 0);
  // One read per tools/list. The ping reads no setting.
  EXPECT_EQ(reads, 2);
  const std::string& text = out.text();
  // The output is one response per line: the first list, the ping reply, then the second list.
  const size_t first_end = text.find('\n');
  const size_t second_end = text.find('\n', first_end + 1);
  const auto first = parse_json(text.substr(0, first_end));
  // Takes the third line without its trailing newline. For "A\nB\nC\n", size 6, first_end 1 and
  // second_end 3 give substr(4, 1), which is "C".
  const auto second = parse_json(text.substr(second_end + 1, text.size() - second_end - 2));
  ASSERT_TRUE(first.ok() && second.ok()) << text;
  EXPECT_EQ(first->at("result").at("tools"), expected_tools(false));
  EXPECT_EQ(second->at("result").at("tools"), expected_tools(true));
  // Confirms the third line answers the second list, not the ping.
  EXPECT_EQ(second->at("id"), 2);
}

}  // namespace
}  // namespace vexlo
