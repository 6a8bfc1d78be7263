/*
 * Fills a ProgramStartState in stages: FindProgramFolders supplies the program and link folders,
 * ReadProgramSettings builds on them, and ScanOwnExecutable reuses them for the self-scan.
 * StartDir is not set here, so the caller must fill it before the later two run. Results also go
 * into process-wide objects: the program folders, the scan state and the profile.
 */
#include "scandriver/program_start.h"

#include <sys/stat.h>

#include "reporting/scan_state.h"
#include "signature/signed_file.h"
#include "support/config_search.h"
#include "support/ini_file.h"
#include "support/profile.h"
#include "support/program_location.h"

bool FindProgramFolders(const char* first_argument, const char* program_file,
                        ProgramStartState& state) {
  ProgramLocation location;
  const bool found = FindProgramLocation(first_argument, program_file, location);
  // Copied even when the lookup failed, so earlier values in state are overwritten either way and
  // only the return value tells success.
  state.ProgramName = location.name;
  state.ProgramDir = location.dir;
  state.LinkDir = location.link_dir;
  return found;
}

std::string OwnExecutableForCheck(const char* first_argument, const char* program_file,
                                  const ProgramStartState& state) {
  return ProgramFileForCheck(first_argument, state.ProgramDir, state.StartDir, program_file);
}

int ReadProgramSettings(const char* first_argument, const ProgramStartSettings& settings,
                        ProgramStartState& state) {
  std::FILE* console = settings.console != nullptr ? settings.console : stdout;
  state.HomeDir = FindHomeFolder(console);
  ProgramFolders& folders = CurrentProgramFolders();
  folders.home = state.HomeDir;
  folders.program = WithoutTrailingSlash(state.ProgramDir);
  folders.start = WithoutTrailingSlash(state.StartDir);
  folders.link_target = state.LinkDir.empty() ? std::string() : WithoutTrailingSlash(state.LinkDir);

  if (ReadIniFile("TezUnix.ini") == kIniRead) state.StartFlags |= kStartIniRead;
  const std::string own = OwnExecutableForCheck(first_argument, settings.program_file, state);
  // A failed check only leaves the bit clear; start-up goes on.
  if (CheckFileSignature(own.c_str(), 1, nullptr, 0, 0) == 0) {
    state.StartFlags |= kStartSelfVerified;
  }
  // The one step that stops the start-up; the home folder, program folders and flags set above
  // stay set.
  if (SetProfileDefaults() != 0) {
    std::fputs("not enough memory\n", console);
    return 1;
  }
  if (AppendDefaultProfileLine(state.CommandLineText, kCommandLineTextSize, settings.profile)) {
    state.StartFlags |= kStartProfileRead;
  }
  return 0;
}

std::int32_t ExitBits(int use_extended, std::int32_t load_status) {
  if (use_extended == 0) return 0;
  std::int32_t bits = 0;
  // The bits are independent, so both faults together give 0x80 | 0x40 = 0xC0.
  if ((load_status & kLoadStatusBaseCorrupted) != 0) bits |= 0x80;
  if ((load_status & kLoadStatusSetFileRejected) != 0) bits |= 0x40;
  return bits;
}

void ScanOwnExecutable(ProgramStartState& state, const std::string& own_name,
                       const char* program_file, const OwnExecutableScan& scan) {
  // The size test keeps a root folder "/" from becoming empty; "/opt/x/" becomes "/opt/x".
  if (state.ProgramDir.size() > 1 && state.ProgramDir.back() == '/') state.ProgramDir.pop_back();
  ScanState& scan_state = CurrentScanState();
  Profile& profile = CurrentProfile();
  scan_state.SelfCheck = 1;
  scan_state.CurrentLocation = profile.Groups;
  // The program's own scan is not part of the user's report.
  const std::uint8_t report_flags = profile.ReportFlags;
  profile.ReportFlags = 0;
  std::string path = state.ProgramDir + "/" + own_name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    path = state.StartDir + program_file;
    if (stat(path.c_str(), &st) != 0) path.clear();
  }
  // st belongs to whichever stat succeeded. The scan must finish before it returns, because the
  // self-check mark and report flags are put back right after.
  if (!path.empty() && scan) scan(path.c_str(), static_cast<std::uint64_t>(st.st_size));
  scan_state.SelfCheck = 0;
  profile.ReportFlags = report_flags;
}
