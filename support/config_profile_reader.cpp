/*
 * Reads a profile and reshapes it so that each object of a Names list has its own group.
 * ReadProfile finds and loads the file, then passes the text to ReadConfigProfileText, which
 * parses it and calls SplitNames to divide the lists and finish the groups. Old objects are freed
 * before parsing. The parser's status reaches the caller, except that a refused profile counts as
 * 0 and a failed split as 2.
 */
#include "support/config_profile_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/location.h"
#include "support/profile_reader.h"
#include "support/text_file.h"
#include "support/unique_fd.h"

namespace {

constexpr std::size_t kFoundPathSize = 512;

void Tell(const ConfigProfileReadSettings& settings, const char* text) {
  if (settings.message != nullptr) settings.message(text, settings.message_context);
}

// The group a Names list is split from, and whether its first item has been placed.
struct SplitContext {
  Profile* profile;
  ScanLocation* group;
  bool first_placed;
};

// Called for each item of a Names text; -1 reports a failure, which SplitNames turns into status
// 2.
int AddOwnGroup(const char* name, std::uint8_t flags, void* context) {
  auto* split = static_cast<SplitContext*>(context);
  // The first item stays in the group that was read and only later ones get copies, so three items
  // add two groups.
  if (!split->first_placed) {
    split->first_placed = true;
    return AddObject(split->group, name, flags) < 0 ? -1 : 0;
  }
  ScanLocation* own = InitLocation(nullptr);
  if (own == nullptr) return -1;
  if (CopyLocation(own, split->group) != 0) {
    // The copy is not in the profile's list yet, so it has to be freed here. Once appended it
    // belongs to the list and is left there even if adding the object fails.
    FreeLocation(own);
    return -1;
  }
  AppendLocation(&split->profile->Groups, own);
  return AddObject(own, name, flags) < 0 ? -1 : 0;
}

// Gives every object of the groups' Names texts a group of its own; groups appended here have no
// Names text, so only the groups read are walked.
int SplitNames(Profile& profile, const ConfigProfileReadSettings& settings) {
  std::vector<ScanLocation*> read;
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) read.push_back(g);
  bool told = false;
  for (ScanLocation* g : read) {
    if (g->Names != nullptr) {
      SplitContext split{&profile, g, false};
      if (ForEachNamesItem(g->Names, AddOwnGroup, &split) < 0) return 2;
      std::free(g->Names);
      // Cleared so that the freed text is not used or freed again with the group.
      g->Names = nullptr;
    }
  }
  // This second walk starts over from the head to take in the appended groups too: they also lose
  // their sectors and get their action derived. `told` keeps the notice to one however many groups
  // are changed.
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    if (g->Sectors != 0 && settings.set_id_run) {
      g->Sectors = 0;
      if (!told) Tell(settings, kOnlyRootSectorsMessage);
      told = true;
    }
    DeriveInfectedAction(g);
  }
  return 0;
}

void AppendTitle(std::string* title, std::time_t now) {
  // When the time can't be converted, the title stays as it was.
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return;
  char note[64];
  std::snprintf(note, sizeof note, "(from %02d.%02d.%04d %02d:%02d:%02d) ", local.tm_mday,
                local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  *title += note;
}

}  // namespace

int ReadConfigProfileText(char* text, const char* path, Profile& profile,
                          const ConfigProfileReadSettings& settings) {
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) FreeLocationObjects(g);
  int status = ReadProfileText(text, profile, ProfileReadOptions{});
  if (status == kProfileRefused) {
    // The format's length plus the path's leaves room for the finished message and its closing
    // NUL.
    std::vector<char> message(std::strlen(kProfileRefusedFormat) + std::strlen(path) + 1);
    std::snprintf(message.data(), message.size(), kProfileRefusedFormat, path);
    Tell(settings, message.data());
    // The refusal has been reported, so the caller gets 0 and the groups still go through
    // SplitNames.
    status = 0;
  }
  // Only 2 ends the work here; with 16 the groups are still split, and a failed split then
  // replaces the 16.
  if (status == 2) return status;
  int split = SplitNames(profile, settings);
  return split != 0 ? split : status;
}

int ReadProfile(char* name, std::size_t name_size, std::string* title, Profile& profile,
                const ConfigProfileReadSettings& settings) {
  // Done before the search, so the old objects are gone even when no file is found.
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) FreeLocationObjects(g);
  char found[kFoundPathSize] = "";
  ConfigSearchIds ids = settings.ids != nullptr ? *settings.ids : CurrentConfigSearchIds();
  const ProgramFolders& folders =
      settings.folders != nullptr ? *settings.folders : CurrentProgramFolders();
  UniqueFd fd;
  // A search that succeeds but leaves the path empty is also treated as not found; `name` has not
  // been given a path by then.
  if (LocateConfigFileIn(folders, ids, settings.notices, name, name_size, found, sizeof found,
                         ".prf", 0, &fd) != 0 ||
      found[0] == '\0') {
    return kLoadCannotOpen;
  }
  // The caller's buffer may cut the path short, so the message of a refused profile uses `found`
  // instead.
  std::snprintf(name, name_size, "%s", found);
  char* text = nullptr;
  std::size_t size = 0;
  // The profile is read through the descriptor the search judged.
  int loaded = LoadTextFd(fd.Release(), &text, &size, nullptr);
  if (loaded != kLoadOk) return loaded;
  EndProfileLinesAtNul(text, size);
  // Reached only once the text is loaded, so a failed read leaves the title alone.
  if (title != nullptr) AppendTitle(title, settings.now != 0 ? settings.now : std::time(nullptr));
  int status = ReadConfigProfileText(text, found, profile, settings);
  std::free(text);
  return status;
}
