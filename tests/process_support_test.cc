// The test support's child processes: a child's end is its exit, whatever
// other processes still hold its standard streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace vexlo {
namespace {

using namespace std::chrono_literals;

// A program that starts a process holding its standard output and error,
// prints "holder <pid>" and then `bytes` bytes of its own, and exits.
struct Started {
  std::string program;
  std::vector<std::string> args;
};
Started daemon_starter() {
#ifdef _WIN32
  return {test::tool_path("pipe_holder"), {}};
#else
  return {"/bin/sh", {"-c", "sleep 600 & echo holder $!; head -c 300000 /dev/zero"}};
#endif
}

long holder_pid(const std::string& out) {
  const size_t at = out.find("holder ");
  return at == std::string::npos ? 0 : std::stol(out.substr(at + 7));
}

void end_holder(long pid) {
  if (pid <= 0) return;
#ifdef _WIN32
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    TerminateProcess(process, 1);
    CloseHandle(process);
  }
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

TEST(ChildProcess, EndsAtItsExitThoughAProcessItStartedHoldsItsPipes) {
  const Started starter = daemon_starter();
  auto child = test::Child::start(starter.program, starter.args);
  ASSERT_TRUE(child);
  child->close_stdin();
  ASSERT_TRUE(child->wait_for_out([](const std::string& out) { return out.find('\n') != std::string::npos; }, 60s))
      << child->err();
  const long holder = holder_pid(child->out());
  ASSERT_NE(holder, 0) << child->out();
  auto waited = std::async(std::launch::async, [&] { return child->wait_for(120s); });
  // A wait that outlasts this bound is the fault (the pipes never end while
  // the holder lives); ending the holder then lets the wait return.
  const bool ended = waited.wait_for(60s) == std::future_status::ready;
  end_holder(holder);
  const auto code = waited.get();
  EXPECT_TRUE(ended) << "the wait for the child's exit waited for the end of pipes that another process holds";
  EXPECT_EQ(code, std::optional<int>(0)) << child->err();
}

TEST(ChildProcess, WhatAChildWroteBeforeItsExitIsAllRead) {
#ifdef _WIN32
  const std::string program = test::tool_path("pipe_holder");
  const std::vector<std::string> args = {"--lines", "30000"};
  const std::string last = "line 30000 of a long output\r\n";
#else
  const std::string program = "/bin/sh";
  const std::vector<std::string> args = {"-c", "sleep 600 & seq -f 'line %g of a long output' 1 30000; echo $! >&2"};
  const std::string last = "line 30000 of a long output\n";
#endif
  const auto result = test::run_process(program, args);
#ifndef _WIN32
  end_holder(std::atol(result.err.c_str()));
#endif
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
}

}  // namespace
}  // namespace vexlo
