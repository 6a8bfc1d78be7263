#include "engine/lz_unpack.h"

#include <algorithm>
#include <cstring>

namespace {

class BitReader {
 public:
  BitReader(const std::uint8_t* source, std::size_t size, LzProgressFn progress)
      : source_(source), size_(size), progress_(progress) {}

  bool Start() { return LoadWord(); }

  // Takes the next bit; false when the stream runs out.
  bool Bit(int* bit) {
    *bit = word_ & 1;
    word_ >>= 1;
    // The next control word follows the bit that empties this one, before any data byte.
    if (--bits_left_ == 0) return LoadWord();
    return true;
  }

  // Copies at once the literals the control word announces (its next bits all 1), up to the one
  // before its last bit: the literal of that bit follows the next control word. Copies nothing
  // when the input or `room` is too short for them all (the bit-by-bit path then finds the fault).
  std::size_t CopyLiterals(std::uint8_t* to, std::size_t room) {
    const auto ones = static_cast<std::uint32_t>(__builtin_ctz(~std::uint32_t{word_}));
    const std::uint32_t run = std::min(ones, static_cast<std::uint32_t>(bits_left_ - 1));
    if (run == 0 || room < run || position_ > size_ || size_ - position_ < run) return 0;
    std::memcpy(to, source_ + position_, run);
    position_ += run;
    word_ = static_cast<std::uint16_t>(word_ >> run);
    bits_left_ -= static_cast<int>(run);
    return run;
  }

  bool Byte(std::uint8_t* byte) {
    if (position_ >= size_) return false;
    *byte = source_[position_++];
    return true;
  }

 private:
  bool LoadWord() {
    if (position_ > size_ || size_ - position_ < 2) return false;
    word_ = static_cast<std::uint16_t>(source_[position_] | (source_[position_ + 1] << 8));
    position_ += 2;
    bits_left_ = 16;
    if (++words_loaded_ % 6 == 0 && progress_ != nullptr) progress_();
    return true;
  }

  const std::uint8_t* source_;
  std::size_t size_;
  std::size_t position_ = 0;
  LzProgressFn progress_;
  std::uint16_t word_ = 0;
  int bits_left_ = 0;
  std::uint32_t words_loaded_ = 0;
};

}  // namespace

std::int64_t LzUnpack(const std::uint8_t* source, std::size_t source_size,
                      std::uint8_t* destination, std::size_t destination_size,
                      LzProgressFn progress) {
  if (source == nullptr || destination == nullptr) return -1;
  BitReader reader(source, source_size, progress);
  if (!reader.Start()) return -1;
  std::size_t out = 0;
  for (;;) {
    out += reader.CopyLiterals(destination + out, destination_size - out);
    int bit = 0;
    if (!reader.Bit(&bit)) return -1;
    if (bit == 1) {
      std::uint8_t literal = 0;
      if (!reader.Byte(&literal) || out >= destination_size) return -1;
      destination[out++] = literal;
      continue;
    }
    std::size_t length = 0;
    std::size_t distance = 0;
    if (!reader.Bit(&bit)) return -1;
    if (bit == 0) {
      int b1 = 0;
      int b2 = 0;
      std::uint8_t v = 0;
      if (!reader.Bit(&b1) || !reader.Bit(&b2) || !reader.Byte(&v)) return -1;
      length = static_cast<std::size_t>(2 * b1 + b2 + 2);
      distance = 256 - std::size_t{v};
    } else {
      std::uint8_t lo = 0;
      std::uint8_t hi = 0;
      if (!reader.Byte(&lo) || !reader.Byte(&hi)) return -1;
      std::uint16_t value = static_cast<std::uint16_t>(0xE000 | ((hi & 0xF8) << 5) | lo);
      distance = 0x10000 - std::size_t{value};
      length = static_cast<std::size_t>((hi & 7) + 2);
      if (length == 2) {
        std::uint8_t m = 0;
        if (!reader.Byte(&m)) return -1;
        if (m == 0) break;
        if (m == 1) continue;
        length = std::size_t{m} + 1;
      }
    }
    if (distance > out || length > destination_size - out) return -1;
    std::uint8_t* to = destination + out;
    const std::uint8_t* from = to - distance;
    out += length;
    if (distance >= 8) {
      // Eight bytes at a time: each group reads only bytes written before it.
      for (; length >= 8; length -= 8, to += 8, from += 8) std::memcpy(to, from, 8);
    }
    for (; length > 0; --length) *to++ = *from++;
  }
  return static_cast<std::int64_t>(out);
}
