// What a result class of the service (or of a check server, which answers in the same classes)
// means to the mail filter: one table, read by every check and by the message's verdict.
#pragma once

#include "reporting/workstat.h"

// The filter's reading of a result class.
enum class ClassVerdict {
  kNone,      // no verdict the filter can act on: the unit is unchecked
  kClean,     // nothing found
  kInfected,  // something found that stays: warnings, suspicious, infected, deleted
  kCured,     // everything found was cured: the cured bytes replace the part
};

// The verdict of `result`: a class of workstat's table, or one of the check's own failure codes
// (which are never a verdict).
ClassVerdict VerdictOfClass(int result);
