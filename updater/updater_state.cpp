/*
 * Keeps the run record and the base statistics as single objects of the process, resets the
 * options between runs and decides about unsigned files.
 */
#include "updater/updater_state.h"

#include "reporting/messages.h"
#include "support/prompts.h"
#include "upkeep/folders.h"

UpdaterState& CurrentUpdaterState() {
  static UpdaterState state;
  return state;
}

void SetUpdaterDefaults(UpdaterState& state) {
  state.assume_yes = 0;
  // The prompts keep their own assume-yes flag, so it must be reset together with the field.
  SetAssumeYes(false);
  state.report = ProgramReport{};
  state.action = 0;
  state.source.clear();
  state.has_source = false;
  state.skip = 0;
  char buffer[kTempFolderSize];
  // The result of GetTempDir is ignored, so the buffer starts as a valid empty string.
  buffer[0] = '\0';
  (void)GetTempDir(buffer, sizeof buffer, state.home_folder);
  state.temp_folder = buffer;
}

UpdaterBaseStatistics& CurrentBaseStatistics() {
  static UpdaterBaseStatistics statistics;
  return statistics;
}

bool AcceptUnsignedFile(const char* question, const UpdaterState& state) {
  if (state.assume_yes == 0 || state.accept_unsigned) return ConfirmYesNo("%s", question);
  (void)ReportMessage(0, "%s", question);
  (void)ReportMessage(0, "No: -y installs unsigned files only as -yu.\n");
  return false;
}
