// Fuzz target: a report log of any bytes is counted, and a template made of the same bytes is
// rendered over the counts, without a crash or a hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "tools/slogan/log_summary.h"
#include "tools/slogan/template_render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  LogSummary summary;
  LogStreamState state;
  BeginReportLog(&summary, &state, "fuzz");
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    ParseReportLine(bytes.substr(start, end - start), &summary, &state);
    start = end + 1;
  }
  if (size == 0) return 0;
  std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  std::FILE* out = std::fopen("/dev/null", "w");
  if (in != nullptr && out != nullptr) (void)RenderTemplateStream(in, summary, 0, out);
  if (in != nullptr) std::fclose(in);
  if (out != nullptr) std::fclose(out);
  return 0;
}
