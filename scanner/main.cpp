// TezLinux: the command-line scanner.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "engine/host_runtime.h"
#include "engine/host_temp.h"
#include "mailnotice/mail_notice.h"
#include "scandriver/engine_callback.h"
#include "scanner/scan_results.h"
#include "scanner/scanner_services.h"
#include "scanner/start_up.h"

int main(int argc, char** argv) {
  int stack_top = 0;
  HostRecordStackTop(&stack_top);
  // The console is unbuffered, so that status lines and questions appear at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  BindScannerServices();
  InstallMailNotifier(SendMailNotice);
  // Moving progress belongs on a terminal; a pipe or a file gets the lines that stay.
  SetConsoleAnimation(isatty(STDOUT_FILENO) == 1);
  const int status = ScannerMain(argc, argv, ScannerServices());
  HostRemovePrivateTempFolder();
  // A run stopped by SIGTERM, SIGHUP or SIGQUIT ends by that signal, as its sender expects.
  if (const int ending = ReceivedEndingSignal(); ending != 0) {
    std::signal(ending, SIG_DFL);
    std::raise(ending);
  }
  return status;
}
