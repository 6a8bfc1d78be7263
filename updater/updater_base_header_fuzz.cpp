// Fuzz target: base file headers and block tables as the updater reads them.
#include <cstdint>
#include <vector>

#include "updater/base_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so reading past the end is caught by the address sanitizer.
  std::vector<uint8_t> bytes(data, data + size);
  BaseHeaderInfo info;
  (void)ParseBaseHeader(bytes.data(), bytes.size(), &info);
  return 0;
}
