// The passes over sector objects: the boot sectors of the mounted IDE hard-disk partitions (found
// through the mount table) and the master boot records of the IDE disks, each handed to the engine
// with its device on the DriveTable.
#pragma once

#include <cstdint>
#include <string>

struct RunOptions;

// The device class of a device path from its status; the device is never opened. 80 for a block
// device of the first two IDE controllers (major 3 or 22, minor below 256), 64 for a floppy
// (major 2), 0 for anything else or a device that cannot be examined.
using DeviceClassFn = std::uint32_t (*)(const char* device);
[[nodiscard]] std::uint32_t DeviceClassFromStatus(const char* device);

// What the passes take from the running program; tests point them at disk images.
struct SectorPassSettings {
  std::string master_boot_prefix = "/dev/hd";  // the disks are this and a letter "a" to "y"
  DeviceClassFn device_class = nullptr;        // null: DeviceClassFromStatus
};
SectorPassSettings& CurrentSectorPassSettings();

// The console lines of the pass.
constexpr const char* kCheckBootSectorsLine = "Check boot sectors\n";
constexpr const char* kCheckMasterBootLine = "Check MBR sectors\n";

// The name of the sector objects, before the device path and the disk letter.
constexpr const char* kBootSectorNamePrefix = "Boot sector of drive ";
constexpr const char* kMasterBootNameFormat = "Master Boot Record of hd%c";

// Resets the scan state and the statistics, then, when the current location asks for sectors,
// scans the boot sectors of the mounted IDE hard-disk partitions (unless run.SkipBootSectors) and
// the master boot records of the IDE disks (unless run.SkipMasterBootRecords; only when the mount
// table shows an IDE disk). Returns the ScanResultClass of the pass, also stored in ForcedResult.
int CheckBootSectors(const RunOptions& run);

// Scans the boot sector of `device`, mounted at `mount_folder`, of device class `device_class`.
// Returns the engine's result, or 0 when nothing was scanned (a mount folder not beginning with
// "/", an unknown class, five devices already on the DriveTable, a device path that does not fit
// it).
int ScanBootSector(const char* mount_folder, std::uint32_t device_class, const char* device);

// Scans the master boot record of every IDE disk that exists and opens for reading and writing,
// until the scan is stopped. Returns 0.
int ScanMasterBootRecords();
