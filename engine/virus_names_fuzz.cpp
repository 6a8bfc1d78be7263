// Fuzz target of the name functions: the input is split at its first zero byte into a name and a
// pattern for WildcardMatch, and the whole input, cut into lines, is a names text whose every line
// is expanded to its full name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/virus_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t zero = input.find('\0');
  std::string name = input.substr(0, zero);
  std::string pattern = zero == std::string::npos ? "" : input.substr(zero + 1);
  pattern = pattern.c_str();
  (void)WildcardMatch(name.c_str(), pattern.c_str());

  // A names text as the loader leaves it: '\n' first, lines ended by zero bytes.
  std::vector<char> text;
  text.push_back('\n');
  std::vector<std::size_t> starts{1};
  for (char c : input) {
    if (c == '\n' || c == '\0') {
      text.push_back('\0');
      starts.push_back(text.size());
    } else {
      text.push_back(c);
    }
  }
  text.push_back('\0');
  char out[kFullVirusNameSize];
  for (std::size_t start : starts) {
    if (start >= text.size()) break;
    MakeFullVirusName(nullptr, out, text.data() + start);
    if (std::strlen(out) >= sizeof out) __builtin_trap();
  }
  return 0;
}
