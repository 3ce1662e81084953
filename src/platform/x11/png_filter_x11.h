// PNG row filters for 8-bit RGBA rows (4 bytes a pixel) and the cheap
// per-row choice among them that the default PNG setting uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexlo::x11 {

// The PNG filter types; the value is the type byte written before a row.
enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// The filter for one row of `bytes` bytes, given the row above (all zero
// bytes for the first row). Up for a repeat of the row above. Other
// screenshot rows (flat areas, lines, text, smooth wallpapers) are made of
// runs and of repeats of earlier rows: while fewer than half of the row's
// pixels differ from their left neighbour or fewer than half from the
// pixel above, Up when pixels differ from the one above less than half as
// often as from the one to their left, else None (deflate finds the
// repeats best unfiltered). Otherwise (photographic content) whichever of
// Sub, Up, Average and Paeth leaves the smallest sum of absolute
// differences.
// Depends only on the two rows, so any thread can choose any row.
PngFilter choose_png_filter(const uint8_t* row, const uint8_t* above, size_t bytes);

// Writes the filter's type byte and the filtered row: bytes + 1 bytes at
// `out`, which must not overlap the rows.
void filter_png_row(PngFilter filter, const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out);

}  // namespace vexlo::x11
