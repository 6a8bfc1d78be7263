// The backup of the installed bases before an update: when the installed set checks out intact,
// its bases and set file are copied into "TEZBase<day>.<month>.<year>,<records>" of the base
// folder.
#pragma once

#include <string>

#include "updater/updater_state.h"

// The backup folder's name for a set whose newest base and record count `statistics` give.
[[nodiscard]] std::string BackupFolderName(const UpdaterBaseStatistics& statistics);

// CopyBases results.
constexpr int kCopyBasesOk = 0;
constexpr int kCopyBasesNoSetFile = 1;
constexpr int kCopyBasesMissing = 4;

// Copies every base the set file `set_file` of `base_folder` lists, then the set file, into
// `folder` (with the overwrite questions). Returns kCopyBases* bits.
int CopyBases(const std::string& base_folder, const std::string& set_file,
              const std::string& folder);

// Checks the installed set quietly and, when it is intact, backs it up. Returns 0.
int KeepOldBases(UpdaterState& state);
