// Reading the mount table (/etc/mtab, else /proc/mounts) and the file-system table (/etc/fstab),
// and matching a file-system type against a type list.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One mounted (or mountable) file system, as one line of a table gives it.
struct MountEntry {
  std::string device;   // first field
  std::string folder;   // mount folder
  std::string type;     // file-system type
  std::string options;  // mount options
  int frequency = 0;    // dump frequency
  int pass = 0;         // check pass number
};

// The tables' paths and where their messages go (null: standard error). Tests set their own.
struct MountTablePaths {
  std::string mtab = "/etc/mtab";
  std::string proc_mounts = "/proc/mounts";
  std::string fstab = "/etc/fstab";
  std::FILE* err = nullptr;
};

// Installs `paths` and forgets both tables, so that each is read anew on its next use.
void SetMountTablePaths(const MountTablePaths& paths);
const MountTablePaths& CurrentMountTablePaths();

// Results of reading a table. Bad lines are reported but are not failures.
constexpr int kMountTableRead = 0;
constexpr int kMountTableNotOpened = 1;  // "warning: can't open %s: %s"; the list is empty
constexpr int kMountTableReadError = 2;  // "warning: error reading %s: %s"; the list is emptied
constexpr int kMountTableNoMemory = 3;   // "not enough memory"; the list is emptied

// The longest line read whole, line feed included; a longer one ends the reading.
constexpr int kMountLineMax = 4095;
// The bad line after which the rest of a file is ignored.
constexpr int kMountBadLineLimit = 5;

// Parses one table line (without its line feed) into `entry`. Returns 1 for an entry, 0 for a
// blank or comment line, -1 for a bad line (a missing field, text after the numbers, or an escape
// standing for the character 0).
[[nodiscard]] int ParseMountLine(const char* line, MountEntry* entry);

// Reads the lines of `file` (called `name` in messages to `err`) and appends their entries to
// `entries`, leaving out those of type "ignore". Returns kMountTableRead, kMountTableReadError or
// kMountTableNoMemory (after the message; `entries` is then emptied).
[[nodiscard]] int ReadMountLines(std::FILE* file, const char* name, std::FILE* err,
                                 std::vector<MountEntry>* entries);

// The mount table, read when it has not been read yet or when `reread` is non-zero. `status`, if
// given, receives the result of the last reading (kMountTableRead ... kMountTableNoMemory).
const std::vector<MountEntry>& GetMountTable(int reread, int* status = nullptr);

// The file-system table, read on first use.
const std::vector<MountEntry>& GetFstab(int* status = nullptr);

// Whether `type` is selected by `list` (null: no list). Returns 1 or 0: "swap" never matches;
// without a list everything else does; a listed "no" followed by the type excludes it; otherwise
// a listed type matches, the sense inverted when the list's last item begins with "no".
[[nodiscard]] int MatchFsType(const char* type, const std::vector<std::string>* list);
