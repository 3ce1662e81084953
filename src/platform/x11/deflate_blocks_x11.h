// Finding where a raw deflate stream's last block begins and ends, so that
// separately compressed pieces can be chained into one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vexlo::x11 {

// Bit positions in a raw deflate stream (bit 0 is the lowest bit of the
// first byte, as deflate counts them).
struct DeflateTail {
  size_t final_block = 0;  // the final block's first header bit (BFINAL)
  size_t end = 0;          // just after the final block's end-of-block code
};

// Walks the blocks of a complete raw deflate stream of `size` bytes,
// decoding their symbols without producing any output (the cost follows
// the compressed size, not the inflated one). Nothing when the data is not
// a valid stream or ends before its final block does.
std::optional<DeflateTail> find_deflate_tail(const uint8_t* data, size_t size);

// Turns a complete raw deflate stream that ends in `tail` into a piece that
// another stream can follow: the final block loses its BFINAL bit and an
// empty stored block brings the stream to a byte boundary (as zlib's sync
// flush does). Returns the new size in bytes, at most 5 more than the
// stream's; `data` must have room for them.
size_t continue_deflate_stream(uint8_t* data, const DeflateTail& tail);

}  // namespace vexlo::x11
