// The object walk: a named file or folder turned into engine calls under the rules of the location
// group that holds it (symbolic links, sub-folders, other file systems, exclusions, masks), the
// engine mode word of a location, and the infected-file actions after each top-level file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/scan_object.h"

struct ScanLocation;

// The engine call the walk and the sector passes make for each object (EngineProcessObject
// unless a test installs a stand-in). Returns the stop flag (non-zero: the scan was stopped).
using EngineProcessFn = std::int32_t (*)(ScanObject* object);

// What the walk takes from the running program.
struct ObjectWalkSettings {
  EngineProcessFn process = nullptr;  // null: EngineProcessObject
  // The contents of the run's list file (RunOptions::ListText), or null.
  const char* list_text = nullptr;
  // The folder of the service's own temporary files ("QZD..." and "TEZ..." get no actions);
  // null: the host layer's private temporary folder.
  const char* temp_folder = nullptr;
  // Tells about a folder the walk cannot open, in place of its status line (the command-line
  // scanner has a message of its own); null: the status line. It counts as an I/O error either
  // way.
  void (*cannot_open_folder)(const char* folder) = nullptr;
  // Whether the walk tests that each folder lies in an enabled location (and switches to the
  // location that holds it, or tells that none does); without the test a walk keeps the location
  // it started under, and the files it meets are filtered only by exclusions.
  bool location_test = true;
};
ObjectWalkSettings& CurrentObjectWalkSettings();

// The longest path the walk hands to the engine as the object's name (the ScanObject name field
// less its terminator); a longer one is handed over by the file's name in its folder, under a
// shortened name.
constexpr std::size_t kMaxWalkPath = kScanObjectNameSize - 1;

// The messages of the walk.
constexpr const char* kNotIncludedMessage = "Directory %s wasn't included in enabled paths.\n";
constexpr const char* kCannotFindMessage = "I cant find object %s (error string: %s).\n";

// Results of ScanNamedObject besides those of ScanFile.
constexpr int kNamedExcluded = -3;     // excluded: /proc, a copy folder, -XD folders, -XF masks
constexpr int kNamedNotFound = -2;     // missing, or outside every location
constexpr int kNamedNothing = -1;      // nothing was scanned
constexpr int kNamedLinkedFolder = 0;  // a folder reached through a symbolic link was walked
constexpr int kNamedFolder = 5;        // a folder was walked

// Results of ComparePathPrefix.
constexpr int kPrefixHolds = 0;       // the path is the folder or lies below it
constexpr int kPrefixShorter = 1;     // the path is shorter than the folder
constexpr int kPrefixMismatch = 2;    // they differ before the folder's end
constexpr int kPrefixInsideName = 3;  // the folder ends inside a name of the path

// Why an object named on a command line or in a request was passed over, as a status line ending
// in "\n" (the name escaped as report lines escape it): the kind of object it is, when that kind
// is never scanned (a named pipe, a device, a socket); empty for files, folders and links.
std::string NamedObjectKindLine(const char* name, mode_t mode);
// The same for a named file whose name is outside the file masks in force.
std::string NamedFileMaskedLine(const char* name);
// The same for a named object that the walk passes over by the current location's exclusions
// (IsExcludedPath, and for a `file` MatchExcludeMasks), with the reason; empty when none holds.
std::string NamedExcludedLine(const char* name, bool file);
// The same for a named object (a link itself, not its target) that lies in the process file system
// or is reached through it (/proc, /dev/fd/N, /proc/self/cwd, a chain of links ending there);
// empty otherwise.
std::string NamedProcLine(const char* name);
// The line of a named symbolic link that nothing was scanned through: its target cannot be reached,
// is no file or folder, or links are not followed. Empty for a null name.
std::string NamedLinkLine(const char* name);

// Scans a file or folder named on a command line or in a request. A named object that no location
// holds is scanned under the first location; a symbolic link is followed when the location
// follows links given by name (-LH) or all links (-LL). Returns kNamedNotFound, kNamedNothing,
// kNamedExcluded (with its NamedExcludedLine in `*excluded_line` when given),
// kNamedLinkedFolder, kNamedFolder, or the result of ScanFile.
int ScanNamedObject(const char* name, std::string* excluded_line = nullptr);

// Walks one folder with the engine mode `mode`; `device` is the device the walk started on (the
// walk stays on it unless the location crosses file systems; a folder reached through a followed
// link is walked on its own). A folder already walked in the same walk (same device and inode,
// reached again through a link) is not walked again. The walk works from folder descriptors, so
// files are scanned however long their paths and however deep the tree.
void ScanDirectory(const char* folder, std::uint32_t mode, std::uint64_t device);

// Scans one regular file of `size` bytes that the host itself hands to the engine (an object
// named on a command line or in a request, a list entry, the program's own executable) and applies
// the profile's actions to a top-level file found infected, suspicious, with warnings or
// corrupted. The file and what lies inside it are scanned under the current location whether or
// not a location's objects hold its folder; while the engine runs, the file and the entries of
// archives and mail inside it are filtered by the excluded folders and the exclude masks
// (IsExcludedPath, MatchExcludeMasks). Files met in a walk (ScanDirectory) are filtered by
// SelectLocationForPath as well. A path longer than the ScanObject name is handed over under a
// shortened name and read, cured or deleted by its name in its folder. A file that cannot be
// opened is counted as an I/O error, gets a status line and keeps the scan from ending clean.
// Returns the engine's result (0, or non-zero when the scan was stopped); 0 for a file skipped by
// the exclude masks, one that is not a regular file or one that cannot be opened.
int ScanFile(const char* path, std::uint64_t size, std::uint32_t mode);

// The ScanModeFlags of the current location (0 without one).
[[nodiscard]] std::uint32_t ScanModeFromLocation();
[[nodiscard]] std::uint32_t ScanModeFromLocation(const ScanLocation& location);

// Makes the location that holds `path` (by a selected object) current, setting the engine's user
// masks when it selects files by user masks. Returns 1 when a location holds the path, else 0.
int SelectLocationForPath(const char* path);

// Makes `location` current (and sets the engine's user masks for it when it is not current yet).
void MakeLocationCurrent(ScanLocation* location);

// 1 when the path must not be scanned: /proc and what lies below it, the quarantine folders and,
// when the current location excludes folders (ExcludeFiles 2 or 3), every excluded object of every
// location; else 0.
[[nodiscard]] int IsExcludedPath(const char* path);

// Compares whole components of the normalised path and folder (case-sensitive; "." and ".."
// folded, repeated and trailing "/" dropped): kPrefixHolds, kPrefixShorter, kPrefixMismatch or
// kPrefixInsideName. The root folder (and an empty one) holds every path; a folder whose last
// character is "*" also holds paths that continue its last name.
[[nodiscard]] int ComparePathPrefix(const char* path, const char* folder);

// 1 when the name after the last "/" of `path` matches an exclude mask of the current location
// (only when its ExcludeFiles is 1 or 3), else 0.
[[nodiscard]] int MatchExcludeMasks(const char* path);
