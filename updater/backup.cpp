/*
 * Saves a copy of the installed bases under their own date and record count. KeepOldBases checks
 * the set first, which also fills the current statistics the folder name is built from, so the
 * check must come before the name. If the folder cannot be created, the user may have the copy put
 * in the program folder instead. The result is 0 on each path, whatever CopyBases returned.
 */
#include "updater/backup.h"

#include <unistd.h>

#include <cstdio>

#include "reporting/messages.h"
#include "support/folders.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "updater/base_checks.h"
#include "upkeep/folders.h"

std::string BackupFolderName(const UpdaterBaseStatistics& s) {
  char name[96];
  std::snprintf(name, sizeof name, "TEZBase%02d.%02d.%04d,%ld/", s.day, s.month, s.year,
                static_cast<long>(s.records));
  return name;
}

int CopyBases(const std::string& base_folder, const std::string& set_file,
              const std::string& folder) {
  std::string text;
  if (!ReadWholeFile(JoinPath(base_folder, set_file), &text)) return kCopyBasesNoSetFile;
  int result = kCopyBasesOk;
  // Both values are shared by all the copies of one run, the set file's included, so one answer
  // can hold for the rest.
  int apply_to_all = 0;
  int answer = kAnswerCopy;
  // Bases commented out (skipped as corrupted) are not kept.
  for (const std::string& line : CutLines(SignedData(text))) {
    if (IsSetFileComment(line)) continue;
    const std::string path = JoinPath(base_folder, line);
    if (access(path.c_str(), R_OK) != 0) {
      // One missing base only sets a bit; the others are still copied.
      result |= kCopyBasesMissing;
      (void)ReportMessage(0, "I can't found %s from tez.set file.\n",
                          EscapeControlChars(line.c_str()).c_str());
      continue;
    }
    (void)CopyIntoFolder(path.c_str(), folder.c_str(), &apply_to_all, &answer);
  }
  (void)CopyIntoFolder(JoinPath(base_folder, set_file).c_str(), folder.c_str(), &apply_to_all,
                       &answer);
  return result;
}

int KeepOldBases(UpdaterState& state) {
  // A copy is passed on, so state.set_file keeps its value even though CheckBases can write
  // through the pointer.
  std::string set_file = state.set_file;
  const int rc = CheckBases(state.base_path, &set_file, kCheckQuiet, state);
  if (rc == kBasesNotFound) return 0;
  if (rc != kBasesLoaded) {
    (void)ConfirmYesNo("Found bases corrupted. Do you want to keep you bases?");
    return 0;
  }
  const std::string name = BackupFolderName(CurrentBaseStatistics());
  const std::string folder = JoinPath(state.base_path, name);
  if (access(state.base_path.c_str(), X_OK) != 0) {
    (void)ReportMessage(0, "I cannot change ditectory to %s. Program will be closed.\n",
                        EscapeControlChars(state.base_path.c_str()).c_str());
    return 0;
  }
  if (CreateFolderPath(folder.c_str(), kCreateFolderNoQuestion) != kFolderFailed) {
    (void)CopyBases(state.base_path, set_file, folder);
  } else if (ConfirmYesNo("Error on creating %s. Copy bases in the program path?\n",
                          EscapeControlChars(name.c_str()).c_str())) {
    (void)CopyBases(state.base_path, set_file, state.program_folder);
  }
  return 0;
}
