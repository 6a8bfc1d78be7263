/*
 * Looks for encryption marks in the headers of a zip or rar archive without unpacking anything.
 * ArchiveEncryption takes the file's size, then hands over to one walker, chosen by the caller's
 * flag for zip and by the leading marker bytes for rar. The walkers hop from header to header by
 * absolute offsets through ReadAt, and stop at the first encryption mark, at the end or at bytes
 * that do not parse. The sizes that drive the hops come from the archive itself, so the number of
 * headers is capped.
 */
#include "upkeep/archive_members.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The most headers walked in one archive: a base archive or a package holds far fewer.
constexpr int kMostHeaders = 1000000;

// Reads `size` bytes at `offset`; false when fewer are there.
bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    // A signal that interrupts the read is no failure, so the rest is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Low byte first: the bytes 34 12 give 0x1234.
std::uint32_t Le16(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
std::uint32_t Le32(const unsigned char* p) { return Le16(p) | Le16(p + 2) << 16; }
std::uint64_t Le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

int ZipEncryption(int fd, std::uint64_t file_size) {
  constexpr std::uint64_t kEndRecord = 22;
  // This also keeps the unsigned subtractions of 22 below from wrapping.
  if (file_size < kEndRecord) return kArchiveClear;
  // The end record lies in the last 64 KiB (its comment) plus its own size.
  const std::uint64_t tail = std::min<std::uint64_t>(file_size, 65535 + kEndRecord);
  std::string bytes(tail, '\0');
  if (!ReadAt(fd, file_size - tail, bytes.data(), tail)) return kArchiveUnread;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The scan runs backwards from the last place where a whole end record fits. With a tail of 22
  // bytes `end` starts at 1, and position 0 is the one place tested.
  std::uint64_t end = tail - kEndRecord + 1;
  while (end-- > 0) {
    if (Le32(data + end) == 0x06054b50) break;
  }
  // The decrement in the loop condition also runs on the failing test, so a scan without a match
  // leaves `end` wrapped to the highest value.
  if (end == static_cast<std::uint64_t>(-1)) return kArchiveClear;
  const std::uint64_t end_at = file_size - tail + end;
  std::uint64_t entries = Le16(data + end + 10);
  std::uint64_t directory = Le32(data + end + 16);
  // All ones in either field mean that the true value stands in the Zip64 record.
  if (directory == 0xffffffff || entries == 0xffff) {
    // Zip64: the locator just before the end record names the larger end record.
    unsigned char locator[20];
    unsigned char record[56];
    if (end_at < 20 || !ReadAt(fd, end_at - 20, locator, sizeof locator) ||
        Le32(locator) != 0x07064b50 || !ReadAt(fd, Le64(locator + 8), record, sizeof record) ||
        Le32(record) != 0x06064b50) {
      return kArchiveClear;
    }
    entries = Le64(record + 32);
    directory = Le64(record + 48);
  }
  std::uint64_t at = directory;
  for (std::uint64_t i = 0; i < entries && i < kMostHeaders; ++i) {
    unsigned char header[46];
    if (!ReadAt(fd, at, header, sizeof header) || Le32(header) != 0x02014b50) break;
    if ((Le16(header + 8) & 0x0001) != 0) return kArchiveEncrypted;
    // 46 fixed bytes, then name, extra field and comment: a one-letter name without the other two
    // moves on by 47.
    at += 46 + Le16(header + 28) + Le16(header + 30) + Le16(header + 32);
  }
  return kArchiveClear;
}

// A rar 5 variable-length number at `*at` of `data` (`size` bytes); false when it runs past.
bool ReadVint(const unsigned char* data, std::size_t size, std::size_t* at, std::uint64_t* value) {
  *value = 0;
  // Seven bits a byte, lowest first, until a byte with its top bit clear: ac 02 gives 0x2c + (2 <<
  // 7) = 300. `*at` has moved on even when the result is false.
  for (int shift = 0; shift < 64 && *at < size; shift += 7) {
    const unsigned char byte = data[(*at)++];
    *value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

int Rar4Encryption(int fd, std::uint64_t file_size) {
  std::uint64_t at = 7;
  for (int i = 0; i < kMostHeaders && at + 7 <= file_size; ++i) {
    // Room for the common head of 7 bytes, 4 bytes of data size, 25 bytes of other fields and the
    // upper 4 bytes of the data size. Near the end of the file fewer are read, hence the tests of
    // `want` before the later fields are used.
    unsigned char head[7 + 4 + 25 + 4];
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, file_size - at));
    if (!ReadAt(fd, at, head, want)) return kArchiveUnread;
    const unsigned type = head[2];
    const std::uint32_t flags = Le16(head + 3);
    const std::uint32_t head_size = Le16(head + 5);
    // The size counts these 7 bytes too; a size of 0 without data would hold the walk at the same
    // block.
    if (head_size < 7) break;
    if (type == 0x73 && (flags & 0x0080) != 0) return kArchiveEncrypted;
    if (type == 0x74 && (flags & 0x0004) != 0) return kArchiveEncrypted;
    if (type == 0x7b) break;
    std::uint64_t data_size = 0;
    if ((flags & 0x8000) != 0 && want >= 11) data_size = Le32(head + 7);
    if (type == 0x74 && (flags & 0x0100) != 0 && want >= 7 + 25 + 4) {
      data_size |= static_cast<std::uint64_t>(Le32(head + 7 + 25)) << 32;
    }
    at += head_size + data_size;
  }
  return kArchiveClear;
}

int Rar5Encryption(int fd, std::uint64_t file_size) {
  std::uint64_t at = 8;
  for (int i = 0; i < kMostHeaders && at + 5 <= file_size; ++i) {
    // A checksum of 4 bytes, then up to 3 bytes of header size. Three such bytes carry 21 bits, so
    // the buffer made below holds at most 2097151 bytes.
    unsigned char start[4 + 3];
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof start, file_size - at));
    if (!ReadAt(fd, at, start, want)) return kArchiveUnread;
    std::size_t pos = 4;
    std::uint64_t header_size = 0;
    if (!ReadVint(start, want, &pos, &header_size) || header_size == 0 ||
        header_size > (2u << 20)) {
      break;
    }
    const std::uint64_t header_at = at + pos;
    std::string bytes(static_cast<std::size_t>(header_size), '\0');
    if (!ReadAt(fd, header_at, bytes.data(), bytes.size())) break;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t p = 0;
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t extra_size = 0;
    std::uint64_t data_size = 0;
    if (!ReadVint(data, size, &p, &type) || !ReadVint(data, size, &p, &flags)) break;
    if ((flags & 0x01) != 0 && !ReadVint(data, size, &p, &extra_size)) break;
    if ((flags & 0x02) != 0 && !ReadVint(data, size, &p, &data_size)) break;
    if (type == 4) return kArchiveEncrypted;  // the archive's headers are encrypted
    if ((type == 2 || type == 3) && extra_size > 0 && extra_size <= size) {
      // The extra area closes the header: a record of type 1 encrypts the file's data.
      std::size_t e = size - static_cast<std::size_t>(extra_size);
      while (e < size) {
        std::uint64_t record_size = 0;
        if (!ReadVint(data, size, &e, &record_size) || record_size == 0 || record_size > size - e) {
          break;
        }
        // A cursor of its own, so that `e` still steps over the whole record from its start.
        std::size_t r = e;
        std::uint64_t record_type = 0;
        if (ReadVint(data, size, &r, &record_type) && record_type == 1) return kArchiveEncrypted;
        e += static_cast<std::size_t>(record_size);
      }
    }
    if (type == 5) break;  // end of archive
    at = header_at + header_size + data_size;
  }
  return kArchiveClear;
}

}  // namespace

int ArchiveEncryption(int fd, bool zip) {
  struct stat st;
  // The walkers need a fixed size and reads at offsets, so a folder or a pipe ends here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kArchiveUnread;
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (zip) return ZipEncryption(fd, file_size);
  unsigned char marker[8] = {};
  if (file_size < 8 || !ReadAt(fd, 0, marker, sizeof marker)) return kArchiveClear;
  // The two markers first differ in their seventh byte, 0 or 1, so 7 bytes settle this one.
  if (std::memcmp(marker, "Rar!\x1a\x07\x00", 7) == 0) return Rar4Encryption(fd, file_size);
  if (std::memcmp(marker, "Rar!\x1a\x07\x01\x00", 8) == 0) return Rar5Encryption(fd, file_size);
  return kArchiveClear;
}
