// The automation server's transport and dispatch, fed text and read back
// byte for byte.
#include "automation/mcp.h"
#include "automation/mcp_protocol.h"
#include "automation/mcp_tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_platform.h"

namespace vexlo {
namespace {

// The instructions text the initialize reply must carry. The test for initialize checks its length
// and that it equals kMcpInstructions, so a change to either side shows up there.
const std::string kInstructions =
    "Vexlo captures and records windows on this desktop. Name a window by its exact title (list_windows shows "
    "them, with the process that owns each); a title that matches no window or several is refused. A covered "
    "window is captured as itself. Capturing a whole monitor or a region is off unless the user turns it on in "
    "Vexlo's settings.";

// The exact reply line expected for initialize. The id is pasted in as raw JSON, so a string id
// must be passed with its quotes, as in "\"i\"". Members appear in sorted key order, as
// compact_json writes them, and the line ends with a line feed.
std::string initialize_reply(std::string_view id, std::string_view version) {
  return R"({"id":)" + std::string(id) +
         R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":")" +
         kInstructions + R"(","protocolVersion":")" + std::string(version) +
         R"(","serverInfo":{"name":"vexlo","title":"Vexlo","version":"0.3.0"}}})" + "\n";
}

// nested_arrays(3) gives "[[[]]]". It is used to probe the parser's nesting limit.
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Runs one whole server on a fresh fake platform until the input ends, and returns everything it
// wrote. The server must exit with 0 even when its input was bad.
std::string serve(std::string input, bool allow_desktop = false) {
  auto platform = std::make_shared<test::FakePlatform>();
  StringLineInput lines(std::move(input));
  StringWriter out;
  EXPECT_EQ(serve_mcp(platform, [allow_desktop] {
                        Config config;
                        config.automation_allow_desktop = allow_desktop;
                        return config;
                      }, lines, out), 0);
  return out.text();
}

struct Case {
  std::string in;   // fed as it is (each line with its own line feed)
  std::string out;  // everything written
};

// Each case gets its own server, so nothing carries over from one case to the next.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(serve(c.in), c.out) << "input: " << c.in;
}

// Lines of white space, including U+3000 on its own, are skipped. The fifth line holds a character
// the server does not take for white space, so it reaches the parser and gets a parse error.
// Messages without an id get no reply: notifications, invalid ones like {"method":3}, and values
// that are not objects. A batch made only of such members gets no reply either, and a nested array
// inside a batch is not a request.
TEST(McpServe, BlankLinesAndNonRequestsGetNoReply) {
  run_cases({
      {"\n", ""},
      {"\r\n", ""},
      {" \t \n", ""},
      {"\u3000\n", ""},
      {"\u3000\u00A0\u2029\u0085\u180E\n", R"({"error":{"code":-32700,"message":"parse error: syntax error while )"
                                          R"(parsing value - invalid literal; last read: ')" "\uFFFD" R"(' at line 1 column 1"},)"
                                          R"("id":null,"jsonrpc":"2.0"})"
                                          "\n"},
      {"5\n\"x\"\ntrue\nnull\n", ""},
      {R"({"method":"ping"})" "\n", ""},
      {R"({"method":"tools/call","params":{"name":"capture"}})" "\n", ""},
      {R"({"method":3})" "\n", ""},
      {R"({})" "\n", ""},
      {"[]\n", ""},
      {R"([{"method":"notifications/initialized"},{"method":"ping"}])" "\n", ""},
      {R"([[{"id":1,"method":"ping"}],5,"x"])" "\n", ""},
  });
}

TEST(McpServe, PingAndIdsOfEveryType) {
  run_cases({
      {R"({"id":1,"method":"ping"})" "\n", R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n"},
      {R"({"id":null,"method":"ping"})" "\n", R"({"id":null,"jsonrpc":"2.0","result":{}})" "\n"},
      {R"({"id":"abc","method":"ping"})" "\n", R"({"id":"abc","jsonrpc":"2.0","result":{}})" "\n"},
      {R"({"id":"é\u00e9\u0001\"","method":"ping"})" "\n",
       R"({"id":"éé\u0001\"","jsonrpc":"2.0","result":{}})" "\n"},
      {R"({"id":-7,"method":"ping"})" "\n", R"({"id":-7,"jsonrpc":"2.0","result":{}})" "\n"},
      {R"({"id":18446744073709551615,"method":"ping"})" "\n",
       R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})" "\n"},
      {R"({"id":1.5,"method":"ping"})" "\n", R"({"id":1.5,"jsonrpc":"2.0","result":{}})" "\n"},
      {R"({"id":true,"method":"ping"})" "\n", R"({"id":true,"jsonrpc":"2.0","result":{}})" "\n"},
      {R"({"id":[1,"a"],"method":"ping"})" "\n", R"({"id":[1,"a"],"jsonrpc":"2.0","result":{}})" "\n"},
      {R"({"id":{"z":1,"a":{}},"method":"ping"})" "\n", R"({"id":{"a":{},"z":1},"jsonrpc":"2.0","result":{}})" "\n"},
      // Members other than id, method and params are not read.
      {R"({"jsonrpc":"1.0","id":2,"method":"ping","params":5,"extra":[]})" "\n",
       R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n"},
      // The last of a repeated key counts.
      {R"({"id":1,"id":2,"method":"nope","method":"ping"})" "\n", R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n"},
      // Framing: CR LF, white space around the value, no final line feed.
      {R"({"id":1,"method":"ping"})" "\r\n", R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n"},
      {"\u3000 " R"({"id":1,"method":"ping"})" "\t\u2029\r\n", R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n"},
      {R"({"id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n"},
      {R"({"id":"a b","method":"ping"})" "\r\r\n", R"({"id":"a b","jsonrpc":"2.0","result":{}})" "\n"},
  });
}

// An id with no method, or with a method that is not text, gets -32600. An unknown method name
// gets -32601, and names are case-sensitive. A notification name sent with an id is treated as an
// unknown method. tools/call with an unknown tool gets -32602. When the name is missing, is not
// text, or params is not an object, the message shows an empty name.
TEST(McpServe, ErrorReplies) {
  run_cases({
      {R"({"id":7})" "\n", R"({"error":{"code":-32600,"message":"invalid request"},"id":7,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":7,"method":3})" "\n",
       R"({"error":{"code":-32600,"message":"invalid request"},"id":7,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":null,"method":null})" "\n",
       R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":1,"method":"foo"})" "\n",
       R"({"error":{"code":-32601,"message":"method not found: foo"},"id":1,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":1,"method":"PING"})" "\n",
       R"({"error":{"code":-32601,"message":"method not found: PING"},"id":1,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":1,"method":""})" "\n",
       R"({"error":{"code":-32601,"message":"method not found: "},"id":1,"jsonrpc":"2.0"})" "\n"},
      // The client's initialized notification sent with an id.
      {R"({"id":3,"method":"notifications/initialized"})" "\n",
       R"({"error":{"code":-32601,"message":"method not found: notifications/initialized"},"id":3,"jsonrpc":"2.0"})"
       "\n"},
      {R"({"id":1,"method":"tools/call","params":{"name":"foo","arguments":{}}})" "\n",
       R"({"error":{"code":-32602,"message":"unknown tool: foo"},"id":1,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":1,"method":"tools/call"})" "\n",
       R"({"error":{"code":-32602,"message":"unknown tool: "},"id":1,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":1,"method":"tools/call","params":{"name":5}})" "\n",
       R"({"error":{"code":-32602,"message":"unknown tool: "},"id":1,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":1,"method":"tools/call","params":["capture"]})" "\n",
       R"({"error":{"code":-32602,"message":"unknown tool: "},"id":1,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":1,"method":"tools/call","params":{"name":"Capture"}})" "\n",
       R"({"error":{"code":-32602,"message":"unknown tool: Capture"},"id":1,"jsonrpc":"2.0"})" "\n"},
  });
}

// A line that cannot be parsed gets id null, because no id could be read from it. The message
// carries the parser's own text, position included.
TEST(McpServe, ParseErrorsHaveANullId) {
  run_cases({
      {"{\n", R"({"error":{"code":-32700,"message":"parse error: syntax error while parsing object key - unexpected )"
              R"(end of input; expected string literal at line 1 column 1"},"id":null,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":1,"method":"ping"} x)" "\n",
       R"({"error":{"code":-32700,"message":"parse error: syntax error while parsing value - invalid literal; last )"
       R"(read: '\"ping\"} x'; expected end of input at line 1 column 26"},"id":null,"jsonrpc":"2.0"})"
       "\n"},
      // A NUL ends nothing, and a byte-order mark is no white space.
      {std::string(R"({"id":1,"method":"ping"})" "\0" R"( and more)" "\n", 35),
       R"({"error":{"code":-32700,"message":"parse error: unexpected character U+0000 (NUL) at line 1 column )"
       R"(25"},"id":null,"jsonrpc":"2.0"})" "\n"},
      {"\xEF\xBB\xBF" R"({"id":1,"method":"ping"})" "\n",
       R"({"error":{"code":-32700,"message":"parse error: unexpected byte-order mark; expected a JSON value at )"
       R"(line 1 column 1"},"id":null,"jsonrpc":"2.0"})" "\n"},
      {"{\"id\":" + nested_arrays(127) + ",\"method\":\"ping\"}\n",
       "{\"id\":" + nested_arrays(127) + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {"{\"id\":" + nested_arrays(128) + ",\"method\":\"ping\"}\n",
       R"({"error":{"code":-32700,"message":"parse error: recursion limit exceeded at line 1 column 134"},)"
       R"("id":null,"jsonrpc":"2.0"})" "\n"},
  });
}

// The replies to a batch come in one array on one line, in request order. Members without an id
// and members that are not objects add nothing. A batch of one request is still answered with an
// array.
TEST(McpServe, BatchesAnswerInOneLine) {
  run_cases({
      {R"([{"id":1,"method":"ping"},{"method":"ping"},5,{"id":2,"method":"ping"}])" "\n",
       R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])" "\n"},
      {R"([{"id":"b","method":"x"},{"id":"a"}])" "\n",
       R"([{"error":{"code":-32601,"message":"method not found: x"},"id":"b","jsonrpc":"2.0"},)"
       R"({"error":{"code":-32600,"message":"invalid request"},"id":"a","jsonrpc":"2.0"}])" "\n"},
      {R"([{"id":1,"method":"ping"}])" "\n", R"([{"id":1,"jsonrpc":"2.0","result":{}}])" "\n"},
  });
}

// A protocol version the server knows is echoed back. An unknown version, a version that is not
// text, or no params at all gets one fixed default version. Initialize may be repeated and is
// never required before other methods.
TEST(McpServe, InitializeAnswersAKnownProtocolVersion) {
  run_cases({
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{}}})" "\n",
       initialize_reply("1", "2024-11-05")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n",
       initialize_reply("1", "2025-06-18")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})" "\n",
       initialize_reply("1", "2025-03-26")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})" "\n",
       initialize_reply("1", "2025-11-25")},
      {R"({"id":"i","method":"initialize","params":{"protocolVersion":"2099-01-01"}})" "\n",
       initialize_reply("\"i\"", "2025-11-25")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":20241105}})" "\n",
       initialize_reply("1", "2025-11-25")},
      {R"({"id":1,"method":"initialize"})" "\n", initialize_reply("1", "2025-11-25")},
      // Any number of times, and not needed before other methods.
      {R"({"id":1,"method":"ping"})" "\n" R"({"id":2,"method":"initialize"})" "\n"
       R"({"id":3,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})" "\n",
       R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n" + initialize_reply("2", "2025-11-25") +
           initialize_reply("3", "2024-11-05")},
  });
  // Both checks use the local copy, so they catch a change to the server's text as well as a
  // change here.
  EXPECT_EQ(kInstructions.size(), 332u);
  EXPECT_EQ(kMcpInstructions, kInstructions);
}

// The first line that is not valid UTF-8 ends the server. The lines before it are answered,
// nothing after it is read or answered, and the exit is still 0. "\xC3" is a cut-off sequence, and
// "\xED\xA0\x80" encodes a surrogate, which UTF-8 forbids.
TEST(McpServe, InvalidUtf8EndsTheServer) {
  run_cases({
      {R"({"id":1,"method":"ping"})" "\n" "{\"id\":\"\xFF\",\"method\":\"ping\"}\n" R"({"id":3,"method":"ping"})" "\n",
       R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n"},
      {"\xC3\n" R"({"id":3,"method":"ping"})" "\n", ""},
      // A bad byte in an otherwise blank line ends it too.
      {" \xED\xA0\x80 \n" R"({"id":3,"method":"ping"})" "\n", ""},
  });
}

// Every tool, called with empty arguments on a bare fake platform, must answer inside a result
// envelope with a boolean isError and a content array, never with a JSON-RPC error.
TEST(McpServe, EveryToolNameIsRoutedToItsTool) {
  for (const std::string name : {"list_windows", "capture", "record_start", "record_stop"}) {
    const std::string reply =
        serve(R"({"id":1,"method":"tools/call","params":{"name":")" + name + R"(","arguments":{}}})" "\n");
    // Drops the reply's final line feed before parsing it.
    const auto parsed = parse_json(reply.substr(0, reply.size() - 1));
    ASSERT_TRUE(parsed.ok()) << reply;
    // A tool answers inside a success envelope, whatever it did.
    EXPECT_EQ(parsed->at("id"), 1) << name;
    ASSERT_TRUE(parsed->contains("result")) << reply;
    EXPECT_TRUE(parsed->at("result").at("isError").is_boolean()) << reply;
    EXPECT_TRUE(parsed->at("result").at("content").is_array()) << reply;
    EXPECT_TRUE(find_tool(name)) << name;
  }
  // find_tool matches names exactly: neither an empty name nor a name with a trailing space is
  // found.
  EXPECT_FALSE(find_tool(""));
  EXPECT_FALSE(find_tool("capture "));
}

// read_tool_call always yields text for the name and an object for the arguments. A name that is
// missing or not text becomes "", and arguments that are not an object become {}, even when params
// itself is null.
TEST(McpProtocol, ToolCallArgumentsAreAlwaysAnObject) {
  const struct {
    std::string params;
    std::string name;
    std::string arguments;
  } cases[] = {
      {R"({"name":"capture","arguments":{"window":"a"}})", "capture", R"({"window":"a"})"},
      {R"({"name":"capture","arguments":[1]})", "capture", "{}"},
      {R"({"name":"capture","arguments":"x"})", "capture", "{}"},
      {R"({"name":"capture"})", "capture", "{}"},
      {R"({"name":null})", "", "{}"},
      {R"(null)", "", "{}"},
  };
  for (const auto& c : cases) {
    // Dereferenced without a check: every params text in the table is valid JSON.
    const ToolCall call = read_tool_call(*parse_json(c.params));
    EXPECT_EQ(call.name, c.name) << c.params;
    EXPECT_EQ(compact_json(call.arguments), c.arguments) << c.params;
  }
}

// rpc_result and rpc_error take the id first, and a null Json gives "id":null. The tool helpers
// wrap one text item, with isError true for an error and false for a text result. The message is
// escaped as JSON text.
TEST(McpProtocol, Envelopes) {
  EXPECT_EQ(compact_json(rpc_result(Json("x"), Json::object())), R"({"id":"x","jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(compact_json(rpc_error(Json(), -32700, "parse error: a")),
            R"({"error":{"code":-32700,"message":"parse error: a"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(compact_json(tool_error_result("the \"x\" window has closed")),
            R"({"content":[{"text":"the \"x\" window has closed","type":"text"}],"isError":true})");
  EXPECT_EQ(compact_json(tool_text_result("{}")), R"({"content":[{"text":"{}","type":"text"}],"isError":false})");
}

// Input that counts the lines taken from it and can fail.
class ScriptedInput final : public LineInput {
 public:
  // fail_at_end chooses what running out of lines reports: a read failure or a clean end.
  ScriptedInput(std::vector<std::string> lines, bool fail_at_end) : lines_(std::move(lines)), fail_(fail_at_end) {}
  LineRead read_line(std::string& line) override {
    // Every call is counted, including the one that reports the end or the failure.
    ++reads;
    if (next_ < lines_.size()) {
      line = lines_[next_++];
      return LineRead::kLine;
    }
    return fail_ ? LineRead::kFailed : LineRead::kEnd;
  }
  int reads = 0;

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
  bool fail_;
};

class FailingWriter final : public Writer {
 public:
  // Each write fails and is counted. flush always succeeds, so the only failure comes from write.
  bool write(std::string_view) override {
    ++writes;
    return false;
  }
  bool flush() override { return true; }
  int writes = 0;
};

// A read failure ends the server with exit 0 after the lines before it were answered. The third
// read is the failing one.
TEST(McpServe, ReadAndWriteFailuresEndTheServer) {
  const std::string ping = R"({"id":1,"method":"ping"})" "\n";
  {
    ScriptedInput input({ping, ping}, /*fail_at_end=*/true);
    StringWriter out;
    EXPECT_EQ(serve_mcp(std::make_shared<test::FakePlatform>(), [] { return Config{}; }, input, out), 0);
    EXPECT_EQ(input.reads, 3);
    EXPECT_EQ(out.text(), R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n" R"({"id":1,"jsonrpc":"2.0","result":{}})"
                          "\n");
  }
  {
    // The blank line causes no write. The first ping's reply is the first write, and it fails, so
    // serving stops at once: 1 write and 2 reads.
    ScriptedInput input({"\n", ping, ping, ping}, false);
    FailingWriter out;
    EXPECT_EQ(serve_mcp(std::make_shared<test::FakePlatform>(), [] { return Config{}; }, input, out), 0);
    EXPECT_EQ(out.writes, 1);
    EXPECT_EQ(input.reads, 2);  // nothing is read after the failed write
  }
}

// Each registry entry owns an output path, a stop flag and its thread. finished reaches 2 with no
// waiting here, so stop_all_recordings must both set each flag and join each thread before it
// returns. It must also empty the registry.
TEST(McpServe, StopAllRecordingsStopsAndJoinsEachOne) {
  McpServer server{std::make_shared<test::FakePlatform>(), [] { return Config{}; }, {}};
  auto finished = std::make_shared<std::atomic<int>>(0);
  for (const std::string id : {"1-1", "1-2"}) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Polls the flag every millisecond, so the thread ends soon after the flag is set.
    std::thread thread([stop, finished] {
      while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++*finished;
    });
    server.recordings.emplace(id, McpRecording{"/tmp/" + id + ".mp4", stop, std::move(thread)});
  }
  stop_all_recordings(server);
  EXPECT_TRUE(server.recordings.empty());
  EXPECT_EQ(finished->load(), 2);
}

}  // namespace
}  // namespace vexlo
