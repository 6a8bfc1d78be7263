// The settings of a TezInstaller run, beside what it does (run_state.h): its folders, options and
// report settings, and the package a walk found.
#pragma once

#include <cstdint>
#include <string>

#include "upkeep/program_report.h"

// ArchiveType values.
constexpr int kArchiveNone = 0;
constexpr int kArchiveZip = 1;
constexpr int kArchiveRar = 2;
constexpr int kArchiveBz2 = 4;
constexpr int kArchiveTgz = 8;

// Receives a signed package that a walk found: path, archive type, signed flag.
using AddPackageFn = void (*)(const char* path, int type, int signed_flag);

struct RunSettings {
  std::string start_folder;    // working folder at start, ending in "/"
  std::string program_folder;  // folder of the executable, ending in "/"
  std::string program_name;
  std::string link_folder;   // folder of the link target, ending in "/", or empty
  std::string home_folder;   // empty when not known
  std::string command_line;  // "\n\nCommand line: " and the arguments
  std::uint8_t assume_yes = 0;
  std::uint8_t recursion = 1;  // WalkDir descends into sub-folders
  std::uint8_t verbose = 0;
  std::uint8_t help = 0;  // bit 0 help asked, bit 1 no wait after the usage
  ProgramReport report;
  std::string temp_folder;    // at most kTempFolderSize - 1 characters
  std::string found_profile;  // the package profile a walk remembered last
  AddPackageFn add_package = nullptr;
};

// The one run record of the process.
RunSettings& CurrentRunSettings();

// Puts the run defaults into `state`: assume yes off, recursion on, report off with ProgramReport's
// defaults, verbose off, and the temp folder from GetTempDir (the home folder as `state` knows it).
void SetRunDefaults(RunSettings& state);
void SetRunDefaults();
