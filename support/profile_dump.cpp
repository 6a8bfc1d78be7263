/*
 * Turns a Profile into text by walking the key table, so that two profiles can be compared as
 * strings. Each value comes from ValueOf, which leans on FormatProfileKeyValue and fills in for
 * keys that function refuses. Keys of the profile itself come first, in table order; the groups
 * follow, either as they are linked or flattened to one sorted line per object.
 */
#include "support/profile_dump.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "support/location.h"
#include "support/profile_keys.h"

namespace {

// The value of a key, also of the keys the writer leaves out.
std::string ValueOf(const ProfileKey& key, Profile& profile, ScanLocation* location) {
  // A copy, since the table is constant: Verbose and Color are kNotWritten, and get kYesNo here so
  // that they show as Yes or No.
  ProfileKey shown = key;
  if (shown.write == WriteForm::kNotWritten) {
    shown.write = key.kind == KeyKind::kText ? WriteForm::kText : WriteForm::kYesNo;
  }
  if (shown.write == WriteForm::kNamesList) return "";
  // Texts are read straight from the field, because they may outgrow the buffer below and because
  // null has to stay distinct from an empty text.
  if (shown.kind == KeyKind::kText) {
    const char* text = *static_cast<char* const*>(ProfileKeyField(shown, profile, location));
    return text != nullptr ? text : "(none)";
  }
  char buffer[128];
  // Gives "?" for Symlinks, for one, when the profile has no group to hold it.
  if (FormatProfileKeyValue(shown, profile, location, buffer, sizeof buffer) < 0) return "?";
  return buffer;
}

// Yields " Memory=No Sectors=No Files=Yes" and so on, each pair with a leading space so that it
// can follow other text. The section test drops List, which shares its field with Names.
std::string GroupSettings(Profile& profile, ScanLocation* group) {
  std::string text;
  const ProfileKey* keys = ProfileKeys();
  for (std::size_t i = 0; i < ProfileKeyCount(); ++i) {
    if (keys[i].target != KeyTarget::kLocation || keys[i].section != kSectionObject) continue;
    if (keys[i].write == WriteForm::kNamesList) continue;
    text += " " + std::string(keys[i].name) + "=" + ValueOf(keys[i], profile, group);
  }
  return text;
}

// Shows the flags whole, so objects that differ in the high bits alone stay different lines.
std::string ObjectText(const LocationObject* o) {
  char flags[32];
  std::snprintf(flags, sizeof flags, " flags=%u class=%u", o->Flags, o->DeviceClass);
  return std::string(o->Name) + flags;
}

}  // namespace

std::string DumpProfile(Profile& profile, ProfileDumpOrder order) {
  std::string text;
  const ProfileKey* keys = ProfileKeys();
  for (std::size_t i = 0; i < ProfileKeyCount(); ++i) {
    // Group keys are listed with each group below; Symlinks stays, as its target is
    // kFirstLocation.
    if (keys[i].target == KeyTarget::kLocation) continue;
    const char* section =
        keys[i].section != kSectionNone ? ProfileSectionHeader(keys[i].section) : "(old)";
    text += std::string(section) + " " + keys[i].name + "=" +
            ValueOf(keys[i], profile, profile.Groups) + "\n";
  }
  if (order == ProfileDumpOrder::kGroups) {
    int n = 0;
    for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
      text += "group " + std::to_string(++n) + ":" + GroupSettings(profile, g) + "\n";
      for (const LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
        text += "  object " + ObjectText(o) + "\n";
      }
    }
    return text;
  }
  std::vector<std::string> lines;
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    std::string settings = GroupSettings(profile, g);
    for (const LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
      lines.push_back("object " + ObjectText(o) + settings + "\n");
    }
  }
  std::sort(lines.begin(), lines.end());
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  for (const std::string& line : lines) text += line;
  return text;
}
