/*
 * Packs bytes greedily into a stream that mixes 16-bit control words with data bytes. At each
 * position LzPack follows a hash chain of earlier positions for the longest match, falls back to a
 * nearby pair of equal bytes, and writes a short reference, a long reference or a literal through
 * BitWriter. The positions just covered then join the chains, and an end marker closes the stream.
 */
#include "testkit/bases/lz_pack.h"

#include <array>

namespace {

constexpr std::size_t kWindow = 8192;
constexpr std::size_t kShortWindow = 256;
constexpr std::size_t kMaxLength = 256;
// Must stay a power of two, because Hash masks with kHashSize - 1.
constexpr std::size_t kHashSize = 1 << 14;
// Bounds the search on repetitive data. Stopping early can miss a longer match but still gives a
// valid stream.
constexpr int kMaxChain = 64;

class BitWriter {
 public:
  BitWriter() { Reserve(); }

  void Bit(int bit) {
    if (bit != 0) word_ |= static_cast<std::uint16_t>(1u << bits_);
    // The decoder loads the next control word as soon as this one is used up, before any data
    // byte of the current token, so its place is reserved right here.
    if (++bits_ == 16) {
      Flush();
      Reserve();
    }
  }
  void Byte(std::uint8_t byte) { out_.push_back(byte); }

  std::vector<std::uint8_t> Finish() {
    Flush();
    return std::move(out_);
  }

 private:
  // Keeps an index, not a pointer, to the open control word, because later bytes can make the
  // vector reallocate.
  void Reserve() {
    word_position_ = out_.size();
    out_.push_back(0);
    out_.push_back(0);
    word_ = 0;
    bits_ = 0;
  }
  void Flush() {
    out_[word_position_] = static_cast<std::uint8_t>(word_ & 0xFF);
    out_[word_position_ + 1] = static_cast<std::uint8_t>(word_ >> 8);
  }

  std::vector<std::uint8_t> out_;
  std::size_t word_position_ = 0;
  std::uint16_t word_ = 0;
  int bits_ = 0;
};

std::size_t Hash(const std::uint8_t* p) {
  return ((std::size_t{p[0]} << 6) ^ (std::size_t{p[1]} << 3) ^ p[2]) & (kHashSize - 1);
}

void LongReference(BitWriter& writer, std::size_t distance, std::size_t length) {
  // Distances up to 8192 leave the top three bits set, so 13 bits are enough. Distance 300 with
  // length 5 gives 0xFED4, written as 0xD4 and 0xF0 | 3 = 0xF3.
  auto value = static_cast<std::uint16_t>(0x10000 - distance);
  std::uint8_t lo = static_cast<std::uint8_t>(value & 0xFF);
  std::uint8_t hi = static_cast<std::uint8_t>(((value >> 8) & 0x1F) << 3);
  writer.Bit(0);
  writer.Bit(1);
  if (length <= 9) {
    writer.Byte(lo);
    writer.Byte(static_cast<std::uint8_t>(hi | (length - 2)));
  } else {
    writer.Byte(lo);
    // The low three bits stay 0, which no length from 3 to 9 produces, and so announce a third
    // byte with the length.
    writer.Byte(hi);
    writer.Byte(static_cast<std::uint8_t>(length - 1));
  }
}

void ShortReference(BitWriter& writer, std::size_t distance, std::size_t length) {
  std::size_t code = length - 2;
  writer.Bit(0);
  writer.Bit(0);
  writer.Bit(static_cast<int>((code >> 1) & 1));
  writer.Bit(static_cast<int>(code & 1));
  // Distance 1 becomes 255 and distance 256 becomes 0.
  writer.Byte(static_cast<std::uint8_t>(256 - distance));
}

}  // namespace

std::vector<std::uint8_t> LzPack(const std::uint8_t* data, std::size_t size) {
  BitWriter writer;
  std::vector<std::int64_t> head(kHashSize, -1);
  std::vector<std::int64_t> previous(size, -1);
  auto insert = [&](std::size_t position) {
    if (position + 3 > size) return;
    std::size_t h = Hash(data + position);
    previous[position] = head[h];
    head[h] = static_cast<std::int64_t>(position);
  };

  std::size_t position = 0;
  while (position < size) {
    std::size_t best_length = 0;
    std::size_t best_distance = 0;
    if (position + 3 <= size) {
      std::int64_t candidate = head[Hash(data + position)];
      for (int chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
        std::size_t distance = position - static_cast<std::size_t>(candidate);
        // Chains run from newest to oldest, so everything further along is more distant still.
        if (distance > kWindow) break;
        std::size_t limit = size - position < kMaxLength ? size - position : kMaxLength;
        std::size_t length = 0;
        while (length < limit && data[candidate + length] == data[position + length]) ++length;
        // On a tie the nearer match stays, which may allow the cheaper short form.
        if (length > best_length) {
          best_length = length;
          best_distance = distance;
        }
        candidate = previous[static_cast<std::size_t>(candidate)];
      }
    }
    // Two equal bytes close by are worth a short reference too.
    if (best_length < 3 && position >= 1 && position + 2 <= size) {
      for (std::size_t distance = 1; distance <= kShortWindow && distance <= position; ++distance) {
        if (data[position - distance] == data[position] &&
            data[position - distance + 1] == data[position + 1]) {
          best_length = 2;
          best_distance = distance;
          break;
        }
      }
    }
    // A short reference costs 12 bits and a two-byte long one 18. A pair found beyond 256 bytes
    // fits neither form and goes out as a literal.
    if (best_length >= 2 && best_distance <= kShortWindow && best_length <= 5) {
      ShortReference(writer, best_distance, best_length);
    } else if (best_length >= 3) {
      LongReference(writer, best_distance, best_length);
    } else {
      writer.Bit(1);
      writer.Byte(data[position]);
      best_length = 1;
    }
    // Positions inside a match are indexed too, so later matches can start there.
    for (std::size_t k = 0; k < best_length; ++k) insert(position + k);
    position += best_length;
  }
  // The end marker: a long reference whose length byte is 0.
  writer.Bit(0);
  writer.Bit(1);
  writer.Byte(0);
  writer.Byte(0);
  writer.Byte(0);
  return writer.Finish();
}
