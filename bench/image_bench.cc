// Encoding speed and size for screenshot-like pictures, and the time of a
// whole-desktop grab on the current display. Run under scripts/x-harness for
// the two-monitor test desktop.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "image_encode.h"
#include "platform/screen_grabber.h"
#include "screenshot.h"

namespace vexlo {
namespace {

// A desktop-like picture: a flat wallpaper with a gradient, window frames,
// flat window bodies and lines of text-like glyphs.
RgbaBitmap desktop_picture(uint32_t width, uint32_t height) {
  RgbaBitmap b{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  uint32_t seed = 12345;
  const auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 24;
  };
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &b.pixels[(size_t{y} * width + x) * 4];
      // Wallpaper: a diagonal gradient.
      p[0] = static_cast<uint8_t>(20 + (x + y) * 60 / (width + height));
      p[1] = static_cast<uint8_t>(60 + y * 80 / height);
      p[2] = static_cast<uint8_t>(120 + x * 100 / width);
      p[3] = 255;
      // Windows: a grid of frames, each with a title bar and a body.
      const uint32_t cell_x = x % 960, cell_y = y % 540;
      if (cell_x >= 40 && cell_x < 920 && cell_y >= 30 && cell_y < 510) {
        if (cell_y < 62) {
          p[0] = 45, p[1] = 48, p[2] = 55;  // title bar
        } else {
          p[0] = p[1] = p[2] = 250;  // body
          // Text: rows of glyph-like strokes, 16 pixels a line.
          const uint32_t line_y = (cell_y - 62) % 16, column = (cell_x - 40) % 8;
          const uint32_t glyph = ((cell_x - 40) / 8 * 2654435761u + (cell_y - 62) / 16 * 40503u) >> 28;
          if (line_y >= 3 && line_y < 13 && column < 6 && glyph > 3 && ((glyph >> (line_y % 4)) & 1)) {
            const uint8_t ink = static_cast<uint8_t>(30 + noise() % 40);  // anti-aliasing variation
            p[0] = p[1] = p[2] = ink;
          }
        }
      }
    }
  }
  return b;
}

const RgbaBitmap& picture(int which) {
  static const RgbaBitmap small = desktop_picture(3840, 1080);
  static const RgbaBitmap large = desktop_picture(7680, 2160);
  return which == 0 ? small : large;
}

void report(benchmark::State& state, const RgbaBitmap& bitmap, size_t bytes) {
  const double pixels = double(bitmap.width) * bitmap.height;
  state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["out_KiB"] = double(bytes) / 1024;
  state.SetLabel(std::to_string(bitmap.width) + "x" + std::to_string(bitmap.height));
}

void BM_EncodePng(benchmark::State& state) {
  const RgbaBitmap& bitmap = picture(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = encode_png(bitmap);
    if (!out) {
      state.SkipWithError(out.error().joined().c_str());
      return;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  report(state, bitmap, bytes);
}

void BM_EncodeImage(benchmark::State& state, const char* format, uint8_t quality) {
  const RgbaBitmap& bitmap = picture(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = encode_image(bitmap, format, quality);
    if (!out) {
      state.SkipWithError(out.error().joined().c_str());
      return;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  report(state, bitmap, bytes);
}

// A fresh grabber each time, as every caller makes one per grab.
void BM_GrabAllMonitors(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    auto grabber = make_screen_grabber();
    auto shot = grab_all_monitors(*grabber);
    if (!shot) {
      state.SkipWithError(shot.error().joined().c_str());
      return;
    }
    state.SetLabel(std::to_string(shot->bitmap.width) + "x" + std::to_string(shot->bitmap.height));
    benchmark::DoNotOptimize(shot->bitmap.pixels.data());
  }
}

// The grab alone, on a grabber kept between grabs.
void BM_GrabAllMonitorsKeptGrabber(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display");
    return;
  }
  auto grabber = make_screen_grabber();
  for (auto _ : state) {
    auto shot = grab_all_monitors(*grabber);
    if (!shot) {
      state.SkipWithError(shot.error().joined().c_str());
      return;
    }
    benchmark::DoNotOptimize(shot->bitmap.pixels.data());
  }
}

BENCHMARK(BM_EncodePng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EncodeImage, png, "png", 100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EncodeImage, jpeg92, "jpg", 92)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrabAllMonitors)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrabAllMonitorsKeptGrabber)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexlo

// VEXLO_BENCH_KEEP_HEAP=1 keeps freed memory in the process (as a long-lived
// program whose allocator holds on to its heap would), so that the grab is
// measured without the kernel's page faults for fresh memory.
int main(int argc, char** argv) {
  if (const char* keep = std::getenv("VEXLO_BENCH_KEEP_HEAP"); keep && std::string(keep) == "1") {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
