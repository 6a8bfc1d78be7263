#include "engine/lz_unpack.h"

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
    for (std::size_t k = 0; k < length; ++k, ++out) destination[out] = destination[out - distance];
  }
  return static_cast<std::int64_t>(out);
}
