// Fuzz target of the sample modules' decoders: the input is inflated and unpacked as VXPK.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "testkit/basecode/module_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<std::uint8_t> out(1u << 20);
  std::uint32_t produced = 0;
  (void)VxHostInflate(data, static_cast<std::uint32_t>(size), out.data(),
                      static_cast<std::uint32_t>(out.size()), &produced);
  (void)VxHostUnpack(data, static_cast<std::uint32_t>(size), out.data(),
                     static_cast<std::uint32_t>(out.size()), &produced);
  return 0;
}
