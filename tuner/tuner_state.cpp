/*
 * Keeps the program-wide values and the waiting notices in function-local statics, made on first
 * use and shared by every caller, and puts messages, cut to kMaxMessageLength, into error boxes.
 */
#include "tuner/tuner_state.h"

#include <cstdarg>

#include "tuner/tv/program.h"

const char* const kUsageText =
    "\nUsage: TezTuner [options][...]\nValid options are:\n"
    "    -g work with main profile          \n"
    "    -ua=username add profile to user   \n"
    "    -ud=username delete users profiles \n"
    "    -v get program version             \n";

TunerState& Tuner() {
  static TunerState state;
  return state;
}

int MessageBoxPrintf(int flags, const char* format, ...) {
  char text[kMaxMessageLength + 1];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length before the cut: a 600-character message gives 600 although text
  // keeps 511.
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if ((flags & 1) == 0) return n;
  return MessageBox(text, mfError | mfOKButton);
}

int MessageBoxText(const std::string& text) {
  return MessageBox(text.substr(0, kMaxMessageLength), mfError | mfOKButton);
}

std::vector<std::string>& PendingNotices() {
  static std::vector<std::string> notices;
  return notices;
}

void ShowUsage(std::FILE* out) { std::fputs(kUsageText, out); }
