// The scanner's switches and object names on the editor's command line, applied to the loaded
// profile so that a script can hand the editor the command line it would give the scanner.
#pragma once

#include <string>

#include "support/profile.h"

// Loads a profile for the F= switch into `profile`; returns whether it loaded.
using SwitchProfileLoader = bool (*)(const char* name, Profile& profile);

struct ScanSwitchContext {
  SwitchProfileLoader load_profile = nullptr;
  bool* assume_yes = nullptr;  // the Y switch
};

// Applies the switch text (each switch without its '-', followed by "|") to `profile`.
void ApplyScanSwitches(const std::string& switches, Profile& profile,
                       const ScanSwitchContext& context);

// Applies the argument text (each argument followed by ";"): every selected object is deselected,
// then "*", "*:" or "*:\" select the disk objects (and, with ScanRemovable, floppies and network
// ones), and every other item is added to the first location as a selected object: "." and "./"
// as `start_folder`, others as given (the caller makes them clean absolute paths). Names the
// profile format cannot carry are refused: they go to `refused` (one per line) and are not added.
void ApplyObjectArguments(const std::string& arguments, Profile& profile,
                          const std::string& start_folder, std::string* refused);
