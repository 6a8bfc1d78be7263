// The foreground phase of the service's start: the statistics block shared with the workers, the
// engine, the bases and the scan of the program's own executable, the report, the confirmations
// and the scan of the command-line objects with its console statistics; with -q the run ends
// here.
#pragma once

#include "daemon/service_run.h"

struct ServiceState;

// Runs the phase. Returns kPhaseGoOn, or the exit status: the forced result when the statistics
// block cannot be had ("Could not get workstat buf! Program will be closed.\n") or a confirmation
// is declined, with the exit bits when the bases cannot be loaded or after the scan of -q.
// Sets run.scanned when objects were scanned.
[[nodiscard]] int ForegroundScanPhase(ServiceState& state, ServiceRun& run,
                                      const DaemonServices& services, StartupResources& resources);

// The signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that stopped the foreground scan, or 0. The phase
// then ends the run as -q does; the caller ends the program by an ending signal (not SIGINT)
// once its resources are released.
[[nodiscard]] int ForegroundEndingSignal();
