// What the log analyser gathers from the service's report files: request and result counters,
// the names found in infected, suspicious and warned objects, the dates of the requests and the
// names of the files read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/slogan/name_counts.h"

// Longest DATELO, DATEHI and FILES texts.
constexpr std::size_t kMaxSummaryText = 499;
// Longest month word kept from a request's time stamp.
constexpr std::size_t kMaxMonthWord = 7;
// Most characters of a line that are kept: of a request line its start, of an object line the
// status after the object name (the name itself is not used and is passed over).
constexpr std::size_t kMaxKeptLine = 499;

// The counters are 64 bits: no report that can be read in a lifetime makes one wrap.
struct LogSummary {
  std::int64_t REQUEST = 0;
  std::int64_t INFECTED = 0;
  std::int64_t SUSPICION = 0;
  std::int64_t DESINFECTED = 0;
  std::int64_t ARCHIVE = 0;
  std::int64_t CORUPTED = 0;
  std::int64_t DESFAILED = 0;
  std::int64_t OK = 0;
  std::int64_t PACKED = 0;
  std::int64_t DELETED = 0;
  std::int64_t WARNING = 0;
  std::int64_t IOERROR = 0;  // nothing in a report counts it
  NameCounts infected_names;
  NameCounts suspicion_names;
  NameCounts warning_names;
  std::string DATELO;
  std::string DATEHI;
  std::string FILES;
};

// Per-stream state of ParseReportLine.
struct LogStreamState {
  bool request_seen = false;  // a request of this stream was counted
};

// Starts a stream: DATELO and DATEHI emptied, `name` added to FILES (separated by a blank, only
// while FILES stays within kMaxSummaryText characters).
void BeginReportLog(LogSummary* summary, LogStreamState* state, const char* name);

// Counts one report line (without its line feed). A "Query for the tests: <n>..." line is a
// request (its month word and day give DATEHI, and DATELO for the stream's first request); a line
// beginning with '/' is an object line: the status after its first TAB, split at the first ':'
// into the status word, compared whole with the report's words, and the names text after the
// colon (its leading blank kept), counted in the name list of infected, suspicion and warning with
// its control characters and bytes outside UTF-8 escaped (EscapeControlBytes), so that no name
// reaches a terminal raw and a NUL cannot end a name early. Other lines are passed over.
void ParseReportLine(std::string_view line, LogSummary* summary, LogStreamState* state);

// Reads a report from `fd` to its end, line by line, after BeginReportLog with `name`. Of each
// line at most kMaxKeptLine characters are kept (of an object line: after its name), the rest up
// to the line end is passed over, so a line of any length is read in linear time and fixed memory.
// Returns 0, or the errno of a failed read (the lines read before it are counted).
[[nodiscard]] int ParseReportLog(int fd, const char* name, LogSummary* summary);
