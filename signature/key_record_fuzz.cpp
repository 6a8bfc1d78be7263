// Fuzz target: key records in binary and text form, and radix-64 decoding.
#include <cstdint>
#include <cstring>
#include <vector>

#include "signature/key_record.h"
#include "signature/radix64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so reading past the block is caught by the address sanitizer.
  std::vector<uint8_t> block(data, data + size);
  VerifierState state;
  std::memset(&state, 0, sizeof(state));
  int total = 0;
  (void)ParseKeyRecord(nullptr, block.data(), block.size(), &total);
  (void)ParseKeyRecord(&state, block.data(), block.size(), &total);
  (void)KeyRecordKind(block.data(), block.size());
  std::vector<uint8_t> out(size);
  (void)Radix64Decode(reinterpret_cast<const char*>(block.data()), block.size(), out.data(),
                      out.size());
  return 0;
}
