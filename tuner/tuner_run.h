// The profile editor's run, from its command line to its end.
#pragma once

// Runs TezTuner with its command line. Returns its exit code: 0, 1 when a scan with the profile
// was asked for, 2 after an error.
[[nodiscard]] int TunerMain(int argc, char** argv);
