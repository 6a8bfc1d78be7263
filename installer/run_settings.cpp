/*
 * Keeps the process-wide settings in a function-local static, built on first use, and resets some
 * of them to defaults; the start, program, link and home folders are left alone.
 */
#include "installer/run_settings.h"

#include "support/prompts.h"
#include "upkeep/folders.h"

RunSettings& CurrentRunSettings() {
  static RunSettings state;
  return state;
}

void SetRunDefaults(RunSettings& state) {
  state.assume_yes = 0;
  SetAssumeYes(false);
  state.recursion = 1;
  state.report = ProgramReport{};
  state.verbose = 0;
  char buffer[kTempFolderSize];
  // The result of GetTempDir is ignored, so the buffer starts as an empty string.
  buffer[0] = '\0';
  (void)GetTempDir(buffer, sizeof buffer, state.home_folder);
  state.temp_folder = buffer;
}

void SetRunDefaults() { SetRunDefaults(CurrentRunSettings()); }
