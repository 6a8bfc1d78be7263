// The scanner's start-up: program folders, the ini file, the check of its own executable, the
// profile, the options and the named objects, then the run and the exit status.
#pragma once

#include <string>

#include "scanner/scan_run.h"
#include "scanner/scanner_state.h"

// Finds ProgramName, ProgramDir (ending in "/") and LinkDir from the first argument: the folder
// it names when the program is there, else the search path. Returns false when the program
// cannot be found.
[[nodiscard]] bool FindProgramFolders(const char* first_argument, ScannerState& state);

// The home folder: HOME, else the password entry of the real user; empty when neither gives one
// (after "I cannot found user home directory!\n"). A trailing "/" is cut.
[[nodiscard]] std::string FindHomeFolder();

// The file whose signature the start-up checks: the first argument when it can be reached, else
// the program folder's TezLinux, else the start folder's.
[[nodiscard]] std::string OwnExecutableForCheck(const char* first_argument,
                                                const ScannerState& state);

// The whole program: returns the exit status.
[[nodiscard]] int ScannerMain(int argc, const char* const* argv, const ScanRunServices& services);
