/*
 * Turns command-line and list text into values, reporting unusable text through the result, never
 * by exception of its own. ParsePort is the shared number reader: ParseTarget uses it for the port
 * after a colon, TimeoutFromOption for seconds. ParseTarget trims nothing, so text has to go
 * through TrimTarget first.
 */
#include "tools/linkprobe/probe_target.h"

#include <cstring>

std::optional<int> ParsePort(const std::string& text) {
  // Five digits reach at most 99999, so the sum below cannot overflow. Leading zeros count:
  // "00080" gives 80, "000080" nothing.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

int TimeoutFromOption(const std::optional<std::string>& value, int default_seconds) {
  constexpr int kLongestTimeout = 299;
  if (!value) return default_seconds;
  std::optional<int> seconds = ParsePort(*value);
  return seconds && *seconds <= kLongestTimeout ? *seconds : default_seconds;
}

bool IsEmptyText(const char* text) {
  for (; *text != '\0'; ++text) {
    if (std::strchr(" \t\r\n", *text) == nullptr) return false;
  }
  return true;
}

std::optional<std::string> TrimTarget(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  // A lone "\r\n" gets past the first search, which skips only blanks and TABs, and ends here.
  if (last == std::string::npos || last < first) return std::nullopt;
  return text.substr(first, last - first + 1);
}

int ParseTarget(const std::string& text, std::string* host, std::string* path, int* port) {
  host->clear();
  path->clear();
  *port = -1;
  if (text.empty()) return kTargetEmpty;
  std::size_t start = 0;
  if (text.size() > 7 && text.compare(0, 7, "http://") == 0) {
    start = 7;
    *port = 80;
  } else if (text.size() >= 7 && text.compare(0, 6, "ftp://") == 0) {
    start = 6;
    *port = 21;
  } else {
    *host = text.substr(0, kMaxHostLength);
    return kTargetHost;
  }
  std::size_t slash = text.find('/', start);
  if (slash == std::string::npos) slash = text.size();
  std::string authority = text.substr(start, slash - start);
  *path = text.substr(slash);
  // The first colon splits, so "h:80:90" leaves "80:90", which is no number and gives port 0.
  if (const std::size_t colon = authority.find(':'); colon != std::string::npos) {
    *port = ParsePort(authority.substr(colon + 1)).value_or(0);
    authority.resize(colon);
  }
  *host = authority.substr(0, kMaxHostLength);
  return kTargetUrl;
}

std::optional<std::string> FindOptionValue(int argc, char** argv, const char* option) {
  for (int i = 1; i < argc; ++i) {
    // After two matching characters, index 2 is readable: at worst it is the terminating null.
    if (std::strncmp(argv[i], option, 2) != 0) continue;
    if (argv[i][2] == '=') return std::string(argv[i] + 3);
    return std::string();
  }
  return std::nullopt;
}
