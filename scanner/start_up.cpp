#include "scanner/start_up.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scandriver/profile_loader.h"
#include "scandriver/report.h"
#include "scandriver/scan_state.h"
#include "scanner/command_line.h"
#include "scanner/mount_checks.h"
#include "scanner/scan_results.h"
#include "scanner/usage.h"
#include "signature/signed_file.h"
#include "support/config_search.h"
#include "support/ini_file.h"
#include "support/paths.h"
#include "support/program_location.h"
#include "support/profile.h"
#include "support/prompts.h"

namespace {

constexpr const char* kProgramFile = "TezLinux";

// The profile line of the report header, and the profile read into the process's profile.
void LoadScannerProfile(ScannerState& state) {
  ProfileLoadSettings settings;
  settings.service_keys = false;
  if (AppendDefaultProfileLine(state.CommandLineText, kCommandLineTextSize, settings)) {
    state.StartFlags |= kStartProfileRead;
  }
}

}  // namespace

bool FindProgramFolders(const char* first_argument, ScannerState& state) {
  ProgramLocation location;
  const bool found = FindProgramLocation(first_argument, kProgramFile, location);
  state.ProgramName = location.name;
  state.ProgramDir = location.dir;
  state.LinkDir = location.link_dir;
  return found;
}

std::string FindHomeFolder() { return ::FindHomeFolder(PromptOut()); }

std::string OwnExecutableForCheck(const char* first_argument, const ScannerState& state) {
  return ProgramFileForCheck(first_argument, state.ProgramDir, state.StartDir, kProgramFile);
}

int ScannerMain(int argc, const char* const* argv, const ScanRunServices& services) {
  ScannerState& state = CurrentScannerState();
  const char* first = argc > 0 ? argv[0] : nullptr;
  BuildCommandTexts(argc, argv, state);

  const std::string start = CurrentWorkingFolder();
  if (start.empty()) {
    std::fputs("getcwd() failed\n", PromptOut());
    std::fflush(PromptOut());
  }
  state.StartDir = WithTrailingSlash(start.empty() ? "." : start);
  if (!FindProgramFolders(first, state)) {
    std::fprintf(PromptOut(), "I cannot find %s\n", state.ProgramName.c_str());
    std::fflush(PromptOut());
    return 1;
  }
  state.HomeDir = FindHomeFolder();
  ProgramFolders& folders = CurrentProgramFolders();
  folders.home = state.HomeDir;
  folders.program = WithoutTrailingSlash(state.ProgramDir);
  folders.start = WithoutTrailingSlash(state.StartDir);
  folders.link_target = state.LinkDir.empty() ? std::string() : WithoutTrailingSlash(state.LinkDir);

  if (ReadIniFile("TezUnix.ini") == kIniRead) state.StartFlags |= kStartIniRead;
  const std::string own = OwnExecutableForCheck(first, state);
  if (CheckFileSignature(own.c_str(), 1, nullptr, 0, 0) == 0) {
    state.StartFlags |= kStartSelfVerified;
  }
  Profile& profile = CurrentProfile();
  if (SetProfileDefaults() != 0) {
    std::fputs("not enough memory\n", PromptOut());
    return 1;
  }
  LoadScannerProfile(state);

  UseScannerReportSettings(state.CommandLineText);

  state.Run = RunOptions{};
  state.DeleteListFile = 0;
  ScanOptionContext context;
  context.daemon_mode = 0;
  context.start_dir = state.StartDir.c_str();
  context.reinit_report = ReinitReport;
  context.load.service_keys = false;
  ApplyScannerOptions(state, profile, context);
  CurrentScanState().NoQuestions = state.Run.NoQuestions != 0 ? 1 : 0;
  ApplyNamedObjects(state, profile);

  const std::string self = first != nullptr ? first : kProgramFile;
  std::size_t cut = self.rfind('/');
  if (cut == std::string::npos) cut = self.rfind(':');
  state.SelfCheckName = cut == std::string::npos ? self : self.substr(cut + 1);

  state.ResultCode = RunScan(services);
  if (state.HelpAsked != 0) PrintUsage(PromptOut(), ConsoleIn());

  const std::int32_t bits = ExitBits(profile.UseExtendedExitCode, CurrentScanState().LoadStatus);
  FreeProfile(profile);
  return state.ResultCode | bits;
}
