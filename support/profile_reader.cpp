/*
 * Drives a table of keys over profile text: the last header line picks the section, and each other
 * line goes to the first key of that section that matches. ReadProfileFile loads the text and ends
 * lines at NUL bytes before handing it to ReadProfileText. There the groups are prepared first,
 * the layout is judged on the still uncut text, and the groups are finished last, also after a
 * refusal or a lack of memory. ReadStatus() is shared with the key parsers, so it is cleared at
 * the start and returned at the end.
 */
#include "support/profile_reader.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "support/key_parsers.h"
#include "support/location.h"
#include "support/text_file.h"
#include "support/text_helpers.h"

namespace {

constexpr const char* kNamesSeparators = "; ";

bool TakesKey(const ProfileKey& key, ProfileSection section, ProfileLayout layout,
              const ProfileReadOptions& options) {
  if (options.skip_service_keys && (key.uses & kKeyServiceOnly) != 0) return false;
  if (layout == ProfileLayout::kOld) return (key.old_sections & SectionBit(section)) != 0;
  // A section of kSectionNone would match the old-only keys here, so the caller must drop lines
  // outside a known section first.
  return key.section == section;
}

// Offers a key line to the keys of the section, in table order; the first that matches takes it.
int ReadKeyLine(const char* line, ProfileSection section, ProfileLayout layout,
                const ProfileReadOptions& options, Profile& profile, ScanLocation* group) {
  const ProfileKey* keys = ProfileKeys();
  for (std::size_t i = 0; i < ProfileKeyCount(); ++i) {
    if (!TakesKey(keys[i], section, layout, options)) continue;
    int result = ApplyProfileKey(keys[i], line, profile, group);
    if (result != 0) return result;
  }
  return 0;
}

// Keeps only the first group, without objects; creates it when the profile has none.
bool PrepareGroups(Profile& profile) {
  if (profile.Groups == nullptr) {
    profile.Groups = InitLocation(nullptr);
    if (profile.Groups == nullptr) return false;
    profile.Groups->Next = nullptr;
  }
  FreeLocationList(profile.Groups->Next);
  // FinishGroups walks this list later, so the pointer to the freed groups must not stay.
  profile.Groups->Next = nullptr;
  FreeLocationObjects(profile.Groups);
  return true;
}

void FinishGroups(Profile& profile) {
  if (profile.Groups == nullptr) return;
  std::uint8_t symlinks = profile.Groups->LinkFlags & kLinkSymlinksMask;
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    g->LinkFlags = static_cast<std::uint8_t>(g->LinkFlags | symlinks);
    DeriveInfectedAction(g);
  }
}

}  // namespace

ProfileLayout DetectProfileLayout(const char* text) {
  if (text == nullptr) return ProfileLayout::kNew;
  // The search is case-sensitive and finds the names anywhere in the text, while
  // FindProfileSection ignores case: "[location]" with "[actions]" counts as the new layout.
  if (std::strstr(text, "[Location]") == nullptr || std::strstr(text, "[Actions]") == nullptr) {
    return ProfileLayout::kNew;
  }
  for (const char* header :
       {"[Report]", "[ActionWithInfected]", "[ActionWithSuspicion]", "[TempFiles]"}) {
    if (std::strstr(text, header) != nullptr) return ProfileLayout::kRefused;
  }
  return ProfileLayout::kOld;
}

int ReadProfileText(char* text, Profile& profile, const ProfileReadOptions& options) {
  ReadStatus() = 0;
  if (!PrepareGroups(profile)) return kReadStatusNoMemory;
  ProfileLayout layout = DetectProfileLayout(text);
  if (layout == ProfileLayout::kRefused) {
    FinishGroups(profile);
    return kProfileRefused;
  }
  ProfileSection section = kSectionNone;
  ScanLocation* group = profile.Groups;
  bool first_object_section = true;
  char* cursor = nullptr;
  for (char* line = NextToken(text, "\r\n", &cursor, false); line != nullptr;
       line = NextToken(nullptr, "\r\n", &cursor, false)) {
    while (IsBlank(*line)) ++line;
    if (*line == '[') {
      // An unknown header gives kSectionNone, which silences the lines after it until the next
      // known header.
      section = FindProfileSection(line, layout);
      if (section == kSectionObject) {
        if (first_object_section) {
          first_object_section = false;
        } else {
          ScanLocation* next = InitLocation(nullptr);
          if (next == nullptr) {
            ReadStatus() = kReadStatusNoMemory;
            break;
          }
          AppendLocation(&profile.Groups, next);
          group = next;
        }
      }
      continue;
    }
    if (section == kSectionNone || *line == '\0') continue;
    // Only a lack of memory is negative. A rejected value counts as a match and leaves its mark in
    // ReadStatus(), and reading goes on with the next line.
    if (ReadKeyLine(line, section, layout, options, profile, group) < 0) {
      ReadStatus() = kReadStatusNoMemory;
      break;
    }
  }
  FinishGroups(profile);
  return ReadStatus();
}

void EndProfileLinesAtNul(char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\0') text[i] = '\n';
  }
}

int ReadProfileFile(const char* path, Profile& profile, const ProfileReadOptions& options) {
  char* text = nullptr;
  std::size_t size = 0;
  int loaded = LoadTextFile(path, &text, &size, nullptr);
  // PrepareGroups has not run yet, so a file that cannot be loaded leaves the profile's groups as
  // they were.
  if (loaded != kLoadOk) return loaded;
  EndProfileLinesAtNul(text, size);
  int result = ReadProfileText(text, profile, options);
  std::free(text);
  return result;
}

char* ParseNamesItem(char* item, std::uint8_t* flags) {
  std::size_t length = std::strlen(item);
  bool prefixed = item[0] == '*' || item[0] == '.';
  *flags = item[0] == '*' ? kObjectSelected : item[0] == '.' ? kObjectExcluded : 0;
  if (length > (prefixed ? 4u : 3u) && item[length - 1] == '/') item[length - 1] = '\0';
  return prefixed ? item + 1 : item;
}

int ForEachNamesItem(const char* names, NamesItemFn add, void* context) {
  if (names == nullptr) return 0;
  // Splitting and ParseNamesItem both write into the text, so they work on a copy. The names given
  // to `add` point into it and end with this call.
  char* copy = strdup(names);
  if (copy == nullptr) return -1;
  char** items = nullptr;
  int count = SplitList(copy, kNamesSeparators, &items);
  int result = count;
  for (int i = 0; i < count; ++i) {
    std::uint8_t flags = 0;
    char* name = ParseNamesItem(items[i], &flags);
    int added = add(name, flags, context);
    if (added < 0) {
      result = added;
      break;
    }
  }
  std::free(items);
  std::free(copy);
  return result;
}
