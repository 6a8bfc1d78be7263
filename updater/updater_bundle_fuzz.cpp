// Fuzz target: bundle texts and set-file texts as the updater reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "updater/base_checks.h"
#include "updater/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string body = SignedData(text);
  for (const BundleEntry& entry : ParseBundle(body)) {
    if (entry.name.empty() || entry.sign_text.empty()) __builtin_trap();
    (void)SignLineOfText(entry.sign_text);
  }
  for (const std::string& line : CutLines(body)) {
    if (line.empty()) __builtin_trap();
    (void)IsKernelLine(line);
    (void)IsSetFileComment(line);
  }
  return 0;
}
