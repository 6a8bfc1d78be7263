#include "daemon/foreground_scan.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "daemon/request_worker.h"
#include "daemon/service_state.h"
#include "engine/host_temp.h"
#include "protocol/control_protocol.h"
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
  if (services.init_engine() == 0) std::fputs("Error allocate internal Buffers\n", services.out);
  const IniSettings& ini = CurrentIniSettings();
  const int loaded = services.load_bases(ini.BasePath, ini.SetFile, 0);
  if (loaded != kBasesLoadedOk) return loaded;
  state.StartFlags |= kStartBasesLoaded;
  ScanOwnExecutable(state, state.ProgramName, kServiceProgramFile,
                    [&](const char* path, std::uint64_t size) {
                      (void)services.scan_file(path, size, ScanModeFromLocation());
                    });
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
bool ForegroundScan(const std::string& list, const RunOptions& run, std::FILE* out) {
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
    std::fprintf(out, "\r%54s\r", "");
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
  resources.shared_block = true;
  SetWorkStat(block);
  state.StatBlock = block;

  if (LoadBasesAndSelfCheck(state, services) != 0) {
    return scan.ForcedResult | ExitBits(profile.UseExtendedExitCode, scan.LoadStatus);
  }
  InitStatistics();
  scan.FoundViruses.Clear();
  OpenReport(kReportStart);

  if (!ConfirmScanRun(profile)) return scan.ForcedResult;
  if (profile.Groups != nullptr) MakeLocationCurrent(profile.Groups);

  run.scanned = ForegroundScan(run.list, run.run, services.out);
  CurrentObjectWalkSettings().list_text = nullptr;

  if (state.QuitCount > 0) {
    const int status = scan.ForcedResult | ExitBits(profile.UseExtendedExitCode, scan.LoadStatus);
    ReportTotals(kReportStart);
    HostRemovePrivateTempFolder();
    return status;
  }
  return kPhaseGoOn;
}
