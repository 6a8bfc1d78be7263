/*
 * Takes the service from its command line to the detach. ServiceStartUp first settles the cases
 * that end early, in this order: usage or version, stopping a running service, handing the request
 * to one reached over the control socket, and another instance found. A start that gets past them
 * reads the settings and parses the scan options into run. DaemonMain then scans in the foreground
 * and detaches. Values also pass through process-wide state objects, so later steps rely on
 * earlier ones having filled them.
 */
#include "daemon/service_startup.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "daemon/client_mode.h"
#include "daemon/foreground_scan.h"
#include "daemon/process_search.h"
#include "daemon/process_support.h"
#include "daemon/service_detach.h"
#include "daemon/service_options.h"
#include "daemon/service_state.h"
#include "daemon/service_texts.h"
#include "engine/host_message.h"
#include "engine/host_runtime.h"
#include "protocol/control_client.h"
#include "reporting/questions.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "scandriver/engine_callback.h"
#include "scandriver/object_walk.h"
#include "scandriver/program_start.h"
#include "scandriver/scan_options.h"
#include "signature/file_calls.h"
#include "support/profile.h"
#include "support/program_location.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"

int ServiceStartUp(int argc, char** argv, const DaemonServices& services, ServiceRun& run) {
  ServiceState& state = CurrentServiceState();
  ScanState& scan = CurrentScanState();
  // Set before the first return, so even a start that ends at once leaves 1 here.
  scan.ForcedResult = 1;
  const char* first = argc > 0 ? argv[0] : nullptr;

  if (!FindProgramFolders(first, kServiceProgramFile, state)) {
    std::fprintf(services.out, "I cannot find %s\n", state.ProgramName.c_str());
    return 1;
  }
  switch (ParseServiceOptions(argc, argv, state)) {
    case ServiceOptionStop::kHelp:
      return PrintUsage(services.out, stdin, (state.HelpFlags & kHelpNoPaging) != 0);
    case ServiceOptionStop::kVersion:
      std::fputs(ServiceVersionText().c_str(), services.out);
      return 0;
    case ServiceOptionStop::kRefused:
      std::fputs(NotAnOptionText(state.UnknownOption).c_str(), services.out);
      return PrintUsage(services.out, stdin, (state.HelpFlags & kHelpNoPaging) != 0);
    case ServiceOptionStop::kNone:
      break;
  }
  // Must come before the client branch, which forwards the options and objects as these texts.
  BuildServiceCommandTexts(argc, argv, state);

  // Client mode and the single-instance rules.
  if (state.KillMode > 0) {
    KillSettings kill;
    kill.kill_mode = state.KillMode;
    kill.use_pid_file = state.UsePidFile == 1;
    kill.pid_path = state.PidPath.c_str();
    kill.control_path = state.ControlPath.c_str();
    kill.program_name = state.ProgramName.c_str();
    kill.out = services.out;
    kill.err = services.err;
    kill.program_dir = state.ProgramDir.c_str();
    kill.report = ReportKillSearchLine;
    return KillRunningService(kill);
  }
  // A valid descriptor means a service was reached, which decides between client mode and a start
  // of its own.
  UniqueFd client_fd(ConnectControlSocket(state.ControlPath.c_str()));
  const std::string refused = RefusedCommandLineText(state, client_fd.Valid());
  if (!refused.empty()) {
    std::fputs(refused.c_str(), services.out);
    return 1;
  }
  if (client_fd.Valid()) {
    // With a service running and both texts empty there is nothing to forward, so the client ends
    // with 0 and UniqueFd closes the socket.
    if (state.OptionsText.empty() && state.ObjectsText.empty()) return 0;
    // Release gives up ownership, so UniqueFd no longer closes the descriptor.
    return ForwardCommandLine(client_fd.Release(), state.OptionsText, state.ObjectsText,
                              CurrentWorkingFolder(), stdin, services.out);
  }
  if (CheckOtherInstance(state.UsePidFile == 1, state.PidPath.c_str(), state.ProgramName.c_str(),
                         "/proc") != 0) {
    return 1;
  }

  const std::string start = CurrentWorkingFolder();
  if (start.empty()) {
    std::fputs("getcwd() failed\n", services.out);
    return 0;
  }
  state.StartDir = WithTrailingSlash(start);
  (void)HostSetEngineCallback(EngineCallback);
  (void)RegisterFileCalls();
  ProgramStartSettings settings;
  settings.program_file = kServiceProgramFile;
  settings.console = services.out;
  if (ReadProgramSettings(first, settings, state) != 0) return 1;
  Profile& profile = CurrentProfile();
  ReportSettings& report = CurrentReportSettings();
  report.syslog_identity = "TezDaemon";
  report.command_line = state.CommandLineText;

  ScanOptionContext context;
  context.daemon_mode = 0;
  context.start_dir = state.StartDir.c_str();
  context.reinit_report = ReinitReport;
  context.dropped_objects = &run.dropped;
  scan.NoQuestions = 0;
  (void)ParseScanOptions(run.run, profile, state.OptionsText.c_str(), state.ObjectsText.c_str(),
                         run.list, context);
  scan.NoQuestions = run.run.NoQuestions;
  // Borrowed from run, which must outlive the walks that read the list; DaemonMain keeps it until
  // it returns.
  CurrentObjectWalkSettings().list_text = run.run.ListText.get();
  HostConfig().use_memory_files = profile.UseMemoryFiles != 0;
  (void)UseProfileTempPath(profile);

  PrintBanner(services.out);
  const bool other_messages = (profile.MessageBits & kOtherMessages) != 0;
  if (other_messages) {
    if ((state.StartFlags & kStartIniRead) == 0) {
      ShowMessage("Ini-file is not loaded.", false, false, scan.NoQuestions != 0);
    }
    if ((state.StartFlags & kStartProfileRead) == 0) {
      ShowMessage("Profile is not loaded.", false, false, scan.NoQuestions != 0);
    }
  }
  if ((state.StartFlags & kStartSelfVerified) == 0) {
    // With other messages off, a start that is not self-verified ends silently with status 0. With
    // them on the user decides, and a key other than y or Y goes on.
    if (!other_messages) return 0;
    ShowMessage("tezdaemon has been damaged or infected by unknown virus!", false, false,
                scan.NoQuestions != 0);
    std::fputs("Cancel scan process?\n (Yes/No)", services.out);
    const int key = ReadKey();
    std::fputs("\r\n", services.out);
    if (key == 'y' || key == 'Y') return 0;
  }
  return kPhaseGoOn;
}

int DaemonMain(int argc, char** argv, char** envp, const DaemonServices& services) {
  // Unbuffered, so a fork cannot copy pending output that both processes would then write.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ServiceRun run;
  const int started = ServiceStartUp(argc, argv, services, run);
  if (started != kPhaseGoOn) return started;
  InitProcTitle(argc, argv, envp);

  ServiceState& state = CurrentServiceState();
  int scanned = 0;
  {
    // The inner scope makes the destructor run before the raise below, which would end the process
    // without it. On the detach path it runs once DetachService has returned.
    StartupResources resources(services);
    scanned = ForegroundScanPhase(state, run, services, resources);
    if (scanned == kPhaseGoOn) return DetachService(state, run, services, resources);
  }
  // A foreground scan stopped by SIGTERM, SIGHUP or SIGQUIT ends the program by that signal, its
  // files released; Ctrl-C ends it as a stopped scan (status 1), as in the scanner.
  if (const int ending = ForegroundEndingSignal(); ending != 0 && ending != SIGINT) {
    // With the default action back, raise ends the process: after SIGTERM the parent sees death by
    // signal 15 and the return below is not reached, while SIGINT skips this block and returns
    // scanned.
    signal(ending, SIG_DFL);
    raise(ending);
  }
  return scanned;
}
