/*
 * Reads the date and the number of records from a base's header and adds them to running
 * statistics. One parser does the work through a read-at-offset callback, so bytes in memory and
 * an open file follow the same rules. The callback returns the bytes it got, and anything short of
 * the request counts as a failed read.
 */
#include "updater/base_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/base_format.h"
#include "support/unique_fd.h"

namespace {

// Table entries beyond this are not read: no real base has so many blocks, and a corrupt count
// must not make the reader loop for long.
constexpr std::uint32_t kMaxTableEntries = 1u << 16;

bool HasMagic(const std::uint8_t* header) {
  return std::memcmp(header, kBaseMagic, sizeof kBaseMagic) == 0;
}

}  // namespace

// Tries two header places in order; the first with the magic wins. `info` is left untouched when
// false is returned.
bool ReadBaseHeaderFrom(const ReadAtFn& read_at, BaseHeaderInfo* info) {
  std::uint8_t header[kBaseHeaderSize];
  if (read_at(kBaseHeaderOffsets[0], header, sizeof header) != static_cast<long>(sizeof header) ||
      !HasMagic(header)) {
    if (read_at(kBaseHeaderOffsets[1], header, sizeof header) != static_cast<long>(sizeof header) ||
        !HasMagic(header)) {
      return false;
    }
  }
  const std::uint32_t count = BaseGet32(header + kHeaderBlockCount);
  if (count == 0) return false;
  info->year = BaseGet16(header + kHeaderYear);
  info->month = static_cast<std::uint8_t>(BaseGet16(header + kHeaderMonth));
  info->day = static_cast<std::uint8_t>(BaseGet16(header + kHeaderDay));
  info->records = 0;
  // Held in 64 bits so that adding the entry offset cannot wrap around for a table near the 4 GB
  // end of the field's range.
  const std::uint64_t table = BaseGet32(header + kHeaderTableOffset);
  for (std::uint32_t i = 0; i < count && i < kMaxTableEntries; ++i) {
    std::uint8_t entry[kBlockEntrySize];
    // A table cut short is not an error: with 10 entries announced and 3 readable, the records of
    // those 3 are kept and the result is true.
    if (read_at(table + std::uint64_t{i} * kBlockEntrySize, entry, sizeof entry) !=
        static_cast<long>(sizeof entry)) {
      break;
    }
    if (BaseGet16(entry + kBlockKind) == kBlockRecords) {
      info->records += BaseGet32(entry + kBlockCount);
    }
  }
  return true;
}

bool ParseBaseHeader(const std::uint8_t* data, std::size_t size, BaseHeaderInfo* info) {
  return ReadBaseHeaderFrom(
      [data, size](std::uint64_t offset, void* buffer, std::size_t length) -> long {
        // Must come before the subtraction below, which would wrap for an offset past the end.
        // With 100 bytes, a read of 32 at offset 90 gives 10.
        if (offset >= size) return 0;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
        std::memcpy(buffer, data + offset, n);
        return static_cast<long>(n);
      },
      info);
}

bool ReadBaseHeaderOf(int fd, BaseHeaderInfo* info) {
  return ReadBaseHeaderFrom(
      [fd](std::uint64_t offset, void* buffer, std::size_t length) -> long {
        std::size_t done = 0;
        while (done < length) {
          // pread leaves the file position alone, so callers can go on reading `fd` where they
          // were. It may return less than asked, hence the loop.
          const ssize_t got = pread(fd, static_cast<char*>(buffer) + done, length - done,
                                    static_cast<off_t>(offset + done));
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) return -1;
          if (got == 0) break;
          done += static_cast<std::size_t>(got);
        }
        return static_cast<long>(done);
      },
      info);
}

void AddBaseHeader(int fd, UpdaterBaseStatistics& statistics) {
  BaseHeaderInfo info;
  if (!ReadBaseHeaderOf(fd, &info)) return;
  // Compares year, then month, then day: 01.04.2001 is later than 07.03.2001 because the month
  // decides before the day is looked at.
  const bool later = info.year != statistics.year
                         ? info.year > statistics.year
                         : (info.month != statistics.month ? info.month > statistics.month
                                                           : info.day > statistics.day);
  if (later) {
    statistics.year = info.year;
    statistics.month = info.month;
    statistics.day = info.day;
  }
  // Records add up whatever the date, so adding the same base twice counts it twice.
  statistics.records += info.records;
}

// Returns 0 even when the file cannot be opened or has no header; the statistics then stay as they
// were.
int ReadBaseHeader(const char* path, UpdaterBaseStatistics& statistics) {
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.Valid()) AddBaseHeader(fd.Get(), statistics);
  return 0;
}
