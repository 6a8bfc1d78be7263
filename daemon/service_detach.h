// The detach phase: the foreground process forks the service and waits on a readiness pipe until
// it listens, so nothing that starts the service races its socket; and the detached service from
// the fork on (its own session, the pid file, the signals, the control socket, the logger, the
// listening loop and its end).
#pragma once

#include "daemon/service_run.h"

struct ServiceState;

// Forks the service and waits for its readiness line. Returns the foreground process's exit
// status: 1 after the text of a service that could not start (or "The service ended before it
// listened.\n") on the error console, 1 when the pipe or the fork fails, 0 once the service
// listens when nothing was scanned, else the scan's result class with the exit bits. The forked
// process never returns.
[[nodiscard]] int DetachService(ServiceState& state, const ServiceRun& run,
                                const DaemonServices& services, StartupResources& resources);

// The detached service from the fork on. `ready_fd` carries one line back to the foreground
// process: "R" once the service listens, or the text of the failure. Returns the exit status of
// the service.
[[nodiscard]] int RunService(ServiceState& state, int ready_fd);
