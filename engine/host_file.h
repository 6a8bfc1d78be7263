// Host files in a Win32 style over POSIX: access and disposition codes, positions, sizes,
// attributes; a registered temporary name opens as a memory file when memory files are on.
#pragma once

#include <cstdint>

struct HostFile;
// An open host file; null and HostNoFile() stand for "no handle", and every service given one
// fails.
using HostFileHandle = HostFile*;

inline HostFileHandle HostNoFile() { return reinterpret_cast<HostFileHandle>(-1); }
inline bool HostFileValid(HostFileHandle handle) {
  return handle != nullptr && handle != HostNoFile();
}

// Access codes.
constexpr std::uint32_t kHostAccessRead = 0x80000000;       // a created file gets mode 0400
constexpr std::uint32_t kHostAccessWrite = 0x40000000;      // a created file gets mode 0200
constexpr std::uint32_t kHostAccessReadWrite = 0xC0000000;  // any other value: mode 0600
// Disposition codes.
constexpr std::uint32_t kHostCreateTruncate = 1;  // create, truncating an existing file
constexpr std::uint32_t kHostCreateKeep = 2;      // create when missing, keep an existing file
constexpr std::uint32_t kHostOpenExisting = 3;    // open an existing file only
constexpr std::uint32_t kHostOpenAlways = 4;      // as kHostCreateKeep
constexpr std::uint32_t kHostTruncateExisting = 5;
// Seek methods.
constexpr std::uint32_t kHostSeekSet = 0;
constexpr std::uint32_t kHostSeekCurrent = 1;
constexpr std::uint32_t kHostSeekEnd = 2;
// The failed result of HostFileSeek.
constexpr std::uint32_t kHostSeekFailed = 0xFFFFFFFF;

// The longest path (with its terminating zero) that the host layer takes.
constexpr std::uint32_t kHostPathMax = 512;

// Opens `name`. Share, security, attributes and template are ignored. Returns the handle, or
// HostNoFile() when the name is missing or too long, the stack is short or open() fails.
[[nodiscard]] HostFileHandle HostFileOpen(const char* name, std::uint32_t access,
                                          std::uint32_t share, void* security,
                                          std::uint32_t disposition, std::uint32_t attributes,
                                          void* template_file);
// Reads up to `count` bytes at the position into `buffer`; `*bytes_read` gets the count read.
// Returns 1, or 0 on failure (a memory file positioned beyond its size fails).
[[nodiscard]] std::int32_t HostFileRead(HostFileHandle handle, void* buffer, std::uint32_t count,
                                        std::uint32_t* bytes_read, void* ignored);
// Writes `count` bytes at the position; `*bytes_written` gets the count written. Returns 1 or 0.
[[nodiscard]] std::int32_t HostFileWrite(HostFileHandle handle, const void* data,
                                         std::uint32_t count, std::uint32_t* bytes_written,
                                         void* ignored);
// Closes the handle and frees it. A memory file drops one user; one already deleted by name is
// freed with its last user. Returns 1, or 0 when close() fails or the handle is not valid.
std::int32_t HostFileClose(HostFileHandle handle);
// Positions the file: method 0 from the start, 1 from the position, 2 from the end. A gap past the
// end is filled with zero bytes. Returns the new position, or kHostSeekFailed (position unchanged)
// for a bad handle, method or target, a memory file whose limit the target passes, or a gap that
// cannot be filled.
std::uint32_t HostFileSeek(HostFileHandle handle, std::int32_t distance, std::int32_t* ignored,
                           std::uint32_t method);
// Ends the file at the position. Returns 1 or 0.
std::int32_t HostFileSetEnd(HostFileHandle handle);
// The size in bytes, 0 on failure; `*high` (optional) is set to 0. Files of 4 GB and more answer
// 0xFFFFFFFF.
std::uint32_t HostFileSize(HostFileHandle handle, std::uint32_t* high);
// Removes every memory file registered as `name` and unlinks a disk file of that name. Returns 1
// when anything was deleted.
std::int32_t HostFileDelete(const char* name);
// Copies `path` into `buffer` (at most `buffer_size` bytes, always terminated) and points
// `*file_part` (optional) after its last '/', or at the buffer's start. Returns the copied length,
// 0 when the path is null or does not fit.
std::uint32_t HostFullPathName(const char* path, std::uint32_t buffer_size, char* buffer,
                               char** file_part);
// 1 when stat() succeeds.
std::int32_t HostFileExists(const char* name);
// stat()'s mode bits, 0 on failure.
std::uint32_t HostFileMode(const char* name);
// 0 for a registered memory-file name, else HostFileMode(name).
std::uint32_t HostGetAttributes(const char* name);
// Changes nothing: 0 for a registered memory-file name, else HostFileExists(name).
std::int32_t HostSetAttributes(const char* name, std::uint32_t attributes);
// No figures on Linux: returns 0 and leaves the outputs alone.
std::int32_t HostGetDiskFreeSpace(const char* path, std::uint32_t* sectors_per_cluster,
                                  std::uint32_t* bytes_per_sector, std::uint32_t* free_clusters,
                                  std::uint32_t* total_clusters);

// What fstat() says of an open disk file: its device, inode and mode bits. Returns false for a
// memory file, an image or an invalid handle.
[[nodiscard]] bool HostFileIdentity(HostFileHandle handle, std::uint64_t* device,
                                    std::uint64_t* inode, std::uint32_t* mode);

// A read-only host file over `size` bytes at `data` (not copied; they must outlive the handle).
// Lets a caller parse exactly the bytes it has already read and checked. HostNoFile() when short
// of memory.
[[nodiscard]] HostFileHandle HostFileOpenImage(const void* data, std::uint32_t size);

// A whole file read through one descriptor.
struct HostFileImage {
  std::uint8_t* data;  // EngineAlloc block of size + 1 bytes (zero-terminated), or null
  std::uint32_t size;
  std::uint64_t device;
  std::uint64_t inode;
};
// Results of HostReadWholeFile.
constexpr std::int32_t kHostReadOk = 0;
constexpr std::int32_t kHostReadCannotOpen = -1;  // missing, not a regular file, or open failed
constexpr std::int32_t kHostReadTooLarge = -2;    // larger than `max_size`
constexpr std::int32_t kHostReadFailed = -3;      // a read failed or the file changed size
constexpr std::int32_t kHostReadNoMemory = -4;
// Opens the regular file `path` once and reads all of it into memory, so that the bytes a caller
// checks are the bytes it then parses. Returns one of the codes above; on success `*image` owns the
// bytes (free them with HostFreeFileImage).
[[nodiscard]] std::int32_t HostReadWholeFile(const char* path, std::uint32_t max_size,
                                             HostFileImage* image);
// Frees the bytes of a HostReadWholeFile image and clears it.
void HostFreeFileImage(HostFileImage* image);
