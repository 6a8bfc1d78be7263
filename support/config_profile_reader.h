// The configuration program's profile reader: a profile file of either layout into the Profile,
// every object of a Names list in a group of its own (the model the profile editor works on).
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

#include "support/config_search.h"
#include "support/profile.h"

// The message when sector scanning is refused to a set-id run.
constexpr const char* kOnlyRootSectorsMessage =
    "Only root can scan sectors. I disabled sectors scan\n";

// Receives a message of the reader (a refused profile, the sectors notice).
using ProfileMessageFn = void (*)(const char* text, void* context);

struct ConfigProfileReadSettings {
  // The folders and identities of the file search; null: the process's own.
  const ProgramFolders* folders = nullptr;
  const ConfigSearchIds* ids = nullptr;
  // The program was started set-id (it may have dropped the ids since): sectors are refused.
  bool set_id_run = false;
  std::time_t now = 0;                 // the time of the title; 0: the current time
  ProfileMessageFn message = nullptr;  // null: messages are dropped
  void* message_context = nullptr;
  // Where the search tells the files it passes over as untrusted; null: nowhere.
  std::FILE* notices = nullptr;
};

// Reads profile text (NUL-terminated; cut into lines in place) as ReadProfile reads a file's text;
// `path` names it in the message of a refused profile. Returns 0, 16 or 2 as ReadProfile does.
[[nodiscard]] int ReadConfigProfileText(char* text, const char* path, Profile& profile,
                                        const ConfigProfileReadSettings& settings);

// Reads the profile `name` (a buffer of `name_size` bytes; ".prf" added when it has no extension),
// found by the configuration-file search, into `profile`. The object nodes of the profile are
// freed first; each object of a Names list gets a group of its own with the settings of its
// section, and the Names texts are freed. With `title`, "(from DD.MM.YYYY hh:mm:ss) " is appended
// to it. Once the file is found, the name buffer receives its path (also when it then cannot be
// read). Returns the read status: 0, or 16 when a value was rejected (its field kept); 4 when the
// file is not found or cannot be opened; 2 when memory runs out or the file is larger than
// kMaxConfigFileSize; 8 when reading or closing it fails. A profile mixing both layouts is
// reported through the message and read as empty (result 0).
[[nodiscard]] int ReadProfile(char* name, std::size_t name_size, std::string* title,
                              Profile& profile, const ConfigProfileReadSettings& settings);
