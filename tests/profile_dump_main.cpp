// profile_dump: loads a profile with the scanning programs' own loader and prints every key and
// every group with its objects, so that tests can compare what the scanners will do with a profile.
#include <cstdio>
#include <cstring>

#include "scandriver/profile_loader.h"
#include "support/profile.h"
#include "support/profile_dump.h"

namespace {

void DropReport(const char* text) { std::fprintf(stderr, "%s", text); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: profile_dump PROFILE\n");
    return 2;
  }
  Profile profile{};
  if (SetProfileDefaults(profile, "") != 0) return 2;
  char name[kProfileNameSize];
  std::snprintf(name, sizeof name, "%s", argv[1]);
  ProfileLoadSettings settings;
  settings.set_user_id_run = 0;
  settings.console = stderr;
  settings.report = DropReport;
  settings.now = 1;
  int rc = LoadProfileWith(profile, name, sizeof name, nullptr, 0, settings);
  if (rc == 4 || rc == 8 || rc == 2) {
    std::fprintf(stderr, "profile_dump: cannot read %s (%d)\n", argv[1], rc);
    FreeProfile(profile);
    return 1;
  }
  std::printf("status=%d\n%s", rc, DumpProfile(profile, ProfileDumpOrder::kGroups).c_str());
  FreeProfile(profile);
  return 0;
}
