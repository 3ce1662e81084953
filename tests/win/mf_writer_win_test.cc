// The Media Foundation MP4 writer. Where the system has an H.264 encoder
// the tests write a real file; where it has none (Wine) they check the
// refusal: the Info line of the hardware attempt, the final message and no
// file left behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <mfapi.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "log.h"
#include "platform/win/mf_writer.h"
#include "support/log_capture.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Whether any H.264 encoder is registered (hardware or software).
bool h264_encoder_registered() {
  if (FAILED(MFStartup(0x00020070, MFSTARTUP_FULL))) return false;
  const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
  IMFActivate** found = nullptr;
  UINT32 count = 0;
  const HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_ALL, nullptr, &output, &found, &count);
  for (UINT32 i = 0; i < count; ++i) found[i]->Release();
  CoTaskMemFree(found);
  MFShutdown();
  return SUCCEEDED(hr) && count > 0;
}


struct MfWriterTest : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vexlo-mf-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    sink = test::install_log_capture();
  }
  void TearDown() override {
    test::remove_log_capture();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
  std::shared_ptr<test::LogCapture> sink;
};

TEST_F(MfWriterTest, OddSizeIsRefusedBeforeMediaFoundationStarts) {
  const struct {
    uint32_t width, height;
    const char* message;
  } cases[] = {
      {1920, 1081, "H.264 needs even dimensions, not 1920x1081"},
      {641, 480, "H.264 needs even dimensions, not 641x480"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / "odd.mp4";
    auto writer = create_sink_writer(path, c.width, c.height, 30);
    ASSERT_FALSE(writer.ok()) << c.message;
    EXPECT_EQ(writer.error().joined(), c.message);
    EXPECT_FALSE(fs::exists(path)) << c.message;
  }
  EXPECT_TRUE(sink->lines().empty());  // no encoder was tried
}

TEST_F(MfWriterTest, WritesAFileOrReportsTheEncodersRefusal) {
  const fs::path path = dir / "clip.mp4";
  { std::ofstream(path) << "an older file"; }  // replaced, or removed on refusal
  auto writer = create_sink_writer(path, 640, 480, 30);

  if (!h264_encoder_registered()) {
    ASSERT_FALSE(writer.ok());
    const std::string message = writer.error().joined();
    EXPECT_EQ(message.rfind("the H.264 encoder refused 640x480 at 30 fps: ", 0), 0u) << message;
    EXPECT_FALSE(fs::exists(path));
    const auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("INFO vexlo_lib::platform::win::mf the hardware encoder would not take it (", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("); using the software one"), std::string::npos) << lines[0];
    return;
  }

  ASSERT_TRUE(writer.ok()) << writer.error().joined();
  EXPECT_EQ((*writer)->frame_duration(), 333'333u);
  std::vector<uint8_t> canvas(640 * 480 * 4, 0x80);
  for (uint64_t i = 0; i < 15; ++i) {
    auto written = (*writer)->write_frame(canvas, i);
    ASSERT_TRUE(written.ok()) << written.error().joined();
  }
  const std::vector<uint8_t> short_canvas(640 * 480 * 4 - 1);
  auto wrong = (*writer)->write_frame(short_canvas, 15);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().joined(), "a frame of 1228799 bytes for a 1228800-byte canvas");
  ASSERT_TRUE((*writer)->write_frame(canvas, 15).ok());  // still usable

  auto finished = (*writer)->finish();
  ASSERT_TRUE(finished.ok()) << finished.error().joined();
  EXPECT_TRUE((*writer)->finish().ok());
  auto late = (*writer)->write_frame(canvas, 16);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().joined(), "the file is already closed");
  writer->reset();

  // An MP4 file: a box of type "ftyp" first.
  std::ifstream file(path, std::ios::binary);
  char head[8] = {};
  file.read(head, sizeof head);
  EXPECT_EQ(std::string(head + 4, 4), "ftyp");
  EXPECT_GT(fs::file_size(path), 1000u);
}

}  // namespace
}  // namespace vexlo
