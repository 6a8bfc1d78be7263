/*
 * Takes the service's start from the statistics block through the engine, the bases and the report
 * to the scan of the named objects. ForegroundScanPhase runs these steps in order and returns an
 * exit status as soon as one of them ends the run. The outcome travels in the ForcedResult of the
 * current scan state, which ForegroundScan and the signal handler both write. The signal's number
 * is kept apart, so that the phase and its caller can still ask for it after the scan.
 */
#include "daemon/foreground_scan.h"

#include <signal.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon/request_worker.h"
#include "daemon/service_state.h"
#include "engine/engine.h"
#include "engine/host_temp.h"
#include "protocol/control_request.h"
#include "reporting/questions.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/base_loading.h"
#include "scandriver/boot_sectors.h"
#include "scandriver/engine_callback.h"
#include "scandriver/object_walk.h"
#include "scandriver/program_start.h"
#include "support/ini_file.h"
#include "support/location.h"
#include "support/profile.h"

namespace {

// The engine, the bases and the scan of the program's own executable.
int LoadBasesAndSelfCheck(ServiceState& state, const DaemonServices& services) {
  // A failed engine start is only told on the console; whether the phase goes on is decided by the
  // loading of the bases.
  if (services.init_engine() == 0) std::fputs("Error allocate internal Buffers\n", services.out);
  const IniSettings& ini = CurrentIniSettings();
  const int loaded = services.load_bases(ini.BasePath, ini.SetFile, 0);
  if (loaded != kBasesLoadedOk) return loaded;
  state.StartFlags |= kStartBasesLoaded;
  // Runs only with the bases loaded, as it scans through the same scan_file service. The scan's
  // result is dropped here, so it does not make this function fail.
  ScanOwnExecutable(state, state.ProgramName, kServiceProgramFile,
                    [&](const char* path, std::uint64_t size) {
                      (void)services.scan_file(path, size, ScanModeFromLocation());
                    });
  return 0;
}

void PrintConsoleStatistics(std::FILE* out, WorkStat* table) {
  if (table == nullptr) return;
  // Put back at the end, so that printing leaves the block's start time as it was found.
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
  // The time is split into hours, minutes and seconds: 3725 seconds print as 01:02:05.
  std::fprintf(out, "%s  %02ld:%02ld:%02ld %s %6ld\n\n", label(kEntryScanTime),
               static_cast<long>(seconds / 3600), static_cast<long>(seconds / 60 % 60),
               static_cast<long>(seconds % 60), label(kEntryIoErrors), value(kEntryIoErrors));
  table->start_time = saved;
}

// Of the type a handler may write while other code reads it. 0 stands for no signal, as no signal
// has that number.
volatile std::sig_atomic_t g_foreground_signal = 0;

// SIGINT and the ending signals during the foreground scan: the scan stops as a request's does,
// and the program then ends by the signal once its temporary files are gone.
void OnForegroundSignal(int signal_number) {
  g_foreground_signal = signal_number;
  ScanState& scan = CurrentScanState();
  scan.GoOn = 0;
  scan.ForcedResult = kResultStopped;
  (void)EngineSetStop(1);
}

constexpr int kForegroundSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The flags stay zero, without SA_RESTART, so a blocking call that a signal interrupts can return
// with EINTR instead of being resumed.
void SetForegroundSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int sig : kForegroundSignals) (void)sigaction(sig, &action, nullptr);
}

// The foreground scan of the command-line objects.
// Returns true when objects were scanned.
bool ForegroundScan(const ServiceRun& service_run, std::FILE* out) {
  const std::string& list = service_run.list;
  const RunOptions& run = service_run.run;
  ScanState& scan = CurrentScanState();
  Profile& profile = CurrentProfile();
  const ScanLocation* first = profile.Groups;
  std::string missing;
  // Names dropped before the scan come first in the text; ScanRequestNames gets the same string
  // for those it cannot scan.
  for (const std::string& name : service_run.dropped) missing += CannotFindObjectLine(name);
  // Only the first location's Memory, Sectors and Files are looked at. The null test must stay
  // ahead of them, since they are read through the pointer.
  if (CountProfileObjects(profile.Groups, kObjectSelected) == 0 || first == nullptr ||
      (first->Memory == 0 && first->Sectors == 0 && first->Files == 0)) {
    if (!missing.empty()) {
      // Objects were named and none of them is there: that is not a clean run.
      std::fputs(missing.c_str(), out);
      ReportLine(missing.c_str());
      scan.ForcedResult = kResultStopped;
      return false;
    }
    // Reached only when no name was dropped. The text tells the two causes apart: no object
    // selected, or objects selected with nothing switched on to scan in them. ForcedResult stays
    // as the caller left it.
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
  // The list lives for this scan only: it is made before anything is scanned, read by the user
  // report, then freed.
  scan.ReplyLines = NewPointerArray();
  // Replaces the result held so far; the counters are worked in after the names are scanned.
  scan.ForcedResult = CheckBootSectors(run);
  scan.ApplyToAll = 0;
  scan.RememberedDeleteAnswer = 0;
  scan.SectorWarningAsked = 0;
  StartObjectStatistics();
  const std::vector<std::string> names = SplitObjectList(list, ";:,");
  const bool scanned = !names.empty();
  ScanRequestNames(names, &missing);
  if (!missing.empty()) {
    std::fputs(missing.c_str(), out);
    ReportLine(missing.c_str());
  }
  // Must come before the lines are freed. The pointer is cleared after that, so that nothing later
  // reaches the freed list.
  if (profile.UserReport != 0) (void)WriteUserReport(scan.ReplyLines);
  FreeReplyLines(scan.ReplyLines);
  scan.ReplyLines = nullptr;
  const bool sectors = WorkStatValue(workstat, kEntrySectorObjects) != 0;
  if ((sectors || scanned) && profile.RepForEachDisk == 1) ReportCurrentObject(list.c_str());
  // Comes before the test for missing names, which changes only a final result of 0. One missing
  // name in an otherwise clean run gives kResultStopped, while a result that is already nonzero is
  // kept.
  scan.ForcedResult = ResultFromCounters(scan.ForcedResult);
  // A named object that was not scanned leaves the run unfinished, never clean.
  if (!missing.empty() && scan.ForcedResult == 0) scan.ForcedResult = kResultStopped;
  scan.GoOn = 0;
  // With no names and no sector object counted, the closing lines are left out, yet the function
  // still returns true.
  if (sectors || scanned) {
    // Writes 54 blanks over the animation's line and returns to its start, so the next text does
    // not mix with what was left there.
    if (ConsoleAnimation()) std::fprintf(out, "\r%54s\r", "");
    std::fputs("Scan process completed.\n", out);
    PrintConsoleStatistics(out, workstat);
  }
  return true;
}

}  // namespace

int ForegroundScanPhase(ServiceState& state, ServiceRun& run, const DaemonServices& services,
                        StartupResources& resources) {
  ScanState& scan = CurrentScanState();
  Profile& profile = CurrentProfile();
  WorkStat* block = services.create_statistics_block();
  if (block == nullptr) {
    std::fputs("Could not get workstat buf! Program will be closed.\n", services.out);
    return scan.ForcedResult;
  }
  // Set only once the block exists: from here on resources releases it, whichever return is taken.
  resources.shared_block = true;
  // Must precede the scan, whose counters and console statistics are read through this global
  // table.
  SetWorkStat(block);
  state.StatBlock = block;

  if (LoadBasesAndSelfCheck(state, services) != 0) {
    // The exit bits are added to the forced result: 1 with a damaged base gives 0x81 when the
    // extended exit code is on, and plain 1 when it is off.
    return scan.ForcedResult | ExitBits(profile.UseExtendedExitCode, scan.LoadStatus);
  }
  InitStatistics();
  scan.FoundViruses.Clear();
  // Switched on for this one opening of the report and off again straight after.
  CurrentReportSettings().tell_refusal = true;
  OpenReport(kReportStart);
  CurrentReportSettings().tell_refusal = false;

  // A declined run returns the forced result alone, without the exit bits.
  if (!ConfirmScanRun(profile)) return scan.ForcedResult;
  if (profile.Groups != nullptr) MakeLocationCurrent(profile.Groups);

  // The handler is in place only while objects are scanned; afterwards these signals have their
  // default action again.
  SetForegroundSignals(OnForegroundSignal);
  run.scanned = ForegroundScan(run, services.out);
  SetForegroundSignals(SIG_DFL);
  CurrentObjectWalkSettings().list_text = nullptr;

  if (state.QuitCount > 0 || g_foreground_signal != 0) {
    // Taken before the totals are reported and the temporary folder is removed, so neither step
    // can alter the status returned. When the phase goes on instead, both steps are skipped.
    const int status = scan.ForcedResult | ExitBits(profile.UseExtendedExitCode, scan.LoadStatus);
    ReportTotals(kReportStart);
    HostRemovePrivateTempFolder();
    return status;
  }
  return kPhaseGoOn;
}

int ForegroundEndingSignal() { return g_foreground_signal; }
