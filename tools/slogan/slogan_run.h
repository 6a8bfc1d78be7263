// The log analyser's run: its command line, the report files it reads and the template it
// renders.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "tools/slogan/log_summary.h"

// Exit statuses.
constexpr int kSloganRendered = 0;
constexpr int kSloganFailed = 1;  // no arguments, or no template could be opened

constexpr const char* kDefaultTemplate = "./template.tm";

// Prints the usage on standard output.
void PrintSloganUsage();

// Reads the report files that `mask` (a name with '*' or '?') selects in its folder: the entries
// whose names match the part after the last '/' (fnmatch), in alphasort order taken from the last
// to the first; only regular files are read (a FIFO or device is passed over, never waited on).
// A folder that cannot be listed is reported as perror does after "scandir".
void ReadReportsByMask(const std::string& mask, LogSummary* summary);

// Reads one named report file ("Cannot open log file (try -h):%s" and its line end on standard
// error when it cannot be opened).
void ReadReportFile(const std::string& path, LogSummary* summary);

// The whole program; `now` dates the summary.
[[nodiscard]] int SloganMain(int argc, char** argv, std::time_t now);
