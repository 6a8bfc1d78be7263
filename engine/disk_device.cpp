/*
 * Owns one open disk or disk image and moves exact byte counts to and from it, with a separate
 * 64-bit seek for descriptors. Open classifies the file and stores the descriptor only after its
 * checks pass; Size, ReadAt, WriteAt and ReadHere then fail at once while nothing is open. ReadAt
 * and WriteAt carry their own offset and leave the file position alone, whereas ReadHere continues
 * from the position that a Seek64 on the same descriptor left.
 */
#include "engine/disk_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace {

// Shared by the whole process: the first ENOSYS sets it, and later Seek64 calls skip the 64-bit
// call.
bool large_seek_missing = false;

constexpr unsigned kIdeMajorFirst = 3;
constexpr unsigned kIdeMajorSecond = 22;
constexpr unsigned kFloppyMajor = 2;

}  // namespace

std::int64_t Seek64(int fd, std::int64_t offset, int whence) {
#ifdef SYS__llseek
  if (!large_seek_missing) {
    long long result = 0;
    // The kernel call takes the offset in two halves: 5 GB is 0x140000000, so high is 1 and low is
    // 0x40000000. The casts to unsigned keep the bit pattern of a negative offset intact.
    const auto high = static_cast<unsigned long>(static_cast<std::uint64_t>(offset) >> 32);
    const auto low = static_cast<unsigned long>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    if (syscall(SYS__llseek, fd, high, low, &result, whence) == 0) return result;
    // Only ENOSYS leads on to the plain seek; other errors concern this descriptor or offset and
    // go back with errno untouched.
    if (errno != ENOSYS) return -1;
    large_seek_missing = true;
  }
  // 2147483647 still passes; 2147483648 is refused here, before the cast to long could cut it
  // short where long has 32 bits.
  if (offset > INT_MAX || offset < INT_MIN) {
    errno = EINVAL;
    return -1;
  }
  const long result = syscall(SYS_lseek, fd, static_cast<long>(offset), whence);
  return result < 0 ? -1 : static_cast<std::int64_t>(result);
#else
  // Without the split call lseek does the work, and the flag merely imposes the same range limit.
  if (large_seek_missing && (offset > INT_MAX || offset < INT_MIN)) {
    errno = EINVAL;
    return -1;
  }
  const off_t result = lseek(fd, static_cast<off_t>(offset), whence);
  return result < 0 ? -1 : static_cast<std::int64_t>(result);
#endif
}

void Seek64SetLargeSeekMissing(bool missing) { large_seek_missing = missing; }

DiskDevice::~DiskDevice() { Close(); }

DiskDevice::DiskDevice(DiskDevice&& other) noexcept
    : fd_(std::move(other.fd_)), block_device_(other.block_device_), kind_(other.kind_) {}

DiskDevice& DiskDevice::operator=(DiskDevice&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::move(other.fd_);
    block_device_ = other.block_device_;
    kind_ = other.kind_;
  }
  return *this;
}

int DiskDevice::Open(const char* path, int access) {
  // The old device goes first, so a failed Open leaves the object closed, not on its previous
  // disk.
  Close();
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK so that a FIFO or a terminal named as a disk cannot hold the open; it changes
  // nothing for block devices and regular files, the only kinds kept.
  UniqueFd fd(open(path, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) return -1;
  struct stat status {};
  if (fstat(fd.Get(), &status) != 0) {
    // Closing the descriptor may change errno, so the fstat error is kept across Reset.
    const int saved = errno;
    fd.Reset();
    errno = saved;
    return -1;
  }
  if (!S_ISBLK(status.st_mode) && !S_ISREG(status.st_mode)) {
    fd.Reset();
    errno = ENODEV;
    return -1;
  }
  const int flags = fcntl(fd.Get(), F_GETFL);
  // The flag was needed for the open alone; it is cleared so that later transfers use ordinary
  // blocking mode.
  if (flags >= 0) (void)fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  fd_ = std::move(fd);
  block_device_ = S_ISBLK(status.st_mode);
  kind_ = DiskDeviceKind::kOther;
  if (block_device_) {
    const unsigned device_major = major(status.st_rdev);
    const unsigned device_minor = minor(status.st_rdev);
    // Major 3 with minor 0 is kIde, major 2 is kFloppy, and a block device with major 8 stays
    // kOther. Image files skip this test and are kOther too.
    if ((device_major == kIdeMajorFirst || device_major == kIdeMajorSecond) && device_minor < 256) {
      kind_ = DiskDeviceKind::kIde;
    } else if (device_major == kFloppyMajor) {
      kind_ = DiskDeviceKind::kFloppy;
    }
  }
  return 0;
}

void DiskDevice::Close() {
  fd_.Reset();
  block_device_ = false;
  kind_ = DiskDeviceKind::kOther;
}

std::int64_t DiskDevice::Size() const {
  if (!fd_.Valid()) return -1;
  // For a block device st_size does not give the capacity, so the driver is asked for it in bytes.
  if (block_device_) {
    std::uint64_t bytes = 0;
    if (ioctl(fd_.Get(), BLKGETSIZE64, &bytes) != 0 ||
        bytes > static_cast<std::uint64_t>(INT64_MAX)) {
      return -1;
    }
    return static_cast<std::int64_t>(bytes);
  }
  struct stat status {};
  if (fstat(fd_.Get(), &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

bool DiskDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const {
  // Comparing by subtraction avoids a sum that could wrap: for 512 bytes the last accepted offset
  // is INT64_MAX - 512, which keeps each position in the loop within a signed 64-bit offset.
  if (!fd_.Valid() || offset > static_cast<std::uint64_t>(INT64_MAX) - length) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got =
        pread(fd_.Get(), bytes + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means end of file. Bytes already read stay in the buffer, so its contents count only
    // when the result is true.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool DiskDevice::WriteAt(std::uint64_t offset, const void* buffer, std::size_t length) const {
  if (!fd_.Valid() || offset > static_cast<std::uint64_t>(INT64_MAX) - length) return false;
  if (!block_device_) {
    // An image file stands for a disk of fixed size: writing past its end would grow it.
    const std::int64_t size = Size();
    // The sum cannot wrap after the check above. In an image of 1048576 bytes, 512 bytes at
    // 1048064 just fit, while at 1048065 they are refused.
    if (size < 0 || offset + length > static_cast<std::uint64_t>(size)) {
      errno = ENOSPC;
      return false;
    }
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put =
        pwrite(fd_.Get(), bytes + done, length - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool DiskDevice::ReadHere(void* buffer, std::size_t length) const {
  if (!fd_.Valid()) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    // Each read advances the file position, so after a failure partway the position is no longer
    // where the call began.
    const ssize_t got = read(fd_.Get(), bytes + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}
