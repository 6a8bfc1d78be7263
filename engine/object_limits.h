// The bounds of one top-level object's unpacking and extraction besides the unpack budget (which
// counts bytes): how many entries and unpacked images it may yield, how long that work may take,
// how large one temporary file may grow and, for processes that share a pool, how many bytes all
// their temporary files may hold together. An object cut short by one of them ends with the stop
// flag and is reported as not scanned whole, never as clean.
#pragma once

#include <atomic>
#include <cstdint>

struct CachedFile;
struct ScanEngine;

// Defaults: far above what ordinary archives need (a zip holds at most 65,535 entries without
// ZIP64), low enough that one object cannot hold a scan for minutes or fill the disk.
constexpr std::uint32_t kDefaultMaxEntries = 100000;
constexpr std::uint32_t kDefaultMaxSeconds = 120;
constexpr std::uint32_t kDefaultMaxTempMegabytes = 128;
constexpr std::uint32_t kDefaultSharedTempMegabytes = 1024;

struct ObjectLimits {
  std::uint32_t max_entries = kDefaultMaxEntries;               // 0: no bound
  std::uint32_t max_seconds = kDefaultMaxSeconds;               // 0: no bound
  std::uint32_t max_temp_megabytes = kDefaultMaxTempMegabytes;  // one temporary file; 0: no bound
};

// Why an object was cut short.
enum class ObjectCut : std::int32_t { kNone, kEntries, kTime, kTempSize, kSharedTemp };

// The limits in force (process-wide); replaced by SetObjectLimits.
const ObjectLimits& CurrentObjectLimits();
void SetObjectLimits(const ObjectLimits& limits);

// Starts the count and the clock of a new top-level object.
void StartObjectLimits();
// The first limit that cut the current top-level object short, or kNone.
ObjectCut ObjectCutShort();
// The report text of a cut: "the limit of 100000 entries was reached" (no final period); empty
// for kNone.
const char* ObjectCutText(ObjectCut cut);

// One more archive entry or unpacked image. False (the cut recorded, the stop flag set) when the
// object now has more than its limit.
bool CountObjectEntry(ScanEngine* engine);
// False (the cut recorded, the stop flag set) once the object's time is up.
bool ObjectTimeLeft(ScanEngine* engine);

// Temporary files of unpacking and extraction: registered when created, forgotten when closed.
// A write of `count` bytes at the file's position is allowed only within the bound of one file
// and of the shared pool; false (the cut recorded, the stop flag set) otherwise. Files that are
// not registered (the object itself, being cured) are not bounded here.
void RegisterTempFile(CachedFile* file);
void ForgetTempFile(CachedFile* file);
bool TempWriteAllowed(ScanEngine* engine, CachedFile* file, std::uint32_t count);
// The size of `file` is given back to the shared pool (before the file is deleted).
void ReleaseTempFile(CachedFile* file);

// The pool that the processes of a service share, in memory all of them map: one slot per process
// that holds temporary files, its kilobytes in use. A slot whose process is gone counts no more,
// so a worker that was killed with its files never holds the pool.
constexpr int kTempPoolSlots = 256;
struct TempPoolSlot {
  std::atomic<std::int32_t> pid;
  std::atomic<std::int32_t> kilobytes;
};
struct TempPool {
  TempPoolSlot slots[kTempPoolSlots];
};
// Uses `pool` (null: none) with a bound of `max_megabytes` over all its slots.
void SetSharedTempPool(TempPool* pool, std::uint32_t max_megabytes);
