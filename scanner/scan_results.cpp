/*
 * Keeps the scanner's totals in one table private to the process, turns them into a result code
 * and prints them as a table, and stops a running scan when a signal arrives. InitRunStatistics
 * has to come before any counting, since it makes this table the current one. The signal handlers
 * do no cleanup: they set flags and the result code, and the scan and the program's end act on
 * them later.
 */
#include "scanner/scan_results.h"

#include <csignal>
#include <cstdarg>
#include <cstring>

#include "engine/engine.h"
#include "reporting/questions.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "scanner/scanner_state.h"
#include "support/profile.h"
#include "support/prompts.h"

namespace {

WorkStat g_run_table{};

std::int32_t Total(const WorkStat* table, int entry) { return WorkStatValue(table, entry); }

// The cast is needed because WorkStatLabel takes a pointer to a non-const table; the label is only
// read here.
const char* Label(const WorkStat* table, int entry) {
  return WorkStatLabel(const_cast<WorkStat*>(table), entry);
}

}  // namespace

void UseScannerReportSettings(const std::string& command_line) {
  ReportSettings& report = CurrentReportSettings();
  report.syslog_identity = kScannerSysLogIdentity;
  report.command_line = command_line;
  report.scanner_report = true;
}

void InitRunStatistics() {
  // The table must be in use before InitStatistics, which writes the labels into the current one.
  SetWorkStat(&g_run_table);
  InitStatistics();
}

WorkStat* RunStatisticsTable() { return &g_run_table; }

void CountScanEvent(int kind) { IncrementStatistic(kind); }

void ResetRunTotals() { ResetStatistics(); }

std::int32_t ResultFromRunTotals(const WorkStat* table, std::int32_t start_value) {
  // Without a table there is nothing to judge, so the start value passes through unchanged.
  if (table == nullptr) return start_value;
  ResultCounts counts;
  counts.corrupted = Total(table, kEntryCorrupted);
  counts.suspicious = Total(table, kEntrySuspicious);
  counts.warnings = Total(table, kEntryWarnings);
  counts.bodies = Total(table, kEntryVirusBodies);
  counts.disinfected = Total(table, kEntryDisinfected);
  counts.deleted = Total(table, kEntryDeleted);
  counts.io_errors = Total(table, kEntryIoErrors);
  return ResultFromCounts(start_value, counts);
}

void OnScanInterrupt(int /*signal_number*/) {
  ScanState& scan = CurrentScanState();
  // Outside a scan, or at a second signal during the same one, nothing is changed, so a result
  // code that is already settled is not overwritten.
  if (scan.GoOn == 0) return;
  CurrentProfile().ShowBits &= ~kShowOk;
  CurrentScannerState().ResultCode = kResultStopped;
  scan.GoOn = 0;
  (void)EngineSetStop(1);
}

namespace {
// This type can be written in a signal handler and read by normal code without a torn value.
volatile std::sig_atomic_t g_ending_signal = 0;
}  // namespace

void OnScanEndingSignal(int signal_number) {
  // Stored before the check of GoOn inside OnScanInterrupt, so the signal is remembered even when
  // no scan is running.
  g_ending_signal = signal_number;
  OnScanInterrupt(signal_number);
}

int ReceivedEndingSignal() { return g_ending_signal; }

SignalHandlerFn SetSignalHandler(int signal_number, SignalHandlerFn handler) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART a blocking read returns with EINTR, so a wait for input can notice the
  // interrupt.
  action.sa_flags = 0;
  if (sigaction(signal_number, &action, &previous) != 0) return SIG_ERR;
  return previous.sa_handler;
}

SignalHandlerFn ResetSignalHandler(int signal_number) {
  return SetSignalHandler(signal_number, SIG_DFL);
}

void PrintStatisticsTable(std::FILE* out, const WorkStat* table) {
  if (out == nullptr || table == nullptr) return;
  std::uint32_t elapsed = static_cast<std::uint32_t>(table->start_time);
  // The speed below is divided by this value, so a run of less than a second counts as one.
  if (elapsed == 0) elapsed = 1;
  const auto pair = [&](const char* format, int left, int right) {
    std::fprintf(out, format, Label(table, left), static_cast<long>(Total(table, left)),
                 Label(table, right), static_cast<long>(Total(table, right)));
  };
  pair("\n%s %6ld    %s %6ld\n", kEntrySectorObjects, kEntryKnownViruses);
  pair("%s %6ld    %s %6ld\n", kEntryFiles, kEntryVirusBodies);
  pair("%s %6ld    %s %6ld\n", kEntryFolders, kEntryDisinfected);
  pair("%s %6ld    %s %6ld\n", kEntryArchives, kEntryDeleted);
  pair("%s %6ld    %s %6ld\n", kEntryPacked, kEntryWarnings);
  std::fprintf(out, "                                    %s %6ld\n", Label(table, kEntrySuspicious),
               static_cast<long>(Total(table, kEntrySuspicious)));
  // The speed entry holds an amount for the whole run, not a rate: 7450 over 3725 seconds prints
  // as 2, as the division drops the fraction.
  const std::uint32_t speed = static_cast<std::uint32_t>(Total(table, kEntrySpeed)) / elapsed;
  std::fprintf(out, "%s %6d    %s %6ld\n", Label(table, kEntrySpeed), static_cast<int>(speed),
               Label(table, kEntryCorrupted), static_cast<long>(Total(table, kEntryCorrupted)));
  // For 3725 seconds this gives 3725 / 3600 = 1, then 125 / 60 = 2 and a rest of 5, printed as
  // 01:02:05.
  std::fprintf(out, "%s  %02ld:%02ld:%02ld %s %6ld\n\n", Label(table, kEntryScanTime),
               static_cast<long>(elapsed / 3600), static_cast<long>((elapsed % 3600) / 60),
               static_cast<long>(elapsed % 60), Label(table, kEntryIoErrors),
               static_cast<long>(Total(table, kEntryIoErrors)));
  std::fflush(out);
}
