// TezLinux: the command-line scanner.
#include "engine/host_runtime.h"
#include "mailnotice/mail_notice.h"
#include "scandriver/engine_callback.h"
#include "scanner/scanner_services.h"
#include "scanner/start_up.h"

int main(int argc, char** argv) {
  // The engine measures its stack from here, so this frame must be main's own.
  int stack_top = 0;
  HostRecordStackTop(&stack_top);
  PrepareScannerProcess();
  InstallMailNotifier(SendMailNotice);
  return FinishScannerRun(ScannerMain(argc, argv, ScannerServices()));
}
