// The video writer's warm-up on Windows: Media Foundation's libraries
// loaded ahead of the process's first writer. A program of its own, so that
// nothing has loaded them before.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win/mf_writer.h"
#include "win/capabilities_win.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Asked from several threads at once, the warm-up loads the libraries and
// writes nothing; a writer opened afterwards does what it does without it:
// a file where the system has an H.264 encoder, its refusal where it has
// none (Wine).
TEST(VideoWriterWarmUp, LoadsMediaFoundationForTheWritersToCome) {
  ASSERT_EQ(GetModuleHandleW(L"mfreadwrite.dll"), nullptr) << "Media Foundation was loaded before the warm-up";
  const fs::path dir = fs::temp_directory_path() / ("vexlo-warm-up-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  std::vector<std::thread> warming;
  for (int i = 0; i < 4; ++i) warming.emplace_back([] { warm_up_video_writer(); });
  for (auto& thread : warming) thread.join();
  EXPECT_NE(GetModuleHandleW(L"mfplat.dll"), nullptr);
  EXPECT_NE(GetModuleHandleW(L"mfreadwrite.dll"), nullptr);
  EXPECT_TRUE(fs::is_empty(dir));

  {
    const bool encodes = test::h264_encoder_registered();
    auto writer = create_sink_writer(dir / "first.mp4", 64, 48, 30);
    ASSERT_EQ(writer.ok(), encodes) << (writer.ok() ? "" : writer.error().joined());
    if (writer.ok()) {
      const std::vector<uint8_t> canvas(64 * 48 * 4, 0x80);
      for (uint64_t i = 0; i < 3; ++i) ASSERT_TRUE((*writer)->write_frame(canvas, i).ok());
      ASSERT_TRUE((*writer)->finish().ok());
      EXPECT_GT(fs::file_size(dir / "first.mp4"), 0u);
    } else {
      EXPECT_EQ(writer.error().joined().rfind("the H.264 encoder refused 64x48 at 30 fps: ", 0), 0u)
          << writer.error().joined();
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace vexlo
