// Reading a disk's geometry and its partition table: a DOS table with its chain of extended
// partitions, or a Sun disk label. Nothing is ever written back to the disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/disk_device.h"

constexpr int kMaxPartitions = 60;
constexpr int kDosPartitionCount = 4;
constexpr int kSunPartitionCount = 8;
constexpr std::uint8_t kExtendedPartitionType = 5;

// The kinds of ReadPartitionTable: the host's own use (a blank disk gets an empty table in
// memory), a quiet check, and a check that says when no table is found.
constexpr int kPartitionReadForHost = 0;
constexpr int kPartitionReadQuiet = 1;
constexpr int kPartitionReadReport = 2;

// Results of ReadPartitionTable.
constexpr int kPartitionTableRead = 0;
constexpr int kPartitionTableMissing = -1;     // kinds 1 and 2: the disk holds no valid table
constexpr int kPartitionTableOpenFailed = -2;  // "Unable to open %s"
constexpr int kPartitionTableReadFailed = -3;  // "Unable to read %s" (a short read included)
constexpr int kPartitionTableSeekFailed = -4;  // "Unable to seek on %s"

// A disk's geometry; a zero figure is one nobody could tell.
struct DiskGeometry {
  std::uint32_t heads = 0;
  std::uint32_t sectors = 0;  // per track
  std::uint32_t cylinders = 0;
};

// Finds the geometry of the disk open as `device`, whose first sector is `sector0` (512 bytes).
// Returns true with `*geometry` filled when there is an answer.
using DiskGeometryQuery = bool (*)(const DiskDevice& device, const std::uint8_t* sector0,
                                   DiskGeometry* geometry);

// The kernel's hard-disk geometry request. The cylinder count is taken from the device's size
// where that is known, since the request's own count is cut to 16 bits.
[[nodiscard]] bool KernelDiskGeometry(const DiskDevice& device, const std::uint8_t* sector0,
                                      DiskGeometry* geometry);
// For a disk the kernel gives no geometry for (a disk image, a loop device): the geometry the
// table's partition ends were written with, when they agree with the sector numbers; else the
// usual translation of the size (64 heads x 32 sectors up to 1,024 such cylinders, else 255 x 63).
[[nodiscard]] bool DerivedDiskGeometry(const DiskDevice& device, const std::uint8_t* sector0,
                                       DiskGeometry* geometry);
// KernelDiskGeometry, else DerivedDiskGeometry: the query in use unless one is set.
[[nodiscard]] bool DefaultDiskGeometry(const DiskDevice& device, const std::uint8_t* sector0,
                                       DiskGeometry* geometry);
// Installs `query` for every reader (null: the default) and returns the one it replaces.
DiskGeometryQuery SetDiskGeometryQuery(DiskGeometryQuery query);

enum class DiskLabel { kNone, kDos, kSun };

// One partition as its table describes it.
struct PartitionEntry {
  std::uint8_t boot_flag = 0;
  std::uint8_t type = 0;
  std::uint32_t start = 0;         // first sector, relative to the table that holds the entry
  std::uint32_t size = 0;          // sectors
  std::uint64_t table_offset = 0;  // sector of the table holding the entry; 0 for primary ones
  bool changed = false;            // its table would need rewriting (nothing is written)

  bool IsEmpty() const { return type == 0 && size == 0; }
};

// The reader's state: one disk's geometry and partitions, replaced by each Read.
class PartitionTableReader {
 public:
  // Where the reader's notes (`out`) and its errors (`err`) go; null: standard output and error.
  void SetStreams(std::FILE* out, std::FILE* err);

  // Reads the geometry and the partition table of the whole-disk `device` for `kind`. Returns
  // kPartitionTableRead; kPartitionTableMissing for kinds 1 and 2 when no valid table is found;
  // kPartitionTableOpenFailed, kPartitionTableReadFailed or kPartitionTableSeekFailed (after the
  // message on the error stream) when the disk cannot be read. Partitions read before a failure
  // stay in the state.
  [[nodiscard]] int Read(int kind, const char* device);

  const std::string& device() const { return device_; }
  int last_result() const { return last_result_; }
  bool writable() const { return writable_; }
  DiskDeviceKind device_kind() const { return device_kind_; }
  DiskLabel label() const { return label_; }
  const DiskGeometry& geometry() const { return geometry_; }
  // The cylinder size in sectors (heads x sectors per track), the unit partitions are shown in.
  std::uint32_t cylinder_size() const { return cylinder_size_; }
  bool units_in_cylinders() const { return units_in_cylinders_; }
  int partition_count() const { return partition_count_; }
  // The partition at `index` (0 for the first); an empty entry for an index out of range.
  const PartitionEntry& partition(int index) const;
  const std::uint8_t* sector0() const { return sector0_; }

 private:
  void Reset(const char* device);
  void Note(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  int Fatal(int result, const char* format) const;
  void TakeSunLabel();
  void WarnMissingGeometry() const;
  [[nodiscard]] int ReadExtendedChain(const DiskDevice& device, int extended_index);

  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  std::string device_;
  int last_result_ = kPartitionTableOpenFailed;
  bool writable_ = false;
  DiskDeviceKind device_kind_ = DiskDeviceKind::kOther;
  DiskLabel label_ = DiskLabel::kNone;
  DiskGeometry geometry_;
  std::uint32_t cylinder_size_ = 0;
  bool units_in_cylinders_ = true;
  std::uint8_t sector0_[kDiskSectorSize] = {};
  int partition_count_ = kDosPartitionCount;
  PartitionEntry partitions_[kMaxPartitions];
  std::uint16_t table_flags_[kMaxPartitions] = {};  // the signature word of each logical table
};

// The process's reader, used by the host's disk services.
PartitionTableReader& CurrentPartitionReader();

// Read (kind, device) on the process's reader.
[[nodiscard]] int ReadPartitionTable(int kind, const char* device);
