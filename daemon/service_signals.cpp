/*
 * Turns signals into flags: a stop flag and signal number each for the listening process, the
 * workers and the logger, and one reload flag. A process installs its role's handlers, these store
 * into the flags, and its loop polls them through the query functions. A fork copies the flags, so
 * a child keeps its parent's values until ClearServiceSignalFlags runs.
 */
#include "daemon/service_signals.h"

#include <cerrno>
#include <initializer_list>

namespace {

// sig_atomic_t keeps a store whole when a handler interrupts a reader, and volatile makes a
// polling loop read the flag afresh.
volatile sig_atomic_t g_daemon_stop = 0;
volatile sig_atomic_t g_daemon_signal = 0;
volatile sig_atomic_t g_reload = 0;
volatile sig_atomic_t g_worker_cancel = 0;
volatile sig_atomic_t g_worker_signal = 0;
volatile sig_atomic_t g_logger_stop = 0;
volatile sig_atomic_t g_logger_signal = 0;

int SetHandler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  return sigaction(signal_number, &action, nullptr) == 0 ? 0 : errno;
}

int SetAll(std::initializer_list<int> signals, void (*handler)(int)) {
  // Stops at the first failure; the handlers set before it stay in place.
  for (int s : signals) {
    if (int error = SetHandler(s, handler); error != 0) return error;
  }
  return 0;
}

}  // namespace

void OnDaemonSignal(int signal_number) {
  // The number goes first, so code that sees the flag set finds the number already stored.
  g_daemon_signal = signal_number;
  g_daemon_stop = 1;
}

void OnReloadSignal(int) { g_reload = 1; }

void OnWorkerSignal(int signal_number) {
  if (signal_number == 0) return;
  g_worker_signal = signal_number;
  g_worker_cancel = 1;
}

void OnLoggerSignal(int signal_number) {
  if (signal_number == 0) return;
  g_logger_signal = signal_number;
  g_logger_stop = 1;
}

bool DaemonStopRequested() { return g_daemon_stop != 0; }
int DaemonStopSignal() { return g_daemon_signal; }

bool TakeReloadRequest() {
  if (g_reload == 0) return false;
  // Cleared before the caller reloads, so a SIGHUP during the reload sets it again; several before
  // one call count as one.
  g_reload = 0;
  return true;
}

bool WorkerCancelRequested() { return g_worker_cancel != 0; }
int WorkerCancelSignal() { return g_worker_signal; }
bool LoggerStopRequested() { return g_logger_stop != 0; }
int LoggerStopSignal() { return g_logger_signal; }

void ClearServiceSignalFlags() {
  g_daemon_stop = 0;
  g_daemon_signal = 0;
  g_reload = 0;
  g_worker_cancel = 0;
  g_worker_signal = 0;
  g_logger_stop = 0;
  g_logger_signal = 0;
}

int InstallDaemonSignals() {
  if (int e = SetAll({SIGALRM, SIGCHLD, SIGUSR1, SIGPIPE}, SIG_IGN); e != 0) return e;
  if (int e = SetAll({SIGINT, SIGQUIT, SIGTERM}, OnDaemonSignal); e != 0) return e;
  return SetHandler(SIGHUP, OnReloadSignal);
}

int InstallWorkerSignals() {
  if (int e = SetHandler(SIGHUP, SIG_IGN); e != 0) return e;
  return SetAll({SIGINT, SIGQUIT, SIGTERM, SIGPIPE}, OnWorkerSignal);
}

int InstallLoggerSignals() {
  if (int e = SetAll({SIGHUP, SIGPIPE}, SIG_IGN); e != 0) return e;
  return SetAll({SIGINT, SIGQUIT, SIGTERM}, OnLoggerSignal);
}

void FillServiceSignalSet(sigset_t* set) {
  sigemptyset(set);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(set, s);
}
