/*
 * Loads the partition table of a disk into a PartitionTableReader and reports problems as text
 * along the way. Read first calls Reset, opens the device, loads sector 0 and asks the replaceable
 * geometry_query for heads, sectors and cylinders. It then looks for a Sun label, next for a DOS
 * signature, and for DOS follows the chain of records that starts at the first extended partition.
 * The outcome is returned and also kept in last_result_, with messages going out through Note and
 * Fatal. Nothing here writes to the device; needed corrections are only marked on the entries in
 * memory.
 */
#include "engine/partition_table.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>

#include <cstdarg>
#include <cstring>

namespace {

// Four 16-byte entries starting at byte 446 end exactly at 510, where the two signature bytes
// follow.
constexpr std::size_t kTableOffset = 446;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kSignatureOffset = 510;
constexpr std::uint16_t kDosSignature = 0xAA55;

constexpr std::size_t kSunMagicOffset = 508;
constexpr std::uint16_t kSunMagic = 0xDABE;
constexpr std::size_t kSunCylindersOffset = 432;
constexpr std::size_t kSunHeadsOffset = 436;
constexpr std::size_t kSunSectorsOffset = 438;
constexpr std::size_t kSunPartitionsOffset = 444;

// Geometry of the usual translation of a disk's size.
constexpr std::uint32_t kSmallDiskHeads = 64;
constexpr std::uint32_t kSmallDiskSectors = 32;
constexpr std::uint32_t kLargeDiskHeads = 255;
constexpr std::uint32_t kLargeDiskSectors = 63;
// Serves both as the largest cylinder count of the small-disk translation and as the limit above
// which Read prints its boot warning.
constexpr std::uint32_t kBiosCylinders = 1024;

DiskGeometryQuery geometry_query = DefaultDiskGeometry;

// Builds the value byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of the pointer.
std::uint16_t Le16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* bytes) {
  // The casts come before the shifts because a top byte of 0x80 or more, shifted by 24 as a signed
  // int, would not fit.
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint16_t Swap16(std::uint16_t value) {
  return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

// Reverses the four bytes: 0x12345678 becomes 0x78563412.
std::uint32_t Swap32(std::uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

bool HasDosSignature(const std::uint8_t* sector) {
  return Le16(sector + kSignatureOffset) == kDosSignature;
}

// The slot must be 0 to 3, since slot 3 already fills bytes 494 to 509. The start is kept as
// stored on disk, without adding table_offset, which only records the sector the entry came from.
PartitionEntry DecodeEntry(const std::uint8_t* sector, int slot, std::uint64_t table_offset) {
  const std::uint8_t* entry = sector + kTableOffset + kEntrySize * static_cast<std::size_t>(slot);
  PartitionEntry decoded;
  decoded.boot_flag = entry[0];
  decoded.type = entry[4];
  decoded.start = Le32(entry + 8);
  decoded.size = Le32(entry + 12);
  decoded.table_offset = table_offset;
  return decoded;
}

// The total of sectors of the device, 0 when unknown.
std::uint64_t TotalSectors(const DiskDevice& device) {
  const std::int64_t bytes = device.Size();
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) / kDiskSectorSize : 0;
}

// Rounds down, so a partial last cylinder is not counted. A zero head or sector count gives 0
// instead of a division by zero, and a result too large for 32 bits is capped.
std::uint32_t CylindersOf(std::uint64_t total_sectors, std::uint32_t heads, std::uint32_t sectors) {
  const std::uint64_t unit = static_cast<std::uint64_t>(heads) * sectors;
  if (unit == 0) return 0;
  const std::uint64_t cylinders = total_sectors / unit;
  return cylinders > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cylinders);
}

// The geometry the primary entries' end addresses were written with: every used entry must name
// the same heads and sectors per track, and each end address below cylinder 1023 must be the
// entry's last sector under that geometry.
bool GeometryFromTableEnds(const std::uint8_t* sector0, DiskGeometry* geometry) {
  if (!HasDosSignature(sector0)) return false;
  std::uint32_t heads = 0;
  std::uint32_t sectors = 0;
  std::uint32_t last_cylinder = 0;
  for (int slot = 0; slot < kDosPartitionCount; ++slot) {
    const std::uint8_t* entry =
        sector0 + kTableOffset + kEntrySize * static_cast<std::size_t>(slot);
    const PartitionEntry decoded = DecodeEntry(sector0, slot, 0);
    // Unused slots carry no usable end address and must not take part in the vote on the geometry.
    if (decoded.type == 0 || decoded.size == 0) continue;
    const std::uint32_t end_head = entry[5];
    const std::uint32_t end_sector = entry[6] & 0x3Fu;
    // The cylinder has 10 bits: the top two bits of byte 6 become bits 8 and 9, and the low six
    // are the sector. With byte 6 at 0x7F and byte 7 at 0x02, the sector is 63 and the cylinder
    // 258.
    const std::uint32_t end_cylinder = entry[7] | ((entry[6] & 0xC0u) << 2);
    if (end_sector == 0) return false;
    // Zero can mark "not yet known" because end_head + 1 is at least 1.
    if (heads == 0) {
      heads = end_head + 1;
      sectors = end_sector;
    } else if (heads != end_head + 1 || sectors != end_sector) {
      return false;
    }
    // 1023 is the highest value the 10-bit field can hold, so partitions ending beyond it cannot
    // be checked this way. Otherwise both calculations must agree: start 63 and size 16002 end at
    // sector 16064, and so does cylinder 0, head 254, sector 63 with 255 heads, as (0 * 255 + 254)
    // * 63 + 63 - 1.
    if (end_cylinder < 1023) {
      const std::uint64_t by_address =
          (static_cast<std::uint64_t>(end_cylinder) * heads + end_head) * sectors + end_sector - 1;
      const std::uint64_t by_number = static_cast<std::uint64_t>(decoded.start) + decoded.size - 1;
      if (by_address != by_number) return false;
    }
    if (end_cylinder > last_cylinder) last_cylinder = end_cylinder;
  }
  if (heads == 0) return false;
  geometry->heads = heads;
  geometry->sectors = sectors;
  // Only a lower bound, the cylinders reached by the used entries; DerivedDiskGeometry replaces it
  // when the device size is known.
  geometry->cylinders = last_cylinder + 1;
  return true;
}

}  // namespace

bool KernelDiskGeometry(const DiskDevice& device, const std::uint8_t*, DiskGeometry* geometry) {
  if (!device.is_open() || !device.is_block_device()) return false;
  struct hd_geometry answer {};
  if (ioctl(device.fd(), HDIO_GETGEO, &answer) != 0) return false;
  geometry->heads = answer.heads;
  geometry->sectors = answer.sectors;
  geometry->cylinders = answer.cylinders;
  const std::uint64_t total = TotalSectors(device);
  // The cylinder field of hd_geometry is only 16 bits wide and cannot describe a large disk, so
  // the count is recomputed from the size when possible.
  if (total > 0 && answer.heads != 0 && answer.sectors != 0) {
    geometry->cylinders = CylindersOf(total, answer.heads, answer.sectors);
  }
  return true;
}

bool DerivedDiskGeometry(const DiskDevice& device, const std::uint8_t* sector0,
                         DiskGeometry* geometry) {
  const std::uint64_t total = TotalSectors(device);
  DiskGeometry found;
  // Agreeing end addresses take precedence over the size-based guess, which keeps the geometry
  // consistent with an existing table. Working on a local copy leaves the caller's geometry
  // untouched when the function fails.
  if (sector0 != nullptr && GeometryFromTableEnds(sector0, &found)) {
    if (total > 0) found.cylinders = CylindersOf(total, found.heads, found.sectors);
    *geometry = found;
    return true;
  }
  if (total == 0) return false;
  // The limit is 1024 * 64 * 32 = 2097152 sectors, which gives exactly 1024 cylinders. One sector
  // more switches to 255 heads and 63 sectors, and 2097153 / 16065 gives 130 cylinders.
  if (total <= static_cast<std::uint64_t>(kBiosCylinders) * kSmallDiskHeads * kSmallDiskSectors) {
    found.heads = kSmallDiskHeads;
    found.sectors = kSmallDiskSectors;
  } else {
    found.heads = kLargeDiskHeads;
    found.sectors = kLargeDiskSectors;
  }
  found.cylinders = CylindersOf(total, found.heads, found.sectors);
  *geometry = found;
  return true;
}

// The derived geometry is tried only if the kernel query fails, so a kernel answer wins over what
// the table suggests.
bool DefaultDiskGeometry(const DiskDevice& device, const std::uint8_t* sector0,
                         DiskGeometry* geometry) {
  return KernelDiskGeometry(device, sector0, geometry) ||
         DerivedDiskGeometry(device, sector0, geometry);
}

// Affects later reads of all readers, since the query is shared. Null restores the default, and
// the returned query lets the caller put the former one back.
DiskGeometryQuery SetDiskGeometryQuery(DiskGeometryQuery query) {
  const DiskGeometryQuery previous = geometry_query;
  geometry_query = query != nullptr ? query : DefaultDiskGeometry;
  return previous;
}

void PartitionTableReader::SetStreams(std::FILE* out, std::FILE* err) {
  out_ = out;
  err_ = err;
}

// An index outside the current count yields a shared empty entry, so callers need no range check.
// Other references point into the reader's own array, whose contents the next Read overwrites.
const PartitionEntry& PartitionTableReader::partition(int index) const {
  static const PartitionEntry kEmpty;
  if (index < 0 || index >= partition_count_) return kEmpty;
  return partitions_[index];
}

// Clears what an earlier read left behind, but keeps the streams chosen with SetStreams.
void PartitionTableReader::Reset(const char* device) {
  device_ = device != nullptr ? device : "";
  last_result_ = kPartitionTableOpenFailed;
  writable_ = false;
  device_kind_ = DiskDeviceKind::kOther;
  label_ = DiskLabel::kNone;
  geometry_ = DiskGeometry{};
  cylinder_size_ = 0;
  units_in_cylinders_ = true;
  std::memset(sector0_, 0, sizeof sector0_);
  partition_count_ = kDosPartitionCount;
  for (PartitionEntry& entry : partitions_) entry = PartitionEntry{};
  // Flags start out valid, so only a signature actually read from a record can trigger the warning
  // at the end of Read.
  for (std::uint16_t& flag : table_flags_) flag = kDosSignature;
}

void PartitionTableReader::Note(const char* format, ...) const {
  std::FILE* stream = out_ != nullptr ? out_ : stdout;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
  std::fflush(stream);
}

// The format must take exactly one string, the device name. Handing the result back lets callers
// report and return in one statement.
int PartitionTableReader::Fatal(int result, const char* format) const {
  std::FILE* stream = err_ != nullptr ? err_ : stderr;
  std::fprintf(stream, format, device_.c_str());
  std::fputc('\n', stream);
  std::fflush(stream);
  return result;
}

// Read calls this only after the magic matched in one of the two byte orders, so a mismatch with
// kSunMagic here means that the fields need swapping. On disk bytes DA BE, Le16 gives 0xBEDA, and
// the words are then swapped into big-endian reading.
void PartitionTableReader::TakeSunLabel() {
  const std::uint16_t magic = Le16(sector0_ + kSunMagicOffset);
  const bool swapped = magic != kSunMagic;
  auto word = [&](std::size_t offset) {
    const std::uint16_t value = Le16(sector0_ + offset);
    return swapped ? Swap16(value) : value;
  };
  std::uint16_t checksum = 0;
  // The XOR of all 16-bit words of an intact label is zero. Byte order does not matter for that
  // test, so no swapping is needed. A mismatch only warns, and the label is still decoded.
  for (std::size_t offset = 0; offset < kDiskSectorSize; offset += 2) {
    checksum ^= Le16(sector0_ + offset);
  }
  if (checksum != 0) {
    Note(
        "Detected sun disklabel with wrong checksum.\n"
        "Probably you'll have to set all the values,\n"
        "e.g. heads, sectors, cylinders and partitions\n"
        "or force a fresh label (s command in main menu)\n");
  }
  label_ = DiskLabel::kSun;
  geometry_.cylinders = word(kSunCylindersOffset);
  geometry_.heads = word(kSunHeadsOffset);
  geometry_.sectors = word(kSunSectorsOffset);
  // The label's geometry replaces the one Read obtained, so the cylinder size must be recomputed
  // before the starts below are derived from it.
  cylinder_size_ = geometry_.heads * geometry_.sectors;
  partition_count_ = kSunPartitionCount;
  for (int index = 0; index < kSunPartitionCount; ++index) {
    const std::uint8_t* entry =
        sector0_ + kSunPartitionsOffset + 8 * static_cast<std::size_t>(index);
    const std::uint32_t start_cylinder = swapped ? Swap32(Le32(entry)) : Le32(entry);
    const std::uint32_t size = swapped ? Swap32(Le32(entry + 4)) : Le32(entry + 4);
    // Sun entries give their start in cylinders: with 16 heads and 63 sectors, cylinder 100
    // becomes sector 100800. The product is formed in 64 bits and capped when stored.
    const std::uint64_t start = static_cast<std::uint64_t>(start_cylinder) * cylinder_size_;
    PartitionEntry& slot = partitions_[index];
    slot = PartitionEntry{};
    slot.start = start > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(start);
    slot.size = size;
  }
}

void PartitionTableReader::WarnMissingGeometry() const {
  const char* missing[3];
  int count = 0;
  if (geometry_.heads == 0) missing[count++] = "heads";
  if (geometry_.sectors == 0) missing[count++] = "sectors";
  if (geometry_.cylinders == 0) missing[count++] = "cylinders";
  if (count == 0) return;
  std::string names;
  for (int index = 0; index < count; ++index) {
    // Joins the names as a sentence would: three missing values read "heads, sectors and
    // cylinders", two read "heads and sectors".
    if (index > 0) names += index == count - 1 ? " and " : ", ";
    names += missing[index];
  }
  Note("You must set %s. You can do this from the extra functions menu.\n", names.c_str());
}

// Appends one partition per record, even if its data entry is empty. Entries gathered before a
// seek or read failure stay in place, and the failure code goes back to Read.
int PartitionTableReader::ReadExtendedChain(const DiskDevice& device, int extended_index) {
  const std::uint64_t extended_offset = partitions_[extended_index].start;
  if (extended_offset == 0) {
    Note("Bad offset in primary extended partition\n");
    return kPartitionTableRead;
  }
  std::uint64_t record_sector = extended_offset;
  // Each record names the next one; a chain that loops ends at the partition limit.
  for (;;) {
    if (partition_count_ >= kMaxPartitions) {
      Note("Warning: deleting partitions after %d\n", kMaxPartitions);
      return kPartitionTableRead;
    }
    const int index = partition_count_;
    std::uint8_t record[kDiskSectorSize];
    if (Seek64(device.fd(), static_cast<std::int64_t>(record_sector * kDiskSectorSize), SEEK_SET) <
        0) {
      return Fatal(kPartitionTableSeekFailed, "Unable to seek on %s\n");
    }
    if (!device.ReadHere(record, sizeof record)) {
      return Fatal(kPartitionTableReadFailed, "Unable to read %s\n");
    }
    int data_slot = -1;
    int link_slot = -1;
    for (int slot = 0; slot < kDosPartitionCount; ++slot) {
      const PartitionEntry entry = DecodeEntry(record, slot, record_sector);
      // The type is tested before emptiness, so a link is recognised by its type alone. The first
      // link and the first data entry win; later ones are only reported.
      if (entry.type == kExtendedPartitionType) {
        if (link_slot < 0) {
          link_slot = slot;
        } else {
          Note("Warning: extra link pointer in partition table %d\n", index + 1);
        }
      } else if (!entry.IsEmpty()) {
        if (data_slot < 0) {
          data_slot = slot;
        } else {
          Note("Warning: ignoring extra data in partition table %d\n", index + 1);
        }
      }
    }
    // Missing roles get a slot different from the other one. An empty record thus uses slot 0 for
    // data and slot 1 as link, and since that link lacks the extended type, the chain ends there.
    if (data_slot < 0) data_slot = link_slot == 0 ? 1 : 0;
    if (link_slot < 0) link_slot = data_slot == 0 ? 1 : 0;
    partitions_[index] = DecodeEntry(record, data_slot, record_sector);
    table_flags_[index] = Le16(record + kSignatureOffset);
    ++partition_count_;
    const PartitionEntry link = DecodeEntry(record, link_slot, record_sector);
    if (link.type != kExtendedPartitionType) return kPartitionTableRead;
    // Links count from the start of the whole extended partition, not from the current record.
    // With the extended partition at 1000, links of 500 and then 900 lead to sectors 1500 and
    // 1900.
    record_sector = extended_offset + link.start;
  }
}

int PartitionTableReader::Read(int kind, const char* device_path) {
  Reset(device_path);
  DiskDevice device;
  // Write access is tried first, and its success decides writable_; a device that opens only for
  // reading can still be examined.
  if (device.Open(device_path, O_RDWR) == 0) {
    writable_ = true;
  } else if (device.Open(device_path, O_RDONLY) == 0) {
    Note("You will not be able to write the partition table.\n");
  } else {
    return last_result_ = Fatal(kPartitionTableOpenFailed, "Unable to open %s\n");
  }
  device_kind_ = device.kind();

  if (!device.ReadAt(0, sector0_, sizeof sector0_)) {
    return last_result_ = Fatal(kPartitionTableReadFailed, "Unable to read %s\n");
  }

  DiskGeometry answer;
  // If no geometry is found, the cleared values from Reset remain, and the DOS path names the zero
  // ones through WarnMissingGeometry.
  if (geometry_query(device, sector0_, &answer)) {
    geometry_ = answer;
    if (geometry_.cylinders > kBiosCylinders) {
      Note(
          "The number of cylinders for this disk is set to %u.\n"
          "This is larger than 1024, and may cause problems with:\n"
          "1) software that runs at boot time (e.g., old versions of LILO)\n"
          "2) booting and partitioning software from other OSs\n"
          "   (e.g., DOS FDISK, OS/2 FDISK)\n",
          geometry_.cylinders);
    }
  }
  cylinder_size_ = geometry_.heads * geometry_.sectors;

  // The Sun magic at 508 and the DOS signature at 510 occupy different bytes, so a sector can
  // carry both; testing Sun first makes it win.
  const std::uint16_t sun_magic = Le16(sector0_ + kSunMagicOffset);
  if (sun_magic == kSunMagic || sun_magic == Swap16(kSunMagic)) {
    TakeSunLabel();
    return last_result_ = kPartitionTableRead;
  }

  if (!HasDosSignature(sector0_)) {
    // Report and quiet reads end with a missing table and leave the label at none; they differ
    // only in the message. Any other kind goes on with an empty DOS table.
    if (kind == kPartitionReadReport) {
      Note("Disk doesn't contain any valid partition table\n");
      return last_result_ = kPartitionTableMissing;
    }
    if (kind == kPartitionReadQuiet) return last_result_ = kPartitionTableMissing;
    Note("Device contains neither a valid DOS partition table, nor Sun disklabel\n");
    Note(
        "Building a new DOS disklabel. Changes will remain in memory only,\n"
        "until you decide to write them.\n");
    // The empty table lives in memory only: the partitions stay empty and nothing is written.
    label_ = DiskLabel::kDos;
    return last_result_ = kPartitionTableRead;
  }

  label_ = DiskLabel::kDos;
  WarnMissingGeometry();
  int extended_index = -1;
  for (int slot = 0; slot < kDosPartitionCount; ++slot) {
    partitions_[slot] = DecodeEntry(sector0_, slot, 0);
    if (partitions_[slot].type != kExtendedPartitionType) continue;
    // Only the first extended partition is followed; further ones keep their primary slot, but
    // their chains are not read.
    if (extended_index < 0) {
      extended_index = slot;
    } else {
      Note("Ignoring extra extended partition %d\n", slot + 1);
    }
  }
  if (extended_index >= 0) {
    const int chain = ReadExtendedChain(device, extended_index);
    if (chain != kPartitionTableRead) return last_result_ = chain;
  }
  // Checks only the partitions that came from chain records, since the signature of sector 0 was
  // verified above. Marking the entry as changed records that its table needs rewriting.
  for (int index = kDosPartitionCount; index < partition_count_; ++index) {
    if (table_flags_[index] == kDosSignature) continue;
    Note("Warning: invalid flag %04x of partition table %d will be corrected by w(rite)\n",
         table_flags_[index], index + 1);
    partitions_[index].changed = true;
  }
  return last_result_ = kPartitionTableRead;
}

// The reader is created on first use and shared by all callers, so each new read replaces the
// table an earlier caller may still be looking at.
PartitionTableReader& CurrentPartitionReader() {
  static PartitionTableReader reader;
  return reader;
}

// Only the result code is returned; the partitions themselves are then available from
// CurrentPartitionReader.
int ReadPartitionTable(int kind, const char* device) {
  return CurrentPartitionReader().Read(kind, device);
}
