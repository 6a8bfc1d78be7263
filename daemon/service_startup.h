// The service's program: its start-up phase (program folders, its own options, client mode and
// the single-instance rules, the start-up shared with the scanner, the scan options, the banner
// and the start-up messages), then the foreground scan and the detach.
#pragma once

#include "daemon/service_run.h"

// The start-up phase. Returns kPhaseGoOn, or the exit status of a start that ends here (help,
// version, -k, a forwarded request, another service, a failed start-up step, a declined start).
[[nodiscard]] int ServiceStartUp(int argc, char** argv, const DaemonServices& services,
                                 ServiceRun& run);

// The program: returns the exit status of the process that returns (the client, the foreground
// process, or the service once it stops). Forked children never return from it.
[[nodiscard]] int DaemonMain(int argc, char** argv, char** envp, const DaemonServices& services);
