#include "daemon/service_startup.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "daemon/client_mode.h"
#include "daemon/control_protocol.h"
#include "daemon/listener.h"
#include "daemon/logger.h"
#include "daemon/pid_file.h"
#include "daemon/process_search.h"
#include "daemon/process_support.h"
#include "daemon/request_worker.h"
#include "daemon/service_signals.h"
#include "daemon/unique_fd.h"
#include "engine/engine.h"
#include "engine/file_calls/engine_file_calls.h"
#include "engine/host_message.h"
#include "engine/host_runtime.h"
#include "engine/host_temp.h"
#include "scandriver/base_loading.h"
#include "scandriver/boot_sectors.h"
#include "scandriver/engine_callback.h"
#include "scandriver/object_walk.h"
#include "scandriver/profile_loader.h"
#include "scandriver/questions.h"
#include "scandriver/report.h"
#include "scandriver/scan_options.h"
#include "scandriver/scan_state.h"
#include "scandriver/workstat.h"
#include "signature/signed_file.h"
#include "support/config_search.h"
#include "support/ini_file.h"
#include "support/location.h"
#include "support/paths.h"
#include "support/profile.h"
#include "support/prompts.h"
#include "support/program_location.h"
#include "support/text_helpers.h"

namespace {

constexpr const char* kProgramFile = "TezDaemon";

// Step 1 and 2: ProgramName, ProgramDir (ending in "/") and LinkDir. False when the program
// cannot be found.
bool FindServiceFolders(const char* first_argument, ServiceState& state) {
  ProgramLocation location;
  const bool found = FindProgramLocation(first_argument, kProgramFile, location);
  state.ProgramName = location.name;
  state.ProgramDir = location.dir;
  state.LinkDir = location.link_dir;
  return found;
}

void LoadServiceProfile(ServiceState& state) {
  if (AppendDefaultProfileLine(state.CommandLineText, kCommandLineTextSize, ProfileLoadSettings{})) {
    state.StartFlags |= kServiceProfileRead;
  }
}

std::int32_t ExitBits(const Profile& profile) {
  if (profile.UseExtendedExitCode == 0) return 0;
  const std::int32_t status = CurrentScanState().LoadStatus;
  std::int32_t bits = 0;
  if ((status & kLoadStatusBaseCorrupted) != 0) bits |= 0x80;
  if ((status & kLoadStatusSetFileRejected) != 0) bits |= 0x40;
  return bits;
}

// The engine, the bases and the scan of the program's own executable.
int LoadBasesAndSelfCheck(ServiceState& state) {
  (void)HostInit();
  if (EngineInit() == 0) std::fputs("Error allocate internal Buffers\n", stdout);
  const IniSettings& ini = CurrentIniSettings();
  const int loaded = LoadBases(ini.BasePath, ini.SetFile, 0);
  if (loaded != kBasesLoadedOk) return loaded;
  state.StartFlags |= kServiceBasesLoaded;
  if (state.ProgramDir.size() > 1 && state.ProgramDir.back() == '/') state.ProgramDir.pop_back();
  ScanState& scan = CurrentScanState();
  Profile& profile = CurrentProfile();
  scan.SelfCheck = 1;
  scan.CurrentLocation = profile.Groups;
  const std::uint8_t report_flags = profile.ReportFlags;
  profile.ReportFlags = 0;
  std::string path = state.ProgramDir + "/" + state.ProgramName;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    path = state.StartDir + kProgramFile;
    if (stat(path.c_str(), &st) != 0) path.clear();
  }
  if (!path.empty()) {
    (void)ScanFile(path.c_str(), static_cast<std::uint64_t>(st.st_size), ScanModeFromLocation());
  }
  scan.SelfCheck = 0;
  profile.ReportFlags = report_flags;
  return 0;
}

void PrintConsoleStatistics(std::FILE* out, WorkStat* table) {
  if (table == nullptr) return;
  const std::int32_t saved = table->start_time;
  const std::uint32_t seconds = ElapsedSince(saved);
  auto label = [&](int entry) { return WorkStatLabel(table, entry); };
  auto value = [&](int entry) { return static_cast<long>(WorkStatValue(table, entry)); };
  std::fprintf(out, "\n%s %6ld    %s %6ld\n", label(kEntrySectorObjects),
               value(kEntrySectorObjects), label(kEntryKnownViruses), value(kEntryKnownViruses));
  std::fprintf(out, "%s %6ld    %s %6ld\n", label(kEntryFiles), value(kEntryFiles),
               label(kEntryVirusBodies), value(kEntryVirusBodies));
  std::fprintf(out, "%s %6ld    %s %6ld\n", label(kEntryFolders), value(kEntryFolders),
               label(kEntryDisinfected), value(kEntryDisinfected));
  std::fprintf(out, "%s %6ld    %s %6ld\n", label(kEntryArchives), value(kEntryArchives),
               label(kEntryDeleted), value(kEntryDeleted));
  std::fprintf(out, "%s %6ld    %s %6ld\n", label(kEntryPacked), value(kEntryPacked),
               label(kEntryWarnings), value(kEntryWarnings));
  std::fprintf(out, "                                    %s %6ld\n", label(kEntrySuspicious),
               value(kEntrySuspicious));
  std::fprintf(out, "%s %6d    %s %6ld\n", label(kEntrySpeed),
               static_cast<int>(value(kEntrySpeed) / static_cast<long>(seconds)),
               label(kEntryCorrupted), value(kEntryCorrupted));
  std::fprintf(out, "%s  %02ld:%02ld:%02ld %s %6ld\n\n", label(kEntryScanTime),
               static_cast<long>(seconds / 3600), static_cast<long>(seconds / 60 % 60),
               static_cast<long>(seconds % 60), label(kEntryIoErrors), value(kEntryIoErrors));
  table->start_time = saved;
}

// The foreground scan of the command-line objects.
// Returns true when objects were scanned.
bool ForegroundScan(const std::string& list, const RunOptions& run) {
  ScanState& scan = CurrentScanState();
  Profile& profile = CurrentProfile();
  const ScanLocation* first = profile.Groups;
  if (CountProfileObjects(profile.Groups, kObjectSelected) == 0 || first == nullptr ||
      (first->Memory == 0 && first->Sectors == 0 && first->Files == 0)) {
    if ((profile.MessageBits & kOtherMessages) != 0) {
      const char* text =
          CountProfileObjects(profile.Groups, kObjectSelected) == 0
              ? "Nothing to scan.\r\nYou should select at least one directory to scan."
              : "Nothing to scan.\r\nYou should select Files and/or Sectors in *.prf file.";
      (void)EngineCallback(260, reinterpret_cast<std::intptr_t>(text));
    }
    return false;
  }
  scan.GoOn = 1;
  scan.ReplyLines = NewPointerArray();
  scan.ForcedResult = CheckBootSectors(run);
  scan.ApplyToAll = 0;
  scan.RememberedDeleteAnswer = 0;
  scan.SectorWarningAsked = 0;
  StartObjectStatistics();
  bool scanned = false;
  for (const std::string& name : SplitObjectList(list, ";:,")) {
    if (scan.GoOn == 0) break;
    (void)ScanRequestObject(name.c_str());
    scanned = true;
  }
  if (profile.UserReport != 0) (void)WriteUserReport(scan.ReplyLines);
  if (scan.ReplyLines != nullptr) {
    for (std::int32_t i = 0; i < scan.ReplyLines->Count(); ++i) std::free(scan.ReplyLines->Get(i));
    scan.ReplyLines->Clear();
    delete scan.ReplyLines;
    scan.ReplyLines = nullptr;
  }
  const bool sectors = WorkStatValue(workstat, kEntrySectorObjects) != 0;
  if ((sectors || scanned) && profile.RepForEachDisk == 1) ReportCurrentObject(list.c_str());
  scan.ForcedResult = ResultFromCounters(scan.ForcedResult);
  scan.GoOn = 0;
  if (sectors || scanned) {
    std::printf("\r%54s\r", "");
    std::fputs("Scan process completed.\n", stdout);
    PrintConsoleStatistics(stdout, workstat);
  }
  return true;
}

void FindHostNames(ServiceState& state) {
  char name[65] = "";
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  std::string host = name;
  if (host.find('.') == std::string::npos && !host.empty()) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
      if (found != nullptr && found->ai_canonname != nullptr) {
        host = std::string(found->ai_canonname).substr(0, 64);
      }
      freeaddrinfo(found);
    }
  }
  const std::size_t dot = host.find('.');
  state.HostName = host.substr(0, dot);
  state.DomainName = dot == std::string::npos ? std::string() : host.substr(dot + 1);
  for (char& c : state.DomainName)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The service's pid file while it runs. Forked children (workers, the logger) close their copy
// of its descriptor: the lock must end with the service, not with the last of its children.
PidFile* g_service_pid_file = nullptr;

void ClosePidFileInChild() {
  if (g_service_pid_file != nullptr) g_service_pid_file->CloseInChild();
}

// The logger also drops the control socket: a killed service must leave nobody listening on it.
void CloseServiceFilesInLogger() {
  ClosePidFileInChild();
  ServiceState& state = CurrentServiceState();
  if (state.ListenSocket >= 0) close(state.ListenSocket);
  state.ListenSocket = -1;
}

// Runs in the worker process; the listening loop has already closed the control socket there.
int ServeInWorker(const std::string& request, int client_fd, const PeerIdentity& peer) {
  ClosePidFileInChild();
  const int status = RunRequestWorker(request, client_fd, peer, WorkerSettings{});
  HostRemovePrivateTempFolder();
  return status;
}

void ReloadInListener() { (void)ReloadBases(); }

// What the start-up made and must take down on every way out.
struct StartupResources {
  bool shared_block = false;
  ~StartupResources() {
    // Only the process that made the private temporary folder removes it.
    HostRemovePrivateTempFolder();
    if (shared_block) {
      ReleaseStatisticsBlock(workstat);
      SetWorkStat(nullptr);
    }
  }
};

// The detached service from the fork on. `ready_fd` carries one line back to the foreground
// process: "R" once the service listens, or the text of the failure.
int RunService(ServiceState& state, int ready_fd) {
  auto fail = [&](const std::string& text) {
    (void)WriteFdAll(ready_fd, text.data(), text.size());
    close(ready_fd);
    return 1;
  };
  (void)SetNiceValue(CurrentProfile().Father);
  if (setsid() < 0) {
    return fail(
        FatalErrorText(state.ProgramDir.c_str(), state.ProgramName.c_str(), "setsid()", errno));
  }
  PidFile pid_file;
  if (state.UsePidFile == 1 && pid_file.Acquire(state.PidPath.c_str(), getpid()) != kPidFileOk) {
    ReportPrintf(0, "Program can't write pid. Please use option -f.\n");
    return fail("Program can't write pid. Please use option -f.\n");
  }
  g_service_pid_file = &pid_file;
  struct ForgetPidFile {
    ~ForgetPidFile() { g_service_pid_file = nullptr; }
  } forget_pid_file;
  FindHostNames(state);
  if (InstallDaemonSignals() != 0) {
    pid_file.Release(true);
    return fail("Cannot install the signal handlers\n");
  }
  (void)chdir("/");
  int listen_fd = -1;
  const int listened = DaemonListen(state.ControlPath.c_str(), &listen_fd);
  if (listened != kListenOk) {
    pid_file.Release(true);
    const char* why =
        listened == kListenInUse ? "another service answers there" : std::strerror(errno);
    return fail("Cannot listen on " + state.ControlPath + ": " + why + "\n");
  }
  state.ListenSocket = listen_fd;
  // The service's own private folder for the temporary files of its workers.
  (void)HostPrivateTempFolder();
  std::string redirect_error;
  (void)RedirectStdio("/dev/null", "/dev/console", &redirect_error);
  // Nothing of the service writes on standard output; the caller's pipe must not stay open.
  if (UniqueFd null_out(open("/dev/null", O_WRONLY | O_CLOEXEC)); null_out.Valid()) {
    dup2(null_out.Get(), STDOUT_FILENO);
  }
  if (!redirect_error.empty()) ReportPrintf(0, "%s", redirect_error.c_str());
  openlog("TezDaemon", LOG_PID | LOG_CONS, LOG_DAEMON);
  syslog(LOG_INFO, "TezDaemon started.");
  closelog();
  (void)WriteFdAll(ready_fd, "R", 1);
  close(ready_fd);
  // The logger starts once nothing of the caller (its output, the readiness pipe) is open here.
  if ((state.LoggerFlags & kLoggerForbidden) == 0) {
    LoggerOptions options;
    options.detach = true;
    options.title = "(Logger)";
    options.in_child = CloseServiceFilesInLogger;
    state.LoggerPid = StartLogger(options);
    if (state.LoggerPid == -1) {
      std::fputs("Error: I cannot start report.\n", stderr);
    } else {
      state.LoggerFlags |= kLoggerRunning;
      CurrentReportSettings().writer = LogWrite;
    }
  }

  ListenerConfig config;
  config.listen_fd = listen_fd;
  config.serve = ServeInWorker;
  config.worker_temp_parent = HostPrivateTempFolder();
  config.reload = ReloadInListener;
  const int signal_number = RunListeningLoop(config);

  close(listen_fd);
  ReportPrintf(0, "TEZDaemon closed on signal %d.\n", signal_number);
  ReportTotals(kReportStart);
  struct stat st;
  if (lstat(state.ControlPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    unlink(state.ControlPath.c_str());
  }
  HostRemovePrivateTempFolder();
  pid_file.Release(true);
  return 0;
}

}  // namespace

ServiceState& CurrentServiceState() {
  static ServiceState state;
  return state;
}

ServiceOptionStop ParseServiceOptions(int argc, const char* const* argv, ServiceState& state) {
  const int last = std::min(argc - 1, kMaxServiceArguments);
  for (int i = 1; i <= last; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || arg[0] != '-' || arg[1] == '\0') continue;
    switch (arg[1]) {
      case '?':
      case 'h':
        state.HelpFlags |= kHelpAsked;
        if (arg[2] == 'a') state.HelpFlags |= kHelpNoPaging;
        return ServiceOptionStop::kHelp;
      case 'v':
        return ServiceOptionStop::kVersion;
      case 'd':
        for (const char* c = arg + 2; *c != '\0'; ++c) {
          if (*c == 'l') state.LoggerFlags |= kLoggerForbidden;
          if (*c == 'p') state.UsePidFile = 0;
        }
        break;
      case 'f':
        if (std::strlen(arg) >= 4 && arg[2] == '=') {
          std::string folder = arg + 3;
          if (folder.back() != '/') folder += '/';
          state.ControlPath = folder + "TezCtl";
          state.PidPath = folder + "TezPid";
        }
        break;
      case 'k':
        state.KillMode = std::strchr(arg + 2, 'a') != nullptr ? 2 : 1;
        break;
      case 'q':
        ++state.QuitCount;
        break;
      default:
        break;
    }
  }
  return ServiceOptionStop::kNone;
}

void BuildServiceCommandTexts(int argc, const char* const* argv, ServiceState& state) {
  state.CommandLineText = "\r\n\r\nCommand line: ";
  state.OptionsText.clear();
  state.ObjectsText.clear();
  const int last = std::min(argc - 1, kMaxServiceArguments);
  for (int i = 1; i <= last; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (state.CommandLineText.size() + arg.size() + 2 <= 511) state.CommandLineText += arg + " ";
    if (!arg.empty() && arg[0] == '-') {
      if (state.OptionsText.size() + arg.size() <= kOptionsTextSize - 1) {
        state.OptionsText += arg.substr(1) + "|";
      }
    } else if (!arg.empty()) {
      if (state.ObjectsText.size() + arg.size() + 2 <= kObjectsTextSize - 1) {
        state.ObjectsText += arg + ";";
      }
    }
  }
  if (last < 1) state.CommandLineText += "None";
  state.CommandLineText += "\r\n";
}

std::string ServiceVersionText() {
  return std::string("Vexilor for Linux (Daemon) build 135.3, built on ") + __DATE__ + " at " +
         __TIME__ + " \n";
}

void PrintBanner(std::FILE* out) {
  const std::string border = "+" + std::string(55, '-') + "+\r\n";
  auto line = [&](const char* text) {
    const std::size_t length = std::min<std::size_t>(std::strlen(text), 55);
    const std::size_t left = (55 - length) / 2;
    std::fprintf(out, "|%*s%.*s%*s|\r\n", static_cast<int>(left), "", static_cast<int>(length),
                 text, static_cast<int>(55 - length - left), "");
  };
  std::fputs("\r\n", out);
  std::fputs(border.c_str(), out);
  line("Vexilor for Linux");
  line("(Daemon)");
  line("Copyright (C) Vexilor Laboratory. All rights reserved.");
  line("Version 3.0  build 135.3");
  line("");
  std::fputs(border.c_str(), out);
  std::fflush(out);
}

int PrintUsage(std::FILE* out, std::FILE* in, bool no_paging) {
  auto wait_line = [&]() {
    if (in == nullptr) return;
    int c;
    do {
      c = std::fgetc(in);
    } while (c != EOF && c != '\n');
  };
  std::fputs(
      "Usage: TezDaemon [options] path[/name][...]\n       Path - any Unix path\n       Name - "
      "wildcards * or ?  Default is executable files\nValid options are:\n   -XD=masks exclude "
      "directories       -I[0|1|2[S|D]|3] infected action\n   -XF=masks exclude files         "
      "     -I2S skip nondisinfected files\n   -LP no symlinks are followed         -I2D delete "
      "nondisinfected files\n   -LH symlinks on the command line    -E  delete infected files\n "
      "      are followed                    --  disinfect\n   -LL all symlinks are followed   "
      "    -@=filename check files by list\n   -P[-]  skip Master Boot Record test -F=filename "
      "load alternate profile\n   -B[-]  skip DOS Boot Sector test    -*[-]  check all files\n "
      "  -U[-]  disable unpack               -R[-]  do not scan subdirectories\n   -A[-]  "
      "disable extract              -W[T][A][-][+][=filename]  save report\n   -H[-]  disable "
      "heuristic analysis   -WT or -WT+ truncate existing file\n   -V[-]  enable redundant "
      "scanning    -WA or -WA+ appends to existing file\n   -K[-]  disable pack info           "
      " -W+ or -WA+ extended report\n   -O[-]  write OK messages            -C[-]  don't cross "
      "filesystem boundaries\n   -MD[-] check mail databases         -Y[-]  skip all dialogs\n "
      "  -MP[-] check plain mail             -Z[-]  disable aborting\nFor all options '-' "
      "inverts the default meaning.\n",
      out);
  if (!no_paging) {
    std::fputs("Press enter to view next page...\n", out);
    std::fflush(out);
    wait_line();
  }
  std::fputs(
      "Valid options for TezDaemon are:\n    -o{obj name;...} list of checking   -k kill a "
      "running TezDaemon,\n       objects                             to restart new "
      "TezDaemon\n    -q quit after changing              -ka kill all processes\n       "
      "TezDaemon behaviour              -h or -? printthis help screen\n    -f=path directory "
      "for TezCtl and       and exit\n       TezPid files                     -v print version "
      "and exit\n    -dp disable using TezPid file       -r verbose\n    -dl forbid execute "
      "Logger           \n",
      out);
  if (!no_paging) {
    std::fputs("Press Enter to finish...\n", out);
    std::fflush(out);
    wait_line();
  }
  std::fflush(out);
  return 1;
}

int DaemonMain(int argc, char** argv, char** envp) {
  ServiceState& state = CurrentServiceState();
  ScanState& scan = CurrentScanState();
  scan.ForcedResult = 1;
  const char* first = argc > 0 ? argv[0] : nullptr;
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  if (!FindServiceFolders(first, state)) {
    std::printf("I cannot find %s\n", state.ProgramName.c_str());
    return 1;
  }
  switch (ParseServiceOptions(argc, argv, state)) {
    case ServiceOptionStop::kHelp:
      return PrintUsage(stdout, stdin, (state.HelpFlags & kHelpNoPaging) != 0);
    case ServiceOptionStop::kVersion:
      std::fputs(ServiceVersionText().c_str(), stdout);
      return 0;
    case ServiceOptionStop::kNone:
      break;
  }
  BuildServiceCommandTexts(argc, argv, state);

  // Client mode and the single-instance rules.
  if (state.KillMode > 0) {
    KillSettings kill;
    kill.kill_mode = state.KillMode;
    kill.use_pid_file = state.UsePidFile == 1;
    kill.pid_path = state.PidPath.c_str();
    kill.control_path = state.ControlPath.c_str();
    kill.program_name = state.ProgramName.c_str();
    kill.out = stdout;
    kill.err = stderr;
    kill.program_dir = state.ProgramDir.c_str();
    kill.report = ReportKillSearchLine;
    return KillRunningService(kill);
  }
  const int client_fd = ConnectControlSocket(state.ControlPath.c_str());
  if (client_fd >= 0) {
    if (state.OptionsText.empty() && state.ObjectsText.empty()) {
      close(client_fd);
      return 0;
    }
    const std::string payload = BuildForwardedCommandLine(state.OptionsText, state.ObjectsText);
    return SendRequest(client_fd, payload, stdin, stdout);
  }
  if (CheckOtherInstance(state.UsePidFile == 1, state.PidPath.c_str(), state.ProgramName.c_str(),
                         "/proc") != 0) {
    return 1;
  }

  const std::string start = CurrentWorkingFolder();
  if (start.empty()) {
    std::fputs("getcwd() failed\n", stdout);
    return 0;
  }
  state.StartDir = WithTrailingSlash(start);
  state.HomeDir = FindHomeFolder(stdout);
  ProgramFolders& folders = CurrentProgramFolders();
  folders.home = state.HomeDir;
  folders.program = WithoutTrailingSlash(state.ProgramDir);
  folders.start = WithoutTrailingSlash(state.StartDir);
  folders.link_target = state.LinkDir.empty() ? std::string() : WithoutTrailingSlash(state.LinkDir);
  (void)HostSetEngineCallback(EngineCallback);
  (void)RegisterEngineFileCalls();

  if (ReadIniFile("TezUnix.ini") == kIniRead) state.StartFlags |= kServiceIniRead;
  const std::string own = ProgramFileForCheck(first, state.ProgramDir, state.StartDir, kProgramFile);
  if (CheckFileSignature(own.c_str(), 1, nullptr, 0, 0) == 0) {
    state.StartFlags |= kServiceSelfVerified;
  }
  Profile& profile = CurrentProfile();
  if (SetProfileDefaults() != 0) {
    std::fputs("not enough memory\n", stdout);
    return 1;
  }
  LoadServiceProfile(state);
  ReportSettings& report = CurrentReportSettings();
  report.syslog_identity = "TezDaemon";
  report.command_line = state.CommandLineText;

  RunOptions run{};
  ScanOptionContext context;
  context.daemon_mode = 0;
  context.start_dir = state.StartDir.c_str();
  context.reinit_report = nullptr;
  std::string list;
  scan.NoQuestions = 0;
  (void)ParseScanOptions(run, profile, state.OptionsText.c_str(), state.ObjectsText.c_str(), list,
                         context);
  scan.NoQuestions = run.NoQuestions;
  CurrentObjectWalkSettings().list_text = run.ListText.get();
  HostConfig().use_memory_files = profile.UseMemoryFiles != 0;

  PrintBanner(stdout);
  const bool other_messages = (profile.MessageBits & kOtherMessages) != 0;
  if (other_messages) {
    if ((state.StartFlags & kServiceIniRead) == 0) {
      ShowMessage("Ini-file is not loaded.", false, false, scan.NoQuestions != 0);
    }
    if ((state.StartFlags & kServiceProfileRead) == 0) {
      ShowMessage("Profile is not loaded.", false, false, scan.NoQuestions != 0);
    }
  }
  if ((state.StartFlags & kServiceSelfVerified) == 0) {
    if (!other_messages) return 0;
    ShowMessage("tezdaemon has been damaged or infected by unknown virus!", false, false,
                scan.NoQuestions != 0);
    std::fputs("Cancel scan process?\n (Yes/No)", stdout);
    const int key = ReadKey();
    std::fputs("\r\n", stdout);
    if (key == 'y' || key == 'Y') return 0;
  }
  InitProcTitle(argc, argv, envp);

  StartupResources resources;
  WorkStat* block = CreateSharedStatisticsBlock();
  if (block == nullptr) {
    std::fputs("Could not get workstat buf! Program will be closed.\n", stdout);
    return scan.ForcedResult;
  }
  resources.shared_block = true;
  SetWorkStat(block);
  state.StatBlock = block;

  if (LoadBasesAndSelfCheck(state) != 0) return scan.ForcedResult | ExitBits(profile);
  InitStatistics();
  scan.FoundViruses.Clear();
  OpenReport(kReportStart);

  if (!ConfirmScanRun(profile)) return scan.ForcedResult;
  if (profile.Groups != nullptr) MakeLocationCurrent(profile.Groups);

  const bool scanned = ForegroundScan(list, run);
  CurrentObjectWalkSettings().list_text = nullptr;

  if (state.QuitCount > 0) {
    const int status = scan.ForcedResult | ExitBits(profile);
    ReportTotals(kReportStart);
    HostRemovePrivateTempFolder();
    return status;
  }

  // Detach. The foreground process ends once the service listens, so nothing that starts it
  // races the socket; a service that cannot start tells it here.
  scan.DaemonMode = 1;
  HostConfig().daemon = true;
  HostRemovePrivateTempFolder();
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    std::fputs(FatalErrorText(state.ProgramDir.c_str(), state.ProgramName.c_str(),
                              "fork(). Unable to fork new process", errno)
                   .c_str(),
               stderr);
    return 1;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::fputs(FatalErrorText(state.ProgramDir.c_str(), state.ProgramName.c_str(),
                              "fork(). Unable to fork new process", errno)
                   .c_str(),
               stderr);
    close(ready[0]);
    close(ready[1]);
    return 1;
  }
  if (child == 0) {
    close(ready[0]);
    resources.shared_block = false;
    const int status = RunService(state, ready[1]);
    if (state.LoggerPid > 0) kill(state.LoggerPid, SIGTERM);
    std::fflush(nullptr);
    _exit(status);
  }
  close(ready[1]);
  std::string answer;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(ready[0]);
  if (answer != "R") {
    std::fputs(answer.empty() ? "The service ended before it listened.\n" : answer.c_str(), stderr);
    int status = 0;
    (void)waitpid(child, &status, 0);
    return 1;
  }
  // The service now owns the statistics block. A start without a foreground scan has done what
  // it was asked: the service listens.
  resources.shared_block = false;
  if (!scanned) return 0;
  return scan.ForcedResult | ExitBits(profile);
}
