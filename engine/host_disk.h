// The host's disk services: BIOS-style sector requests of base code, served on the device of the
// sector object being scanned (the top entry of the DriveTable). The drive numbers that base
// code passes are not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kDriveTableSize = 5;
constexpr std::size_t kDrivePathMax = 20;

// Operations of DiskIoChs and DiskIoAbsolute; any other number reads.
constexpr int kDiskChsRead = 2;
constexpr int kDiskChsWrite = 3;
constexpr int kDiskAbsoluteRead = 37;
constexpr int kDiskAbsoluteWrite = 38;

// The most sectors one request may move.
constexpr int kDiskMaxTransferSectors = 0xFFFF;

// The devices of the sector objects being scanned, innermost last.
struct DriveTable {
  char entries[kDriveTableSize][kDrivePathMax + 1];
  int count;
};

// The process's table.
DriveTable& CurrentDriveTable();
// Appends `device` as the current device. Returns false, changing nothing, when five entries are
// in use or the path is empty or longer than 20 characters (it is never cut to fit).
[[nodiscard]] bool DriveTablePush(const char* device);
// Removes the current device; nothing when the table is empty.
void DriveTablePop();
// The current device, or null when no entry is in use.
const char* DriveTableCurrent();

// Splits a device path into its whole disk and partition number: a path ending in decimal digits
// names that partition (1 the first) of the disk named by the rest ("/dev/hda3": "/dev/hda", 3);
// any other path names a whole disk (partition 0). Returns false for an empty path, a partition
// number 0 or one above 9999.
[[nodiscard]] bool SplitDevicePath(const char* path, std::string* disk, int* partition);

// The number of cylinders a partition of `size` sectors starting at sector `start` is given:
// the cylinder of its last sector less the cylinder of its first, counted in units of `unit`
// sectors (shifted by one unit when `units_in_cylinders`). 0 for an empty partition or unit 0.
std::uint32_t PartitionCylinderCount(std::uint64_t start, std::uint64_t size, std::uint32_t unit,
                                     bool units_in_cylinders);

// The BIOS form of a geometry: CX holds the last cylinder (bits 0-7 in its high byte, bits 8-9 in
// bits 6-7) and the sectors per track (bits 0-5), DH the last head. Returns false, leaving both
// untouched, when the geometry is unknown or does not fit: a zero figure, more than 1,024
// cylinders, 255 heads or 63 sectors per track.
[[nodiscard]] bool BiosDiskGeometry(std::uint32_t cylinders, std::uint32_t heads,
                                    std::uint32_t sectors, std::uint16_t* cx, std::uint8_t* dh);

// The byte offset of the sector that `cx` and `head` address on a disk of `heads` heads and
// `sectors` sectors per track. Returns false for an unknown geometry or sector number 0.
[[nodiscard]] bool ChsByteOffset(std::uint16_t cx, std::uint32_t head, std::uint32_t heads,
                                 std::uint32_t sectors, std::uint64_t* offset);

// The geometry of the current device in BIOS form (the whole disk, or the cylinders its partition
// spans). Sets both outputs to 0 first; returns 1 with them filled when the geometry is known, 0
// when it is not (no current device, a disk that cannot be read, a geometry that does not fit).
[[nodiscard]] int GetDiskGeometry(int disk, int drive, std::uint16_t* cx, std::uint8_t* dh);

// Reads (operation 2) or writes (3) `count` sectors at the cylinder, sector (`cx`) and `head`
// of the current device into or from `buffer`. Returns 1 when every byte was moved, 0 otherwise
// (no current device, unknown geometry, a device that does not open, a failed or short transfer).
[[nodiscard]] int DiskIoChs(int operation, int drive, std::uint16_t cx, int head, int count,
                            void* buffer);

// Reads (operation 37) or writes (38) `count` sectors from sector `first_sector` of the current
// device. Returns 1 when every byte was moved, 0 otherwise.
[[nodiscard]] int DiskIoAbsolute(int operation, int drive, std::uint32_t first_sector, int count,
                                 void* buffer);
