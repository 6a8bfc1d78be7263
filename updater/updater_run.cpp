/*
 * Carries out one run of the updater: it finds its folders, reads options and ini file, offers a
 * backup, installs from a folder, an archive or an address, optimises and finally checks the
 * bases. One UpdaterState goes through all steps, and the error bits they add to it become the
 * exit code. RunContext ties that state to the lock of the base folder, which the steps take late
 * and release early. Archives and downloads are gathered in a work folder before they are
 * installed. A noted ending signal is looked at between steps, so the run stops there but still
 * closes its report.
 */
#include "updater/updater_run.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "reporting/messages.h"
#include "signature/file_calls.h"
#include "signature/vendor_keys.h"
#include "support/config_search.h"
#include "support/paths.h"
#include "support/program_location.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "updater/backup.h"
#include "updater/base_checks.h"
#include "updater/base_install.h"
#include "updater/base_transaction.h"
#include "updater/command_line.h"
#include "updater/fetch.h"
#include "updater/updater_ini.h"
#include "upkeep/console.h"
#include "upkeep/end_signals.h"
#include "upkeep/external_programs.h"
#include "upkeep/folders.h"
#include "upkeep/program_report.h"
#include "upkeep/signature_tests.h"

namespace {

const ProgramReportHeader kUpdaterHeader = {
    .role = "Updater",
    .version_line = "         Version 3.0  build 135.3           %c\n",
    .syslog_identity = "TezUpdater"};

// Names from the command line, the ini file or a downloaded list pass through here before they are
// shown, so that control characters in them do not act on the terminal or split a report line.
std::string Shown(const std::string& text) { return EscapeControlChars(text.c_str()); }

// The real path of `path` when it is a folder, else empty.
std::string RealFolder(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat st;
  if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return std::string();
  }
  return resolved;
}

FetchLimits LimitsOf(const UpdaterState& state) {
  FetchLimits limits;
  limits.file_seconds = state.fetch_file_seconds;
  limits.run_seconds = state.fetch_run_seconds;
  // Megabytes become bytes: the default 256 gives 256 << 20 = 268435456. Limits not set here keep
  // the values FetchLimits starts with.
  limits.file_bytes = state.file_megabytes << 20;
  return limits;
}

// The base folder's lock, taken only for the steps that read or change the installed set (never
// while fetching or asking), so that scanners wait at most for one commit.
struct RunContext {
  UpdaterState& state;
  BaseFolderLock lock;
  // Once set, every later Lock() returns false at once, so a run tells of the failure, and waits
  // for the lock, only once.
  bool lock_failed = false;

  // True means that the lock is held and no half-done commit is left in the folder. With `quiet` a
  // lock that cannot be had is neither reported nor remembered, so a later step may try again.
  // Callers call Unlock() after either result.
  bool Lock(bool quiet = false) {
    // After an ending signal nothing more is installed.
    if (lock_failed || EndSignalNoted() != 0) return false;
    const int rc = lock.Lock(state.base_path);
    if (rc != kLockOk) {
      if (!quiet) {
        // EWOULDBLOCK means that another process still holds the lock. It gets the lock's own
        // failure text, not the message about a folder that cannot be entered.
        if (rc == kLockFailed && lock.Error() != EWOULDBLOCK) {
          (void)ReportMessage(0, "I cannot change ditectory to %s. Program will be closed.\n",
                              Shown(state.base_path).c_str());
        } else {
          (void)ReportMessage(
              0, "%s",
              LockFailureText(rc, lock.Error(), JoinPath(state.base_path, kBaseLockName),
                              kLockWaitSeconds * 1000)
                  .c_str());
        }
      }
      lock_failed = !quiet;
      return false;
    }
    // An earlier run that was stopped inside its commit is finished (or undone) first.
    if (RecoverBaseFolder(lock.Fd()) != kBaseTxOk) {
      (void)ReportMessage(0, "Bases in %s were not changed.\n", Shown(state.base_path).c_str());
      // The lock is already held here and must be given back before returning false. Unlike a
      // missed lock, a failed recovery is remembered even when `quiet` is set, because no later
      // step may build on such a folder.
      lock.Unlock();
      lock_failed = true;
      return false;
    }
    return true;
  }

  void Unlock() { lock.Unlock(); }

  // Installs what lies in `folder`; `fetch` gets further files by name and is null when they are
  // all there already. A bundle receives Lock() as a callback because it may still have to fetch
  // or ask, which must not happen under the lock. A set file has nothing more to fetch, so its
  // lock is taken here.
  void InstallFrom(const std::string& folder, const FetchFn& fetch) {
    if ((state.action & kActionBundleMode) != 0) {
      (void)InstallFromBundle(
          folder, fetch, [this]() { return Lock(); }, lock, state);
    } else if (!Lock()) {
      state.error_bits |= kErrorNotUpdated;
    } else {
      (void)InstallSetFile(folder, state.set_file, lock, state);
    }
    Unlock();
  }

  // Reports the installed set. A report only: without the lock (another user's folder) the set
  // is read all the same.
  void ReportBases(std::string* set_file) {
    (void)Lock(true);
    (void)CheckBases(state.base_path, set_file, kCheckReport, state);
    Unlock();
  }
};

// A bad source path sets `end_run` and so ends the whole run. The archive and address steps only
// note kErrorNotUpdated, and the actions after them still get their turn.
void FromFolder(RunContext& run, bool* end_run) {
  UpdaterState& state = run.state;
  const std::string source = AbsoluteIn(state.start_folder, state.source);
  struct stat st;
  // stat follows links, so a link to a folder is accepted as a source.
  if (!state.has_source || stat(source.c_str(), &st) != 0) {
    (void)ReportMessage(0, "Path %s doesn't exist. Program will be closed.\n",
                        Shown(state.source).c_str());
    state.error_bits |= kErrorNotUpdated;
    *end_run = true;
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    (void)ReportMessage(0, "%s is not a directory\n", Shown(state.source).c_str());
    state.error_bits |= kErrorNotUpdated;
    *end_run = true;
    return;
  }
  run.InstallFrom(RealFolder(source), nullptr);
}

// The archive is unpacked into a work folder, which is then installed like a source folder. Once
// that folder exists, every outcome runs down to the Remove() at the end, so a new branch must not
// return early.
void FromArchive(RunContext& run) {
  UpdaterState& state = run.state;
  std::string source = AbsoluteIn(state.start_folder, state.source);
  if (!state.has_source || access(source.c_str(), F_OK) != 0) {
    (void)ReportMessage(0, "File %s doesn't exist. Program will be closed.\n",
                        Shown(state.source).c_str());
    state.error_bits |= kErrorNotUpdated;
    return;
  }
  // One trailing slash is dropped, so "/tmp/a/" becomes "/tmp/a". The size test keeps a lone "/"
  // from becoming an empty path.
  if (source.size() > 1 && source.back() == '/') source.pop_back();
  // The unpacker would wait on a FIFO or device for ever.
  struct stat st;
  if (stat(source.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    (void)ReportMessage(0, "%s is not a regular file. It is refused.\n", Shown(source).c_str());
    state.error_bits |= kErrorNotUpdated;
    return;
  }
  WorkFolder work;
  const int prepared = PrepareWorkFolder(state.temp_folder.c_str(), "QZU", &work);
  if (prepared != kWorkFolderCreated) {
    state.error_bits |= kErrorNotUpdated;
    return;
  }
  const FetchLimits limits = LimitsOf(state);
  const int rc = UnpackArchive(source, work, limits, EndSignalFlag());
  // The order of these tests matters. A signal or a full disk can itself make the unpacking fail,
  // so both are looked at before `rc`, which would otherwise blame the archive. A code not named
  // in the chain goes on to the install.
  if (EndSignalNoted() != 0) {
    state.error_bits |= kErrorNotUpdated;
  } else if (TellDiskFull(work.Fd(), work.Path())) {
    state.error_bits |= kErrorDisk | kErrorNotUpdated;
  } else if (rc == kUnpackTooLarge) {
    (void)ReportMessage(0,
                        "Archive %s unpacks to more than %lu MB, more than %d files, folders "
                        "more than %d deep or a file larger than %lu MB, or took longer than %d "
                        "s. It is refused.\n",
                        Shown(state.source).c_str(), limits.archive_bytes >> 20,
                        limits.archive_files, kMaxArchiveDepth, state.file_megabytes,
                        state.fetch_file_seconds);
    state.error_bits |= kErrorNotUpdated;
  } else if (rc == kUnpackUnknownType) {
    (void)ReportMessage(0, "I can unpack only rar and zip archives! %s is uncnown type for me.\n",
                        Shown(state.source).c_str());
    state.error_bits |= kErrorNotUpdated;
  } else if (rc == kUnpackEncrypted) {
    (void)ReportMessage(0,
                        "Archive %s holds encrypted files, which cannot be unpacked without a "
                        "password. It is refused.\n",
                        Shown(state.source).c_str());
    state.error_bits |= kErrorNotUpdated;
  } else if (rc == kUnpackNoProgram) {
    (void)ReportMessage(0, "I cannot find %s\n", ArchiveIsZip(source) ? "unzip" : "unrar");
    state.error_bits |= kErrorNotUpdated;
  } else {
    // The install reads from the work folder, so it has to be finished before the folder is
    // removed.
    run.InstallFrom(work.Path(), nullptr);
  }
  (void)work.Remove();
}

// There are two ways through. A bundle needs only its tez.qmr at first, and the install then asks
// for the other files through a callback. A set file is fetched and tested here, and its bases are
// all downloaded before the lock is taken.
void FromAddress(RunContext& run) {
  UpdaterState& state = run.state;
  if (!state.has_source) {
    (void)ReportMessage(0, "You haven't written correct ftp address. Program will be closed.\n");
    state.error_bits |= kErrorNotUpdated;
    return;
  }
  SourceAddress address;
  if (!ParseSourceAddress(state.source, &address)) {
    (void)ReportMessage(0,
                        "You must write \"http://\" or \"ftp://\" at start of address. Program "
                        "will be closed.\n");
    state.error_bits |= kErrorNotUpdated;
    return;
  }
  const std::string wget = FindFixedProgram("wget");
  if (wget.empty()) {
    (void)ReportMessage(0, "I cannot find wget\n");
    state.error_bits |= kErrorNotUpdated;
    return;
  }
  WorkFolder work;
  if (PrepareWorkFolder(state.temp_folder.c_str(), "QZU", &work) != kWorkFolderCreated) {
    state.error_bits |= kErrorNotUpdated;
    return;
  }
  // One Fetcher makes all the downloads below, so that the time limit for the whole run and the
  // full-disk mark span them together.
  Fetcher fetcher(wget, address, work, state.temp_folder, LimitsOf(state), EndSignalFlag());
  if ((state.action & kActionBundleMode) != 0) {
    (void)ReportMessage(0, "Trying to get qmr-file: %s\n",
                        Shown(address.shown_prefix + "tez.qmr").c_str());
    (void)fetcher.Fetch("tez.qmr");
    if (fetcher.DiskFull()) state.error_bits |= kErrorDisk;
    // The callback borrows `fetcher` and `address` by reference, which holds because InstallFrom
    // returns before they go out of scope. It may download more files, so DiskFull() is asked
    // again afterwards.
    run.InstallFrom(work.Path(), [&](const std::string& name) {
      (void)ReportMessage(0, "Trying to get next base: %s\n",
                          Shown(address.shown_prefix + name).c_str());
      return fetcher.Fetch(name);
    });
    if (fetcher.DiskFull()) state.error_bits |= kErrorDisk;
    (void)work.Remove();
    return;
  }
  // The vendor key list goes with the set when the address has one: bases signed with its keys
  // verify only with it.
  (void)ReportMessage(0, "Trying to get vendor keys: %s\n",
                      Shown(address.shown_prefix + "TEZ.VND").c_str());
  (void)fetcher.Fetch("TEZ.VND");
  (void)ReportMessage(0, "Trying to get set-file: %s\n",
                      Shown(address.shown_prefix + "tez.set").c_str());
  (void)fetcher.Fetch("tez.set");
  // The results of both fetches are dropped on purpose: the key list is optional, and a missing
  // set file shows itself when it is read below.
  if (fetcher.DiskFull()) state.error_bits |= kErrorDisk;
  if (EndSignalNoted() != 0) {
    state.error_bits |= kErrorNotUpdated;
    (void)work.Remove();
    return;
  }
  std::string set_path = work.Path() + "/tez.set";
  // Kept until the install, which compares the set file on disk with this accepted text.
  std::string text;
  // Read and tested through one descriptor.
  UniqueFd set_fd(open(set_path.c_str(), kSourceOpenFlags | O_CLOEXEC));
  if (!ReadWholeFd(set_fd.Get(), &text)) {
    (void)ReportMessage(0, "I cannot open set-file(file %s in %s).\n", "tez.set",
                        Shown(work.Path()).c_str());
    state.error_bits |= kErrorNotUpdated;
    (void)work.Remove();
    return;
  }
  const int tested = CheckBaseSignatureOf(set_fd.Get(), set_path.c_str());
  set_fd.Reset();
  if (tested != kBaseSigned) {
    // The bit is set before the question and stays even when the user agrees. A refusal adds
    // kErrorDeclined, so a run with no other error then ends with 0x04 | 0x02 = 6.
    state.error_bits |= kErrorCorrupted;
    if (!AcceptUnsignedFile("Set-file didn't signed. Would you like to continue downloading?\n",
                            state)) {
      // A declined set file installs nothing.
      state.error_bits |= kErrorDeclined;
      (void)work.Remove();
      return;
    }
  }
  std::fprintf(PromptOut(), "set-file correctly opened as %s.\n", "tez.set");
  std::fflush(PromptOut());
  for (const std::string& line : CutLines(SignedData(text))) {
    if (IsSetFileComment(line)) continue;
    // The name becomes both a part of the address and a file in the work folder, so it must not
    // hold a path. A refused line costs only that base, and the list goes on.
    if (!IsPlainBaseName(line)) {
      ReportRefusedName(line, "tez.set");
      continue;
    }
    (void)ReportMessage(0, "Trying to get next base: %s\n",
                        Shown(address.shown_prefix + line).c_str());
    const int fetched = fetcher.Fetch(line);
    // These three results would meet every following base as well, so the loop ends. Any other
    // failure, such as one base missing at the address, is passed over. The bases fetched so far
    // still go to the install, except after an ending signal, when Lock() refuses and
    // kErrorNotUpdated is set.
    if (fetched == kFetchRunOver || fetched == kFetchDiskFull || fetched == kFetchStopped) break;
  }
  if (fetcher.DiskFull()) state.error_bits |= kErrorDisk;
  if (!run.Lock()) {
    state.error_bits |= kErrorNotUpdated;
  } else {
    // The set file was tested (and, unsigned, accepted) before its bases were fetched; a set
    // file that a later download replaced is tested again.
    (void)InstallSetFile(work.Path(), "tez.set", run.lock, state, &text);
  }
  run.Unlock();
  (void)work.Remove();
}

// CheckBases gets the address of `state.set_file` and can put another name there; that name is
// then written to the ini file. Without the lock neither the bases nor the ini file are touched.
void Optimise(RunContext& run) {
  UpdaterState& state = run.state;
  if (!run.Lock()) return;
  (void)CheckBases(state.base_path, &state.set_file, kCheckOptimise, state);
  run.Unlock();
  if ((state.skip & kSkipIniSave) != 0) return;
  // The ini file that was read is the one rewritten; without one, TezUnix.ini of the start folder.
  const std::string ini =
      !state.ini_path.empty() ? state.ini_path : state.start_folder + "TezUnix.ini";
  (void)SaveSetFileKey(ini, state.set_file);
}

// Fills the folders of the start-up. False when the program's own file cannot be found.
bool FindFolders(const char* first_argument, UpdaterState& state) {
  std::string start = CurrentWorkingFolder();
  if (start.empty()) {
    std::fputs("getcwd() failed\n", PromptOut());
    start = ".";
  }
  // The slash at the end is relied on later, where file names are simply appended: "/home/u/" +
  // "TezUnix.ini". The fallback "." becomes "./".
  state.start_folder = WithTrailingSlash(start);
  ProgramLocation location;
  bool found = FindProgramLocation(first_argument, "TezUpdater", location);
  if (!found) {
    // Started under a name that is neither in its folder nor on PATH: the run goes on without a
    // program folder when the program file is found by its own name.
    std::fprintf(PromptOut(), "I cannot find %s\n", Shown(location.name).c_str());
    std::fflush(PromptOut());
    struct stat st;
    const std::string own = first_argument != nullptr ? first_argument : "";
    // One hit is enough: the first argument taken as a path, TezUpdater in the start folder, or
    // either spelling on PATH. A hit lets the run go on but supplies no folder, so both folders
    // are emptied below and only the name is kept.
    found = (!own.empty() && stat(own.c_str(), &st) == 0) ||
            stat((state.start_folder + "TezUpdater").c_str(), &st) == 0 ||
            FindInPath("TezUpdater") != nullptr || FindInPath("TEZUpdater") != nullptr;
    location.dir.clear();
    location.link_dir.clear();
  }
  state.program_name = location.name;
  state.program_folder = location.dir;
  state.link_folder = location.link_dir;
  state.home_folder = FindHomeFolder(PromptOut());
  ProgramFolders& folders = CurrentProgramFolders();
  folders.home = state.home_folder;
  folders.program = state.program_folder;
  folders.start = state.start_folder;
  folders.link_target = state.link_folder;
  return found;
}

// The base path made absolute: a relative one from the program folder; one that does not lead to
// a folder from there becomes the program folder itself.
void MakeBasePathAbsolute(UpdaterState& state) {
  // An absolute path is taken as it stands, even when nothing is there; the first Lock() will then
  // report it.
  if (!state.base_path.empty() && state.base_path[0] == '/') return;
  // With the program in "/opt/tez/", "bases" gives "/opt/tez/bases" and the default "." gives
  // "/opt/tez", both with links resolved. If "bases" is not a folder there, the result is
  // "/opt/tez" too.
  std::string folder = RealFolder(WithTrailingSlash(state.program_folder) + state.base_path);
  if (folder.empty()) folder = WithoutTrailingSlash(state.program_folder);
  state.base_path = folder;
}

// The end of every run; a run ended by a signal ends by that signal once its report is closed
// (the work folders are gone by then).
int EndRun(UpdaterState& state) {
  WriteReportLine("End of report.\n");
  CloseProgramReport(state.report);
  EndBySignalNoted();
  // Reached when no signal was noted. An archive that filled the disk, for example, gives 0x10 |
  // 0x08 = 24.
  return static_cast<int>(state.error_bits);
}

}  // namespace

// The text may stand anywhere in the path and in these two spellings only: "a.zip.1" is true,
// "a.Zip" is false.
bool ArchiveIsZip(const std::string& path) {
  return path.find(".ZIP") != std::string::npos || path.find(".zip") != std::string::npos;
}

int UpdaterMain(int argc, const char* const* argv) {
  (void)RegisterFileCalls();
  UpdaterState& state = CurrentUpdaterState();
  // The record belongs to the process, so it is emptied first; a second call would otherwise start
  // with the error bits and folders of the one before.
  state = UpdaterState{};
  // Comes before any work folder is made, so that a signal is noted and the steps can still clean
  // up.
  CatchEndSignals();
  const bool found = FindFolders(argc > 0 ? argv[0] : nullptr, state);
  if (!found) {
    std::fputs("I can't find TezUpdater. Program will be terminated\n", PromptOut());
    return 0;
  }
  // Must follow FindFolders, because the search for the temp folder uses `home_folder`, and must
  // precede the options, which it would otherwise wipe out.
  SetUpdaterDefaults(state);
  state.command_line = UpdaterCommandLineText(argc, argv);
  const OptionOutcome outcome = ReadUpdaterOptions(argc, argv, state);
  if (outcome == OptionOutcome::kHelp) {
    PrintUsageAndWait(kUpdaterUsage, state.help);
    return EndRun(state);
  }
  if (outcome == OptionOutcome::kVersion) {
    std::fputs(UpdaterVersionLine().c_str(), PromptOut());
    return EndRun(state);
  }
  if (outcome == OptionOutcome::kEndRun) return EndRun(state);
  state.command_line += "\n";
  // Read after the options: the ini file fills only values that are still unset, so the command
  // line wins over it.
  state.ini_loaded = ReadUpdaterIni("TezUnix.ini", state) == kIniRead;
  // Every later step uses absolute paths: the working folder never decides where files go.
  state.temp_folder = AbsoluteIn(state.start_folder, state.temp_folder);
  OpenProgramReport(state.report, kUpdaterHeader, state.program_folder, state.command_line);
  // Must come before the folder's vendor keys are loaded and the first lock is taken, since both
  // use `base_path`.
  MakeBasePathAbsolute(state);
  PrintBannerBox("Updater", "Version 3.0  build 135.3");
  // Bundle mode only changes how another action works. 0x40 alone leaves 0 here and gets the usage
  // text, while 0x42 leaves 0x02 and goes on.
  if ((state.action & ~kActionBundleMode) == 0) {
    (void)ReportMessage(0, "You must point action in command line\n");
    PrintUsageAndWait(kUpdaterUsage, state.help);
    return EndRun(state);
  }
  // Not an error: the set file and base folder already have their defaults, so the run goes on
  // after the message.
  if (!state.ini_loaded) ShowMessageAndWait("Ini-file is not loaded.", 0);
  (void)LoadVendorKeys(nullptr);
  LoadFolderVendorKeys(state.base_path);

  // One context serves all steps, so a remembered lock failure holds for the rest of the run.
  RunContext run{.state = state, .lock = {}, .lock_failed = false};
  // A run that changes the bases needs the lock, so its failure is reported now and remembered. A
  // run that only reads them tries quietly and can go on without it.
  const bool updates = (state.action & (kActionFromFolder | kActionFromArchive |
                                        kActionFromAddress | kActionOptimise)) != 0;
  // Every run finishes (or undoes) a commit that an earlier run left unfinished before it
  // reads the bases.
  (void)run.Lock(!updates);
  run.Unlock();
  // The copy has to be made before the first action replaces a base. The question is asked while
  // the lock is free, so that scanners do not wait for the user's answer.
  if ((state.skip & kSkipKeepBases) == 0 && (state.action & kActionBaseVersion) == 0 &&
      ConfirmYesNo("Would you like to keep you current antiviral bases?")) {
    if (run.Lock()) (void)KeepOldBases(state);
    run.Unlock();
  }
  bool end_run = false;
  // Several actions may be asked for at once: 0x03 installs from the folder first and then from
  // the archive.
  if ((state.action & kActionFromFolder) != 0) FromFolder(run, &end_run);
  if (end_run || EndSignalNoted() != 0) return EndRun(state);
  if ((state.action & kActionFromArchive) != 0) FromArchive(run);
  if (EndSignalNoted() != 0) return EndRun(state);
  if ((state.action & kActionFromAddress) != 0) FromAddress(run);
  if (EndSignalNoted() != 0) return EndRun(state);
  if ((state.action & kActionOptimise) != 0) Optimise(run);
  if (EndSignalNoted() != 0) return EndRun(state);

  // Optimising already includes a pass over the bases, so the closing check is left out after it.
  if ((state.action & kActionOptimise) == 0) {
    // A copy, so that a name changed by the check does not reach the run record.
    std::string set_file = state.set_file;
    // When the version report is the only action, it comes without a question. 0x48 counts as
    // well, since the bundle bit is masked out and leaves 0x08.
    if ((state.action & ~kActionBundleMode) == kActionBaseVersion) {
      run.ReportBases(&set_file);
    } else if (ConfirmYesNo("Would you like to check your new antiviral bases?")) {
      WriteReportLine("Current bases:\n");
      run.ReportBases(&set_file);
    }
  }
  return EndRun(state);
}
