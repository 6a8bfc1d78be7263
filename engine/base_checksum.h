// The checksum of base blocks and record patterns (also exported to base code as _Check_Sum).
#pragma once

#include <cstddef>
#include <cstdint>

// h starts at 0; each of the first four bytes b gives h ^= (h << 8) ^ b, every further byte
// h ^= (h << 1) ^ b. A count of 0 gives 0.
std::uint32_t BaseCheckSum(const void* data, std::size_t count);

// Folds one more byte into a running checksum of which `index` bytes were taken so far.
inline std::uint32_t BaseCheckSumStep(std::uint32_t sum, std::size_t index, std::uint8_t byte) {
  return sum ^ (index < 4 ? sum << 8 : sum << 1) ^ byte;
}
