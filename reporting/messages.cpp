/*
 * Formats printf-style messages into a fixed buffer and passes the finished text to the report,
 * the console or both. Longer texts are cut, and console output goes through ConsolePrint, which
 * stays silent in daemon mode.
 */
#include "reporting/messages.h"

#include <cstdarg>
#include <cstdio>

#include "reporting/questions.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "support/profile.h"
#include "support/prompts.h"

namespace {

constexpr std::size_t kMessageSize = 512;

}  // namespace

void WriteReportLine(const char* text) { ReportLine(text); }

int ReportMessage(int flags, const char* format, ...) {
  char text[kMessageSize];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  WriteReportLine(text);
  if ((flags & 1) == 0) (void)ConsolePrint(text);
  if (length < 0) return 0;
  // vsnprintf returns the length the whole text would have had, so a text of 600 characters is
  // reported as the 511 that were kept.
  return length < static_cast<int>(sizeof text) ? length : static_cast<int>(sizeof text) - 1;
}

void ShowConsoleMessage(int flags, const char* format, ...) {
  char text[kMessageSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if ((flags & 2) != 0 && (CurrentProfile().ReportFlags & kReportSysLog) != 0) {
    WriteReportLine(text);
  }
  (void)ConsolePrint(text);
  if ((flags & 1) != 0 && CurrentScanState().NoQuestions == 0) {
    std::fputs("Press <Enter> to continue\n", PromptOut());
    std::fflush(PromptOut());
    (void)ReadKey();
  }
}

// Control characters are escaped so that a folder name with a line feed cannot split the report
// line; null is shown as an empty name.
void ReportFolderNotOpened(const char* folder) {
  (void)ReportMessage(0, "I cannot open directory %s.\n",
                      EscapeControlChars(folder != nullptr ? folder : "").c_str());
}
