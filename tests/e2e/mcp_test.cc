// `mcp` run as an MCP client runs it: requests on standard input, replies
// on standard output, until the input ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "record/stop_events.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace vexlo {
namespace {

using test::cli_path;
using test::gui_path;
using test::run_process;

// The exact bytes expected. The keys are in alphabetical order at every level, id before jsonrpc
// before result, so the server's JSON output must sort them.
const std::string kInitializeReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":"Vexlo )"
    R"(captures and records windows on this desktop. Name a window by its exact title (list_windows shows them, )"
    R"(with the process that owns each); a title that matches no window or several is refused. A covered window )"
    R"(is captured as itself. Capturing a whole monitor or a region is off unless the user turns it on in Vexlo's )"
    R"(settings.","protocolVersion":"2025-06-18","serverInfo":{"name":"vexlo","title":"Vexlo","version":"0.3.0"}}})";

// The first tool's full entry, with its keys sorted as well. The tools reply must begin with it.
const std::string kListWindows =
    R"({"annotations":{"openWorldHint":false,"readOnlyHint":true},"description":"The top-level windows on this )"
    R"(desktop (title, process, pid, position, monitor, minimized) and the monitors.","inputSchema":)"
    R"({"additionalProperties":false,"properties":{"process":{"description":"Only windows of this executable.",)"
    R"("type":"string"},"title_contains":{"description":"Only windows whose title contains this, ignoring case.",)"
    R"("type":"string"}},"type":"object"},"name":"list_windows","title":"List windows"})";

// Splits on LF and drops each terminator. Text left after the last LF fails the expectation. For
// example, "a\nb" yields {"a"}, with start = 2 against a size of 3.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "output must end in a line feed";
  return lines;
}

TEST(McpProgram, ServesAScriptedSessionUntilEndOfInput) {
  // Line endings are mixed (CRLF, then LF), and the input holds a notification, a blank line, a
  // ping with a string id, a non-JSON line and a final request with no terminator. Five replies
  // are due: initialize, tools/list, ping, parse error and unknown tool. The notification and the
  // blank line get none.
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"script","version":"1"}}})" "\r\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n"
      R"({"jsonrpc":"2.0","id":"p","method":"ping"})" "\n"
      "this is not json\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope"}})";  // no final line feed
  for (const std::string& program : {cli_path(), gui_path()}) {
    const auto result = run_process(program, {"mcp"}, input);
    EXPECT_EQ(result.exit_code, 0) << program;
    EXPECT_EQ(result.err, "") << program;
    // The CRLF in the input must not carry over into the replies.
    EXPECT_EQ(result.out.find('\r'), std::string::npos);
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    EXPECT_EQ(lines[0], kInitializeReply);
    const std::string tools_lead = R"({"id":2,"jsonrpc":"2.0","result":{"tools":[)" + kListWindows + ",";
    EXPECT_EQ(lines[1].substr(0, tools_lead.size()), tools_lead);
    // The setting is off by default: no monitor or region targets.
    EXPECT_NE(lines[1].find(R"("name":"record_stop")"), std::string::npos);
    // No tool offers a monitor target while the setting is off.
    EXPECT_EQ(lines[1].find(R"("monitor")"), std::string::npos);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), "}]}}");
    EXPECT_EQ(lines[2], R"({"id":"p","jsonrpc":"2.0","result":{}})");
    // A line that cannot be parsed gets -32700 with a null id, since no id could be read. The
    // parser's detail varies, so only the start and the end are compared.
    EXPECT_EQ(lines[3].substr(0, 48), R"({"error":{"code":-32700,"message":"parse error: )");
    EXPECT_EQ(lines[3].substr(lines[3].size() - 27), R"(,"id":null,"jsonrpc":"2.0"})");
    // A call to an unknown tool is an invalid-params error, -32602, carrying the request's id.
    EXPECT_EQ(lines[4], R"({"error":{"code":-32602,"message":"unknown tool: nope"},"id":3,"jsonrpc":"2.0"})");
  }
}

TEST(McpProgram, InvalidUtf8EndsTheServerWithCodeZero) {
  // This line is not valid UTF-8. The first request, which has no "jsonrpc" field, is still
  // answered. The server stops at the bad line without replying, the third request gets no answer,
  // and the exit code is 0.
  const std::string input = R"({"id":1,"method":"ping"})" "\n"
                            "{\"id\":2,\"method\":\"p\xC0\xAFng\"}\n"
                            R"({"id":3,"method":"ping"})" "\n";
  const auto result = run_process(cli_path(), {"mcp"}, input);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n");
  EXPECT_EQ(result.err, "");
}

TEST(McpProgram, AnswersEachRequestBeforeTheNextArrives) {
  // The child keeps stdin open, so a reply that arrives now shows replies are written as each
  // request is handled, not at the end of input.
  auto child = test::Child::start(cli_path(), {"mcp"});
  const std::string ping_reply = R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n";
  child->write_stdin(R"({"id":1,"method":"ping"})" "\n");
  EXPECT_TRUE(child->wait_for_out([&](const std::string& out) { return out == ping_reply; },
                                  std::chrono::seconds(60)))
      << child->out();
  child->write_stdin(R"({"id":2,"method":"ping"})" "\n");
  // One ping reply is 37 characters with its LF, so more than 40 means the second reply has come.
  EXPECT_TRUE(child->wait_for_out([](const std::string& out) { return out.size() > 40; }, std::chrono::seconds(60)));
  child->close_stdin();
  // Closing stdin is the end of input, which ends the server with code 0.
  EXPECT_EQ(child->wait_for(std::chrono::seconds(60)), 0);
  EXPECT_EQ(child->out(), ping_reply + R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n");
}

// A client that goes away while a reply is being written ends the loop;
// the server returns 0 as at the end of its input.
TEST(McpProgram, AClientThatHasGoneEndsTheServerWithCodeZero) {
  test::ProcessOptions gone;
  gone.stdout_reader_gone = true;
  for (const std::string& program : {cli_path(), gui_path()}) {
    const auto result = run_process(program, {"mcp"}, R"({"id":1,"method":"ping"})" "\n", gone);
    EXPECT_EQ(result.exit_code, 0) << program;
    EXPECT_EQ(result.err, "") << program;
  }
}

// delay_ms of 2^63 or more is no negative wait: the capture waits.
TEST(McpProgram, AnEndlessDelayWaits) {
  const std::string title = "Delayed MCP #" + std::to_string(current_process_id());
  auto window = test::TestWindow::open({"--title", title});
  ASSERT_TRUE(window);
  const auto dir = test::fresh_test_dir("vexlo_mcp_delay");
  const auto out = dir / "late.png";
  auto server = test::Child::start(cli_path(), {"mcp"});
  // The title and the path go through the JSON encoder, so any quote or backslash in them stays
  // valid JSON. The delay is 2^63, one past the largest signed 64-bit value.
  server->write_stdin(R"({"id":1,"method":"tools/call","params":{"name":"capture","arguments":{"window":)" +
                      nlohmann::json(title).dump() + R"(,"out":)" + nlohmann::json(out.string()).dump() +
                      R"(,"delay_ms":9223372036854775808}}})" "\n");
  // Waiting: no answer yet, so it has neither captured nor failed.
  EXPECT_FALSE(server->wait_for_out([](const std::string& text) { return !text.empty(); }, std::chrono::seconds(2)))
      << server->out();
  EXPECT_FALSE(std::filesystem::exists(out));
  // Killed and waited on, so the temporary folder can be removed.
  server->kill();
  server->wait_for(std::chrono::seconds(30));
  test::remove_test_dir(dir);
}

TEST(McpProgram, EmptyInputEndsAtOnce) {
  // Input that ends before any line gets no reply and no error.
  const auto result = run_process(cli_path(), {"mcp"}, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace vexlo
