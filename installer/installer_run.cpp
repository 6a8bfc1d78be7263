#include "installer/installer_run.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/boot_scripts.h"
#include "installer/install_database.h"
#include "installer/installer_report.h"
#include "installer/manage_installed.h"
#include "installer/package_install.h"
#include "installer/package_unpack.h"
#include "installer/run_settings.h"
#include "installer/run_state.h"
#include "installer/walk.h"
#include "reporting/messages.h"
#include "support/fd_io.h"
#include "support/paths.h"
#include "support/program_location.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "upkeep/console.h"
#include "upkeep/end_signals.h"
#include "upkeep/folders.h"
#include "upkeep/program_report.h"

namespace {

constexpr const char* kUsage =
    "\nUsage: TezInstaller [options][...] path[/name][...]\n"
    "        Path - any Unix path\n"
    "        Name - wildcards * or ?  Default is all packages\n"
    "Valid options are:\n"
    "   -c check all packages in curr. dir -d delete all packages in curr. dir\n"
    "   -cp check packages                 -dp delete packages\n"
    "   -ca check all installed packages   -da delete all installed packages\n"
    "   -l get list of installed packages  -w[t][a][-][+][=filename]  save report\n"
    "   -li get info of installed packages   -wt or -wt+ truncate existing file\n"
    "   -u=name install to user              -wa or -wa+ appends to existing file\n"
    "   -ua=name add new user                -w+ or -wa+ extended report\n"
    "   -ud=name delete user user          -ws[-] save report in syslog\n"
    "   -v get program version             -t=path temp file directory\n"
    "   -r verbose                         -y skip all dialogs\n"
    "   -h[a] or -? this help\n"
    "For all options '-' inverts the default meaning.\n";

struct OperationOption {
  char letter;
  std::uint32_t plain;  // the two-character form
  char third[2];        // the third characters taken
  std::uint32_t value[2];
};

constexpr OperationOption kOperationOptions[] = {
    {'c', kOperationCheckPackages, {'a', 'p'}, {kOperationCheckAll, kOperationCheckNamed}},
    {'d', kOperationDeleteArchives, {'a', 'p'}, {kOperationDeleteAll, kOperationDeleteNamed}},
    {'l', kOperationList, {'a', 'i'}, {kOperationDescribeAll, kOperationDescribeNamed}},
};

// `path` against the start folder; an empty path stays empty, so that a temp folder that was not
// found is not taken for the start folder.
std::string AbsoluteUnlessEmpty(const std::string& path) {
  return path.empty() ? path : AbsoluteIn(CurrentRunSettings().start_folder, path);
}

void ParseAssumeYes(const std::string& arg) {
  RunSettings& state = CurrentRunSettings();
  state.assume_yes = 1;
  for (std::size_t i = 2; i < arg.size(); ++i) {
    if (arg[i] == '-') state.assume_yes = 0;
    if (arg[i] == 's') state.assume_yes = 2;
  }
  SetAssumeYes(state.assume_yes != 0);
}

// The user options "-u=name", "-ua[=name]", "-ud[=name]". Returns true when the operation was set.
bool ParseUserOption(const std::string& arg) {
  RunState& run = CurrentRunState();
  if (arg.size() < 3) return false;
  if (arg[2] == '=') {
    if (arg.size() >= 4) {
      run.has_user = true;
      run.user_name = arg.substr(3);
    }
    return false;
  }
  if (arg[2] != 'a' && arg[2] != 'd') {
    std::printf("Bad option %s %c\n", "-u", arg[2]);
    return false;
  }
  run.operation = arg[2] == 'a' ? kOperationUserAdd : kOperationUserDelete;
  if (arg.size() > 4 && arg[3] == '=') {
    run.has_user = true;
    run.user_name = arg.substr(4);
  }
  return true;
}

// The operation options "-c", "-d", "-l" and their forms. Returns true when the operation was set.
bool ParseOperationOption(const std::string& arg) {
  for (const OperationOption& option : kOperationOptions) {
    if (arg[1] != option.letter) continue;
    if (arg.size() == 2) {
      CurrentRunState().operation = option.plain;
      return true;
    }
    if (arg[2] == option.third[0] || arg[2] == option.third[1]) {
      CurrentRunState().operation = option.value[arg[2] == option.third[0] ? 0 : 1];
      return true;
    }
    std::printf("Bad option %s %c\n", std::string{'-', option.letter}.c_str(), arg[2]);
    return false;
  }
  return false;
}

// The home folder of the run: the user's, else HOME, else the real user's.
bool SetHomeFolder() {
  RunSettings& state = CurrentRunSettings();
  const RunState& run = CurrentRunState();
  std::string home;
  // A named user's home, else HOME, else the password database's: the rule of every program.
  const int found = run.has_user && run.user_name.empty()
                        ? kHomeUserUnknown
                        : FindUserHome(run.has_user ? run.user_name : std::string(), &home);
  if (found != kHomeFound) {
    std::printf(run.has_user ? "I cannot found user home directory!\n"
                             : "I cannot found home directory!\n");
    return false;
  }
  state.home_folder = home;
  if (state.verbose != 0) ReportMessage(0, "Home directory: %s", home.c_str());
  return true;
}

// Named packages must exist, be archives and verify; one that does not refuses the run.
int ListNamedPackages(const std::vector<std::string>& packages) {
  for (const std::string& name : packages) {
    const std::string path = AbsoluteUnlessEmpty(name);
    // A package may be named through a symbolic link: what the name leads to must be a file.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      ReportMessage(0, "File %s doesn't exist.\n", name.c_str());
      return kExitPackageMissing;
    }
    if (!S_ISREG(st.st_mode)) {
      ReportMessage(
          0, S_ISDIR(st.st_mode) ? "%s is a folder, not a package.\n" : "%s is not a plain file.\n",
          name.c_str());
      return kExitPackageMissing;
    }
    const int type = ArchiveType(BaseName(path.c_str()));
    if (type == kArchiveNone) {
      ReportMessage(0, "I can unpack only rar, bz2 and zip archives! %s is uncnown type for me.\n",
                    name.c_str());
      return kExitUnknownArchive;
    }
    if (VerifyPackageFile(path) != kPackageVerified) {
      ReportMessage(0, "File %s was corrupted\n", name.c_str());
      return kExitPackageNotCopied;
    }
    AddPackage(path, type, kMarkToDo);
  }
  return 0;
}

// Installs the package appended to the executable open as `self`, starting at `offset`.
int InstallAppendedPackage(int self, std::uint64_t offset) {
  RunSettings& state = CurrentRunSettings();
  RunState& run = CurrentRunState();
  if (state.verbose != 0) {
    ReportMessage(0, "Trying to extract installer from %s\n", state.program_name.c_str());
  }
  WorkFolder work;
  if (PrepareWorkFolder(state.temp_folder.c_str(), "QZX", &work, NoteWorkFolder) !=
      kWorkFolderCreated) {
    return kExitWorkFolder;
  }
  const std::string name = state.program_name + ".tgz";
  // The package keeps its signature lines: the install flow verifies and cuts its own copy.
  const int copied = CopyVerifiedPackageFrom(self, offset, work.Fd(), name, false);
  if (copied != 0) return copied;
  run.packages.clear();
  run.packages.push_back(
      {.path = work.Path() + "/" + name, .archive_type = kArchiveTgz, .mark = kMarkToDo});
  run.operation = kOperationInstall;
  return InstallPackages();
}

void RunAfterInstallPrograms() {
  for (const std::string& program : CurrentRunState().after_install) {
    struct stat st;
    // Only a root-owned plain file that this run installed, started by its absolute path.
    if (program.empty() || program[0] != '/' || lstat(program.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
      continue;
    }
    if (!ConfirmYesNo("Do you want run %s (Yes/No)", program.c_str())) continue;
    (void)RunCleanProgram(program, {program}, "", {}, false);
  }
}

// The action of the run: the appended package of an executable longer than `built` bytes, else
// the operation of the command line. Returns its exit code.
int RunAction(int self, std::uint64_t built, std::uint64_t size,
              const std::vector<std::string>& packages) {
  const std::uint32_t operation = CurrentRunState().operation;
  if (size > built) return InstallAppendedPackage(self, built);
  int code = 0;
  if (operation == kOperationInstall || operation == kOperationCheckPackages) {
    code = ListNamedPackages(packages);
    if (code == 0) code = InstallPackages();
    if (code != 0) ReportMessage(0, "Error in install process.\n");
  } else {
    code = ManageInstalled(operation);
    if (code != 0) ReportMessage(0, "Procedure ends with error!\n");
  }
  return code;
}

}  // namespace

std::uint64_t ElfImageSize(int fd) {
  Elf32_Ehdr header;
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS32) {
    return 0;
  }
  std::uint64_t end = static_cast<std::uint64_t>(header.e_shoff) +
                      static_cast<std::uint64_t>(header.e_shnum) * header.e_shentsize;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf32_Phdr segment;
    const off_t at =
        static_cast<off_t>(header.e_phoff) + static_cast<off_t>(i) * header.e_phentsize;
    if (pread(fd, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) return 0;
    end = std::max<std::uint64_t>(end,
                                  static_cast<std::uint64_t>(segment.p_offset) + segment.p_filesz);
  }
  return end;
}

int ParseInstallerArguments(const std::vector<std::string>& args,
                            std::vector<std::string>* packages) {
  RunSettings& state = CurrentRunSettings();
  bool operation_set = false;
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-') {
      if (!operation_set) {
        packages->push_back(arg);
      } else {
        AddPackage(arg, kArchiveNone, kMarkToDo);
      }
      continue;
    }
    switch (arg[1]) {
      case 'c':
      case 'd':
      case 'l':
        operation_set = ParseOperationOption(arg) || operation_set;
        break;
      case 'u':
        operation_set = ParseUserOption(arg) || operation_set;
        break;
      case 'r':
        state.verbose = 1;
        break;
      case 't':
        if (arg.size() > 3 && arg[2] == '=') state.temp_folder = AbsoluteUnlessEmpty(arg.substr(3));
        break;
      case 'v':
        if (arg == "-v") return kArgumentsVersion;
        break;
      case 'w':
        ApplyReportOption(arg, CurrentRunSettings().report);
        break;
      case 'y':
        ParseAssumeYes(arg);
        break;
      case 'h':
      case '?':
        state.help = 1;
        if (arg.size() > 2 && arg[2] == 'a') state.help |= 2;
        return kArgumentsHelp;
      default:
        break;
    }
  }
  return kArgumentsRun;
}

int InstallerMain(int argc, char** argv) {
  RunSettings& state = CurrentRunSettings();
  RunState& run = CurrentRunState();
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    std::printf("getcwd() failed\n");
    return kExitWorkFolder;
  }
  state.start_folder = WithTrailingSlash(cwd);
  const std::string first = argc > 0 && argv[0] != nullptr ? argv[0] : "TezInstaller";
  const std::size_t slash = first.rfind('/');
  state.program_name = slash == std::string::npos ? first : first.substr(slash + 1);
  state.program_folder =
      slash == std::string::npos
          ? state.start_folder
          : WithTrailingSlash(AbsoluteUnlessEmpty(first.substr(0, slash == 0 ? 1 : slash)));
  // The executable is the running one, whatever name or link started it.
  UniqueFd self(open(run.own_executable.c_str(), O_RDONLY | O_CLOEXEC));
  if (!self.Valid()) {
    std::printf("I can't find TezInstaller. Program will be terminated\n");
    return kExitProgramMissing;
  }
  SetRunDefaults();
  // SIGTERM, SIGHUP and SIGINT end the run between its steps, as they end the updater's.
  CatchEndSignals();
  // Work folders are found again after folder changes: their parent is absolute from the start.
  state.temp_folder = AbsoluteUnlessEmpty(state.temp_folder);
  state.command_line = "\n\nCommand line: ";
  if (argc <= 1) state.command_line += "None";
  for (int i = 1; i < argc; ++i) {
    if (state.command_line.size() + std::strlen(argv[i]) + 2 >= 512) continue;
    state.command_line.append(argv[i]).append(" ");
  }
  // This program has no switches of two dashes: "--help" would otherwise go looking for packages.
  if (const char* word = FirstDoubleDashArgument(argc, argv); word != nullptr) {
    std::fputs(NotAnOptionText(word).c_str(), stdout);
    PrintUsageAndWait(kUsage, 0);
    return kExitNoPackage;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> packages;
  const int parsed = ParseInstallerArguments(args, &packages);
  if (parsed == kArgumentsHelp) {
    PrintUsageAndWait(kUsage, state.help);
    return 0;
  }
  if (parsed == kArgumentsVersion) {
    std::printf("Vexilor for Linux (Installer) build 135.1, built on %s at %s \n", __DATE__,
                __TIME__);
    return 0;
  }
  state.command_line += "\n";
  if (!SetHomeFolder()) return run.has_user ? kExitUnknownUser : kExitNoHomeFolder;
  if (state.temp_folder.empty()) state.temp_folder = "/tmp";
  OpenInstallerReport();
  PrintBannerBox("Installer", "Version 3.0  build 135.1");
  DetectDistribution();
  struct stat st;
  const std::uint64_t built = ElfImageSize(self.Get());
  const std::uint64_t size =
      fstat(self.Get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (state.verbose != 0) {
    ReportMessage(0, "My lenght: %d(%d).\n", static_cast<int>(built), static_cast<int>(size));
  }
  // One installer at a time changes the database and the boot scripts; the runs that only read
  // the database (it is replaced whole by renames) or touch no shared file take no lock.
  const bool changes = size > built || run.operation == kOperationInstall ||
                       run.operation == kOperationDeleteNamed ||
                       run.operation == kOperationDeleteAll;
  LockFile lock;
  int code = 0;
  if (built == 0) {
    ReportMessage(0, "I cannot get parameters of %s\n", state.program_name.c_str());
    code = kExitProgramMissing;
  } else if (changes) {
    code = LockInstaller(run.database, run.lock_wait_ms, &lock);
  } else if (access((PathFolder(run.database) + "/" + kInstallerLockName).c_str(), F_OK) == 0) {
    // A run that only reads still finishes what a stopped run left, when no other run is busy
    // (a run that never installed anything has no lock file and nothing to finish).
    (void)lock.Acquire(PathFolder(run.database), kInstallerLockName, LockMode::kExclusive, 0);
  }
  if (lock.Held()) {
    run.lock_fd = lock.Fd();
    AddExitCode(&code, RecoverInterruptedRuns(changes));
    if (!changes) {
      run.lock_fd = -1;
      lock.Release();
    }
  }
  if (code == 0 && EndSignalNoted() == 0) code = RunAction(self.Get(), built, size, packages);
  // The work folders are gone by now (also after an ending signal).
  ForgetWorkFolders();
  run.lock_fd = -1;
  WriteReportLine("End of report.\n");
  CloseInstallerReport();
  const bool returned = chdir(state.start_folder.c_str()) == 0;
  // A run ended by a signal ends by it, once its report is closed; nothing more is started.
  EndBySignalNoted();
  if (!returned) return code != 0 ? code : kExitWorkFolder;
  RunAfterInstallPrograms();
  return code;
}
