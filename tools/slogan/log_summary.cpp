#include "tools/slogan/log_summary.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::string_view kRequestPrefix = "Query for the tests: <";
constexpr std::size_t kReadBlock = 1 << 20;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void SkipSpace(std::string_view text, std::size_t* pos) {
  while (*pos < text.size() && IsSpace(text[*pos])) ++*pos;
}

// A decimal number as scanf's %d reads it (leading white space, an optional sign); false when
// no digit follows. Values beyond 32 bits are cut, never undefined.
bool ReadNumber(std::string_view text, std::size_t* pos, std::int32_t* value) {
  std::size_t i = *pos;
  SkipSpace(text, &i);
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const std::size_t digits = i;
  std::uint32_t number = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    number = number * 10 + static_cast<std::uint32_t>(text[i] - '0');
    ++i;
  }
  if (i == digits) return false;
  *value = static_cast<std::int32_t>(negative ? 0u - number : number);
  *pos = i;
  return true;
}

// The request line: "<%d>" and then the time stamp's month word (as %s reads it, at most
// kMaxMonthWord characters kept) and day number. The rest of the line (time, payload) is not
// needed, so nothing of it is copied.
bool ParseRequest(std::string_view line, LogSummary* summary, LogStreamState* state) {
  if (line.substr(0, kRequestPrefix.size()) != kRequestPrefix) return false;
  std::size_t pos = kRequestPrefix.size();
  std::int32_t flags = 0;
  // scanf's %d skips white space before the number too.
  if (!ReadNumber(line, &pos, &flags)) return false;
  std::string month;
  std::int32_t day = 0;
  if (pos < line.size() && line[pos] == '>') {
    ++pos;
    SkipSpace(line, &pos);
    const std::size_t start = pos;
    while (pos < line.size() && !IsSpace(line[pos])) ++pos;
    month.assign(line.substr(start, std::min(pos - start, kMaxMonthWord)));
    if (pos > start) (void)ReadNumber(line, &pos, &day);
  }
  std::string date = month + " " + std::to_string(day);
  if (date.size() > kMaxSummaryText) date.resize(kMaxSummaryText);
  if (!state->request_seen) summary->DATELO = date;
  summary->DATEHI = std::move(date);
  state->request_seen = true;
  ++summary->REQUEST;
  return true;
}

struct StatusRule {
  std::string_view word;
  std::int32_t LogSummary::*counter;
  NameCounts LogSummary::*names;
};

// The report's status words, compared whole: "ok." and "corrupted." end in the blank that took
// the place of the carriage return.
constexpr StatusRule kStatusRules[] = {
    {"ok. ", &LogSummary::OK, nullptr},
    {"infected", &LogSummary::INFECTED, &LogSummary::infected_names},
    {"suspicion", &LogSummary::SUSPICION, &LogSummary::suspicion_names},
    {"archive", &LogSummary::ARCHIVE, nullptr},
    {"disinfection failed", &LogSummary::DESFAILED, nullptr},
    {"disinfected", &LogSummary::DESINFECTED, nullptr},
    {"corrupted. ", &LogSummary::CORUPTED, nullptr},
    {"packed", &LogSummary::PACKED, nullptr},
    {"deleted", &LogSummary::DELETED, nullptr},
    {"warning", &LogSummary::WARNING, &LogSummary::warning_names},
};

void ParseObject(std::string_view line, LogSummary* summary) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos || tab + 1 >= line.size()) return;
  const std::string_view status = line.substr(tab + 1);
  const std::size_t colon = status.find(':');
  const std::string_view word = status.substr(0, colon);
  for (const StatusRule& rule : kStatusRules) {
    if (word != rule.word) continue;
    ++(summary->*rule.counter);
    if (rule.names != nullptr && colon != std::string_view::npos && colon + 1 < status.size()) {
      (summary->*rule.names).Count(status.substr(colon + 1));
    }
    return;
  }
}

}  // namespace

void BeginReportLog(LogSummary* summary, LogStreamState* state, const char* name) {
  summary->DATELO.clear();
  summary->DATEHI.clear();
  *state = LogStreamState{};
  const std::size_t length = std::strlen(name);
  const std::size_t separator = summary->FILES.empty() ? 0 : 1;
  if (summary->FILES.size() + separator + length <= kMaxSummaryText) {
    if (separator != 0) summary->FILES += ' ';
    summary->FILES += name;
  }
}

void ParseReportLine(std::string_view line, LogSummary* summary, LogStreamState* state) {
  if (line.empty()) return;
  if (line[0] == 'Q' && ParseRequest(line, summary, state)) return;
  if (line[0] == '/') ParseObject(line, summary);
}

int ParseReportLog(int fd, const char* name, LogSummary* summary) {
  LogStreamState state;
  BeginReportLog(summary, &state, name);
  std::vector<char> buffer(kReadBlock);
  std::size_t held = 0;  // bytes of an unfinished line at the start of the buffer
  for (;;) {
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t got = read(fd, buffer.data() + held, buffer.size() - held);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    const std::size_t end = held + static_cast<std::size_t>(got);
    std::size_t start = 0;
    while (const void* found = std::memchr(buffer.data() + start, '\n', end - start)) {
      const std::size_t newline = static_cast<const char*>(found) - buffer.data();
      ParseReportLine(std::string_view(buffer.data() + start, newline - start), summary, &state);
      start = newline + 1;
    }
    held = end - start;
    std::memmove(buffer.data(), buffer.data() + start, held);
  }
  if (held > 0) ParseReportLine(std::string_view(buffer.data(), held), summary, &state);
  return 0;
}
