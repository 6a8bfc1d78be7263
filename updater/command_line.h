// The updater's command line: its options, the command-line text of the report header, the usage
// and version texts.
#pragma once

#include <string>

#include "updater/updater_state.h"

// What reading the options asks of the run.
enum class OptionOutcome {
  kGoOn,     // every option read
  kHelp,     // -h, -?: show the usage and end
  kVersion,  // -v: the version line was printed; end
  kEndRun,   // a fatal option error was reported; end
};

// Reads the options `argv[1..argc)` in order into `state` (later options win; -h, -?, -v end the
// reading at once). -b= makes its folder at once (relative to the working folder) and reports
// "Error on creating target directory %s. Program will be closed.\n" when it cannot.
[[nodiscard]] OptionOutcome ReadUpdaterOptions(int argc, const char* const* argv,
                                               UpdaterState& state);

// The command-line text: "\n\nCommand line: " and each argument followed by a blank ("None"
// without arguments), an argument left out when the text would pass 511 characters.
[[nodiscard]] std::string UpdaterCommandLineText(int argc, const char* const* argv);

// The usage text (after a leading empty line).
extern const char* const kUpdaterUsage;
// "Vexilor for Linux (Updater) build 135.3, built on <date> at <time> \n".
[[nodiscard]] std::string UpdaterVersionLine();

// Overwrites, in place, the password of every address in the arguments (the text between "user:"
// and "@" becomes "*"), so that the process's command line as other users read it no longer holds
// it. The caller takes its copies of the arguments first.
void HideAddressPasswords(int argc, char** argv);

// The URL as it may be shown: the password of a user-info part replaced, "ftp://user:***@host/".
[[nodiscard]] std::string MaskedUrl(const std::string& url);
