// The profile editor's program-wide values, its printf-style message box and its usage text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Longest message MessageBoxPrintf shows.
constexpr std::size_t kMaxMessageLength = 511;

struct TunerState {
  std::string ProgramName;
  std::string StartDirectory;       // ends in '/'
  std::string ProgramDirectory;     // ends in '/'; empty when unknown
  std::string LinkTargetDirectory;  // ends in '/'; empty when the program is not a link
  std::string UserName;             // empty: none
  std::string HomeDirectory;        // without a trailing '/'
  std::uint32_t UserFileFlags = 0;
  bool ScanRequested = false;   // -SS in force, or after a Scan now
  std::string ScanProfileName;  // the -SS profile, absolute, with ".prf"
  bool ProfileModified = false;
  bool SetIdRun = false;   // started set-id: sectors are refused
  bool AssumeYes = false;  // the Y switch
};

TunerState& Tuner();

// Formats the message (at most kMaxMessageLength characters; a longer one is cut). With bit 0 of
// `flags` it is shown in an error box with an OK button and the box's result is returned;
// otherwise the length of the text is returned and nothing is shown.
int MessageBoxPrintf(int flags, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Shows a text as it is (no format) in an error box with an OK button.
int MessageBoxText(const std::string& text);

// Notices of the start-up (files passed over, the file edited instead) that wait for the screen:
// shown in boxes titled as notices, not as errors.
std::vector<std::string>& PendingNotices();

// The usage text.
extern const char* const kUsageText;
void ShowUsage(std::FILE* out);
