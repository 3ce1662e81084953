// The page bridge script the Windows shell injects (its behaviour is tested
// in a browser by tests/pages/webview2_host.test.mjs), and what a page does
// when a process of the WebView2 Runtime fails, on a stand-in runtime.
#include "shell/win/page_view_win.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/win/main_window_win.h"
#include "support/log_capture.h"
#include "win/shell/fake_webview2.h"

namespace vexlo {
namespace {

std::string source_file(const char* path) {
  std::ifstream in(std::string(VEXLO_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WinPageBridge, TheScriptIsTheSourceFileWithTheFramesAddress) {
  const std::string file = source_file("src/shell/win/webview2_host.js");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(std::string(webview2_host_template()), file);

  const std::string script = host_bridge_script(kFrameUrl);
  EXPECT_EQ(script.find("__VEXLO_FRAME_URL__"), std::string::npos);
  EXPECT_NE(script.find("const frameUrl = \"https://vexlo.localhost/frame\";"), std::string::npos);
  std::string expected = file;
  expected.replace(expected.find("__VEXLO_FRAME_URL__"), 19, "\"https://vexlo.localhost/frame\"");
  EXPECT_EQ(script, expected);
  // An address with quotes stays one JavaScript string.
  EXPECT_NE(host_bridge_script("https://x/\"frame").find(R"(const frameUrl = "https://x/\"frame";)"),
            std::string::npos);
}

TEST(WinPageBridge, PagesAndTheFrameHaveAddressesOfTheirOwn) {
  EXPECT_EQ(std::string(kFrameUrl), std::string(kFrameOrigin) + "/frame");
  EXPECT_NE(std::string(kPagesOrigin), std::string(kFrameOrigin));
}

using namespace webview2_abi;

TEST(WinPageProcessFailed, EachKindOfFailureHasItsRecovery) {
  const std::pair<int, PageRecovery> cases[] = {
      {kBrowserProcessExited, PageRecovery::NewWebView},
      {kRenderProcessExited, PageRecovery::Reload},
      {kRenderProcessUnresponsive, PageRecovery::Reload},
      // Processes the runtime starts again by itself; our pages have no frames.
      {kFrameRenderProcessExited, PageRecovery::None},
      {kUtilityProcessExited, PageRecovery::None},
      {kSandboxHelperProcessExited, PageRecovery::None},
      {kGpuProcessExited, PageRecovery::None},
      {kPpapiPluginProcessExited, PageRecovery::None},
      {kPpapiBrokerProcessExited, PageRecovery::None},
      {kUnknownProcessExited, PageRecovery::None},
      // A newer runtime's kind.
      {42, PageRecovery::None},
  };
  for (const auto& [kind, recovery] : cases) {
    const ProcessFailure failure = process_failure(kind);
    EXPECT_EQ(failure.recovery, recovery) << kind;
    EXPECT_FALSE(failure.what.empty()) << kind;
  }
}

// One window's page on the stand-in runtime, with the shell's hooks
// recorded: work for later is kept until the test runs it, as the main
// thread's queue would.
struct FakeRuntimePage : ::testing::Test {
  void SetUp() override {
    log = test::install_log_capture();
    auto made = MainWindow::create(L"vexlo.test.page");
    ASSERT_TRUE(made.ok()) << made.error().joined();
    window = std::move(*made);
    PageView::create(&environment, window->hwnd(), setup(), [this](Result<std::shared_ptr<PageView>> made) {
      ASSERT_TRUE(made.ok()) << made.error().joined();
      page = *made;
    });
    ASSERT_TRUE(page);
    ASSERT_EQ(environment.controllers.size(), 1u);
  }
  void TearDown() override {
    if (page) page->close();
    page.reset();
    replacements.clear();
    window.reset();
    test::remove_log_capture();
  }

  PageSetup setup() {
    PageSetup made;
    made.label = "settings";
    made.page = "index.html";
    made.on_command = &on_command;
    made.page_ended = [this] { ++pages_ended; };
    made.post_to_main = [](std::function<void()> call) { call(); };
    made.later = [this](std::function<void()> call) { queued.push_back(std::move(call)); };
    made.replace = [this](std::shared_ptr<PageView> replacement) { replacements.push_back(std::move(replacement)); };
    return made;
  }

  test::FakeController& controller(size_t index) { return *environment.controllers.at(index); }
  test::FakeWebView& webview(size_t index) { return controller(index).webview; }
  void run_queued() {
    for (auto& call : std::exchange(queued, {})) call();
  }

  test::FakeEnvironment environment;  // outlives the pages
  std::shared_ptr<test::LogCapture> log;
  std::unique_ptr<MainWindow> window;
  CommandHandler on_command = [](const PageCommand&, CommandResponder respond) {
    respond(CommandAnswer::success(nullptr));
    return true;
  };
  std::shared_ptr<PageView> page;
  int pages_ended = 0;
  std::vector<std::function<void()>> queued;
  std::vector<std::shared_ptr<PageView>> replacements;
};

TEST_F(FakeRuntimePage, AFailedProcessGivesBackWhatThePageAskedForAndRecoversThePage) {
  const struct {
    const char* name;
    int kind;
    bool readable;
    HRESULT reload_answer;
    int ended;
    int reloads;
    size_t web_views;  // in the end, the first one included
    std::string line;
  } cases[] = {
      {"page process ended", kRenderProcessExited, true, S_OK, 1, 1, 1,
       "WARN vexlo_lib the web view of the settings window lost its page's process; loading the page again"},
      {"the kind cannot be read", kGpuProcessExited, false, S_OK, 1, 1, 1,
       "WARN vexlo_lib the web view of the settings window lost its page's process; loading the page again"},
      {"page process ended, the reload refused", kRenderProcessExited, true, E_FAIL, 1, 1, 2,
       "WARN vexlo_lib the web view of the settings window lost its page's process; loading the page again"},
      {"browser process ended", kBrowserProcessExited, true, S_OK, 1, 0, 2,
       "WARN vexlo_lib the web view of the settings window lost the WebView2 browser process; making a new web view"},
      {"GPU process ended", kGpuProcessExited, true, S_OK, 0, 0, 1,
       "INFO vexlo_lib the web view of the settings window lost a helper process of the WebView2 Runtime (kind 6)"},
      {"a frame's process ended", kFrameRenderProcessExited, true, S_OK, 0, 0, 1,
       "INFO vexlo_lib the web view of the settings window lost the process of a frame in its page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    environment.controllers.clear();
    pages_ended = 0;
    SetUp();
    webview(0).reload_answer = c.reload_answer;
    const size_t lines_before = log->lines().size();
    ASSERT_TRUE(webview(0).fail_process(c.kind, c.readable)) << "no ProcessFailed handler";
    // What the page had asked for ends at once; the web view is not touched
    // from inside the runtime's handler.
    EXPECT_EQ(pages_ended, c.ended);
    EXPECT_EQ(webview(0).reloads, 0);
    EXPECT_EQ(environment.controllers.size(), 1u);
    ASSERT_EQ(log->lines().size(), lines_before + 1);
    EXPECT_EQ(log->lines().back(), c.line);

    run_queued();
    EXPECT_EQ(webview(0).reloads, c.reloads);
    ASSERT_EQ(environment.controllers.size(), c.web_views);
    if (c.web_views == 1) {
      EXPECT_FALSE(controller(0).closed);
      EXPECT_TRUE(replacements.empty());
      continue;
    }
    // The old web view is closed; the new one, in the same window, loads the
    // same page and takes the old one's place.
    EXPECT_TRUE(controller(0).closed);
    EXPECT_EQ(controller(1).parent, window->hwnd());
    EXPECT_EQ(webview(1).navigations, std::vector<std::wstring>{L"https://pages.vexlo.localhost/index.html"});
    ASSERT_EQ(replacements.size(), 1u);
    // The new page is looked after the same way.
    ASSERT_TRUE(webview(1).fail_process(kRenderProcessExited));
    EXPECT_EQ(pages_ended, c.ended + 1);
    run_queued();
    EXPECT_EQ(webview(1).reloads, 1);
  }
}

// A hang is reported every few seconds while it lasts: one reload, and a
// new web view when the page stays stuck after it.
TEST_F(FakeRuntimePage, AHungPageIsLoadedAgainThenGetsANewWebView) {
  ASSERT_TRUE(webview(0).fail_process(kRenderProcessUnresponsive));
  run_queued();
  EXPECT_EQ(webview(0).reloads, 1);
  EXPECT_EQ(pages_ended, 1);

  // The reloaded page is heard from: a later hang is a new one.
  ASSERT_TRUE(webview(0).page_message(L"https://pages.vexlo.localhost/index.html", LR"({"kind":"ping"})"));
  ASSERT_TRUE(webview(0).fail_process(kRenderProcessUnresponsive));
  run_queued();
  EXPECT_EQ(webview(0).reloads, 2);
  EXPECT_EQ(environment.controllers.size(), 1u);

  // Stuck after the reload: a new web view.
  ASSERT_TRUE(webview(0).fail_process(kRenderProcessUnresponsive));
  EXPECT_EQ(log->lines().back(),
            "WARN vexlo_lib the web view of the settings window has a page that stopped responding; making a new web "
            "view");
  run_queued();
  EXPECT_EQ(webview(0).reloads, 2);
  EXPECT_TRUE(controller(0).closed);
  ASSERT_EQ(environment.controllers.size(), 2u);
  EXPECT_EQ(replacements.size(), 1u);
  EXPECT_EQ(pages_ended, 3);
  // A message from elsewhere than the page says nothing about it.
  ASSERT_TRUE(webview(1).fail_process(kRenderProcessUnresponsive));
  ASSERT_TRUE(webview(1).page_message(L"https://example.com/", LR"({"kind":"ping"})"));
  ASSERT_TRUE(webview(1).fail_process(kRenderProcessUnresponsive));
  run_queued();
  EXPECT_EQ(webview(1).reloads, 1);
  EXPECT_EQ(environment.controllers.size(), 3u);
}

}  // namespace
}  // namespace vexlo
