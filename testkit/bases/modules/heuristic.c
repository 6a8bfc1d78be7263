/* The sample code analyser: an object whose first page holds the inert marker "VXSUSPECT" is
   suspicious (answer 1); anything else is not (answer 0). */
#include "base_api.h"

static const char kMarker[] = "VXSUSPECT";

int decode(void) {
  const u32 length = sizeof kMarker - 1;
  for (u32 at = 0; at + length <= sizeof Page_A; ++at) {
    u32 k = 0;
    while (k < length && Page_A[at + k] == (u8)kMarker[k]) ++k;
    if (k == length) return 1;
  }
  return 0;
}
