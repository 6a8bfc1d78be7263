#include "tools/slogan/log_summary.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "support/text_helpers.h"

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
  std::int64_t LogSummary::*counter;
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
      const std::string_view names = status.substr(colon + 1);
      const bool plain = std::all_of(names.begin(), names.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
      });
      if (plain) {
        (summary->*rule.names).Count(names);
      } else if (names.back() == '\r') {
        // The carriage return of a report written with UseCR ends the line, not the name: it
        // stays as the report has it.
        (summary->*rule.names).Count(EscapeControlBytes(names.substr(0, names.size() - 1)) + '\r');
      } else {
        (summary->*rule.names).Count(EscapeControlBytes(names));
      }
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

namespace {

// What is kept of the line being read while it runs past the end of a read block.
class LineKeeper {
 public:
  // Adds the next bytes of the line (no line feed among them).
  void Add(std::string_view piece) {
    if (at_start_ && !piece.empty()) {
      at_start_ = false;
      if (piece[0] == '/') {
        kept_ = "/";
        in_name_ = true;
        limit_ = 2 + kMaxKeptLine;  // "/", the TAB and the status
        piece.remove_prefix(1);
      }
    }
    if (in_name_) {
      const std::size_t tab = piece.find('\t');
      if (tab == std::string_view::npos) return;
      in_name_ = false;
      kept_ += '\t';
      piece.remove_prefix(tab + 1);
    }
    if (kept_.size() < limit_) kept_.append(piece.substr(0, limit_ - kept_.size()));
  }
  bool Empty() const { return at_start_; }
  std::string_view Kept() const { return kept_; }
  void Clear() {
    kept_.clear();
    at_start_ = true;
    in_name_ = false;
    limit_ = kMaxKeptLine;
  }

 private:
  std::string kept_;
  bool at_start_ = true;
  bool in_name_ = false;
  std::size_t limit_ = kMaxKeptLine;
};

// The part of a whole line that is kept: its start, or of an object line everything up to the
// status's limit after the first TAB.
std::string_view KeptPart(std::string_view line) {
  // An ordinary line is kept whole, whatever its kind.
  if (line.size() <= kMaxKeptLine) return line;
  if (line[0] != '/') return line.substr(0, kMaxKeptLine);
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return line.substr(0, 1);
  return line.substr(0, tab + 1 + kMaxKeptLine);
}

}  // namespace

int ParseReportLog(int fd, const char* name, LogSummary* summary) {
  LogStreamState state;
  BeginReportLog(summary, &state, name);
  std::vector<char> buffer(kReadBlock);
  LineKeeper partial;  // a line that began in an earlier block
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    const char* data = buffer.data();
    const std::size_t end = static_cast<std::size_t>(got);
    std::size_t start = 0;
    while (start < end) {
      const void* found = std::memchr(data + start, '\n', end - start);
      const std::size_t stop =
          found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : end;
      const std::string_view piece(data + start, stop - start);
      if (found == nullptr) {
        partial.Add(piece);
      } else if (partial.Empty()) {
        ParseReportLine(KeptPart(piece), summary, &state);
      } else {
        partial.Add(piece);
        ParseReportLine(partial.Kept(), summary, &state);
        partial.Clear();
      }
      start = stop + 1;
    }
  }
  if (!partial.Empty()) ParseReportLine(partial.Kept(), summary, &state);
  return 0;
}
