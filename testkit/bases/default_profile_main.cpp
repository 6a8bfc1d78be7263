// default_profile: writes the default profile of the built programs with every setting at its
// built-in default, so that the profile editor's "Save profile as default" has a file to update
// and the scanners read what was saved into it. A profile that is already there is kept: settings
// saved into it outlive a rebuild.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/profile.h"
#include "support/profile_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: default_profile PROFILE\n");
    return 2;
  }
  if (access(argv[1], F_OK) == 0) return 0;
  Profile profile{};
  if (SetProfileDefaults(profile, "") != 0) {
    std::fprintf(stderr, "default_profile: no memory for the profile\n");
    return 1;
  }
  // The temporary folder is chosen where the scan runs, not where the build ran: an empty value
  // keeps that choice.
  if (profile.TempPath != nullptr) profile.TempPath[0] = '\0';
  std::string message;
  const int written = WriteProfile(argv[1], profile, WriteProfileOptions{}, nullptr, &message);
  FreeProfile(profile);
  if (written != kWriteProfileOk) {
    std::fprintf(stderr, "default_profile: %s\n", message.c_str());
    return 1;
  }
  return 0;
}
