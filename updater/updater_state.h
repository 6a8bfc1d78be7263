// The run record of the base updater: folders, options, report settings, the action bits and the
// error bits that become the exit code.
#pragma once

#include <cstdint>
#include <string>

#include "upkeep/program_report.h"

// UpdateAction bits.
constexpr std::uint8_t kActionFromFolder = 0x01;
constexpr std::uint8_t kActionFromArchive = 0x02;
constexpr std::uint8_t kActionFromAddress = 0x04;
constexpr std::uint8_t kActionBaseVersion = 0x08;
constexpr std::uint8_t kActionOptimise = 0x10;
constexpr std::uint8_t kActionCheckOnly = 0x20;
constexpr std::uint8_t kActionBundleMode = 0x40;

// Skip bits.
constexpr std::uint8_t kSkipKeepBases = 0x01;
constexpr std::uint8_t kSkipIniLoad = 0x02;
constexpr std::uint8_t kSkipIniSave = 0x04;

// Error bits, returned as the exit code.
constexpr std::uint32_t kErrorDeclined = 0x02;    // an unsigned bundle or set file declined
constexpr std::uint32_t kErrorCorrupted = 0x04;   // a signature test failed
constexpr std::uint32_t kErrorNotUpdated = 0x08;  // an update was asked for and not carried out
constexpr std::uint32_t kErrorDisk = 0x10;  // a folder's disk was full or failed (ENOSPC, EIO)

struct UpdaterState {
  std::string start_folder;    // ending in "/"
  std::string program_folder;  // ending in "/", empty when not found
  std::string program_name;
  std::string link_folder;   // ending in "/", or empty
  std::string home_folder;   // empty when not known
  std::string command_line;  // "\n\nCommand line: " and the arguments
  std::uint8_t assume_yes = 0;
  ProgramReport report;
  std::uint8_t action = 0;
  std::string source;  // folder, archive path or URL
  bool has_source = false;
  std::uint8_t skip = 0;
  std::string temp_folder;
  std::string set_file;   // empty: unset
  std::string base_path;  // empty: unset
  std::uint8_t help = 0;  // bit 0 help asked, bit 1 no wait
  bool ini_loaded = false;
  std::string ini_path;  // the ini file that was read ("" when none)
  std::uint32_t error_bits = 0;
  bool accept_unsigned = false;        // -yu: under assume-yes, unsigned set files and bundles too
  bool allow_older = false;            // -g: a base may be replaced by one with an older date
  int fetch_file_seconds = 900;        // -lf=: one download or unpacking
  int fetch_run_seconds = 3600;        // -lr=: all downloads of the run
  unsigned long file_megabytes = 256;  // -ls=: one downloaded or unpacked file
};

// Asks the question about an unsigned set file or bundle (`question`). Under assume-yes the
// answer is no, said so, unless -yu accepted unsigned files. Returns the answer.
[[nodiscard]] bool AcceptUnsignedFile(const char* question, const UpdaterState& state);

// The one run record of the process.
UpdaterState& CurrentUpdaterState();

// Puts the run defaults into `state`: assume-yes off, the report defaults, no action, no source,
// no skip bits, and the temp folder from GetTempDir.
void SetUpdaterDefaults(UpdaterState& state);

// The base statistics of a check pass: the newest base date and the records of accepted bases.
struct UpdaterBaseStatistics {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint32_t records = 0;
};
UpdaterBaseStatistics& CurrentBaseStatistics();
