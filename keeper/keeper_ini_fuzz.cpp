// Fuzz target: any text read as the filter's ini file, then the lookups and group choice on it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "keeper/filter_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A writable copy, since fmemopen takes a non-const pointer; it must outlive the stream.
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.empty()) return 0;
  std::FILE* stream = fmemopen(text.data(), text.size(), "r");
  if (stream == nullptr) return 0;
  FilterSettings s;
  LoadIniStream(stream, &s.ini);
  std::fclose(stream);
  // From here on, broken promises of the reader abort, which the fuzzer reports as a crash.
  if (s.ini.sections.empty() || s.ini.sections.front().name != "root") std::abort();
  for (const IniSection& section : s.ini.sections) {
    if (section.name.find_first_of("\r\n") != std::string::npos) std::abort();
    for (const IniEntry& e : section.entries) {
      if (e.value.find_first_of("\r\n") != std::string::npos) std::abort();
      // With repeated keys the lookup may return an earlier entry, so only its existence is
      // checked, not its identity.
      if (FindIniEntry(s.ini, section.name, e.key) == nullptr) std::abort();
    }
  }
  // Fixed addresses, so the ini text alone decides what is chosen.
  SelectGroup("alice@example.org", "bob@example.org", &s);
  NoticeTemplate t;
  LoadTemplate(s, "msg_admin_notify", &t);
  return 0;
}
