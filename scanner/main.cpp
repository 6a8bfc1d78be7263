// TezLinux: the command-line scanner.
#include <cstdio>

#include "engine/host_runtime.h"
#include "engine/host_temp.h"
#include "mailnotice/mail_notice.h"
#include "scandriver/engine_callback.h"
#include "scanner/scanner_services.h"
#include "scanner/start_up.h"

int main(int argc, char** argv) {
  int stack_top = 0;
  HostRecordStackTop(&stack_top);
  // The console is unbuffered, so that status lines and questions appear at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  BindScannerServices();
  InstallMailNotifier(SendMailNotice);
  const int status = ScannerMain(argc, argv, ScannerServices());
  HostRemovePrivateTempFolder();
  return status;
}
