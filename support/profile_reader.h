// Reading profile text in either layout into a Profile, and splitting a group's Names text into
// objects. The readers of the programs (configuration program, service, scanner) build on these and
// add their own policies (which items become objects, where groups go, messages).
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/profile.h"
#include "support/profile_keys.h"

// Result of a read whose text mixes both layouts: nothing was read and the defaults stay.
constexpr int kProfileRefused = 32;

// The message for a refused profile; "%s" is the profile's path.
constexpr const char* kProfileRefusedFormat =
    "I dont know type of this profile(%s)! Program will be use with default parameters.\n";

// The layout of a profile text: old when it holds "[Location]" and "[Actions]" and none of
// "[Report]", "[ActionWithInfected]", "[ActionWithSuspicion]", "[TempFiles]"; refused when it holds
// the first two with one of the others; new otherwise.
[[nodiscard]] ProfileLayout DetectProfileLayout(const char* text);

struct ProfileReadOptions {
  // Leave out the keys only the service and the configuration program take (Father, Child,
  // UserReport, UserReportName).
  bool skip_service_keys = false;
};

// Reads the profile text (NUL-terminated; cut into lines in place) into `profile`. First the object
// nodes of the first group are freed and the groups after it dropped (a profile without groups gets
// a default one); in the new layout the first [Object] section fills the first group and each later
// one appends a new default group. Afterwards every group gets the first group's Symlinks bits ORed
// into its link flags and the high nibble of InfectedAction rebuilt. Names texts are left for the
// caller (ForEachNamesItem). Returns the read status: 0; kReadStatusRejected (16) when a value was
// rejected; kReadStatusNoMemory (2) when memory ran out (reading stops); kProfileRefused (32) for a
// text in both layouts (nothing read).
[[nodiscard]] int ReadProfileText(char* text, Profile& profile, const ProfileReadOptions& options);

// Makes every NUL byte among the first `size` bytes of a loaded profile text a line end, so that
// the lines after it are read; the profile writer splits lines the same way. Call it before
// ReadProfileText on a file's text.
void EndProfileLinesAtNul(char* text, std::size_t size);

// Loads the file `path` and reads it with ReadProfileText. Returns 4 when the file cannot be
// opened, 2 when there is no memory for its text, 8 when reading or closing it fails; otherwise the
// result of ReadProfileText.
[[nodiscard]] int ReadProfileFile(const char* path, Profile& profile,
                                  const ProfileReadOptions& options);

// Turns one Names item into an object name in place: a leading "*" gives flags kObjectSelected, a
// leading "." kObjectExcluded, else 0 (the prefix is removed); a trailing "/" is removed when the
// item (prefix included) is longer than four characters with a prefix or three without. Returns the
// name.
char* ParseNamesItem(char* item, std::uint8_t* flags);

// Called for each item of a Names text; a negative result stops the walk and is returned.
using NamesItemFn = int (*)(const char* name, std::uint8_t flags, void* context);

// Splits a Names text at ";" and blanks (empty items vanish) and calls `add` for each item as
// ParseNamesItem gives it. Returns the number of items, -1 when memory runs out, or the negative
// result of `add`.
[[nodiscard]] int ForEachNamesItem(const char* names, NamesItemFn add, void* context);
