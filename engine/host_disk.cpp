/*
 * Answers geometry questions and moves sectors for the device on top of a small stack of paths. A
 * caller pushes a device first; the geometry call and the CHS call then split its path into disk
 * and partition and take heads and sectors from the whole disk's partition table. Both kinds of
 * transfer become a byte offset and end in Transfer, which opens the pushed device itself, so
 * offsets on a partition count from its own start. The drive table and the partition reader keep
 * their state between calls.
 */
#include "engine/host_disk.h"

#include <fcntl.h>

#include <cstring>

#include "engine/disk_device.h"
#include "engine/partition_table.h"

namespace {

// CX has ten bits for the last cylinder (0 to 1023) and six for the sectors per track (up to 63).
constexpr std::uint32_t kBiosMaxCylinders = 1024;
constexpr std::uint32_t kBiosMaxHeads = 255;
constexpr std::uint32_t kBiosMaxSectors = 63;
constexpr int kMaxPartitionNumber = 9999;

// The heads and sectors per track of the disk holding the current device, read anew unless the
// reader already holds that disk.
bool GeometryOfDisk(const std::string& disk, DiskGeometry* geometry) {
  // A failed read is not reused, even for the same path. While the reader holds the disk, a
  // changed geometry goes unnoticed here; GetDiskGeometry asks for a new read each time.
  PartitionTableReader& reader = CurrentPartitionReader();
  if (reader.device() != disk || reader.last_result() != kPartitionTableRead) {
    if (reader.Read(kPartitionReadForHost, disk.c_str()) != kPartitionTableRead) return false;
  }
  *geometry = reader.geometry();
  return true;
}

// Moves `count` sectors at byte `offset` of the current device. A transfer that moves fewer
// bytes than asked is a failure: the caller's buffer would hold stale bytes as if read.
int Transfer(bool write, std::uint64_t offset, int count, void* buffer) {
  const char* current = DriveTableCurrent();
  if (current == nullptr || count < 0 || count > kDiskMaxTransferSectors) return 0;
  if (count > 0 && buffer == nullptr) return 0;
  DiskDevice device;
  if (device.Open(current, write ? O_WRONLY : O_RDONLY) != 0) return 0;
  const std::size_t length = static_cast<std::size_t>(count) * kDiskSectorSize;
  // Tested after the open, so a request for no sectors still fails on a device that cannot be
  // opened.
  if (length == 0) return 1;
  const bool done =
      write ? device.WriteAt(offset, buffer, length) : device.ReadAt(offset, buffer, length);
  return done ? 1 : 0;
}

}  // namespace

DriveTable& CurrentDriveTable() {
  static DriveTable table{};
  return table;
}

bool DriveTablePush(const char* device) {
  DriveTable& table = CurrentDriveTable();
  if (device == nullptr || table.count < 0 || table.count >= kDriveTableSize) return false;
  const std::size_t length = std::strlen(device);
  // Twenty characters and the terminator exactly fill an entry of 21 bytes.
  if (length == 0 || length > kDrivePathMax) return false;
  std::memcpy(table.entries[table.count], device, length + 1);
  ++table.count;
  return true;
}

void DriveTablePop() {
  DriveTable& table = CurrentDriveTable();
  if (table.count <= 0) return;
  --table.count;
  table.entries[table.count][0] = '\0';
}

// The pointer leads into the table: a pop empties the string it points to, and a later push can
// overwrite it.
const char* DriveTableCurrent() {
  const DriveTable& table = CurrentDriveTable();
  if (table.count <= 0 || table.count > kDriveTableSize) return nullptr;
  return table.entries[table.count - 1];
}

bool SplitDevicePath(const char* path, std::string* disk, int* partition) {
  if (path == nullptr || path[0] == '\0') return false;
  std::size_t end = std::strlen(path);
  std::size_t digits_start = end;
  while (digits_start > 0 && path[digits_start - 1] >= '0' && path[digits_start - 1] <= '9') {
    --digits_start;
  }
  // A path with no digits at its end, or made of digits alone, names a whole disk.
  if (digits_start == end || digits_start == 0) {
    disk->assign(path, end);
    *partition = 0;
    return true;
  }
  // Stops long digit runs before the sum, so `number` cannot overflow; leading zeros count towards
  // the four.
  if (end - digits_start > 4) return false;
  int number = 0;
  for (std::size_t index = digits_start; index < end; ++index)
    number = number * 10 + (path[index] - '0');
  if (number == 0 || number > kMaxPartitionNumber) return false;
  disk->assign(path, digits_start);
  *partition = number;
  return true;
}

std::uint32_t PartitionCylinderCount(std::uint64_t start, std::uint64_t size, std::uint32_t unit,
                                     bool units_in_cylinders) {
  if (size == 0 || unit == 0) return 0;
  const std::uint64_t shift = units_in_cylinders ? unit : 0;
  // Sectors 63 to 160649 in units of 16065 lie in cylinders 0 to 9 and give 9; a partition within
  // one cylinder gives 0.
  const std::uint64_t count = (start + size - 1 + shift) / unit - (start + shift) / unit;
  return count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
}

bool BiosDiskGeometry(std::uint32_t cylinders, std::uint32_t heads, std::uint32_t sectors,
                      std::uint16_t* cx, std::uint8_t* dh) {
  // Zero figures give no geometry: a last cylinder or head made from them would be garbage.
  if (cylinders == 0 || heads == 0 || sectors == 0) return false;
  if (cylinders > kBiosMaxCylinders || heads > kBiosMaxHeads || sectors > kBiosMaxSectors) {
    return false;
  }
  // For 257 cylinders the last is 256: its low byte 0 goes to the high byte of CX, bit 8 becomes
  // 0x40, and 63 sectors make it 0x007F.
  const std::uint32_t last = cylinders - 1;
  *cx = static_cast<std::uint16_t>(((last << 8) & 0xFFFFu) | ((last >> 2) & 0xC0u) |
                                   (sectors & 0x3Fu));
  *dh = static_cast<std::uint8_t>(heads - 1);
  return true;
}

bool ChsByteOffset(std::uint16_t cx, std::uint32_t head, std::uint32_t heads, std::uint32_t sectors,
                   std::uint64_t* offset) {
  if (heads == 0 || sectors == 0) return false;
  const std::uint32_t cylinder = ((static_cast<std::uint32_t>(cx) << 2) & 0x300u) | (cx >> 8);
  const std::uint32_t sector = cx & 0x3Fu;
  if (sector == 0) return false;
  // Sectors count from 1, hence the less one. The highest address, cylinder 1023, head 254, sector
  // 63, is sector 16,450,559, whose byte offset needs more than 32 bits.
  const std::uint64_t index =
      (static_cast<std::uint64_t>(cylinder) * heads + head) * sectors + sector - 1;
  *offset = index * kDiskSectorSize;
  return true;
}

int GetDiskGeometry(int /*disk*/, int /*drive*/, std::uint16_t* cx, std::uint8_t* dh) {
  if (cx == nullptr || dh == nullptr) return 0;
  *cx = 0;
  *dh = 0;
  const char* current = DriveTableCurrent();
  std::string disk;
  int partition = 0;
  if (current == nullptr || !SplitDevicePath(current, &disk, &partition)) return 0;
  PartitionTableReader& reader = CurrentPartitionReader();
  if (reader.Read(kPartitionReadForHost, disk.c_str()) != kPartitionTableRead) return 0;
  const DiskGeometry& geometry = reader.geometry();
  std::uint32_t cylinders = geometry.cylinders;
  if (partition > 0) {
    if (partition > reader.partition_count()) return 0;
    // Partition numbers start at 1 and entries at 0. An entry's start is relative to the table
    // that holds it, so the table's own offset is added.
    const PartitionEntry& entry = reader.partition(partition - 1);
    cylinders = PartitionCylinderCount(entry.table_offset + entry.start, entry.size,
                                       reader.cylinder_size(), reader.units_in_cylinders());
  }
  return BiosDiskGeometry(cylinders, geometry.heads, geometry.sectors, cx, dh) ? 1 : 0;
}

int DiskIoChs(int operation, int /*drive*/, std::uint16_t cx, int head, int count, void* buffer) {
  const char* current = DriveTableCurrent();
  std::string disk;
  int partition = 0;
  // A negative head is refused before the cast, which would turn -1 into 4,294,967,295.
  if (current == nullptr || head < 0 || !SplitDevicePath(current, &disk, &partition)) return 0;
  DiskGeometry geometry;
  if (!GeometryOfDisk(disk, &geometry)) return 0;
  std::uint64_t offset = 0;
  if (!ChsByteOffset(cx, static_cast<std::uint32_t>(head), geometry.heads, geometry.sectors,
                     &offset)) {
    return 0;
  }
  return Transfer(operation == kDiskChsWrite, offset, count, buffer);
}

int DiskIoAbsolute(int operation, int /*drive*/, std::uint32_t first_sector, int count,
                   void* buffer) {
  // Widened before the multiplication: sector 8,388,608 already lies at 4 GiB.
  const std::uint64_t offset = static_cast<std::uint64_t>(first_sector) * kDiskSectorSize;
  return Transfer(operation == kDiskAbsoluteWrite, offset, count, buffer);
}
