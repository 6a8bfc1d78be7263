// The signal handlers of the service's processes. Each handler only records what arrived; the
// listening loop, the workers and the logger look at the flags in their own loops and do the work
// there. Handlers are installed without SA_RESTART, so a blocking call returns EINTR and the loop
// sees the flag at once.
#pragma once

#include <signal.h>

// Listening process: SIGINT, SIGQUIT, SIGTERM. Records a stop request and its signal number (0
// when called directly because the control socket could not be set up).
void OnDaemonSignal(int signal_number);
// Listening process: SIGHUP. Records a request to reload the bases.
void OnReloadSignal(int signal_number);
// Request worker: SIGINT, SIGQUIT, SIGTERM, SIGPIPE. Records that the running scan is to be
// cancelled (the request still ends with its reply).
void OnWorkerSignal(int signal_number);
// Logger: SIGINT, SIGQUIT, SIGTERM. Records that the logger is to drain its channel and end.
void OnLoggerSignal(int signal_number);

// The listening process was asked to stop; DaemonStopSignal gives the signal number (0: none, or
// the direct call).
bool DaemonStopRequested();
int DaemonStopSignal();
// True once per SIGHUP received since the last call (the request is taken).
bool TakeReloadRequest();
// The worker's scan is to be cancelled; WorkerCancelSignal gives the signal number.
bool WorkerCancelRequested();
int WorkerCancelSignal();
// The logger is to end; LoggerStopSignal gives the signal number.
bool LoggerStopRequested();
int LoggerStopSignal();

// Clears every flag (a new process role starts, or a test).
void ClearServiceSignalFlags();

// Installs the listening process's handlers: SIGINT, SIGQUIT, SIGTERM to OnDaemonSignal, SIGHUP to
// OnReloadSignal; SIGALRM, SIGCHLD, SIGUSR1 and SIGPIPE ignored. Returns 0 or the errno of the
// failed sigaction.
[[nodiscard]] int InstallDaemonSignals();
// Installs a worker's handlers: SIGINT, SIGQUIT, SIGTERM, SIGPIPE to OnWorkerSignal; SIGHUP
// ignored.
[[nodiscard]] int InstallWorkerSignals();
// Installs the logger's handlers: SIGINT, SIGQUIT, SIGTERM to OnLoggerSignal; SIGHUP and SIGPIPE
// ignored.
[[nodiscard]] int InstallLoggerSignals();

// The signals whose handlers set the stop flags of the three roles (SIGINT, SIGQUIT, SIGTERM) and
// SIGHUP: a loop blocks them and waits with ppoll or pselect under a mask that lets them in, so
// that none arrives unseen between a flag test and the wait.
void FillServiceSignalSet(sigset_t* set);
