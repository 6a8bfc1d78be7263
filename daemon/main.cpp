// TezDaemon: the resident scanning service, its client mode and its foreground scan.
#include <unistd.h>

#include "daemon/process_support.h"
#include "daemon/service_run.h"
#include "daemon/service_startup.h"
#include "engine/host_runtime.h"
#include "mailnotice/mail_notice.h"
#include "scandriver/engine_callback.h"

int main(int argc, char** argv, char** envp) {
  CloseInheritedDescriptors();
  int stack_top = 0;
  HostRecordStackTop(&stack_top);
  InstallMailNotifier(SendMailNotice);
  // Moving progress belongs on a terminal; a pipe or a file gets the lines that stay.
  SetConsoleAnimation(isatty(STDOUT_FILENO) == 1);
  return DaemonMain(argc, argv, envp, DaemonRunServices());
}
