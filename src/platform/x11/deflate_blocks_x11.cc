#include "platform/x11/deflate_blocks_x11.h"

#include <bit>
#include <cstring>

namespace vexlo::x11 {
namespace {

static_assert(std::endian::native == std::endian::little, "the bit reader loads words as deflate orders bits");

constexpr int kMaxBits = 15;  // the longest Huffman code deflate allows
constexpr int kFastBits = 10;  // codes up to this long decode with one look-up

// Deflate's bits, lowest first; reading past the end gives zero bits, and
// the caller checks `overrun` (every symbol takes at least one bit, so a
// loop over symbols ends).
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // At least 57 valid bits from the position on.
  uint64_t peek() const {
    const size_t byte = pos_ >> 3;
    uint64_t word = 0;
    if (byte + 8 <= size_) {
      std::memcpy(&word, data_ + byte, 8);
    } else {
      for (size_t i = 0; byte + i < size_; ++i) word |= uint64_t{data_[byte + i]} << (8 * i);
    }
    return word >> (pos_ & 7);
  }
  uint32_t take(int count) {
    const uint32_t value = static_cast<uint32_t>(peek() & ((uint64_t{1} << count) - 1));
    pos_ += static_cast<size_t>(count);
    return value;
  }
  void skip(size_t count) { pos_ += count; }
  void align() { pos_ = (pos_ + 7) & ~size_t{7}; }
  size_t pos() const { return pos_; }
  bool overrun() const { return pos_ > size_ * 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A canonical Huffman code as deflate defines it by code lengths.
class Huffman {
 public:
  // False for an over-subscribed set of lengths. An incomplete set is kept
  // (deflate allows one distance code); its unused codes fail to decode.
  bool build(const uint8_t* lengths, int symbols) {
    std::memset(count_, 0, sizeof count_);
    for (int s = 0; s < symbols; ++s) ++count_[lengths[s]];
    count_[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count_[len];
      if (left < 0) return false;
    }
    uint16_t offset[kMaxBits + 2] = {};
    for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = static_cast<uint16_t>(offset[len] + count_[len]);
    for (int s = 0; s < symbols; ++s) {
      if (lengths[s]) symbol_[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    // The look-up table: every code up to kFastBits long, at its bits as
    // they arrive (reversed), repeated for every value of the bits after it.
    std::memset(fast_, 0, sizeof fast_);
    unsigned code = 0;
    int index = 0;
    for (int len = 1; len <= kFastBits; ++len) {
      for (int k = 0; k < count_[len]; ++k, ++code) {
        unsigned reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        const uint16_t entry = static_cast<uint16_t>(len << 9 | symbol_[index + k]);
        for (unsigned at = reversed; at < (1u << kFastBits); at += 1u << len) fast_[at] = entry;
      }
      index += count_[len];
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or -1 for bits that are no code of this set.
  int decode(Bits& bits) const {
    const uint64_t word = bits.peek();
    if (const uint16_t entry = fast_[word & ((1u << kFastBits) - 1)]) {
      bits.skip(entry >> 9);
      return entry & 511;
    }
    // Longer codes, one bit at a time: codes of each length are
    // consecutive numbers, starting after the shorter ones.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((word >> (len - 1)) & 1);
      const int count = count_[len];
      if (code - first < count) {
        bits.skip(static_cast<size_t>(len));
        return symbol_[index + code - first];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  uint16_t count_[kMaxBits + 1] = {};
  uint16_t symbol_[320] = {};
  uint16_t fast_[1u << kFastBits] = {};  // length << 9 | symbol; 0 for none
};

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

bool read_dynamic_codes(Bits& bits, Huffman& literals, Huffman& distances) {
  const int literal_count = static_cast<int>(bits.take(5)) + 257;
  const int distance_count = static_cast<int>(bits.take(5)) + 1;
  const int code_length_count = static_cast<int>(bits.take(4)) + 4;
  if (literal_count > 286 || distance_count > 30) return false;
  uint8_t code_lengths[19] = {};
  for (int i = 0; i < code_length_count; ++i) code_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(bits.take(3));
  Huffman length_code;
  if (!length_code.build(code_lengths, 19)) return false;

  uint8_t lengths[286 + 30] = {};
  const int total = literal_count + distance_count;
  for (int i = 0; i < total;) {
    if (bits.overrun()) return false;
    const int symbol = length_code.decode(bits);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    int repeat;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(bits.take(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(bits.take(3));
    } else {
      repeat = 11 + static_cast<int>(bits.take(7));
    }
    if (i + repeat > total) return false;
    std::memset(lengths + i, value, static_cast<size_t>(repeat));
    i += repeat;
  }
  if (lengths[256] == 0) return false;  // a block must be able to end
  return literals.build(lengths, literal_count) && distances.build(lengths + literal_count, distance_count);
}

void fixed_codes(Huffman& literals, Huffman& distances) {
  uint8_t lengths[288];
  std::memset(lengths, 8, 144);
  std::memset(lengths + 144, 9, 112);
  std::memset(lengths + 256, 7, 24);
  std::memset(lengths + 280, 8, 8);
  literals.build(lengths, 288);
  std::memset(lengths, 5, 30);
  distances.build(lengths, 30);
}

// Skips the block's symbols up to and including its end-of-block code.
bool skip_symbols(Bits& bits, const Huffman& literals, const Huffman& distances) {
  while (!bits.overrun()) {
    int symbol = literals.decode(bits);
    if (symbol < 256) {
      if (symbol < 0) return false;
      continue;
    }
    if (symbol == 256) return true;
    symbol -= 257;
    if (symbol >= 29) return false;
    bits.skip(kLengthExtra[symbol]);
    const int distance = distances.decode(bits);
    if (distance < 0 || distance >= 30) return false;
    bits.skip(kDistanceExtra[distance]);
  }
  return false;
}

}  // namespace

std::optional<DeflateTail> find_deflate_tail(const uint8_t* data, size_t size) {
  Bits bits(data, size);
  Huffman literals, distances;
  while (true) {
    const size_t start = bits.pos();
    const bool final_block = bits.take(1) != 0;
    const uint32_t type = bits.take(2);
    if (type == 0) {
      bits.align();
      const uint32_t length = bits.take(16);
      const uint32_t check = bits.take(16);
      if ((length ^ 0xffffu) != check) return std::nullopt;
      bits.skip(size_t{length} * 8);
    } else if (type == 1) {
      fixed_codes(literals, distances);
      if (!skip_symbols(bits, literals, distances)) return std::nullopt;
    } else if (type == 2) {
      if (!read_dynamic_codes(bits, literals, distances)) return std::nullopt;
      if (!skip_symbols(bits, literals, distances)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (bits.overrun()) return std::nullopt;
    if (final_block) return DeflateTail{start, bits.pos()};
  }
}

size_t continue_deflate_stream(uint8_t* data, const DeflateTail& tail) {
  data[tail.final_block >> 3] &= static_cast<uint8_t>(~(1u << (tail.final_block & 7)));
  // An empty stored block: three zero header bits (not final, stored) right
  // after the end-of-block code, zero bits to the byte boundary, then
  // LEN 0 and NLEN 0xffff.
  const size_t byte = tail.end >> 3;
  data[byte] &= static_cast<uint8_t>((1u << (tail.end & 7)) - 1);
  const size_t length_at = (tail.end + 3 + 7) >> 3;
  for (size_t i = byte + 1; i < length_at; ++i) data[i] = 0;
  data[length_at] = 0x00;
  data[length_at + 1] = 0x00;
  data[length_at + 2] = 0xff;
  data[length_at + 3] = 0xff;
  return length_at + 4;
}

}  // namespace vexlo::x11
