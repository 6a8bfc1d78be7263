// The run record of the installer and the report settings it shares with the base updater.
#pragma once

#include <cstdint>
#include <string>

// Report flag bits.
constexpr std::uint8_t kProgramReportOn = 0x01;
constexpr std::uint8_t kProgramReportSysLog = 0x02;

// The report settings of a run.
struct ProgramReport {
  std::uint8_t flags = 0;        // kProgramReportOn, kProgramReportSysLog
  std::uint8_t append = 0;       // 1 appends to an existing report file, 0 truncates it
  std::uint8_t extended = 1;     // 1 writes the version line and the command line
  std::string file_name = "report.txt";  // absolute, or relative to the program folder
  std::uint32_t file_mode = 0644;        // permissions of a new report file
};

// ArchiveType values.
constexpr int kArchiveNone = 0;
constexpr int kArchiveZip = 1;
constexpr int kArchiveRar = 2;
constexpr int kArchiveBz2 = 4;
constexpr int kArchiveTgz = 8;

// Receives a signed package that a walk found: path, archive type, signed flag.
using AddPackageFn = void (*)(const char* path, int type, int signed_flag);

struct InstallerState {
  std::string start_folder;    // working folder at start, ending in "/"
  std::string program_folder;  // folder of the executable, ending in "/"
  std::string program_name;
  std::string link_folder;     // folder of the link target, ending in "/", or empty
  std::string home_folder;     // empty when not known
  std::string command_line;    // "\n\nCommand line: " and the arguments
  std::uint8_t assume_yes = 0;
  std::uint8_t recursion = 1;  // WalkDir descends into sub-folders
  std::uint8_t verbose = 0;
  std::uint8_t help = 0;       // bit 0 help asked, bit 1 no wait after the usage
  ProgramReport report;
  std::string temp_folder;     // at most kTempFolderSize - 1 characters
  std::string found_profile;   // the package profile a walk remembered last
  AddPackageFn add_package = nullptr;
};

// The size of the temp folder's buffer, terminator included.
constexpr std::size_t kTempFolderSize = 513;

// The one run record of the process.
InstallerState& CurrentInstallerState();

// Puts the run defaults into `state`: assume yes off, recursion on, report off with the defaults
// above, verbose off, and the temp folder from GetTempDir (the home folder as `state` knows it).
void SetInstallerDefaults(InstallerState& state);
void SetInstallerDefaults();
