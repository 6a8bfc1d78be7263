// A plain listing of everything a Profile holds, for tools and tests that compare profiles.
#pragma once

#include <string>

#include "support/profile.h"

enum class ProfileDumpOrder {
  kGroups,   // every group in list order, its settings and its objects
  kObjects,  // one line per object with its group's settings, sorted, repeats and groups without
             // objects left out: what is scanned with which settings, however it is grouped
};

// Every key of the profile (its value as the writer would write it, texts also when the writer
// leaves them out) and every group or object, one per line.
[[nodiscard]] std::string DumpProfile(Profile& profile, ProfileDumpOrder order);
