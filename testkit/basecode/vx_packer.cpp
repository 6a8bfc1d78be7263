/*
 * Packs bytes into a 16-byte header followed by groups of one control byte and up to eight items.
 * Starting at bit 0, a set control bit marks a literal XORed with the key and a clear one a
 * two-byte reference to earlier data. The two sizes in the header are filled in last, when the
 * stream's length is known.
 */
#include "testkit/basecode/vx_packer.h"

#include <cstddef>
#include <limits>

namespace {

constexpr std::size_t kHeaderSize = 16;
// A reference keeps distance less 1 in 12 bits and length less 3 in 4 bits, hence 4096 and 18.
constexpr std::size_t kMaxDistance = 4096;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> VxPack(const std::vector<std::uint8_t>& data, std::uint8_t key) {
  if (data.size() >= std::numeric_limits<std::uint32_t>::max()) return {};
  if (key == 0) key = 0x5A;
  std::vector<std::uint8_t> out(kHeaderSize, 0);
  out[0] = 'V';
  out[1] = 'X';
  out[2] = 'P';
  out[3] = 'K';
  out[4] = 1;
  out[5] = key;
  std::size_t control_at = 0;
  int bit = 8;
  std::size_t at = 0;
  while (at < data.size()) {
    if (bit == 8) {
      // An index, since a later push_back may move the buffer.
      control_at = out.size();
      out.push_back(0);
      bit = 0;
    }
    // The longest earlier match within the window (greedy; the files are small).
    std::size_t best_length = 0;
    std::size_t best_distance = 0;
    const std::size_t first = at > kMaxDistance ? at - kMaxDistance : 0;
    const std::size_t longest = std::min(kMaxMatch, data.size() - at);
    // A match may run past `at` into the bytes it describes.
    for (std::size_t from = first; from < at && longest >= kMinMatch; ++from) {
      std::size_t length = 0;
      while (length < longest && data[from + length] == data[at + length]) ++length;
      if (length > best_length) {
        best_length = length;
        best_distance = at - from;
        if (length == longest) break;
      }
    }
    if (best_length >= kMinMatch) {
      const std::size_t d = best_distance - 1;
      out.push_back(static_cast<std::uint8_t>(d & 0xFF));
      // Distance 300 and length 5: d is 0x12B, stored as 0x2B, then 0x10 | 2 = 0x12.
      out.push_back(static_cast<std::uint8_t>(((d >> 4) & 0xF0) | (best_length - kMinMatch)));
      at += best_length;
    } else {
      out[control_at] |= static_cast<std::uint8_t>(1u << bit);
      out.push_back(static_cast<std::uint8_t>(data[at] ^ key));
      ++at;
    }
    ++bit;
  }
  Put32(out, 8, static_cast<std::uint32_t>(data.size()));
  Put32(out, 12, static_cast<std::uint32_t>(out.size() - kHeaderSize));
  return out;
}
