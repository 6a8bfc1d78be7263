/*
 * Serves open, read, write, seek, resize and close calls through one handle type that stands for a
 * disk descriptor, a shared memory-file node or a block of bytes in memory. HostFileOpen and
 * HostFileOpenImage build the handle, the later calls test its node and image fields to pick the
 * branch, and HostFileClose ends its life. Handles on the same memory file share the node's bytes
 * and size, while each keeps its own position; a disk handle leaves its position to the kernel.
 * The functions that take a name or path work without a handle, and HostReadWholeFile fills a
 * HostFileImage that HostFreeFileImage later releases.
 */
#include "engine/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/host_memory.h"
#include "engine/host_runtime.h"
#include "engine/memory_file.h"
#include "support/unique_fd.h"

// An open host file: a descriptor (disk file), a memory-file node (the first field then holds the
// position), or a read-only image of bytes in memory (the first field holds the position).
struct HostFile {
  // For a memory file or an image these 32 bits are an unsigned position, so go through Position
  // and SetPosition; only a disk file may use the field directly, as its descriptor.
  std::int32_t descriptor_or_position;
  // Non-null marks a memory file. The handle then counts as one of the node's users until
  // HostFileClose.
  MemoryFileNode* node;
  // Non-null marks an image, even one of zero bytes. With node and image both null the handle is a
  // disk file.
  const std::uint8_t* image;
  std::uint32_t image_size;
};

namespace {

constexpr std::uint64_t kMaxPosition = 0xFFFFFFFFull;

// The cast comes before the multiplication so that large settings don't overflow: 4194304 KB gives
// 4294967296 bytes, which 32 bits can't hold. A setting of 0 is a real limit of zero bytes; only
// negative values mean no limit.
std::uint64_t MemoryLimitBytes() {
  std::int32_t kb = HostConfig().mem_files_max_kb;
  if (kb < 0) return kMemoryFileNoLimit;
  return static_cast<std::uint64_t>(kb) * 1024;
}

// Zeroing gives position 0 and no node or image, so the opener has to set just the fields of its
// own kind. Failure comes back as HostNoFile(), not null.
HostFileHandle NewHandle() {
  auto* file = static_cast<HostFile*>(HostAllocInternal(sizeof(HostFile)));
  if (file == nullptr) return HostNoFile();
  std::memset(file, 0, sizeof *file);
  return file;
}

bool IsMemory(const HostFile* file) { return file->node != nullptr; }
bool IsImage(const HostFile* file) { return file->image != nullptr; }

std::uint32_t Position(const HostFile* file) {
  return static_cast<std::uint32_t>(file->descriptor_or_position);
}
// Positions from 2 GB up are stored as negative numbers and come back intact through Position:
// 3000000000 is kept as -1294967296.
void SetPosition(HostFile* file, std::uint32_t position) {
  file->descriptor_or_position = static_cast<std::int32_t>(position);
}

bool DiskSize(int fd, std::uint64_t* size) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// The open() flags and creation mode of an access and disposition pair; false for an unknown
// disposition.
bool OpenFlags(std::uint32_t access, std::uint32_t disposition, int* flags, mode_t* mode) {
  // The two codes are matched exactly, so any other value, 0 included, opens for reading and
  // writing. The mode matters only if the open creates the file, and the process umask still
  // applies to it.
  if (access == kHostAccessRead) {
    *flags = O_RDONLY;
    *mode = 0400;
  } else if (access == kHostAccessWrite) {
    *flags = O_WRONLY;
    *mode = 0200;
  } else {
    *flags = O_RDWR;
    *mode = 0600;
  }
  switch (disposition) {
    case kHostCreateTruncate:
      *flags |= O_CREAT | O_TRUNC;
      return true;
    // O_EXCL is not set, so a file that already exists is opened with its contents kept.
    case kHostCreateKeep:
    case kHostOpenAlways:
      *flags |= O_CREAT;
      return true;
    // Without O_CREAT, open() fails when the name is missing.
    case kHostOpenExisting:
      return true;
    case kHostTruncateExisting:
      *flags |= O_TRUNC;
      return true;
    default:
      return false;
  }
}

// Handles the move for memory files, growing the node first if the target lies past its data. The
// position is set last, so every failed return leaves it where it was.
std::uint32_t SeekMemory(HostFile* file, std::int64_t target) {
  MemoryFileNode* node = file->node;
  if (target < 0 || static_cast<std::uint64_t>(target) > kMaxPosition) return kHostSeekFailed;
  // A target past the limit fails: the file could never be written there.
  if (static_cast<std::uint64_t>(target) > MemoryLimitBytes()) return kHostSeekFailed;
  auto wanted = static_cast<std::uint32_t>(target);
  if (wanted > node->size) {
    // The gap from the end of the data to the target reads as zero bytes.
    static const std::uint8_t kZeros[4096] = {};
    std::uint32_t old_size = node->size;
    std::uint32_t at = node->size;
    while (at < wanted) {
      // The gap is filled in blocks of at most 4096 bytes. Going from size 100 to target 5000
      // leaves 4900 bytes, written as 4096 and then 804.
      std::uint32_t piece = wanted - at < sizeof kZeros ? wanted - at : sizeof kZeros;
      if (!MemoryFileWrite(node, at, kZeros, piece, MemoryLimitBytes())) {
        // Earlier pieces may already have lengthened the file, so the old size is put back and the
        // failed seek leaves the length unchanged.
        node->size = old_size;
        return kHostSeekFailed;
      }
      at += piece;
    }
  }
  SetPosition(file, wanted);
  return wanted;
}

// Moves to `target` in a file of `size` bytes (as just read).
std::uint32_t SeekDisk(HostFile* file, std::int64_t target, std::uint64_t size) {
  int fd = file->descriptor_or_position;
  if (target < 0 || static_cast<std::uint64_t>(target) > kMaxPosition) return kHostSeekFailed;
  // Extending the file fills the gap with zero bytes.
  if (static_cast<std::uint64_t>(target) > size && ftruncate(fd, static_cast<off_t>(target)) != 0) {
    return kHostSeekFailed;
  }
  // ftruncate() doesn't move the file offset, so this call is needed after growing the file too.
  // Growing takes a descriptor open for writing; on a read-only one a target past the end fails
  // above.
  off_t result = lseek(fd, static_cast<off_t>(target), SEEK_SET);
  if (result < 0) return kHostSeekFailed;
  return static_cast<std::uint32_t>(result);
}

}  // namespace

HostFileHandle HostFileOpen(const char* name, std::uint32_t access, std::uint32_t /*share*/,
                            void* /*security*/, std::uint32_t disposition,
                            std::uint32_t /*attributes*/, void* /*template_file*/) {
  if (name == nullptr || name[0] == '\0') return HostNoFile();
  if (HostStackCheck(0) != 0) return HostNoFile();
  int flags = 0;
  mode_t mode = 0;
  if (!OpenFlags(access, disposition, &flags, &mode)) return HostNoFile();

  // Memory files are looked up before the disk, so a registered name hides a disk file of the same
  // name.
  if (HostConfig().use_memory_files) {
    if (MemoryFileNode* node = MemoryFileFind(name)) {
      if (!MemoryFilePrepare(node)) return HostNoFile();
      HostFileHandle file = NewHandle();
      if (!HostFileValid(file)) return HostNoFile();
      file->node = node;
      // Counted only once the handle exists, so a failed allocation leaves no user behind.
      // HostFileClose gives this one back through MemoryFileRelease.
      ++node->users;
      return file;
    }
  }
  // A registered temporary name is the engine's own file: never reached through a link.
  if (MemoryFileRegistered(name)) flags |= O_NOFOLLOW;
  // Not blocking on a FIFO or a device; the flag is dropped again once the file is open.
  UniqueFd fd;
  do {
    fd.Reset(open(name, flags | O_CLOEXEC | O_NONBLOCK, mode));
  } while (!fd.Valid() && errno == EINTR);
  if (!fd.Valid()) return HostNoFile();
  int status = fcntl(fd.Get(), F_GETFL);
  if (status >= 0) fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK);
  HostFileHandle file = NewHandle();
  if (!HostFileValid(file)) return HostNoFile();
  // Release hands the descriptor over to the handle; from here on HostFileClose is what closes it.
  file->descriptor_or_position = fd.Release();
  return file;
}

bool HostFileIdentity(HostFileHandle handle, std::uint64_t* device, std::uint64_t* inode,
                      std::uint32_t* mode) {
  // The kind must be checked before fstat(), because for the other two kinds the first field is a
  // position and could match an unrelated open descriptor.
  if (!HostFileValid(handle) || handle->node != nullptr || handle->image != nullptr) return false;
  struct stat st {};
  if (fstat(handle->descriptor_or_position, &st) != 0) return false;
  if (device != nullptr) *device = static_cast<std::uint64_t>(st.st_dev);
  if (inode != nullptr) *inode = static_cast<std::uint64_t>(st.st_ino);
  if (mode != nullptr) *mode = static_cast<std::uint32_t>(st.st_mode);
  return true;
}

HostFileHandle HostFileOpenImage(const void* data, std::uint32_t size) {
  if (data == nullptr && size != 0) return HostNoFile();
  // Stands in for null data of size 0. The image pointer must not be null, or the handle would
  // pass for a disk file with descriptor 0, which is normally standard input.
  static const std::uint8_t kEmpty[1] = {0};
  HostFileHandle file = NewHandle();
  if (!HostFileValid(file)) return HostNoFile();
  file->image = data != nullptr ? static_cast<const std::uint8_t*>(data) : kEmpty;
  file->image_size = size;
  return file;
}

// Reaching the end is not a failure: the call returns 1 with a smaller count, possibly 0, so
// callers must look at `*bytes_read` to notice the end.
std::int32_t HostFileRead(HostFileHandle file, void* buffer, std::uint32_t count,
                          std::uint32_t* bytes_read, void* /*ignored*/) {
  std::uint32_t done = 0;
  if (bytes_read != nullptr) *bytes_read = 0;
  if (!HostFileValid(file) || (buffer == nullptr && count != 0)) return 0;
  if (count == 0) return 1;
  if (IsMemory(file)) {
    // A position can end up past the size when another handle on the same node shortens the file
    // with HostFileSetEnd.
    if (Position(file) > file->node->size) return 0;
    done = MemoryFileRead(file->node, Position(file), buffer, count);
    SetPosition(file, Position(file) + done);
  } else if (IsImage(file)) {
    std::uint32_t at = Position(file);
    if (at < file->image_size) {
      // Comparing with the bytes left avoids adding position and count, which could wrap. With 10
      // bytes, position 7 and a count of 8, 3 bytes are left and 3 are copied.
      done = file->image_size - at < count ? file->image_size - at : count;
      std::memcpy(buffer, file->image + at, done);
      SetPosition(file, at + done);
    }
  } else {
    auto* out = static_cast<std::uint8_t*>(buffer);
    // read() may deliver less than asked, so the loop goes on until the count is met or the file
    // ends. An interrupted call is simply repeated.
    while (done < count) {
      ssize_t n = read(file->descriptor_or_position, out + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      // `*bytes_read` keeps the 0 set at the start, even if earlier rounds already filled part of
      // the buffer.
      if (n < 0) return 0;
      if (n == 0) break;
      done += static_cast<std::uint32_t>(n);
    }
  }
  if (bytes_read != nullptr) *bytes_read = done;
  return 1;
}

// A memory file reports either the full count or 0. A disk file can stop midway, for example on a
// full disk; it then returns 0 while `*bytes_written` tells how much went out.
std::int32_t HostFileWrite(HostFileHandle file, const void* data, std::uint32_t count,
                           std::uint32_t* bytes_written, void* /*ignored*/) {
  if (bytes_written != nullptr) *bytes_written = 0;
  if (!HostFileValid(file) || (data == nullptr && count != 0)) return 0;
  if (count == 0) return 1;
  if (IsImage(file)) return 0;
  if (IsMemory(file)) {
    if (!MemoryFileWrite(file->node, Position(file), data, count, MemoryLimitBytes())) return 0;
    SetPosition(file, Position(file) + count);
    if (bytes_written != nullptr) *bytes_written = count;
    return 1;
  }
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = write(file->descriptor_or_position, in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  if (bytes_written != nullptr) *bytes_written = done;
  return done == count ? 1 : 0;
}

std::int32_t HostFileClose(HostFileHandle file) {
  if (!HostFileValid(file)) return 0;
  std::int32_t result = 1;
  // The node must be released before the handle is freed, since the pointer to it lives in the
  // handle. An image's bytes belong to the caller and are left alone.
  if (IsMemory(file)) {
    MemoryFileRelease(file->node);
  } else if (!IsImage(file)) {
    // After close() fails the descriptor is gone all the same (Linux): never close it twice.
    if (close(file->descriptor_or_position) != 0) result = 0;
  }
  HostFreeInternal(file);
  return result;
}

// Works out the absolute target from the method, then leaves the move and its limits to the branch
// for the handle's kind.
std::uint32_t HostFileSeek(HostFileHandle file, std::int32_t distance, std::int32_t* /*ignored*/,
                           std::uint32_t method) {
  if (!HostFileValid(file)) return kHostSeekFailed;
  std::int64_t base = 0;
  std::int64_t offset = distance;
  std::uint64_t size = 0;
  std::uint64_t current = 0;
  if (IsMemory(file)) {
    size = file->node->size;
    current = Position(file);
  } else if (IsImage(file)) {
    size = file->image_size;
    current = Position(file);
  } else {
    // The size is read once, for the move and for growing the file; the position only when
    // the move is from it (each costs a system call, and the scan seeks before every page).
    int fd = file->descriptor_or_position;
    if (!DiskSize(fd, &size)) return kHostSeekFailed;
    if (method == kHostSeekCurrent) {
      off_t at = lseek(fd, 0, SEEK_CUR);
      if (at < 0) return kHostSeekFailed;
      current = static_cast<std::uint64_t>(at);
    }
  }
  switch (method) {
    case kHostSeekSet:
      // A position from the start is never negative: the distance is taken as unsigned, so files
      // up to 4 GB can be reached.
      offset = static_cast<std::uint32_t>(distance);
      break;
    case kHostSeekCurrent:
      base = static_cast<std::int64_t>(current);
      break;
    case kHostSeekEnd:
      base = static_cast<std::int64_t>(size);
      break;
    default:
      return kHostSeekFailed;
  }
  // The sum is done in 64 bits so that it can't wrap before the range checks: position 3000000000
  // plus distance 2000000000 gives 5000000000, which is refused as above kMaxPosition.
  std::int64_t target = base + offset;
  if (IsMemory(file)) return SeekMemory(file, target);
  if (IsImage(file)) {
    // A read-only image cannot be extended.
    if (target < 0 || static_cast<std::uint64_t>(target) > file->image_size) return kHostSeekFailed;
    // A target equal to the image size is allowed; a read there succeeds with 0 bytes.
    SetPosition(file, static_cast<std::uint32_t>(target));
    return static_cast<std::uint32_t>(target);
  }
  return SeekDisk(file, target, size);
}

std::int32_t HostFileSetEnd(HostFileHandle file) {
  if (!HostFileValid(file) || IsImage(file)) return 0;
  if (IsMemory(file)) {
    if (Position(file) > file->node->size) return 0;
    // The size is held in the node, so every handle on this memory file sees the new end at once.
    // The position check above means this can shorten the file but not lengthen it.
    file->node->size = Position(file);
    return 1;
  }
  int fd = file->descriptor_or_position;
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return 0;
  return ftruncate(fd, at) == 0 ? 1 : 0;
}

std::uint32_t HostFileSize(HostFileHandle file, std::uint32_t* high) {
  if (high != nullptr) *high = 0;
  if (!HostFileValid(file)) return 0;
  if (IsMemory(file)) return file->node->size;
  if (IsImage(file)) return file->image_size;
  std::uint64_t size = 0;
  if (!DiskSize(file->descriptor_or_position, &size)) return 0;
  // Large sizes are capped rather than cut to 32 bits, which would make a 5 GB file look like 1
  // GB. A result of 0 can mean an empty file as well as a failure.
  return size > kMaxPosition ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

std::int32_t HostFileDelete(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  // Both places are tried whatever the first one yields, because a memory file and a disk file may
  // carry the same name. One success is enough for a result of 1.
  int removed = MemoryFileRemove(name);
  bool unlinked = unlink(name) == 0;
  return removed > 0 || unlinked ? 1 : 0;
}

// The path is copied as it stands: a relative path stays relative, and dots and links are not
// resolved.
std::uint32_t HostFullPathName(const char* path, std::uint32_t buffer_size, char* buffer,
                               char** file_part) {
  if (path == nullptr || buffer == nullptr || buffer_size == 0) return 0;
  std::size_t length = std::strlen(path);
  // A path cut to fit would name another file: refuse it instead.
  if (length >= buffer_size) {
    buffer[0] = '\0';
    if (file_part != nullptr) *file_part = buffer;
    return 0;
  }
  std::memcpy(buffer, path, length + 1);
  // For "a/b.txt" this points at "b.txt"; for a path ending in '/' it points at the terminating
  // zero.
  if (file_part != nullptr) {
    char* slash = std::strrchr(buffer, '/');
    *file_part = slash != nullptr ? slash + 1 : buffer;
  }
  return static_cast<std::uint32_t>(length);
}

std::int32_t HostFileExists(const char* name) {
  struct stat st {};
  // stat() follows links and accepts any file type, so a directory counts as existing while a
  // dangling link doesn't.
  return name != nullptr && stat(name, &st) == 0 ? 1 : 0;
}

std::uint32_t HostFileMode(const char* name) {
  struct stat st {};
  if (name == nullptr || stat(name, &st) != 0) return 0;
  return static_cast<std::uint32_t>(st.st_mode);
}

std::uint32_t HostGetAttributes(const char* name) {
  if (MemoryFileFind(name) != nullptr) return 0;
  return HostFileMode(name);
}

std::int32_t HostSetAttributes(const char* name, std::uint32_t /*attributes*/) {
  if (MemoryFileFind(name) != nullptr) return 0;
  return HostFileExists(name);
}

std::int32_t HostGetDiskFreeSpace(const char* /*path*/, std::uint32_t* /*sectors_per_cluster*/,
                                  std::uint32_t* /*bytes_per_sector*/,
                                  std::uint32_t* /*free_clusters*/,
                                  std::uint32_t* /*total_clusters*/) {
  return 0;
}

// The image is cleared before anything can fail and filled only at the very end, so after an error
// it holds a null pointer and size 0.
std::int32_t HostReadWholeFile(const char* path, std::uint32_t max_size, HostFileImage* image) {
  if (image == nullptr) return kHostReadFailed;
  *image = HostFileImage{};
  if (path == nullptr || path[0] == '\0') return kHostReadCannotOpen;
  UniqueFd fd;
  do {
    // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO; the file type can
    // only be checked once there is a descriptor.
    fd.Reset(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  } while (!fd.Valid() && errno == EINTR);
  if (!fd.Valid()) return kHostReadCannotOpen;
  struct stat st {};
  // Asking the descriptor rather than the path ties the type, size and identity to the very file
  // being read, even if the name is replaced meanwhile.
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    return kHostReadCannotOpen;
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_size ||
      static_cast<std::uint64_t>(st.st_size) >= 0xFFFFFFFFull) {
    return kHostReadTooLarge;
  }
  auto size = static_cast<std::uint32_t>(st.st_size);
  auto* data = static_cast<std::uint8_t*>(HostAlloc(size));
  if (data == nullptr) return kHostReadNoMemory;
  std::uint32_t done = 0;
  bool failed = false;
  while (done < size) {
    ssize_t n = read(fd.Get(), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 here means the file ended before the size seen by fstat(), so it shrank and
    // the read counts as failed.
    if (n <= 0) {
      failed = true;
      break;
    }
    done += static_cast<std::uint32_t>(n);
  }
  // A file that grew while it was read is refused as well: the bytes must be the whole file.
  if (!failed) {
    std::uint8_t extra = 0;
    ssize_t n;
    do {
      n = read(fd.Get(), &extra, 1);
    } while (n < 0 && errno == EINTR);
    // Only a clean end of file passes: 1 means there was a further byte, and a negative value
    // means the check itself failed.
    failed = n != 0;
  }
  fd.Reset();
  if (failed) {
    HostFree(data);
    return kHostReadFailed;
  }
  data[size] = 0;
  image->data = data;
  image->size = size;
  // These come from the same fstat() as the size, so a caller can compare them with what
  // HostFileIdentity reports for another handle.
  image->device = static_cast<std::uint64_t>(st.st_dev);
  image->inode = static_cast<std::uint64_t>(st.st_ino);
  return kHostReadOk;
}

// The struct itself stays with the caller; clearing it leaves no pointer to the freed block.
void HostFreeFileImage(HostFileImage* image) {
  if (image == nullptr) return;
  HostFree(image->data);
  *image = HostFileImage{};
}
