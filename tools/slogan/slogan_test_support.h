// Helpers of the log analyser's tests: a summary shown as text, a template rendered to a string.
#pragma once

#include <cstdio>
#include <string>

#include "tools/slogan/log_summary.h"
#include "tools/slogan/template_render.h"

namespace slogan_test {

// The counters and name lists of a summary in one line, for got/want messages.
inline std::string Describe(const LogSummary& s) {
  std::string out = "R" + std::to_string(s.REQUEST) + " I" + std::to_string(s.INFECTED) + " S" +
                    std::to_string(s.SUSPICION) + " Dis" + std::to_string(s.DESINFECTED) + " A" +
                    std::to_string(s.ARCHIVE) + " C" + std::to_string(s.CORUPTED) + " F" +
                    std::to_string(s.DESFAILED) + " OK" + std::to_string(s.OK) + " P" +
                    std::to_string(s.PACKED) + " Del" + std::to_string(s.DELETED) + " W" +
                    std::to_string(s.WARNING);
  auto names = [&out](const char* label, const NameCounts& counts) {
    counts.ForEach([&](const char* name, std::int32_t count) {
      out += std::string(" ") + label + "[" + name + "]=" + std::to_string(count);
    });
  };
  names("i", s.infected_names);
  names("s", s.suspicion_names);
  names("w", s.warning_names);
  return out;
}

// The output of a template over a summary (at a fixed time).
inline std::string Render(const std::string& template_text, const LogSummary& summary) {
  std::FILE* in = fmemopen(const_cast<char*>(template_text.data()), template_text.size(), "r");
  if (template_text.empty()) in = std::fopen("/dev/null", "r");
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  const int rc = RenderTemplateStream(in, summary, 0, out);
  std::fclose(in);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return rc == 0 ? text : "(failed)";
}

}  // namespace slogan_test
