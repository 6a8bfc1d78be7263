/*
 * Turns the bundle text into name and sign text pairs in one pass over its lines, with a single
 * flag telling whether the current line lies in the bases section. Malformed lines are dropped
 * without an error, so an empty result can also mean that nothing was usable.
 */
#include "updater/bundle.h"

#include <strings.h>

#include "updater/base_checks.h"

namespace {

std::string WithoutLeadingBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

std::vector<BundleEntry> ParseBundle(const std::string& text) {
  std::vector<BundleEntry> entries;
  bool in_bases = false;
  for (const std::string& raw : CutLines(text)) {
    const std::string line = WithoutLeadingBlanks(raw);
    if (line.empty()) continue;
    if (line[0] == '[') {
      in_bases = line.size() >= 7 && strncasecmp(line.c_str(), "[bases]", 7) == 0;
      continue;
    }
    if (!in_bases || line[0] == ';') continue;
    // The last "=" counts, so "a=b=k,S,1" yields the name "k" and the sign text "S".
    const std::size_t eq = line.rfind('=');
    if (eq == std::string::npos) continue;
    const std::string rest = line.substr(eq + 1);
    const std::size_t comma = rest.find(',');
    BundleEntry entry;
    entry.name = WithoutLeadingBlanks(rest.substr(0, comma));
    if (comma != std::string::npos) {
      const std::string after = rest.substr(comma + 1);
      entry.sign_text = WithoutLeadingBlanks(after.substr(0, after.find(',')));
    }
    if (entry.name.empty() || entry.sign_text.empty()) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}
