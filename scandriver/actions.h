// Actions on a file found infected (suspicious, corrupted) after its scan: a new mode, a new owner
// and a new extension, told in one sentence on the console and in the report.
#pragma once

#include <cstdint>
#include <string>

#include "reporting/scan_state.h"

// True when a ChownTo value means "leave the owner": empty, "No" or "None" (in any case).
[[nodiscard]] bool OwnerMeansNone(const char* owner);

// Changes the mode (`mode` -1: not), the owner (unless OwnerMeansNone) and,
// with `change_ext`, the extension of the file `path` to `new_extension`. Mode and owner are
// changed through a descriptor of the file, which must be a regular file of the `expected`
// identity (when known; otherwise `path` must not be a symbolic link); the rename never replaces
// an existing file. When any action was taken, the sentence saying what happened (failures
// included) is printed and written to the report, naming the file `shown` (null: `path`).
void ApplyInfectedFileActions(const char* path, long mode, const char* owner, int change_ext,
                              const char* new_extension, const FileIdentity* expected = nullptr,
                              const char* shown = nullptr);

// The path with the extension of its file name replaced by `extension` ("/tmp/x.com" and "vir"
// give "/tmp/x.vir"; a name without "." gets "." and the extension; a leading "." of a hidden
// file's name is not an extension).
[[nodiscard]] std::string NewExtensionPath(const char* path, const char* extension);

// True when the infected-file actions apply to an object with the result word `result` at `path`:
// not to disinfected or deleted objects, and not to the service's own temporary files (names
// beginning with "QZD" or "TEZ" directly in `temp_folder`, when given).
[[nodiscard]] bool InfectedFileActionsApply(std::uint32_t result, const char* path,
                                            const char* temp_folder);
