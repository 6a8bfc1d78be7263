/*
 * Connects a scanner run to the scan driver through plain function pointers. BindScannerServices
 * writes process-wide settings that the engine callback and the object walk use, so it has to come
 * before the run, while ScannerServices just fills a table for the caller. During a run the
 * callback variant leads back here, to print virus names and to retry a file that would not open.
 * The list descriptor links the two sides: it is set through the table and read whenever a name is
 * listed.
 */
#include "scanner/scanner_services.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/host_message.h"
#include "reporting/messages.h"
#include "reporting/report.h"
#include "scandriver/base_loading.h"
#include "scandriver/boot_sectors.h"
#include "scandriver/engine_callback.h"
#include "scandriver/object_walk.h"
#include "scandriver/quarantine.h"
#include "scanner/mount_checks.h"
#include "scanner/scan_results.h"
#include "signature/file_calls.h"
#include "support/fd_io.h"
#include "support/file_copy.h"
#include "support/prompts.h"

namespace {

// The file the virus names of -VL=name go to, or -1 for the console.
int g_list_fd = -1;

// The descriptor is borrowed: nothing here closes it. A negative value sends later names back to
// the console.
void SetListDescriptor(int fd) { g_list_fd = fd; }

// The newline is joined to the name first, so each line goes out in a single call. `name` must not
// be null, because a std::string is built from it.
void ListVirusName(const char* name) {
  std::string line = name;
  line += '\n';
  if (g_list_fd >= 0) {
    (void)WriteAll(g_list_fd, line.data(), line.size());
  } else {
    std::fputs(line.c_str(), PromptOut());
    std::fflush(PromptOut());
  }
}

// A base or set file that cannot be opened: the diskette dialog; non-zero retries.
int RetryOpenFromDiskette(std::int32_t /*code*/, const char* path) {
  return MountBaseDiskette(path);
}

std::int32_t ScanFileService(const char* path, std::uint64_t size, std::uint32_t mode) {
  return ScanFile(path, size, mode);
}

// The inode is accepted to fit the service's function type; the walk gets the device alone.
void ScanDirectoryService(const char* path, std::uint32_t mode, std::uint64_t device,
                          std::uint64_t /*inode*/) {
  ScanDirectory(path, mode, device);
}

void SetListTextService(const char* text) { CurrentObjectWalkSettings().list_text = text; }

std::uint32_t ScanModeService() { return ScanModeFromLocation(); }

std::int32_t ScanBootSectorService(const char* folder, int device_class, const char* device) {
  return ScanBootSector(folder, static_cast<std::uint32_t>(device_class), device);
}

std::int32_t ScanMasterBootRecordsService() { return ScanMasterBootRecords(); }

}  // namespace

void BindScannerServices() {
  CallbackVariant variant;
  variant.scanner = true;
  variant.retry_open = RetryOpenFromDiskette;
  variant.list_name = ListVirusName;
  SetCallbackVariant(variant);
  (void)HostSetEngineCallback(EngineCallback);
  (void)RegisterFileCalls();
  CurrentObjectWalkSettings().cannot_open_folder = ReportFolderNotOpened;
  CurrentQuarantineSettings().scanner_texts = true;
  // The scanner walks each object under the location it belongs to, without testing folders.
  CurrentObjectWalkSettings().location_test = false;
}

// Only kBasesSetFileMissing with a set file name leads to the dialog; any other result goes
// straight back. If the dialog does not answer 1, or getcwd fails, the first result stands and
// both messages are reported.
int ScannerLoadBases(const char* base_path, const char* set_file, int report) {
  int result = LoadBases(base_path, set_file, report);
  if (result != kBasesSetFileMissing || set_file == nullptr) return result;
  if (MountBaseDiskette(set_file) == 1) {
    char folder[4096];
    if (getcwd(folder, sizeof folder) != nullptr) {
      // The second attempt looks in the working folder as it is after the dialog, so the folders
      // in `set_file` must not be carried over.
      const std::string name = BaseNameOf(set_file);
      result = LoadBases(folder, name.c_str(), report);
    }
  }
  if (result == kBasesSetFileMissing) {
    ReportMessage(0, "Antiviral bases not found. Program will be closed\n");
    ReportMessage(1, "Antiviral bases not found.\n");
  }
  return result;
}

ScanRunServices ScannerServices() {
  ScanRunServices services;
  services.load_bases = ScannerLoadBases;
  services.scan_file = ScanFileService;
  services.scan_directory = ScanDirectoryService;
  services.scan_mode = ScanModeService;
  services.scan_boot_sector = ScanBootSectorService;
  services.scan_master_boot_records = ScanMasterBootRecordsService;
  services.callback = EngineCallback;
  services.set_list_descriptor = SetListDescriptor;
  services.set_list_text = SetListTextService;
  return services;
}
