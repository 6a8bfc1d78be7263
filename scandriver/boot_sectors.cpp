#include "scandriver/boot_sectors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/host_disk.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/engine_callback.h"
#include "scandriver/mount_table.h"
#include "scandriver/object_walk.h"
#include "scandriver/scan_options.h"
#include "support/location.h"
#include "support/profile.h"
#include "support/prompts.h"
#include "support/unique_fd.h"

SectorPassSettings& CurrentSectorPassSettings() {
  static SectorPassSettings settings;
  return settings;
}

namespace {

constexpr unsigned kIdeMajorFirst = 3;
constexpr unsigned kIdeMajorSecond = 22;
constexpr unsigned kFloppyMajor = 2;
constexpr unsigned kIdeMinorLimit = 256;
constexpr char kFirstDiskLetter = 'a';
constexpr char kLastDiskLetter = 'y';
constexpr std::uint8_t kMasterBootDrive = 2;
constexpr std::uint8_t kFirstHardDisk = 0x80;
constexpr std::uint8_t kFirstDriveByte = 32;

std::int32_t CallEngine(ScanObject* object) {
  EngineProcessFn process = CurrentObjectWalkSettings().process;
  return process != nullptr ? process(object) : EngineProcessObject(object);
}

std::uint32_t ClassOf(const char* device) {
  DeviceClassFn classify = CurrentSectorPassSettings().device_class;
  return classify != nullptr ? classify(device) : DeviceClassFromStatus(device);
}

// Puts the device on the DriveTable; a path too long for the table is tried by its canonical
// name ("/dev/disk/by-..." links name short device nodes).
bool PushDevice(const char* device) {
  if (DriveTablePush(device)) return true;
  char canonical[PATH_MAX];
  if (realpath(device, canonical) == nullptr) return false;
  return DriveTablePush(canonical);
}

// The engine call for one sector object with its device on top of the DriveTable; 0 when the
// device cannot be put there.
std::int32_t ScanSectorObject(ScanObject* object, const char* device) {
  if (!PushDevice(device)) return 0;
  // A sector object's name is no path: the walk's path rules for entry names do not apply to it
  // (a boot sector would otherwise be skipped unless a location held "Boot sector of drive /dev").
  SetEntryNameRules(EntryNameRules{});
  std::int32_t result = CallEngine(object);
  DriveTablePop();
  return result;
}

void PrintLine(const char* text) {
  std::FILE* out = PromptOut();
  std::fputs(text, out);
  std::fflush(out);
}

// A network file system, or a CD mounted read-only: never examined.
bool IsLeftAlone(const MountEntry& entry) {
  if (entry.type == "nfs" || entry.type == "ncpfs") return true;
  return entry.type == "iso9660" && entry.options == "ro";
}

}  // namespace

std::uint32_t DeviceClassFromStatus(const char* device) {
  struct stat st;
  if (device == nullptr || stat(device, &st) != 0 || !S_ISBLK(st.st_mode)) return kDevicePlain;
  unsigned major_number = major(st.st_rdev);
  unsigned minor_number = minor(st.st_rdev);
  if ((major_number == kIdeMajorFirst || major_number == kIdeMajorSecond) &&
      minor_number < kIdeMinorLimit) {
    return kDeviceHardDisk;
  }
  if (major_number == kFloppyMajor) return kDeviceFloppyAlt;
  return kDevicePlain;
}

int ScanBootSector(const char* mount_folder, std::uint32_t device_class, const char* device) {
  if (mount_folder == nullptr || mount_folder[0] != '/' || device == nullptr) return 0;
  int entries = CurrentDriveTable().count;
  if (entries >= kDriveTableSize) return 0;
  std::uint8_t drive = static_cast<std::uint8_t>(entries + kFirstDriveByte);
  std::uint8_t disk;
  switch (device_class) {
    case kDeviceHardDisk:
      disk = kFirstHardDisk;
      break;
    case kDeviceFloppy:
    case kDeviceFloppyAlt:
      disk = drive;
      break;
    case kDeviceCd:
      disk = 0x60;
      break;
    case kDeviceNetwork:
      disk = 0x20;
      break;
    default:
      return 0;
  }
  ScanObject object;
  std::memset(&object, 0, sizeof object);
  object.object_type = kObjectBootSector;
  object.mode = ScanModeFromLocation();
  object.disk = disk;
  object.drive = drive;
  std::snprintf(object.name, sizeof object.name, "%s%s", kBootSectorNamePrefix, device);
  return ScanSectorObject(&object, device);
}

int ScanMasterBootRecords() {
  const std::string& prefix = CurrentSectorPassSettings().master_boot_prefix;
  for (char letter = kFirstDiskLetter; letter <= kLastDiskLetter; ++letter) {
    if (CurrentScanState().GoOn == 0) break;
    std::string device = prefix + letter;
    // Only disks (or the images that stand for them) are opened; other nodes are not touched.
    struct stat st;
    if (stat(device.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) continue;
    if (!UniqueFd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)).Valid()) {
      continue;
    }
    int entries = CurrentDriveTable().count;
    if (entries >= kDriveTableSize) continue;
    ScanObject object;
    std::memset(&object, 0, sizeof object);
    object.object_type = kObjectMasterBootRecord;
    object.mode = ScanModeFromLocation() | ScanModeFlags::kGoOnAfterDetection;
    object.drive = kMasterBootDrive;
    object.disk = static_cast<std::uint8_t>(kFirstHardDisk + entries);
    std::snprintf(object.name, sizeof object.name, kMasterBootNameFormat, letter);
    ScanSectorObject(&object, device.c_str());
  }
  return 0;
}

int CheckBootSectors(const RunOptions& run) {
  ScanState& state = CurrentScanState();
  ResetScanState(state);
  ResetStatistics();
  StartObjectStatistics();

  const ScanLocation* location = state.CurrentLocation;
  if (location != nullptr && location->Sectors != 0) {
    if (run.SkipBootSectors == 0) PrintLine(kCheckBootSectorsLine);
    // The table is walked even when boot sectors are skipped: it tells whether there is an IDE
    // disk whose master boot record is to be checked. Devices are classified by their status only.
    bool ide_disk_seen = false;
    std::vector<MountEntry> table = GetMountTable(1);
    for (const MountEntry& entry : table) {
      if (state.GoOn == 0) break;
      if (MatchFsType(entry.type.c_str(), nullptr) == 0 || IsLeftAlone(entry)) continue;
      const char* device = entry.device.empty() ? "/" : entry.device.c_str();
      if (ClassOf(device) != kDeviceHardDisk) continue;
      ide_disk_seen = true;
      if (run.SkipBootSectors == 0) ScanBootSector(entry.folder.c_str(), kDeviceHardDisk, device);
    }
    if (run.SkipMasterBootRecords == 0) {
      PrintLine(kCheckMasterBootLine);
      if (ide_disk_seen) ScanMasterBootRecords();
    }
    if (CurrentProfile().RepForEachDisk != 0) ReportCurrentObject("Sectors");
  }
  state.ForcedResult = ResultFromCounters(state.ForcedResult);
  return state.ForcedResult;
}
