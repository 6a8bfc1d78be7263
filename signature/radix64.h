// The program's radix-64 text: 6 bits per character, least significant bits first.
// Key records in text form and the signatures of signature lines use it.
#pragma once

#include <cstddef>
#include <cstdint>

// The decode value of a character outside the alphabet.
constexpr uint8_t kRadix64NotInAlphabet = 0xFF;

// The 6-bit value of `c`, or kRadix64NotInAlphabet.
uint8_t Radix64Value(char c);

// Decodes up to `length` characters of `text` into `out`; decoding stops at the first character
// outside the alphabet. Returns the number of bytes produced; 0 when an argument is null or
// `out_size` is below (length mod 4) + (length / 4) * 3.
[[nodiscard]] size_t Radix64Decode(const char* text, size_t length, uint8_t* out, size_t out_size);

// Encodes `count` bytes into characters (no terminator is written). Returns the number of
// characters written; 0 when an argument is null, the buffers are the same, the count is 0, or
// `out_size` is below (count / 3) * 4 plus 2 or 3 for one or two leftover bytes.
[[nodiscard]] size_t Radix64Encode(const uint8_t* bytes, size_t count, char* out, size_t out_size);

// As Radix64Encode, for buffers that may overlap.
[[nodiscard]] size_t Radix64EncodeInPlace(const uint8_t* bytes, size_t count, char* out,
                                          size_t out_size);

// The number of characters Radix64Encode writes for `count` bytes.
constexpr size_t Radix64EncodedLength(size_t count) {
  return (count / 3) * 4 + (count % 3 == 0 ? 0 : count % 3 + 1);
}
