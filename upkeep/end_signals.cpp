#include "upkeep/end_signals.h"

#include <signal.h>

namespace {

volatile std::sig_atomic_t g_end_signal = 0;

void NoteEndSignal(int sig) {
  if (g_end_signal == 0) g_end_signal = sig;
}

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

}  // namespace

void CatchEndSignals() {
  struct sigaction action {};
  action.sa_handler = NoteEndSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait on the terminal ends with EINTR, so that the run goes on to its end.
  action.sa_flags = 0;
  for (int sig : kEndSignals) {
    struct sigaction old {};
    // A signal ignored by whoever started the run stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

const volatile std::sig_atomic_t* EndSignalFlag() { return &g_end_signal; }

int EndSignalNoted() { return static_cast<int>(g_end_signal); }

void EndBySignalNoted() {
  const int sig = EndSignalNoted();
  if (sig == 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}
