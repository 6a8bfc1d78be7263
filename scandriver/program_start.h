// The start-up both scanning programs run: their folders (the program's, a link target's, the
// start and home folders), the ini file, the check of the program's own executable, the profile's
// defaults and the default profile with its line in the report header; and the exit bits a
// finished run adds to its result class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "scandriver/profile_loader.h"

// Room of the report header's command-line text.
constexpr std::size_t kCommandLineTextSize = 1024;

// Bits of ProgramStartState::StartFlags.
constexpr std::uint8_t kStartIniRead = 0x01;
constexpr std::uint8_t kStartProfileRead = 0x04;
constexpr std::uint8_t kStartBasesLoaded = 0x10;
constexpr std::uint8_t kStartSelfVerified = 0x20;

// What the start-up finds, kept in each program's process-wide state.
struct ProgramStartState {
  std::string ProgramName;  // last path component of the first argument
  std::string ProgramDir;   // folder of the executable, "/" at its end until the bases are loaded
  std::string LinkDir;      // folder of the link's target when started through a link, else empty
  std::string StartDir;     // working folder at start, "/" at its end
  std::string HomeDir;      // the user's home folder, no trailing "/"; empty when unknown
  std::uint8_t StartFlags = 0;
  std::string CommandLineText;  // the report header's command line and profile lines
};

// What differs between the programs' start-ups.
struct ProgramStartSettings {
  const char* program_file = nullptr;  // the executable's own name ("TezLinux", "TezDaemon")
  std::FILE* console = nullptr;        // where the start-up's messages go; null: standard output
  ProfileLoadSettings profile;         // how the default profile is loaded
};

// Finds ProgramName, ProgramDir (ending in "/") and LinkDir from the first argument: the folder
// it names when the program is there, else the search path (`program_file` when there is no
// argument). Returns false when the program cannot be found.
[[nodiscard]] bool FindProgramFolders(const char* first_argument, const char* program_file,
                                      ProgramStartState& state);

// The file whose signature the start-up checks: the first argument when it can be reached, else
// the program folder's `program_file`, else the start folder's.
[[nodiscard]] std::string OwnExecutableForCheck(const char* first_argument,
                                                const char* program_file,
                                                const ProgramStartState& state);

// The steps once the program and start folders are known: the home folder, the process's program
// folders, the ini file "TezUnix.ini" (kStartIniRead), the signature of the program's own
// executable (kStartSelfVerified), the profile's defaults, and the default profile with its line
// appended to CommandLineText within kCommandLineTextSize (kStartProfileRead). Returns 0, or 1
// after "not enough memory\n" when the profile's defaults cannot be set.
[[nodiscard]] int ReadProgramSettings(const char* first_argument,
                                      const ProgramStartSettings& settings,
                                      ProgramStartState& state);

// The exit bits of a finished run: with `use_extended` set, 0x80 when the load status says a base
// failed its signature check and 0x40 when the set file was rejected.
[[nodiscard]] std::int32_t ExitBits(int use_extended, std::int32_t load_status);

// Scans the program's own executable once the bases have loaded, with the report kept out of it:
// `own_name` in ProgramDir (which loses its closing "/" here), else `program_file` in StartDir.
// `scan` gets the path and size of the file found; nothing is scanned when neither is there.
using OwnExecutableScan = std::function<void(const char* path, std::uint64_t size)>;
void ScanOwnExecutable(ProgramStartState& state, const std::string& own_name,
                       const char* program_file, const OwnExecutableScan& scan);
