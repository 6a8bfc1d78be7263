/*
 * Keeps the process's one run record and resets its option fields, leaving the folders and names
 * found at start untouched.
 */
#include "installer/installer_state.h"

#include "support/prompts.h"
#include "upkeep/folders.h"

InstallerState& CurrentInstallerState() {
  static InstallerState state;
  return state;
}

void SetInstallerDefaults(InstallerState& state) {
  state.assume_yes = 0;
  SetAssumeYes(false);
  state.recursion = 1;
  state.report = ProgramReport{};
  state.verbose = 0;
  char buffer[kTempFolderSize];
  // Emptied first, so that temp_folder becomes an empty string if GetTempDir writes nothing.
  buffer[0] = '\0';
  (void)GetTempDir(buffer, sizeof buffer, state.home_folder);
  state.temp_folder = buffer;
}

void SetInstallerDefaults() { SetInstallerDefaults(CurrentInstallerState()); }
