/*
 * Converts between bytes and 6-bit characters with a small bit accumulator: new bits enter above
 * those still waiting, and finished units leave from the bottom. The encoder and decoder thus
 * mirror each other, and both report refused arguments as a length of 0. The decoder looks
 * characters up in a table built from the same alphabet the encoder writes with.
 */
#include "signature/radix64.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "signature/signature_constants.h"

namespace {

std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table;
  table.fill(kRadix64NotInAlphabet);
  for (int i = 0; i < 64; ++i)
    table[static_cast<uint8_t>(kRadix64Alphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

}  // namespace

uint8_t Radix64Value(char c) {
  // Built on the first call; C++ makes this initialization happen once even when threads race.
  static const std::array<uint8_t, 256> table = MakeDecodeTable();
  return table[static_cast<uint8_t>(c)];
}

size_t Radix64Decode(const char* text, size_t length, uint8_t* out, size_t out_size) {
  if (text == nullptr || out == nullptr) return 0;
  if (out_size < (length % 4) + (length / 4) * 3) return 0;
  uint32_t bits = 0;
  int bit_count = 0;
  size_t produced = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t v = Radix64Value(text[i]);
    if (v == kRadix64NotInAlphabet) break;
    bits |= static_cast<uint32_t>(v) << bit_count;
    bit_count += 6;
    // At most 7 bits wait before a character adds 6, so one byte at most is ready each time.
    // Leftover bits at the end are dropped.
    if (bit_count >= 8) {
      if (produced >= out_size) break;
      out[produced++] = static_cast<uint8_t>(bits & 0xFF);
      bits >>= 8;
      bit_count -= 8;
    }
  }
  return produced;
}

size_t Radix64Encode(const uint8_t* bytes, size_t count, char* out, size_t out_size) {
  if (bytes == nullptr || out == nullptr || count == 0) return 0;
  if (static_cast<const void*>(bytes) == static_cast<const void*>(out)) return 0;
  size_t need = Radix64EncodedLength(count);
  if (out_size < need) return 0;
  uint32_t bits = 0;
  int bit_count = 0;
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    bits |= static_cast<uint32_t>(bytes[i]) << bit_count;
    bit_count += 8;
    // Up to 5 waiting bits plus 8 new ones make 13, enough for two characters, hence a loop.
    while (bit_count >= 6) {
      out[written++] = kRadix64Alphabet[bits & 0x3F];
      bits >>= 6;
      bit_count -= 6;
    }
  }
  if (bit_count > 0) out[written++] = kRadix64Alphabet[bits & 0x3F];
  return written;
}

size_t Radix64EncodeInPlace(const uint8_t* bytes, size_t count, char* out, size_t out_size) {
  if (bytes == nullptr || out == nullptr || count == 0) return 0;
  if (out_size < Radix64EncodedLength(count)) return 0;
  auto* copy = static_cast<uint8_t*>(std::malloc(count));
  if (copy == nullptr) return 0;
  std::memcpy(copy, bytes, count);
  size_t written = Radix64Encode(copy, count, out, out_size);
  std::free(copy);
  return written;
}
