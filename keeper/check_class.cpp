#include "keeper/check_class.h"

#include "keeper/message_check.h"
#include "keeper/part_check.h"

ClassVerdict VerdictOfClass(int result) {
  switch (result) {
    case kResultClean:
    // A corrupted object is reported, and nothing in it was found: the part goes on unchanged.
    case kResultCorrupted:
      return ClassVerdict::kClean;
    case kResultWarnings:
    case kResultSuspicious:
    case kResultInfected:
    case kResultAllDeleted:
      return ClassVerdict::kInfected;
    case kResultAllDisinfected:
      return ClassVerdict::kCured;
    // A stopped scan and the service's own executable found infected say nothing of the unit.
    case kResultStopped:
    case kResultSelfInfected:
    default:
      return ClassVerdict::kNone;
  }
}

bool IsFinalCheckClass(int result) { return VerdictOfClass(result) != ClassVerdict::kNone; }

bool IsInfectedClass(int result) { return VerdictOfClass(result) == ClassVerdict::kInfected; }
