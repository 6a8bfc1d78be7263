// The scanner's start-up: program folders, the ini file, the check of its own executable, the
// profile (the start-up shared with the service), the options and the named objects, then the run
// and the exit status.
#pragma once

#include "scanner/scan_run.h"

// The executable's own name.
constexpr const char* kScannerProgramFile = "TezLinux";

// The whole program: returns the exit status.
[[nodiscard]] int ScannerMain(int argc, const char* const* argv, const ScanRunServices& services);

// Readies the process for a run: an unbuffered console (status lines and questions appear at once),
// the engine's services bound, moving progress only on a terminal.
void PrepareScannerProcess();

// Ends a run with `status`: removes the private temporary folder and, when SIGTERM, SIGHUP or
// SIGQUIT stopped the run, ends by that signal as its sender expects. Returns `status` otherwise.
[[nodiscard]] int FinishScannerRun(int status);
