// Small disk images for the tests of the disk services: images written as sparse files with only
// the sectors a test sets (into the test kit's TempFolder::Short, as device paths in the drive
// table are short), and loop devices over them.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "testkit/temp_folder.h"

namespace disk_test {

using Sector = std::vector<std::uint8_t>;

// The cylinder/head/sector address of `lba` on a disk of `heads` x `sectors`, packed as a
// partition entry holds it (head; sector and cylinder bits 8-9; cylinder bits 0-7).
inline void PackChs(std::uint64_t lba, std::uint32_t heads, std::uint32_t sectors,
                    std::uint8_t* out) {
  std::uint64_t cylinder = lba / (static_cast<std::uint64_t>(heads) * sectors);
  const std::uint32_t head = static_cast<std::uint32_t>((lba / sectors) % heads);
  const std::uint32_t sector = static_cast<std::uint32_t>(lba % sectors) + 1;
  if (cylinder > 1023) cylinder = 1023;
  out[0] = static_cast<std::uint8_t>(head);
  out[1] = static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0));
  out[2] = static_cast<std::uint8_t>(cylinder & 0xFF);
}

// A disk image of `total_sectors` sectors; sectors not set read as zeros.
class DiskImage {
 public:
  explicit DiskImage(std::uint64_t total_sectors) : total_sectors_(total_sectors) {}

  Sector& At(std::uint64_t sector) {
    Sector& bytes = sectors_[sector];
    bytes.resize(512, 0);
    return bytes;
  }

  // Writes a partition entry into slot `slot` (0-3) of the table in sector `table_sector`; with
  // a geometry given, the entry's start and end addresses are filled for it.
  void SetEntry(std::uint64_t table_sector, int slot, std::uint8_t type, std::uint32_t start,
                std::uint32_t size, std::uint32_t heads = 0, std::uint32_t sectors = 0) {
    std::uint8_t* entry = At(table_sector).data() + 446 + 16 * slot;
    entry[4] = type;
    for (int i = 0; i < 4; ++i) {
      entry[8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
      entry[12 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    if (heads != 0 && sectors != 0 && size != 0) {
      const std::uint64_t absolute = table_sector + start;
      PackChs(absolute, heads, sectors, entry + 1);
      PackChs(absolute + size - 1, heads, sectors, entry + 5);
    }
  }

  void Sign(std::uint64_t sector) {
    At(sector)[510] = 0x55;
    At(sector)[511] = 0xAA;
  }

  // Fills every sector from `first` to `last` with its own number in each of its bytes pairs.
  void Number(std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t sector = first; sector <= last; ++sector) {
      Sector& bytes = At(sector);
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        bytes[i] = static_cast<std::uint8_t>(sector);
        bytes[i + 1] = static_cast<std::uint8_t>(sector >> 8);
      }
    }
  }

  bool WriteTo(const std::string& path) const {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(total_sectors_ * 512)) == 0;
    for (const auto& [sector, bytes] : sectors_) {
      if (sector >= total_sectors_) continue;
      ok = ok && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(sector * 512)) ==
                     static_cast<ssize_t>(bytes.size());
    }
    return close(fd) == 0 && ok;
  }

 private:
  std::uint64_t total_sectors_;
  std::map<std::uint64_t, Sector> sectors_;
};

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  std::uint8_t chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return bytes;
}

// Everything written to a temporary stream so far.
inline std::string StreamText(std::FILE* stream) {
  std::string text;
  if (stream == nullptr) return text;
  std::fflush(stream);
  std::rewind(stream);
  int c = 0;
  while ((c = std::fgetc(stream)) != EOF) text.push_back(static_cast<char>(c));
  return text;
}

// Whether loop devices can be set up here (root, and the loop control device present).
inline bool LoopDevicesAvailable() {
  return geteuid() == 0 && access("/dev/loop-control", F_OK) == 0 &&
         (access("/usr/sbin/losetup", X_OK) == 0 || access("/sbin/losetup", X_OK) == 0);
}

// A loop device over an image file, detached in the destructor.
class LoopDevice {
 public:
  // `options` go to losetup before the image ("-r", "-o 1048576 --sizelimit 524288").
  LoopDevice(const std::string& image, const std::string& options) {
    const std::string command = "losetup -f --show " + options + " '" + image + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return;
    char line[128] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string name(line);
      while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
      if (name.rfind("/dev/loop", 0) == 0) path_ = name;
    }
    pclose(pipe);
  }
  ~LoopDevice() {
    if (!path_.empty()) {
      const std::string command = "losetup -d " + path_ + " 2>/dev/null";
      if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not detach %s\n", path_.c_str());
    }
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace disk_test
