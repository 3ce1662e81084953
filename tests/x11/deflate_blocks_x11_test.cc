// Finding a deflate stream's final block and continuing the stream after
// it: pieces compressed on their own, continued and joined, must inflate
// as one stream to the joined inputs, whatever blocks the compressors
// chose (stored, fixed or dynamic codes).
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

#include "platform/x11/deflate_blocks_x11.h"
#include "support/noise.h"

namespace vexlo::x11 {
namespace {

using test::Noise;

// Inputs of several kinds: random bytes (stored blocks), a few bytes
// (fixed codes), text-like repeats and long runs (dynamic codes, long
// matches), sizes that make the ends fall on every bit of a byte.
std::vector<std::vector<uint8_t>> inputs() {
  std::vector<std::vector<uint8_t>> out;
  Noise noise{42};
  out.push_back({});
  out.push_back({'a'});
  out.push_back({'h', 'e', 'l', 'l', 'o'});
  std::vector<uint8_t> random(70000);
  for (auto& v : random) v = noise.next();
  out.push_back(random);
  for (size_t size : {100u, 999u, 5000u, 40000u, 300000u, 1200000u}) {
    std::vector<uint8_t> text(size);
    for (size_t i = 0; i < size; ++i) {
      const size_t word = i / 7 % 13;
      text[i] = i % 7 == 6 ? ' ' : static_cast<uint8_t>('a' + (word * 5 + i % 7 + (i / 900) % 3) % 26);
      if (noise.next() < 8) text[i] = noise.next();  // now and then a surprise
    }
    out.push_back(text);
  }
  out.push_back(std::vector<uint8_t>(100000, 0x55));
  return out;
}

std::vector<uint8_t> libdeflate_piece(const std::vector<uint8_t>& input, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  EXPECT_NE(compressor, nullptr);
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(compressor, input.size()) + 8);
  const size_t size = libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size() - 8);
  libdeflate_free_compressor(compressor);
  EXPECT_GT(size, 0u);
  out.resize(size);
  return out;
}

// zlib's raw deflate with a given strategy (Z_FIXED gives fixed codes).
std::vector<uint8_t> zlib_piece(const std::vector<uint8_t>& input, int level, int strategy) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&stream, input.size()) + 8);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::vector<uint8_t> raw_inflated(const std::vector<uint8_t>& stream, size_t expected) {
  std::vector<uint8_t> out(expected + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Every input compressed as a piece, all but the last continued, joined.
void expect_pieces_join(const std::vector<std::vector<uint8_t>>& pieces_in,
                        const std::vector<std::vector<uint8_t>>& pieces, const std::string& what) {
  std::vector<uint8_t> joined, expected;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::vector<uint8_t> piece = pieces[i];
    if (i + 1 < pieces.size()) {
      const auto tail = find_deflate_tail(piece.data(), piece.size());
      ASSERT_TRUE(tail.has_value()) << what << ", piece " << i;
      EXPECT_EQ((tail->end + 7) / 8, piece.size()) << what << ": the final block ends in the last byte";
      piece.resize(piece.size() + 5);
      piece.resize(continue_deflate_stream(piece.data(), *tail));
    }
    joined.insert(joined.end(), piece.begin(), piece.end());
    expected.insert(expected.end(), pieces_in[i].begin(), pieces_in[i].end());
  }
  const std::vector<uint8_t> out = raw_inflated(joined, expected.size());
  EXPECT_TRUE(out == expected) << what;
}

TEST(DeflateBlocks, ContinuedPiecesInflateAsOneStream) {
  const auto all = inputs();
  for (const int level : {0, 1, 6, 7, 9, 12}) {
    std::vector<std::vector<uint8_t>> pieces;
    for (const auto& input : all) pieces.push_back(libdeflate_piece(input, level));
    expect_pieces_join(all, pieces, "libdeflate level " + std::to_string(level));
  }
  for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE, Z_HUFFMAN_ONLY}) {
    std::vector<std::vector<uint8_t>> pieces;
    for (const auto& input : all) pieces.push_back(zlib_piece(input, 6, strategy));
    expect_pieces_join(all, pieces, "zlib strategy " + std::to_string(strategy));
  }
}

TEST(DeflateBlocks, EndsOnEveryBitOfAByte) {
  // Short texts of growing length end their final block on each of the
  // eight bit positions; each is continued and followed by one more piece.
  std::set<size_t> positions;
  const std::vector<uint8_t> last = {'e', 'n', 'd'};
  Noise noise{3};
  for (size_t length = 1; length < 500 && positions.size() < 8; ++length) {
    std::vector<uint8_t> input;
    for (size_t i = 0; i < length; ++i) input.push_back(static_cast<uint8_t>('a' + noise.next() % 26));
    const auto piece = libdeflate_piece(input, 6);
    const auto tail = find_deflate_tail(piece.data(), piece.size());
    ASSERT_TRUE(tail.has_value()) << length;
    positions.insert(tail->end % 8);
    expect_pieces_join({input, last}, {piece, libdeflate_piece(last, 6)}, "length " + std::to_string(length));
  }
  EXPECT_EQ(positions.size(), 8u);
}

TEST(DeflateBlocks, RefusesWhatIsNoCompleteStream) {
  std::vector<uint8_t> text(20000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("screenshots "[i % 12] + i / 1000 % 3);
  const auto good = libdeflate_piece(text, 6);
  ASSERT_TRUE(find_deflate_tail(good.data(), good.size()).has_value());

  const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<uint8_t> stored_bad_length = zlib_piece({'a', 'b', 'c'}, 0, Z_DEFAULT_STRATEGY);
  stored_bad_length[3] ^= 0xff;  // NLEN no longer the complement of LEN
  const struct {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"nothing", {}},
      {"cut in half", cut},
      {"reserved block type", {0x07, 0x00}},
      {"stored block with a wrong check", stored_bad_length},
      {"block that is not final, then nothing", {0x02, 0x00}},  // fixed codes, end-of-block at once
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(find_deflate_tail(c.data.data(), c.data.size()).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace vexlo::x11
