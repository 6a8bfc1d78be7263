// The engine's file layer: handles with a position and a size in front of the host files, and one
// process-wide cache of 128 pages of 4,096 bytes in least-recently-used order.
#pragma once

#include <cstdint>

#include "engine/host_file.h"

// One open file of the engine. A handle is valid while its tag is kCachedFileTag and its host
// handle is valid.
struct CachedFile {
  std::uint32_t position;
  std::uint32_t size;
  std::int32_t size_changed;
  std::int32_t first_write_flushed;
  HostFileHandle host;
  std::int32_t open;
  std::uint32_t tag;
};

constexpr std::uint32_t kCachedFileTag = 0xFFFEFFFE;
constexpr std::uint32_t kCachePageSize = 4096;
constexpr std::uint32_t kCachePageCount = 128;
// The failed result of CachedFileSeek and CachedFileSize.
constexpr std::uint32_t kCachedFileFailed = 0xFFFFFFFF;

inline CachedFile* CachedNoFile() { return reinterpret_cast<CachedFile*>(-1); }

// Opens `name` through the host with read access added (so pages can be filled before they are
// written); creates the page cache at the first open. Returns the handle, or CachedNoFile().
[[nodiscard]] CachedFile* CachedFileOpen(const char* name, std::uint32_t access,
                                         std::uint32_t share, void* security,
                                         std::uint32_t disposition, std::uint32_t attributes,
                                         void* template_file);
// A read-only handle over `size` bytes at `data` (not copied), e.g. a base read once with
// HostReadWholeFile. Returns the handle, or CachedNoFile().
[[nodiscard]] CachedFile* CachedFileOpenImage(const void* data, std::uint32_t size);
// Writes back and releases the file's pages, applies a changed size, closes the host file and
// frees the handle. Returns 1 when every step succeeded, else 0.
std::int32_t CachedFileClose(CachedFile* file);
// Reads at the position, never past the size. Returns 1 (also with 0 bytes at or beyond the end),
// or 0 on failure.
[[nodiscard]] std::int32_t CachedFileRead(CachedFile* file, void* buffer, std::uint32_t count,
                                          std::uint32_t* bytes_read, void* ignored);
// Writes at the position through dirty pages, extending the size. Returns 1 or 0.
[[nodiscard]] std::int32_t CachedFileWrite(CachedFile* file, const void* data, std::uint32_t count,
                                           std::uint32_t* bytes_written, void* ignored);
// Positions the file: method 0 from the start (distance taken unsigned, bit 31 refused), 1 from the
// position, 2 from the size. Returns the new position, or kCachedFileFailed.
std::uint32_t CachedFileSeek(CachedFile* file, std::int32_t distance, std::int32_t* ignored,
                             std::uint32_t method);
// The size becomes the position; dirty pages are written back and the host file ends there.
// Returns 1 or 0.
std::int32_t CachedFileSetEnd(CachedFile* file);
// The size, or kCachedFileFailed for an invalid handle.
std::uint32_t CachedFileSize(CachedFile* file);
// Writes back the file's dirty pages, keeping them cached. Returns 1 or 0.
std::int32_t CachedFileFlush(CachedFile* file);
// HostFileDelete(name).
std::int32_t CachedFileDelete(const char* name);
// Frees the page cache (called by EngineDone); no file may be open.
void FreePageCache();
