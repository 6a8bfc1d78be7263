// The report: report-file opening with its start header and size limit, report lines to the file
// or to syslog, the statistics blocks of the current object and of the whole run, and the user
// report of the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/text_helpers.h"  // EscapeControlChars, for names in report lines
#include "support/unique_fd.h"

class PointerArray;

// OpenReport kinds.
constexpr int kReportStart = 0;
constexpr int kReportRestart = 2;

// The first byte written each time a report file is opened.
constexpr unsigned char kReportOpenMark = 0xFE;

// Where the text of a report line goes after the size check (the service's logger hands it on);
// returns 0, or -1 when it was not written.
using ReportWriterFn = int (*)(int fd, const char* text, std::size_t length);
// Receives each syslog message in place of the syslog socket: identity and text.
using SysLogSinkFn = void (*)(const char* identity, const char* text);

// Settings of the report that come from the program rather than the profile.
struct ReportSettings {
  std::string syslog_identity = "TezDaemon";  // "TEZScanner" in the command-line scanner
  std::string syslog_path = "/dev/log";       // the syslog socket
  SysLogSinkFn syslog_sink = nullptr;         // set: used instead of the socket
  ReportWriterFn writer = nullptr;            // null: written directly to the descriptor
  std::string command_line;                   // the start-up's command-line text
  // The command-line scanner's report: a report file that cannot be opened is always told on the
  // console, the command-line text keeps its carriage returns, and the bases line is indented by
  // two blanks in syslog too.
  bool scanner_report = false;
  // The service's start: a report file that cannot be opened is told on standard error and in
  // syslog, whatever Verbose says (a service that writes no report must say so where it is seen).
  bool tell_refusal = false;
};
ReportSettings& CurrentReportSettings();

// The open report file, or -1.
[[nodiscard]] int ReportDescriptor();
// The blank or carriage return that ends header and statistics lines.
[[nodiscard]] char LineEndChar();

// `text` ended as an object line of the report: a carriage return and a line feed (a line feed
// alone in syslog), every carriage return a blank unless UseCR is on and syslog off.
[[nodiscard]] std::string EndReportLine(std::string text);

// Writes one text as it is: to syslog with UseSysLog, else to the open report file, never past
// the size limit. Nothing when Report is off.
void ReportLine(const char* text);
// ReportLine when the report can take the text now (open, or syslog); before the report is opened
// the text is kept and the next OpenReport writes it after the header. Nothing when Report is off.
void ReportLineOnceOpen(const char* text);
// Formats into at most 511 characters and calls ReportLine; returns the formatted length (the
// flags argument is not used).
int ReportPrintf(int flags, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One syslog message at LOG_INFO of LOG_DAEMON under the program's identity (the identity
// argument is not used).
void SysLogWrite(const char* identity, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Sends `text` as one syslog message to the datagram (or stream) socket at `socket_path`.
// Returns 0, or -1 when it could not be sent.
[[nodiscard]] int SysLogSend(const char* socket_path, const char* identity, const char* text);

// Opens the report (kReportStart) or reopens it (kReportRestart) and writes its header.
void OpenReport(int kind);
// The path OpenReport uses for the profile's ReportFileName (empty for none).
[[nodiscard]] std::string ReportFilePath(const char* report_file_name);
// Closes the report file (when open) and drops the texts kept for the next opening.
void CloseReport();
// Takes `fd` (an open report file of a program that writes its own header) as the report file,
// without a size limit; the report file open before is closed.
void UseReportFile(UniqueFd fd);

// The "Current object" block from the current counters.
void ReportCurrentObject(const char* name);
// The "Result for all objects" block from workstat; closes the report file. kReportRestart keeps
// the run's start time.
void ReportTotals(int kind);
// ReportTotals(kReportRestart), then OpenReport(kReportRestart); nothing before the report was
// started with OpenReport(kReportStart): the start opens it with the settings as they are then.
void ReinitReport();
// True once OpenReport(kReportStart) ran in this process (or in the process it was forked from).
[[nodiscard]] bool ReportStarted();
// True when a write to the report file failed in this run (the command-line scanner has told it).
[[nodiscard]] bool ReportWriteFailed();
// Makes the report count as not started (for tests that start a run anew).
void ForgetReportStart();

// Writes the reply lines (heap texts) in order into the profile's UserReportName. Returns 0, or -1
// when the file cannot be written.
int WriteUserReport(const PointerArray* reply_lines);
// The path WriteUserReport uses for `user_report_name`.
[[nodiscard]] std::string UserReportPath(const char* user_report_name);
