/*
 * Runs the scanner from command line to exit status. ScannerMain works in a fixed order: texts,
 * folders, settings, options, named objects, then the scan, with each step reading what earlier
 * ones left in the scanner state and the profile. PrepareScannerProcess belongs before it, and
 * FinishScannerRun takes its status afterwards.
 */
#include "scanner/start_up.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "engine/host_temp.h"
#include "reporting/scan_state.h"
#include "scandriver/engine_callback.h"
#include "scandriver/program_start.h"
#include "scandriver/scan_options.h"
#include "scanner/command_line.h"
#include "scanner/mount_checks.h"
#include "scanner/scan_results.h"
#include "scanner/scanner_services.h"
#include "scanner/scanner_state.h"
#include "scanner/usage.h"
#include "support/profile.h"
#include "support/program_location.h"
#include "support/prompts.h"

int ScannerMain(int argc, const char* const* argv, const ScanRunServices& services) {
  ScannerState& state = CurrentScannerState();
  const char* first = argc > 0 ? argv[0] : nullptr;
  BuildCommandTexts(argc, argv, state);
  // Refused arguments end the run before any folder or profile is touched, so there is nothing to
  // free here.
  if (const std::string refused = RefusedCommandLineText(state); !refused.empty()) {
    std::fputs(refused.c_str(), PromptOut());
    PrintUsage(PromptOut(), ConsoleIn());
    return kResultStart;
  }

  const std::string start = CurrentWorkingFolder();
  if (start.empty()) {
    std::fputs("getcwd() failed\n", PromptOut());
    std::fflush(PromptOut());
  }
  state.StartDir = WithTrailingSlash(start.empty() ? "." : start);
  if (!FindProgramFolders(first, kScannerProgramFile, state)) {
    std::fprintf(PromptOut(), "I cannot find %s\n", state.ProgramName.c_str());
    std::fflush(PromptOut());
    return 1;
  }
  ProgramStartSettings settings;
  settings.program_file = kScannerProgramFile;
  settings.console = PromptOut();
  settings.profile.service_keys = false;
  if (ReadProgramSettings(first, settings, state) != 0) return 1;
  Profile& profile = CurrentProfile();

  UseScannerReportSettings(state.CommandLineText);

  state.Run = RunOptions{};
  state.DeleteListFile = 0;
  ScanOptionContext context;
  context.daemon_mode = 0;
  // The context keeps a pointer into StartDir, so that string must not change while the options
  // are applied.
  context.start_dir = state.StartDir.c_str();
  context.reinit_report = ReinitReport;
  context.load.service_keys = false;
  ApplyScannerOptions(state, profile, context);
  CurrentScanState().NoQuestions = state.Run.NoQuestions != 0 ? 1 : 0;
  (void)UseProfileTempPath(profile);
  ApplyNamedObjects(state, profile);

  const std::string self = first != nullptr ? first : kScannerProgramFile;
  // The name follows the last slash, or the last colon when there is no slash: "bin/tez" gives
  // "tez", and "tez" stays whole.
  std::size_t cut = self.rfind('/');
  if (cut == std::string::npos) cut = self.rfind(':');
  state.SelfCheckName = cut == std::string::npos ? self : self.substr(cut + 1);

  state.ResultCode = RunScan(services);
  if (state.HelpAsked != 0) PrintUsage(PromptOut(), ConsoleIn());

  // The exit bits depend on the profile, so they are worked out before it is freed.
  const std::int32_t bits = ExitBits(profile.UseExtendedExitCode, CurrentScanState().LoadStatus);
  FreeProfile(profile);
  return state.ResultCode | bits;
}

void PrepareScannerProcess() {
  // setvbuf must come before any other use of stdout, so this stays the first step.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  BindScannerServices();
  SetConsoleAnimation(isatty(STDOUT_FILENO) == 1);
}

int FinishScannerRun(int status) {
  // The folder is removed first because the raised signal normally ends the process. The default
  // action is restored so that no handler catches it; a shell then sees SIGTERM (15) as status
  // 143.
  HostRemovePrivateTempFolder();
  if (const int ending = ReceivedEndingSignal(); ending != 0) {
    std::signal(ending, SIG_DFL);
    std::raise(ending);
  }
  return status;
}
