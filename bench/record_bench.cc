// How fast the recorder writes video: record_frames driven without pacing by
// a source that has a new frame at every tick, into the real MP4 writer.
// Prints encoded frames a second and CPU time a frame (all threads).
// Usage: record_bench [frames-at-1080p]   (4K records a third as many)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/x11/ffmpeg_encoder.h"
#include "record/record_frames.h"

namespace {

using namespace vexlo;

// A desktop-like picture: flat panels, lines of "text" and a window that
// moves a little every frame, with its own scrolling text.
std::vector<SharedFrame> screen_frames(uint32_t width, uint32_t height, size_t count) {
  // One BGRA buffer of width*height*4 bytes (1920x1080 gives 8,294,400). size_t{width} keeps the
  // product from overflowing 32 bits.
  std::vector<uint8_t> desktop(size_t{width} * height * 4);
  // A fixed seed, so each run draws the same desktop and file sizes compare between runs.
  std::mt19937 random(7);
  // Paints a rectangle, clipped at the right and bottom edges by std::min. The colour's low byte
  // goes to p[0], and alpha is always 255.
  const auto fill = [&](std::vector<uint8_t>& px, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t bgr) {
    for (uint32_t y = y0; y < std::min(height, y0 + h); ++y) {
      for (uint32_t x = x0; x < std::min(width, x0 + w); ++x) {
        uint8_t* p = &px[(size_t{y} * width + x) * 4];
        p[0] = bgr & 0xFF, p[1] = (bgr >> 8) & 0xFF, p[2] = (bgr >> 16) & 0xFF, p[3] = 255;
      }
    }
  };
  // Lines of "text" 18 px apart in 8-px cells. One cell in six is left blank; each other cell gets
  // four small dark strokes. The same seed always gives the same text.
  const auto text = [&](std::vector<uint8_t>& px, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 glyphs(seed);
    for (uint32_t line = y0; line + 14 < y0 + h; line += 18) {
      for (uint32_t x = x0; x + 8 < x0 + w; x += 8) {
        if (glyphs() % 6 == 0) continue;  // a space
        for (int stroke = 0; stroke < 4; ++stroke) {
          fill(px, x + glyphs() % 6, line + glyphs() % 12, 1 + glyphs() % 2, 2 + glyphs() % 4, 0x202020);
        }
      }
    }
  };
  fill(desktop, 0, 0, width, height, 0x3A6EA5);
  fill(desktop, 0, height - 40, width, 40, 0x202428);
  fill(desktop, width / 20, height / 12, width / 2, height * 2 / 3, 0xF4F4F4);
  // Background, a 40-px bar at the bottom, then a light panel with text in it.
  text(desktop, width / 20 + 10, height / 12 + 10, width / 2 - 20, height * 2 / 3 - 20, random());

  std::vector<SharedFrame> frames;
  // Each frame copies the desktop and draws a white window with a blue title bar, 6 px further
  // right and 3 px lower per frame. At 1920x1080, frame 11 puts it at 706,249.
  for (size_t i = 0; i < count; ++i) {
    auto frame = std::make_shared<BgraFrame>();
    frame->width = width;
    frame->height = height;
    frame->pixels = desktop;
    const uint32_t x = width / 3 + static_cast<uint32_t>(i) * 6, y = height / 5 + static_cast<uint32_t>(i) * 3;
    fill(frame->pixels, x, y, width / 2, height / 2, 0xFFFFFF);
    fill(frame->pixels, x, y, width / 2, 30, 0x2B579A);
    // The text moves up 6 px on each of three frames: i=0,1,2 start at y+40, y+34 and y+28. It
    // then gets new text, because the seed 11 + i/3 changes every third frame.
    text(frame->pixels, x + 10, y + 40 - static_cast<uint32_t>(i % 3) * 6, width / 2 - 20, height / 2 - 50, 11 + i / 3);
    frames.push_back(std::move(frame));
  }
  return frames;
}

// A new frame object every `every` ticks (every tick by default).
class CyclingSource final : public FrameSource {
 public:
  explicit CyclingSource(std::vector<SharedFrame> frames, size_t every = 1) : frames_(std::move(frames)), every_(every) {}
  // Each call advances next_. With every_ 30 and 12 frames, calls 0–29 give frame 0 and calls
  // 30–59 give frame 1. The cycle repeats after 360 calls, which at 30 fps is a new frame each
  // second.
  SharedFrame latest_frame() override { return frames_[next_++ / every_ % frames_.size()]; }
  bool has_ended() override { return false; }
  // Always returns the first frame, without waiting; run uses it as the recording's first frame.
  SharedFrame wait_frame(std::chrono::milliseconds) override { return frames_[0]; }

 private:
  std::vector<SharedFrame> frames_;
  size_t every_;
  size_t next_ = 0;
};

// Returns at once, so record_frames takes frames as fast as the encoder accepts them instead of in
// real time.
struct NoPacing final : Pacer {
  void sleep_until(std::chrono::nanoseconds) override {}
};

// User plus system time of the whole process, all threads included, in seconds.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool run(uint32_t width, uint32_t height, uint64_t frames, const std::filesystem::path& file, size_t every = 1) {
  CyclingSource source(screen_frames(width, height, 12), every);
  auto encoder = create_ffmpeg_encoder(file, width, height, 30);
  if (!encoder) {
    std::fprintf(stderr, "record_bench: %s\n", encoder.error().message.c_str());
    return false;
  }
  NoPacing pacer;
  // Timing starts after the frames are built and the encoder is made, so neither is counted.
  const double cpu_before = cpu_seconds();
  const auto before = std::chrono::steady_clock::now();
  auto written = record_frames(source, **encoder, source.wait_frame({}), 30, frames, nullptr, pacer);
  // finish is inside the timed span, so flushing the encoder counts toward wall and CPU time.
  auto finished = (*encoder)->finish();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  const double cpu = cpu_seconds() - cpu_before;
  if (!written || !finished) {
    std::fprintf(stderr, "record_bench: %s\n", (!written ? written.error() : finished.error()).joined().c_str());
    return false;
  }
  std::error_code ignored;
  // The error_code overload does not throw if the file is missing.
  const auto size = std::filesystem::file_size(file, ignored);
  // The bitrate is bits divided by the video's length at 30 fps. For example, 600 frames last 20
  // s, and 5 MB makes 40,000 kbit, which gives 2,000 kbit/s.
  std::printf("%ux%u%s: %llu frames in %.2f s = %.1f frames/s, CPU %.1f ms/frame, %.2f MB (%.0f kbit/s at 30 fps)\n",
              width, height, every == 1 ? "" : ", a new frame a second", static_cast<unsigned long long>(written->frames), wall, written->frames / wall,
              cpu * 1000 / written->frames, size / 1e6, size * 8.0 / 1000 / (written->frames / 30.0));
  // The same path is reused by the next run.
  std::filesystem::remove(file, ignored);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 600 frames at 1080p when no argument is given.
  const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 600;
  const auto file = std::filesystem::temp_directory_path() / "vexlo_record_bench.mp4";
  bool ok = run(1920, 1080, frames, file);
  // run stands left of && ok, so each run still happens after an earlier one failed.
  ok = run(3840, 2160, std::max<uint64_t>(frames / 3, 1), file) && ok;
  // File size of a mostly still screen, the common case.
  ok = run(1920, 1080, frames, file, 30) && ok;
  return ok ? 0 : 1;
}
