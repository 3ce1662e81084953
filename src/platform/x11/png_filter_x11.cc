#include "platform/x11/png_filter_x11.h"

#include <cstdlib>
#include <cstring>

namespace vexlo::x11 {
namespace {

constexpr size_t kPixel = 4;

// Written without branches on the data so that the compiler can vectorise
// each loop.
inline uint8_t paeth_predictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

void sub_row(const uint8_t* row, size_t bytes, uint8_t* out) {
  for (size_t i = 0; i < kPixel && i < bytes; ++i) out[i] = row[i];
  for (size_t i = kPixel; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - kPixel]);
}

void up_row(const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
}

void average_row(const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out) {
  for (size_t i = 0; i < kPixel && i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
  for (size_t i = kPixel; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - ((row[i - kPixel] + above[i]) >> 1));
  }
}

void paeth_row(const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out) {
  // With nothing to the left the predictor is the byte above.
  for (size_t i = 0; i < kPixel && i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
  for (size_t i = kPixel; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - paeth_predictor(row[i - kPixel], above[i], above[i - kPixel]));
  }
}

// Pixels (4-byte groups) that differ from the one to their left and from
// the one above.
struct Breaks {
  size_t left = 0;
  size_t above = 0;
};

Breaks count_breaks(const uint8_t* row, const uint8_t* above, size_t bytes) {
  Breaks breaks;
  for (size_t i = 0; i + kPixel <= bytes; i += kPixel) {
    uint32_t here, up;
    std::memcpy(&here, row + i, kPixel);
    std::memcpy(&up, above + i, kPixel);
    breaks.above += here != up;
    if (i >= kPixel) {
      uint32_t left;
      std::memcpy(&left, row + i - kPixel, kPixel);
      breaks.left += left != here;
    }
  }
  return breaks;
}

// Filtered bytes read as signed values, summed by magnitude.
uint64_t absolute_sum(const uint8_t* filtered, size_t bytes) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const int value = static_cast<int8_t>(filtered[i]);
    sum += static_cast<unsigned>(value < 0 ? -value : value);
  }
  return sum;
}

}  // namespace

PngFilter choose_png_filter(const uint8_t* row, const uint8_t* above, size_t bytes) {
  // A repeat of the row above filters to nothing at all.
  if (std::memcmp(row, above, bytes) == 0) return PngFilter::Up;
  const size_t pixels = bytes / kPixel;
  const Breaks breaks = count_breaks(row, above, bytes);
  if (breaks.left * 2 < pixels || breaks.above * 2 < pixels) {
    // Mostly runs, or mostly the row above: whichever breaks far less often
    // (a smooth wallpaper changes along its rows more than down them).
    return breaks.above * 2 < breaks.left ? PngFilter::Up : PngFilter::None;
  }
  // Photographic rows are rare in screenshots, so trying each filter on the
  // whole row costs little overall. A small buffer on the stack, reused
  // slice by slice, keeps the work in the cache.
  constexpr size_t kSlice = 4096;
  const PngFilter candidates[] = {PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth};
  uint64_t sums[4] = {0, 0, 0, 0};
  for (size_t start = 0; start < bytes; start += kSlice) {
    const size_t length = bytes - start < kSlice ? bytes - start : kSlice;
    // Each slice is filtered as a piece of the whole row: its first pixel
    // still sees its left neighbour.
    const size_t back = start == 0 ? 0 : kPixel;
    for (int k = 0; k < 4; ++k) {
      uint8_t piece[kSlice + kPixel];
      const uint8_t* r = row + start - back;
      const uint8_t* a = above + start - back;
      switch (candidates[k]) {
        case PngFilter::Sub: sub_row(r, length + back, piece); break;
        case PngFilter::Up: up_row(r, a, length + back, piece); break;
        case PngFilter::Average: average_row(r, a, length + back, piece); break;
        default: paeth_row(r, a, length + back, piece); break;
      }
      sums[k] += absolute_sum(piece + back, length);
    }
  }
  int best = 0;
  for (int k = 1; k < 4; ++k) {
    if (sums[k] < sums[best]) best = k;
  }
  return candidates[best];
}

void filter_png_row(PngFilter filter, const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out) {
  out[0] = static_cast<uint8_t>(filter);
  uint8_t* to = out + 1;
  switch (filter) {
    case PngFilter::None: std::memcpy(to, row, bytes); break;
    case PngFilter::Sub: sub_row(row, bytes, to); break;
    case PngFilter::Up: up_row(row, above, bytes, to); break;
    case PngFilter::Average: average_row(row, above, bytes, to); break;
    case PngFilter::Paeth: paeth_row(row, above, bytes, to); break;
  }
}

}  // namespace vexlo::x11
