// The video writer's warm-up on X11: the MP4 writer module loaded ahead of
// the process's first encoder. A program of its own, so that nothing has
// loaded the module before.
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/ffmpeg_encoder.h"

namespace vexlo {
namespace {

bool writer_module_loaded() {
  bool found = false;
  dl_iterate_phdr(
      +[](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "/libvexlo-mp4.so")) *static_cast<bool*>(data) = true;
        return 0;
      },
      &found);
  return found;
}

// Asked from several threads at once, the warm-up loads the module, and
// writes nothing; an encoder opened afterwards writes its file.
TEST(VideoWriterWarmUp, LoadsTheWriterForTheEncodersToCome) {
  ASSERT_FALSE(writer_module_loaded()) << "the writer module was loaded before the warm-up";
  const auto dir = std::filesystem::temp_directory_path() / ("vexlo_warm_up_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  std::vector<std::thread> warming;
  for (int i = 0; i < 4; ++i) warming.emplace_back([] { warm_up_video_writer(); });
  for (auto& thread : warming) thread.join();
  EXPECT_TRUE(writer_module_loaded());
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  auto encoder = create_ffmpeg_encoder(dir / "first.mp4", 64, 48, 30);
  ASSERT_TRUE(encoder) << encoder.error().message;
  const std::vector<uint8_t> canvas(64 * 48 * 4, 0x80);
  for (uint64_t i = 0; i < 3; ++i) ASSERT_TRUE((*encoder)->write_frame(canvas, i));
  ASSERT_TRUE((*encoder)->finish());
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::filesystem::path>{"first.mp4"});
  EXPECT_GT(std::filesystem::file_size(dir / "first.mp4"), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vexlo
