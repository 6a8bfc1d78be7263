#include "engine/base_checksum.h"

#include <bit>
#include <cstring>

namespace {

// Over polynomials in x with bits as coefficients (modulo x^32), each step after the fourth byte
// multiplies the sum by (1 + x) and adds the byte. Eight steps multiply it by (1 + x)^8 = 1 + x^8
// and add the sum over k of b[k] (1 + x)^(7 - k), which is taken here four bytes to a word: even
// and odd bytes in 16-bit halves, then pairs, then the two halves of the word. No part outgrows
// its half (the widest, b (1 + x)^7, has 15 bits).
std::uint32_t FourBytes(std::uint32_t word) {
  const std::uint32_t even = word & 0x00FF00FFu;         // b0 and b2
  const std::uint32_t odd = (word >> 8) & 0x00FF00FFu;   // b1 and b3
  const std::uint32_t pairs = even ^ (even << 1) ^ odd;  // b0 (1 + x) + b1, b2 (1 + x) + b3
  const std::uint32_t first = pairs & 0xFFFFu;
  return first ^ (first << 2) ^ (pairs >> 16);  // (1 + x)^2 = 1 + x^2
}

static_assert(std::endian::native == std::endian::little, "FourBytes takes b0 as the low byte");

std::uint32_t EightBytes(const std::uint8_t* bytes) {
  std::uint32_t words[2];
  std::memcpy(words, bytes, sizeof(words));
  const std::uint32_t first = FourBytes(words[0]);
  return first ^ (first << 4) ^ FourBytes(words[1]);  // (1 + x)^4 = 1 + x^4
}

}  // namespace

std::uint32_t BaseCheckSum(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i < count && i < 4; ++i) sum = BaseCheckSumStep(sum, i, bytes[i]);
  for (; count - i >= 8; i += 8) sum = sum ^ (sum << 8) ^ EightBytes(bytes + i);
  for (; i < count; ++i) sum = BaseCheckSumStep(sum, i, bytes[i]);
  return sum;
}
