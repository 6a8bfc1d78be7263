#include "tuner/tuner_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "support/child_process.h"
#include "support/config_profile_reader.h"
#include "support/config_search.h"
#include "support/folders.h"
#include "support/ini_file.h"
#include "support/paths.h"
#include "support/profile.h"
#include "support/program_location.h"
#include "tuner/application.h"
#include "tuner/command_line.h"
#include "tuner/disk_profile.h"
#include "tuner/scan_switches.h"
#include "tuner/tuner_state.h"
#include "tuner/tv/curses_screen.h"

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitScanRequested = 1;
constexpr int kExitError = 2;
// The child that makes a user's copies: the user's folder could not be made.
constexpr int kExitNoUserFolder = 3;

// A hang-up: the SIGHUP came, and whether the SIGCONT the kernel sends after it has come too.
volatile std::sig_atomic_t g_hung_up = 0;
volatile std::sig_atomic_t g_continued_after_hang_up = 0;

extern "C" void OnStopSignal(int signal) {
  if (signal == SIGHUP) {
    g_hung_up = 1;
    g_continued_after_hang_up = 0;
  }
  TProgram::stop_signal = signal;
  TProgram::stop_requested = 1;
}

extern "C" void OnContinueSignal(int) {
  if (g_hung_up != 0) g_continued_after_hang_up = 1;
}

extern "C" void OnSuspendSignal(int) { TProgram::suspend_requested = 1; }

void InstallSignals() {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  // The SIGCONT that follows a hang-up waits for the SIGHUP's handler: taken in the other order it
  // would not be known as the hang-up's.
  sigaddset(&stop.sa_mask, SIGCONT);
  for (int s : {SIGHUP, SIGTERM, SIGINT}) sigaction(s, &stop, nullptr);
  struct sigaction suspend {};
  suspend.sa_handler = OnSuspendSignal;
  sigemptyset(&suspend.sa_mask);
  sigaction(SIGTSTP, &suspend, nullptr);
  struct sigaction continued {};
  continued.sa_handler = OnContinueSignal;
  continued.sa_flags = SA_RESTART;
  sigemptyset(&continued.sa_mask);
  sigaction(SIGCONT, &continued, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail (and the save report it) instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
}

// The folders of the program: where it was started, where its file is, and where a link to it
// points.
void FindFolders(const char* argv0) {
  TunerState& t = Tuner();
  const std::string name = argv0 != nullptr ? argv0 : "TezTuner";
  const std::string invoked_folder = FolderOfPath(name);
  t.ProgramName = name.substr(invoked_folder.size());
  std::string start = CurrentWorkingFolder();
  if (start.empty()) {
    std::fputs("getcwd() failed\n", stderr);
    start = ".";
  }
  t.StartDirectory = WithTrailingSlash(start);
  HeapText own(OwnExecutablePath(nullptr, 0));
  if (own != nullptr) t.ProgramDirectory = FolderOfPath(own.get());
  if (!invoked_folder.empty()) {
    const std::string absolute = name[0] == '/' ? name : t.StartDirectory + name;
    struct stat st;
    if (lstat(absolute.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::optional<std::string> target = ResolveLink(absolute.c_str());
      if (target) t.LinkTargetDirectory = FolderOfPath(*target);
    }
  }
  ProgramFolders& folders = CurrentProgramFolders();
  folders.start = t.StartDirectory;
  folders.program = t.ProgramDirectory;
  folders.link_target = t.LinkTargetDirectory;
}

// The home folder (the named user's, else as every program finds it). False after a message.
bool FindHome(const std::string& user_name) {
  std::string home;
  const int found = FindUserHome(user_name, &home);
  if (found == kHomeUserUnknown) {
    std::fputs("I cannot found user home directory!\n", stderr);
    return false;
  }
  if (found != kHomeFound) {
    std::fputs("I cannot found home directory!\n", stderr);
    return false;
  }
  Tuner().HomeDirectory = home;
  CurrentProgramFolders().home = home;
  return true;
}

// The user's copies of the ini file and the default profile. As root for another user, the
// copies are made by a child with that user's ids, so that the files are the user's own and no
// link in the user's folder can make root write elsewhere. False when the user's folder cannot be
// made (its message printed once): the run ends.
bool ApplyUserFiles(const std::string& user_name, std::uint32_t flags) {
  if (flags == 0) return true;
  std::string folder = Tuner().HomeDirectory + (Tuner().HomeDirectory == "/" ? "" : "/") + ".TEZ/";
  auto apply = [&]() {
    // The folder is made (or its failure told) once for both files.
    if ((flags & kUserFileDelete) == 0 && (flags & kUserFileAdd) != 0 &&
        EnsureTargetDir((folder + "TezUnix.ini").c_str()) != 0) {
      return kExitNoUserFolder;
    }
    ApplyUserFileOption(folder.c_str(), "TezUnix.ini", static_cast<int>(flags));
    ApplyUserFileOption(folder.c_str(), "defUnix.prf", static_cast<int>(flags));
    return 0;
  };
  ChildUser user;
  if (geteuid() != 0 || !FindChildUser(user_name, &user) || user.uid == 0) {
    // Root's own copies are made only where no other user can change the way to them: a home
    // folder of another user's (HOME kept by su or sudo) could lead root's writes anywhere.
    if (geteuid() == 0) {
      if (std::string open = FolderOthersMayChange(folder); !open.empty()) {
        std::fprintf(stderr,
                     "The folder %s can be changed by another user: root makes no copies in %s "
                     "(-ua=name makes that user's own).\n",
                     open.c_str(), folder.c_str());
        return false;
      }
    }
    return apply() == 0;
  }
  ChildProcess child;
  const ChildSetup setup{.user = user, .work = apply};
  const int code = RunChildProcess(setup, ChildWait{}, &child);
  if (code == kChildForkFailed) {
    errno = child.Error();
    std::perror("fork");
  } else if (code == kChildNotStarted) {
    std::fprintf(stderr, "%s: %s\n", user.name.c_str(), std::strerror(child.Error()));
  }
  return code != kChildOk || child.ExitCode() != kExitNoUserFolder;
}

bool LoadSwitchProfile(const char* name, Profile& profile) {
  Profile fresh{};
  if (SetProfileDefaults(fresh, Tuner().HomeDirectory.c_str()) != 0) return false;
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%s", name);
  SearchNotices notices;
  ConfigProfileReadSettings settings{
      .set_id_run = Tuner().SetIdRun,
      .message = [](const char* text, void*) { PendingMessages().push_back(text); },
      .notices = notices.stream()};
  int rc = ReadProfile(buffer, sizeof buffer, nullptr, fresh, settings);
  if (std::string passed_over = notices.Take(); !passed_over.empty()) {
    PendingNotices().push_back(passed_over);
  }
  if (rc != 0 && rc != 16) {
    std::string problem = ProfileLoadProblem(rc, CleanAbsoluteIn(Tuner().StartDirectory, buffer));
    if (!problem.empty()) PendingMessages().push_back(problem + " The profile is not changed.");
    FreeProfile(fresh);
    return false;
  }
  std::swap(profile, fresh);
  FreeProfile(fresh);
  return true;
}

// When the terminal hangs up, the kernel sends SIGHUP and then SIGCONT to the terminal's process
// group as its session leader ends, which may be a moment after the editor saw the hang-up. A
// SIGCONT throws away every stop signal pending: one that came while the process stops itself at
// its end (the sanitizers' leak check stops it with a SIGSTOP to read its memory) would leave it
// waiting for that stop for ever, at full speed. So after a hang-up the editor ends only once the
// SIGCONT has come, or a second has passed.
void AwaitHangUpSignals() {
  for (int waited_ms = 0; waited_ms < 1000 && g_continued_after_hang_up == 0; waited_ms += 10) {
    struct timespec pause {
      .tv_sec = 0, .tv_nsec = 10 * 1000 * 1000
    };
    nanosleep(&pause, nullptr);
  }
}

// StartUp's result when the editor goes on to its screen; RunScreen's when there is no screen.
constexpr int kGoOn = -1;
constexpr int kNoScreen = -2;

// Drops set-id privileges, finds the folders and the home, reads the command line and carries out
// what ends the run before the screen. Returns kGoOn, or the exit code.
int StartUp(int argc, char** argv, TunerCommandLine* line) {
  TunerState& t = Tuner();
  // A set-id editor works with the real ids from the start; it only remembers that it was set-id.
  t.SetIdRun = getuid() != geteuid() || getgid() != getegid();
  if (t.SetIdRun && (setgid(getgid()) != 0 || setuid(getuid()) != 0)) {
    std::fputs("Cannot drop the set-id privileges.\n", stderr);
    return kExitError;
  }
  FindFolders(argc > 0 ? argv[0] : nullptr);
  *line = ParseTunerCommandLine(argc, argv, t.StartDirectory);
  for (const std::string& note : line->notes) std::fputs(note.c_str(), stdout);
  if (!line->unknown.empty()) {
    std::fprintf(stderr, "Bad option %s\n", line->unknown.c_str());
    ShowUsage(stderr);
    return kExitError;
  }
  if (line->usage) {
    ShowUsage(stdout);
    return kExitNormal;
  }
  if (line->version) {
    std::printf("Vexilor for Linux (Tuner) build 135.3, built on %s at %s \n", __DATE__, __TIME__);
    return kExitNormal;
  }
  if (line->scan_without_name) {
    std::fputs("-SS needs the name of the profile to write: -SS=name\n", stderr);
    ShowUsage(stderr);
    return kExitError;
  }
  t.ScanProfileName = line->scan_profile;
  t.UserName = line->user_name;
  t.UserFileFlags = line->user_file_flags;
  if (!FindHome(t.UserName)) return kExitError;
  if (!ApplyUserFiles(t.UserName, t.UserFileFlags)) return kExitError;
  if ((t.UserFileFlags & kUserFileDelete) != 0) return kExitNormal;
  return kGoOn;
}

// Reads the ini file and the first profile into `profile`, then applies the command line's
// switches and objects to it. False after a message when the profile cannot be made.
bool LoadFirstProfile(const TunerCommandLine& line, Profile& profile,
                      std::string* default_profile) {
  TunerState& t = Tuner();
  // What the searches pass over is told in a box once the screen is up: written to the terminal
  // now, it would be hidden by the screen.
  SearchNotices notices;
  if (ReadIniFile("TezUnix.ini", CurrentIniSettings(), notices.stream()) != 0) {
    PendingMessages().push_back("INI-file is not loaded.\n");
  }
  if (SetProfileDefaults(profile, t.HomeDirectory.c_str()) != 0) {
    std::fputs("No memory for the profile.\n", stderr);
    return false;
  }
  *default_profile = CurrentIniSettings().DefaultProfile;
  std::string first = !t.ScanProfileName.empty() && access(t.ScanProfileName.c_str(), R_OK) == 0
                          ? t.ScanProfileName
                          : *default_profile;
  char name[512];
  std::snprintf(name, sizeof name, "%s", first.c_str());
  ConfigProfileReadSettings settings{
      .set_id_run = t.SetIdRun,
      .message = [](const char* text, void*) { PendingMessages().push_back(text); },
      .notices = notices.stream()};
  const int read = ReadProfile(name, sizeof name, nullptr, profile, settings);
  const std::string path = CleanAbsoluteIn(t.StartDirectory, name);
  if (std::string passed_over = notices.Take(); !passed_over.empty()) {
    PendingNotices().push_back(passed_over + (read == 0 || read == 16
                                                  ? "The profile edited here is " + path + "."
                                                  : std::string("No profile was loaded.")));
  }
  if (std::string problem = ProfileLoadProblem(read, path); !problem.empty()) {
    PendingMessages().push_back(problem + " The default settings are shown.");
  }
  if (read == 0 || read == 16) RememberProfileOnDisk(path);
  ScanSwitchContext switches{.load_profile = LoadSwitchProfile, .assume_yes = &t.AssumeYes};
  ApplyScanSwitches(line.switches, profile, switches);
  std::string refused;
  ApplyObjectArguments(
      line.arguments, profile,
      t.StartDirectory.substr(0, t.StartDirectory.size() > 1 ? t.StartDirectory.size() - 1 : 1),
      &refused);
  if (!refused.empty()) {
    PendingMessages().push_back("These names cannot be kept in a profile (blanks or \";\"):\n" +
                                refused);
  }
  return true;
}

// Runs the editor's screen on `profile` until the user leaves it. Returns the exit code, or
// kNoScreen after a message.
int RunScreen(const TunerCommandLine& line, Profile& profile, const std::string& default_profile) {
  InstallSignals();
  CursesScreen screen;
  if (!screen.ok()) {
    std::fputs("Cannot start the text screen.\n", stderr);
    return kNoScreen;
  }
  TunerApp app(screen, line.scan_requested, profile, default_profile);
  Tuner().ScanRequested = false;
  app.Run();
  if (g_hung_up != 0 || screen.Lost()) AwaitHangUpSignals();
  if (TProgram::stop_requested != 0 || screen.Lost()) return kExitError;
  return Tuner().ScanRequested ? kExitScanRequested : kExitNormal;
}

}  // namespace

int TunerMain(int argc, char** argv) {
  TunerCommandLine line;
  const int started = StartUp(argc, argv, &line);
  if (started != kGoOn) return started;
  Profile& profile = CurrentProfile();
  std::string default_profile;
  if (!LoadFirstProfile(line, profile, &default_profile)) return kExitError;
  const int status = RunScreen(line, profile, default_profile);
  if (status == kNoScreen) return kExitError;
  FreeProfile(profile);
  if (TProgram::stop_requested == 0) std::fputs("\n", stdout);
  return status;
}
