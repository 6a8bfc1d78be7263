#include "engine/base_checksum.h"

std::uint32_t BaseCheckSum(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = BaseCheckSumStep(sum, i, bytes[i]);
  return sum;
}
