// The package install flow: every listed package copied into the private work folder, verified,
// unpacked and checked; then, per product section of its install.prf, the question, the choice
// about an older installation, the install folder, the database keys and the files.
#pragma once
#include <string>

// Runs the flow on the run's package list (check mode with the check-packages operation).
// Returns 0 or the first error code (run_state.h).
[[nodiscard]] int InstallPackages();

// Adds the signed archives of the folder `folder` (no sub-folders) to the package list. Returns
// the number added.
int AddSignedArchivesOf(const std::string& folder);
