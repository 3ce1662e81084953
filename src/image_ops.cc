#include "image_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "parallel.h"
#include "platform/memory.h"

namespace vexlo {
namespace {

constexpr uint8_t kOpaqueBlack[4] = {0, 0, 0, 255};

size_t byte_size(uint32_t width, uint32_t height) { return size_t{width} * height * 4; }

// For each output position along one axis: which source positions feed it
// and with what weights (summing to 1).
struct Taps {
  std::vector<uint32_t> first;   // first source position of output i
  std::vector<uint32_t> count;   // number of source positions of output i
  std::vector<float> weights;    // output i's weights at i * stride
  uint32_t stride = 0;
};

Taps triangle_taps(uint32_t in_size, uint32_t out_size) {
  Taps taps;
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);  // widen when shrinking
  const double support = filter_scale;               // triangle radius 1, scaled
  taps.stride = static_cast<uint32_t>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(size_t{out_size} * taps.stride, 0.0f);
  for (uint32_t i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)));
    const int64_t hi = std::min<int64_t>(in_size, static_cast<int64_t>(std::ceil(center + support)));
    double total = 0;
    std::vector<double> w;
    for (int64_t s = lo; s < hi; ++s) {
      const double distance = std::abs((s + 0.5 - center) / filter_scale);
      w.push_back(std::max(0.0, 1.0 - distance));
      total += w.back();
    }
    // Drop zero-weight taps at both ends so that count stays within stride.
    size_t begin = 0, end = w.size();
    while (begin < end && w[begin] == 0) ++begin;
    while (end > begin && w[end - 1] == 0) --end;
    if (begin == end) {  // only when the centre sits exactly between taps: take the nearest
      const int64_t nearest = std::clamp<int64_t>(static_cast<int64_t>(center), 0, in_size - 1);
      taps.first[i] = static_cast<uint32_t>(nearest);
      taps.count[i] = 1;
      taps.weights[size_t{i} * taps.stride] = 1.0f;
      continue;
    }
    taps.first[i] = static_cast<uint32_t>(lo + static_cast<int64_t>(begin));
    taps.count[i] = static_cast<uint32_t>(std::min<size_t>(end - begin, taps.stride));
    for (uint32_t k = 0; k < taps.count[i]; ++k) {
      taps.weights[size_t{i} * taps.stride + k] = static_cast<float>(w[begin + k] / total);
    }
  }
  return taps;
}

// A pixel's four channels as one value of the compiler's vector extension
// (one register on the machines we build for).
typedef float FourFloats __attribute__((vector_size(16)));

inline FourFloats load_four(const float* values) {
  FourFloats four;
  std::memcpy(&four, values, sizeof four);
  return four;
}

// Rounded half up and clamped, without a library call so that the loops
// around it stay vector code (the sums are never negative: every weight is
// at least 0).
inline uint8_t to_byte(float value) {
  return static_cast<uint8_t>(static_cast<int32_t>(std::min(std::max(value + 0.5f, 0.0f), 255.0f)));
}

// A function of its own, so that the byte stores cannot alias the count.
void floats_to_bytes(const float* in, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = to_byte(in[i]);
}

}  // namespace

std::vector<uint8_t> allocate_pixels(size_t bytes) {
  constexpr size_t kLarge = size_t{4} << 20;
  std::vector<uint8_t> pixels;
  if (bytes >= kLarge) {
    pixels.reserve(bytes);
    advise_large_buffer(pixels.data(), bytes);
  }
  pixels.resize(bytes);
  return pixels;
}

namespace {

// start + length clamped to 0..bound, also where the exact sum would not
// fit 64 bits (the overlay page may send any size).
int64_t clamped_end(int64_t start, int64_t length, int64_t bound) {
  int64_t end = 0;
  if (__builtin_add_overflow(start, std::max<int64_t>(length, 0), &end)) return bound;
  return std::clamp<int64_t>(end, 0, bound);
}

}  // namespace

Result<RgbaBitmap> crop_image(const RgbaBitmap& bitmap, int64_t x, int64_t y, int64_t width, int64_t height) {
  const int64_t w = bitmap.width, h = bitmap.height;
  const int64_t left = std::clamp<int64_t>(x, 0, w);
  const int64_t right = clamped_end(x, width, w);
  const int64_t top = std::clamp<int64_t>(y, 0, h);
  const int64_t bottom = clamped_end(y, height, h);
  if (right <= left || bottom <= top) return fail(Error("selection had no area"));
  RgbaBitmap out;
  out.width = static_cast<uint32_t>(right - left);
  out.height = static_cast<uint32_t>(bottom - top);
  out.pixels = allocate_pixels(byte_size(out.width, out.height));
  const size_t row_bytes = size_t{out.width} * 4;
  for (uint32_t row = 0; row < out.height; ++row) {
    const uint8_t* from = bitmap.pixels.data() + (static_cast<size_t>(top + row) * bitmap.width + left) * 4;
    std::memcpy(out.pixels.data() + row * row_bytes, from, row_bytes);
  }
  return out;
}

RgbaBitmap black_bitmap(uint32_t width, uint32_t height) {
  RgbaBitmap out;
  out.width = width;
  out.height = height;
  out.pixels.resize(byte_size(width, height));
  for (size_t i = 0; i < out.pixels.size(); i += 4) std::memcpy(&out.pixels[i], kOpaqueBlack, 4);
  return out;
}

void paste_image(RgbaBitmap& canvas, const RgbaBitmap& source, int64_t x, int64_t y) {
  const int64_t left = std::max<int64_t>(x, 0), right = std::min<int64_t>(x + source.width, canvas.width);
  const int64_t top = std::max<int64_t>(y, 0), bottom = std::min<int64_t>(y + source.height, canvas.height);
  if (right <= left || bottom <= top) return;
  const size_t row_bytes = static_cast<size_t>(right - left) * 4;
  for (int64_t row = top; row < bottom; ++row) {
    const uint8_t* from =
        source.pixels.data() + (static_cast<size_t>(row - y) * source.width + static_cast<size_t>(left - x)) * 4;
    uint8_t* to = canvas.pixels.data() + (static_cast<size_t>(row) * canvas.width + static_cast<size_t>(left)) * 4;
    std::memcpy(to, from, row_bytes);
  }
}

void fill_black_outside(RgbaBitmap& canvas, std::span<const CanvasArea> areas) {
  // Row by row, only where no area will land, so that covered pixels are
  // written once.
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (uint32_t row = 0; row < canvas.height; ++row) {
    spans.clear();
    for (const CanvasArea& area : areas) {
      if (row < area.y || row >= area.y + int64_t{area.height}) continue;
      const int64_t left = std::max<int64_t>(area.x, 0);
      const int64_t right = std::min<int64_t>(area.x + area.width, canvas.width);
      if (left < right) spans.emplace_back(left, right);
    }
    std::sort(spans.begin(), spans.end());
    uint8_t* line = canvas.pixels.data() + size_t{row} * canvas.width * 4;
    int64_t covered = 0;  // columns before this one are covered or filled
    const auto fill_black = [&](int64_t from, int64_t to) {
      for (int64_t col = from; col < to; ++col) std::memcpy(line + col * 4, kOpaqueBlack, 4);
    };
    for (const auto& [left, right] : spans) {
      if (left > covered) fill_black(covered, left);
      covered = std::max(covered, right);
    }
    fill_black(covered, canvas.width);
  }
}

RgbaBitmap stitch_images(uint32_t width, uint32_t height, std::span<const PlacedImage> images) {
  RgbaBitmap canvas{width, height, allocate_pixels(byte_size(width, height))};
  std::vector<CanvasArea> areas;
  areas.reserve(images.size());
  for (const PlacedImage& image : images) areas.push_back({image.x, image.y, image.bitmap->width, image.bitmap->height});
  fill_black_outside(canvas, areas);
  for (const PlacedImage& image : images) paste_image(canvas, *image.bitmap, image.x, image.y);
  return canvas;
}

RgbaBitmap resize_triangle(const RgbaBitmap& bitmap, uint32_t width, uint32_t height) {
  if (bitmap.width == width && bitmap.height == height) return bitmap;
  if (width == 0 || height == 0) return RgbaBitmap{width, height, {}};
  if (bitmap.width == 0 || bitmap.height == 0) return black_bitmap(width, height);

  // Each band of output rows, on a thread of its own, first resamples the
  // source rows that it reads across into floats (a few rows more than the
  // band, so neighbouring bands share a row or two), then those down into
  // bytes: the floats stay small enough for the cache and are never
  // zeroed.
  const Taps across = triangle_taps(bitmap.width, width);
  const Taps down = triangle_taps(bitmap.height, height);
  RgbaBitmap result{width, height, allocate_pixels(byte_size(width, height))};
  const size_t row_values = size_t{width} * 4;
  // One source row across: its bytes become floats first, so that each
  // output pixel is a sum of whole four-channel pixels.
  const size_t source_values = size_t{bitmap.width} * 4;
  const auto across_row = [&](uint32_t row, float* source, float* out) {
    const uint8_t* in = bitmap.pixels.data() + size_t{row} * bitmap.width * 4;
    for (size_t i = 0; i < source_values; ++i) source[i] = in[i];
    for (uint32_t col = 0; col < width; ++col) {
      const float* weight = &across.weights[size_t{col} * across.stride];
      const float* pixel = source + size_t{across.first[col]} * 4;
      FourFloats sum{0, 0, 0, 0};
      for (uint32_t k = 0; k < across.count[col]; ++k, pixel += 4) sum += weight[k] * load_four(pixel);
      std::memcpy(out + size_t{col} * 4, &sum, sizeof sum);
    }
  };
  const auto band = [&](uint32_t first, uint32_t last) {
    uint32_t top = bitmap.height, bottom = 0;  // the source rows read
    for (uint32_t row = first; row < last; ++row) {
      top = std::min(top, down.first[row]);
      bottom = std::max(bottom, down.first[row] + down.count[row]);
    }
    std::unique_ptr<float[]> middle(new float[size_t{bottom - top + 1} * row_values + source_values]);
    float* sums = middle.get() + size_t{bottom - top} * row_values;
    float* source = sums + row_values;
    for (uint32_t row = top; row < bottom; ++row) {
      across_row(row, source, middle.get() + size_t{row - top} * row_values);
    }
    for (uint32_t row = first; row < last; ++row) {
      std::fill(sums, sums + row_values, 0.0f);
      const float* weight = &down.weights[size_t{row} * down.stride];
      for (uint32_t k = 0; k < down.count[row]; ++k) {
        const float* in = middle.get() + size_t{down.first[row] - top + k} * row_values;
        for (size_t i = 0; i < row_values; ++i) sums[i] += weight[k] * in[i];
      }
      floats_to_bytes(sums, result.pixels.data() + size_t{row} * row_values, row_values);
    }
  };
  // Per output row: its share of the source rows across, and its taps down.
  const size_t across_cost = (size_t{bitmap.width} + width) * (bitmap.height / height + 1);
  in_row_bands(height, across_cost + row_values * down.stride / 4, band);
  return result;
}

RgbaBitmap frame_to_rgba_bitmap(const BgraFrame& frame) {
  const size_t size = byte_size(frame.width, frame.height);
  const std::span<const uint8_t> pixels = frame.bytes();
  if (pixels.size() < size) broken_invariant("a frame's buffer always matches its size");
  RgbaBitmap out{frame.width, frame.height, std::vector<uint8_t>(pixels.begin(), pixels.begin() + size)};
  for (size_t i = 0; i + 3 < size; i += 4) {
    std::swap(out.pixels[i], out.pixels[i + 2]);
    out.pixels[i + 3] = 255;
  }
  return out;
}

}  // namespace vexlo
