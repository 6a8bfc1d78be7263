// Where the running program lives: its name, its folder, the folder of a link it was started
// through, the working and home folders. Both scanning programs find these at start-up.
#pragma once

#include <cstdio>
#include <string>

struct ProgramLocation {
  std::string name;      // the program file's name
  std::string dir;       // its folder, ending in "/"
  std::string link_dir;  // when started through a symbolic link: the target's folder, ending in "/"
};

// The working folder, or an empty text when it cannot be had.
[[nodiscard]] std::string CurrentWorkingFolder();

// The folder with one "/" at its end; the folder without trailing "/" (a lone "/" stays).
[[nodiscard]] std::string WithTrailingSlash(std::string folder);
[[nodiscard]] std::string WithoutTrailingSlash(std::string folder);

// Fills `location` from the program's first argument (`default_name` when there is none): a name
// with a folder is taken from that folder, a bare name is looked for along PATH. Returns false when
// the program file cannot be found.
[[nodiscard]] bool FindProgramLocation(const char* first_argument, const char* default_name,
                                       ProgramLocation& location);

// The folder part of `path`, up to and with its last "/"; "" for a bare name.
[[nodiscard]] std::string FolderOfPath(const std::string& path);

// FindUserHome codes.
enum HomeFolderCode : int {
  kHomeFound = 0,
  kHomeUserUnknown = 1,  // the named user is not in the password database or has no home
  kHomeNotFound = 2,     // neither HOME nor the password database gives the real user a home
};

// The home folder every program uses, without trailing "/": the named user's when `user_name` is
// not empty, else HOME, else the password database's home of the real user. An empty HOME counts
// as unset. Returns a HomeFolderCode, the folder in `*home` when found.
[[nodiscard]] int FindUserHome(const std::string& user_name, std::string* home);

// The home folder as FindUserHome gives it for no named user. Writes "I cannot found user home
// directory!\n" to `out` and returns "" when there is none.
[[nodiscard]] std::string FindHomeFolder(std::FILE* out);

// The path of the program file to check at start-up: the first argument when it exists, else the
// program folder's `program_file`, else the start folder's.
[[nodiscard]] std::string ProgramFileForCheck(const char* first_argument, const std::string& dir,
                                              const std::string& start_dir,
                                              const char* program_file);
