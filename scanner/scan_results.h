// The scanner's statistics table, its run totals and the result code they give, the SIGINT
// handler, the console statistics table and the scanner's report settings.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "reporting/workstat.h"

// The identity of the scanner's syslog messages.
constexpr const char* kScannerSysLogIdentity = "TEZScanner";

// The report settings of the scanner: its syslog identity, the report header's command line
// (written with its carriage returns as they are) and its header form.
void UseScannerReportSettings(const std::string& command_line);

// Makes the process's private statistics table the one in use (SetWorkStat) and writes its labels
// (InitStatistics). The scan driver's counting then goes into it.
void InitRunStatistics();
// The private table (also when another one is in use).
WorkStat* RunStatisticsTable();

// Adds 1 to the run total and the current-object count of kinds 1 to 3 and 5 to 14; other kinds
// do nothing.
void CountScanEvent(int kind);
// Sets the fourteen run totals to 0; the current-object counts stay.
void ResetRunTotals();

// The result class of the run totals of `table`, starting from `start_value`, later tests
// overriding earlier ones: I/O errors 1 over a clean start, corrupted 8, suspicious 3, warnings 2;
// virus bodies: 5 when all were disinfected, 6 when all were deleted, 6 or 5 for a mix that left
// none (the larger share wins), else 4.
[[nodiscard]] std::int32_t ResultFromRunTotals(const WorkStat* table, std::int32_t start_value);

// The SIGINT handler: while a scan runs (GoOn set) hides OK lines, sets the result code to 1,
// clears GoOn and sets the engine's stop flag. Nothing else: the walk notices the flags.
void OnScanInterrupt(int signal_number);

// The handler of the ending signals (SIGTERM, SIGHUP, SIGQUIT) while the run scans: stops the
// scan as SIGINT does and remembers the signal, so that the program ends by it once its private
// temporary folder is removed.
void OnScanEndingSignal(int signal_number);
// The ending signal received during the run, or 0.
[[nodiscard]] int ReceivedEndingSignal();
// The signals OnScanEndingSignal serves.
constexpr int kScanEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

using SignalHandlerFn = void (*)(int);
// Installs `handler` for `signal_number` with an empty mask and no flags (calls are not
// restarted). Returns the previous handler, or SIG_ERR.
SignalHandlerFn SetSignalHandler(int signal_number, SignalHandlerFn handler);
// Puts back the default action. Returns the previous handler, or SIG_ERR.
SignalHandlerFn ResetSignalHandler(int signal_number);

// The eight lines of the console statistics table from the run totals of `table`; the run time is
// the elapsed seconds the table's time word holds (0 counts as 1).
void PrintStatisticsTable(std::FILE* out, const WorkStat* table);
