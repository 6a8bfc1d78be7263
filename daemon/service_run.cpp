/*
 * Binds the run's phases to the real host, engine, bases and scan calls through a table of
 * function pointers, and undoes what the start-up made when StartupResources goes out of scope.
 */
#include "daemon/service_run.h"

#include <unistd.h>

#include "daemon/service_detach.h"
#include "engine/engine.h"
#include "engine/host_runtime.h"
#include "engine/host_temp.h"
#include "reporting/workstat.h"
#include "scandriver/base_loading.h"
#include "scandriver/object_walk.h"

namespace {

int InitEngine() {
  (void)HostInit();
  return EngineInit();
}

pid_t ForkService() { return fork(); }

}  // namespace

DaemonServices DaemonRunServices() {
  DaemonServices services;
  services.init_engine = InitEngine;
  services.load_bases = LoadBases;
  services.scan_file = ScanFile;
  services.create_statistics_block = CreateSharedStatisticsBlock;
  services.release_statistics_block = ReleaseStatisticsBlock;
  services.fork_service = ForkService;
  services.run_service = RunService;
  return services;
}

StartupResources::~StartupResources() {
  // Only the process that made the private temporary folder removes it.
  HostRemovePrivateTempFolder();
  // With the flag false the global block is left alone; otherwise it is released first and its
  // pointer cleared after.
  if (shared_block) {
    services_.release_statistics_block(workstat);
    SetWorkStat(nullptr);
  }
}
