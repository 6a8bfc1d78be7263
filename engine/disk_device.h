// An open disk device (a block device or a disk image file) with whole-sector transfers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/unique_fd.h"

constexpr std::size_t kDiskSectorSize = 512;

// What kind of disk a device is; only the IDE and floppy numbers of the kernel are told apart.
enum class DiskDeviceKind { kOther, kIde, kFloppy };

// Seeks `fd` with the kernel's 64-bit seek. Returns the new offset, or -1 with errno set. Where the
// kernel lacks the 64-bit call (ENOSYS) that is remembered and the plain seek serves offsets below
// 2 GB; larger offsets then fail with EINVAL.
[[nodiscard]] std::int64_t Seek64(int fd, std::int64_t offset, int whence);

// Makes Seek64 behave as on a kernel without the 64-bit seek (true) or forget that it had found it
// missing (false). Meant for tests.
void Seek64SetLargeSeekMissing(bool missing);

// Owns the descriptor of one disk device. Only block devices and regular files (disk images) are
// accepted: a FIFO, a terminal or a tape named as a disk is refused without blocking.
class DiskDevice {
 public:
  DiskDevice() = default;
  ~DiskDevice();
  DiskDevice(const DiskDevice&) = delete;
  DiskDevice& operator=(const DiskDevice&) = delete;
  DiskDevice(DiskDevice&& other) noexcept;
  DiskDevice& operator=(DiskDevice&& other) noexcept;

  // Opens `path` with `access` (O_RDONLY, O_WRONLY or O_RDWR). Returns 0, or -1 with errno set
  // (ENODEV for a file that is neither a block device nor a regular file).
  [[nodiscard]] int Open(const char* path, int access);
  void Close();

  bool is_open() const { return fd_.Valid(); }
  int fd() const { return fd_.Get(); }
  DiskDeviceKind kind() const { return kind_; }
  bool is_block_device() const { return block_device_; }

  // The size in bytes (the file's length, or the block device's capacity); -1 when unknown.
  std::int64_t Size() const;

  // Reads exactly `length` bytes at `offset`, looping over short transfers and EINTR. Returns true
  // only when every byte was transferred; end of file before that is a failure.
  [[nodiscard]] bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const;
  // Writes exactly `length` bytes at `offset`, as ReadAt. A disk image file is never extended:
  // a write reaching past its end fails before anything is written.
  [[nodiscard]] bool WriteAt(std::uint64_t offset, const void* buffer, std::size_t length) const;
  // Reads exactly `length` bytes from the current position (after a Seek64).
  [[nodiscard]] bool ReadHere(void* buffer, std::size_t length) const;

 private:
  UniqueFd fd_;
  bool block_device_ = false;
  DiskDeviceKind kind_ = DiskDeviceKind::kOther;
};
