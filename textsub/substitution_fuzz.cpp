// Fuzz target: substitution of any text against a small list, in both delimiter sets, and line
// reading over the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "textsub/template_variables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  VariableList list = NewTextVariable("f", "from", nullptr);
  list = NewTextVariable("TEZANSWER", "answer $f", std::move(list));
  list = NewTextVariable("h", "", std::move(list));
  for (const std::string_view delimiters : {kKeeperDelimiters, kSloganDelimiters}) {
    TextBuffer buffer;
    if (!AppendBytes(&buffer, data, size)) std::abort();
    if (!SubstituteVariables(&buffer, list.get(), delimiters)) std::abort();
    // Text without a "$" comes back unchanged.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.find('$') == std::string_view::npos && buffer.View() != input) std::abort();
    char line[64];
    std::int32_t position = 0;
    int lines = 0;
    while ((position = ReadBufferLine(buffer, position, line, sizeof line)) >= 0) {
      if (++lines > buffer.Length()) std::abort();
    }
  }
  return 0;
}
