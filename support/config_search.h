// Finding a configuration file (the ini file, a profile) among the user's and the program's
// folders.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "support/unique_fd.h"

// The folders a program's start-up finds and the configuration search looks in.
struct ProgramFolders {
  std::string home;     // the user's home folder; empty when unknown
  std::string program;  // folder of the running program file
  std::string start;    // working folder when the program started
  std::string
      link_target;  // folder of the link's target when started through a symbolic link, else empty
};

// The one set of folders of this process, filled by the program's start-up.
ProgramFolders& CurrentProgramFolders();

// Skip the user's ".TEZ" folder (used to find the system copy of a file).
constexpr int kLocateSkipUserFolder = 1;

// Results of LocateConfigFile besides 0: the name (with its extension) or the path does not fit its
// buffer; the name is found only in a place the search does not trust (the result is then empty).
constexpr int kLocateTooLong = 1;
constexpr int kLocateUntrusted = 2;

// Writes the path of the configuration file to use into `result` (room for `result_size` bytes,
// 512 in the callers) and returns 0 (or kLocateTooLong, kLocateUntrusted). May append
// `default_extension` to the caller's `name` buffer (room for `name_size` bytes) when the name has
// none.
[[nodiscard]] int LocateConfigFile(char* name, std::size_t name_size, char* result,
                                   std::size_t result_size, const char* default_extension,
                                   int flags);

// The identities the search trusts files by.
struct ConfigSearchIds {
  uid_t real_uid;
  uid_t effective_uid;
  gid_t real_gid;
  gid_t effective_gid;
};

// This process's identities.
ConfigSearchIds CurrentConfigSearchIds();

// LocateConfigFile over the given folders and identities; notices about files passed over go to
// `notices` (null: none), one line each saying which file and why. When the process runs as root,
// or its real and effective ids differ, a file found through the home folder, the working folder
// or the start folder is opened once without following a link and used only when, judged on that
// descriptor, it is a regular file owned by root or the real user, not writable by group or
// others, in folders nobody else can change (OpenTrustedFile); otherwise the search goes on, and
// an untrusted file is never given as the result. With `opened`, the file found is also handed
// over open (read-only; invalid when it cannot be opened): the descriptor judged is the one read.
[[nodiscard]] int LocateConfigFileIn(const ProgramFolders& folders, const ConfigSearchIds& ids,
                                     std::FILE* notices, char* name, std::size_t name_size,
                                     char* result, std::size_t result_size,
                                     const char* default_extension, int flags,
                                     UniqueFd* opened = nullptr);

// LocateConfigFile that also hands over the file found, open as it was judged, in `*opened`
// (invalid when it cannot be opened). Callers read the file through that descriptor only.
[[nodiscard]] int OpenConfigFile(char* name, std::size_t name_size, char* result,
                                 std::size_t result_size, const char* default_extension, int flags,
                                 UniqueFd* opened);
