// The parts of a base file's header the updater reads: the base's date and its record count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "updater/updater_state.h"

// Reads `length` bytes at `offset` into `buffer`; returns the bytes read (fewer at the end) or -1.
using ReadAtFn = std::function<long(std::uint64_t offset, void* buffer, std::size_t length)>;

// The date and record count of one base.
struct BaseHeaderInfo {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint32_t records = 0;
};

// Reads the header at offset 64 (when it begins with "QW.8") or else at 128 (which must), and
// sums the record counts of the block-table entries of kind 0 (a short read ends the table).
// Returns false for a file without a valid header or with no table entries.
[[nodiscard]] bool ReadBaseHeaderFrom(const ReadAtFn& read_at, BaseHeaderInfo* info);

// The same over the file open as `fd` (read by offset: its position stays).
[[nodiscard]] bool ReadBaseHeaderOf(int fd, BaseHeaderInfo* info);

// The same over bytes in memory.
[[nodiscard]] bool ParseBaseHeader(const std::uint8_t* data, std::size_t size,
                                   BaseHeaderInfo* info);

// Adds the base `path` to `statistics`: its records to the total, its date when later (year, then
// month, then day). A file without a valid header adds nothing. Returns 0.
int ReadBaseHeader(const char* path, UpdaterBaseStatistics& statistics);
// The same for a file open as `fd`.
void AddBaseHeader(int fd, UpdaterBaseStatistics& statistics);
