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

struct LogSummary {
  std::int32_t REQUEST = 0;
  std::int32_t INFECTED = 0;
  std::int32_t SUSPICION = 0;
  std::int32_t DESINFECTED = 0;
  std::int32_t ARCHIVE = 0;
  std::int32_t CORUPTED = 0;
  std::int32_t DESFAILED = 0;
  std::int32_t OK = 0;
  std::int32_t PACKED = 0;
  std::int32_t DELETED = 0;
  std::int32_t WARNING = 0;
  std::int32_t IOERROR = 0;  // nothing in a report counts it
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
// colon (its leading blank kept), counted in the name list of infected, suspicion and warning.
// Other lines are passed over.
void ParseReportLine(std::string_view line, LogSummary* summary, LogStreamState* state);

// Reads a report from `fd` to its end, line by line, after BeginReportLog with `name`. Lines of
// any length are read whole. Returns 0, or the errno of a failed read (the lines read before it
// are counted).
[[nodiscard]] int ParseReportLog(int fd, const char* name, LogSummary* summary);
