/*
 * Keeps one shared profile and fills it with defaults. SetProfileDefaults first allocates the new
 * group, temp path and socket path, then frees the old profile, installs them and applies the
 * defaults of the profile keys. A failed allocation at the start thus leaves the old settings
 * whole.
 */
#include "support/profile.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/config_search.h"
#include "support/paths.h"
#include "support/profile_keys.h"
#include "support/text_helpers.h"

Profile& CurrentProfile() {
  static Profile profile{};
  return profile;
}

void FreeProfile(Profile& profile) {
  FreeLocationList(profile.Groups);
  std::free(profile.ReportFileName);
  std::free(profile.UserReportName);
  std::free(profile.TempPath);
  std::free(profile.SocketPath);
  for (ActionBlock& block : profile.Actions) {
    std::free(block.NewExtension);
    std::free(block.Folder);
  }
  // Leaves null pointers, so that nothing freed above can be reached or freed again through the
  // profile.
  std::memset(&profile, 0, sizeof(profile));
}

int SetProfileDefaults(Profile& profile, const char* home) {
  // Everything that can fail is allocated before the old settings are given up.
  ScanLocation* group = InitLocation(nullptr);
  auto* temp_path = static_cast<char*>(std::calloc(kTempPathSize, 1));
  char* socket_path = ReplaceString(nullptr, kDefaultSocketPath, true);
  if (group == nullptr || temp_path == nullptr || socket_path == nullptr) {
    FreeLocation(group);
    std::free(temp_path);
    std::free(socket_path);
    return 1;
  }
  GetTempFolder(kTempPathSize, temp_path, nullptr, home != nullptr ? home : "");
  temp_path[kTempPathSize - 1] = '\0';

  FreeProfile(profile);
  profile.Groups = group;
  profile.TempPath = temp_path;
  profile.SocketPath = socket_path;
  int result = 0;
  const ProfileKey* keys = ProfileKeys();
  for (std::size_t i = 0; i < ProfileKeyCount(); ++i) {
    // TempPath already holds the folder worked out above.
    if (keys[i].target != KeyTarget::kProfile || keys[i].offset == offsetof(Profile, TempPath)) {
      continue;
    }
    // A failure here does not stop the loop: the result becomes 1, but the old settings are
    // already gone.
    if (ApplyProfileKeyDefault(keys[i], profile, nullptr) != 0) result = 1;
  }
  return result;
}

int SetProfileDefaults() {
  return SetProfileDefaults(CurrentProfile(), CurrentProgramFolders().home.c_str());
}
