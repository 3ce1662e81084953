// The page bridge script the Windows shell injects (its behaviour is tested
// in a browser by tests/pages/webview2_host.test.mjs).
#include "shell/win/page_view_win.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace vexlo
