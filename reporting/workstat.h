// The statistics table workstat (totals shared by the service and its workers), the private
// counters of the current request or object, and the overall result class derived from them.
#pragma once

#include <cstddef>
#include <cstdint>

// Event kinds of IncrementStatistic.
constexpr int kStatSectorObjects = 1;
constexpr int kStatFiles = 2;
constexpr int kStatFolders = 3;
constexpr int kStatArchives = 5;
constexpr int kStatPacked = 6;
constexpr int kStatKnownViruses = 7;
constexpr int kStatVirusBodies = 8;
constexpr int kStatDisinfected = 9;
constexpr int kStatDeleted = 10;
constexpr int kStatWarnings = 11;
constexpr int kStatSuspicious = 12;
constexpr int kStatCorrupted = 13;
constexpr int kStatIoErrors = 14;

// ScanResultClass values.
constexpr std::int32_t kResultClean = 0;
constexpr std::int32_t kResultStopped = 1;
constexpr std::int32_t kResultWarnings = 2;
constexpr std::int32_t kResultSuspicious = 3;
constexpr std::int32_t kResultInfected = 4;
constexpr std::int32_t kResultAllDisinfected = 5;
constexpr std::int32_t kResultAllDeleted = 6;
constexpr std::int32_t kResultSelfInfected = 7;
constexpr std::int32_t kResultCorrupted = 8;

// Entries of the table, in label order.
constexpr int kEntrySectorObjects = 0;
constexpr int kEntryFiles = 1;
constexpr int kEntryFolders = 2;
constexpr int kEntryArchives = 3;
constexpr int kEntryPacked = 4;
constexpr int kEntrySpeed = 5;     // its counter holds kilobytes scanned
constexpr int kEntryScanTime = 6;  // label only
constexpr int kEntryKnownViruses = 7;
constexpr int kEntryVirusBodies = 8;
constexpr int kEntryDisinfected = 9;
constexpr int kEntryDeleted = 10;
constexpr int kEntryWarnings = 11;
constexpr int kEntrySuspicious = 12;
constexpr int kEntryCorrupted = 13;
constexpr int kEntryIoErrors = 14;
constexpr int kWorkStatEntries = 15;

constexpr std::size_t kLabelFieldSize = 30;
constexpr std::size_t kLabelColumns = 25;

#pragma pack(push, 1)
struct WorkStatEntry {
  char label[kLabelFieldSize];
  std::int32_t counter;
};
// The table as it lies at the start of the shared block.
struct WorkStat {
  std::int32_t start_time;  // seconds since the epoch; the elapsed time after ReportTotals
  WorkStatEntry first[6];   // entries 0 to 5
  char scan_time_label[kLabelFieldSize];  // entry 6
  WorkStatEntry second[8];                // entries 7 to 14
};
#pragma pack(pop)
static_assert(sizeof(WorkStat) == 510);
static_assert(offsetof(WorkStat, first) + 6 * sizeof(WorkStatEntry) == 208);
static_assert(offsetof(WorkStat, second) == 238);

// The size of the shared block that holds the table.
constexpr std::size_t kStatisticsBlockSize = 4096;

// The table in use; null until the start-up has set up its block.
extern WorkStat* workstat;

// The current request's, scan's or pass's counters (private to the process).
struct ObjectStatistics {
  std::int32_t start_time;
  std::int32_t counters[14];  // sector objects, files, folders, archives, packed, kilobytes, known
                              // viruses, virus bodies, disinfected, deleted, warnings, suspicious,
                              // corrupted, I/O errors
};
ObjectStatistics& CurrentObjectStatistics();

// Index into ObjectStatistics::counters of a table entry (entry 6 has none: -1).
[[nodiscard]] int ObjectCounterIndex(int entry);
// The current object counter of a table entry; 0 for an entry without one.
[[nodiscard]] std::int32_t ObjectCounterValue(int entry);

// The label text of a table entry ("Files :"); null for a bad entry.
[[nodiscard]] const char* WorkStatLabelText(int entry);
// The label field of a table entry in `table`; null for a bad entry.
[[nodiscard]] char* WorkStatLabel(WorkStat* table, int entry);
// The counter of a table entry in `table`; null for entry 6 or a bad entry (may be unaligned).
[[nodiscard]] std::int32_t* WorkStatCounter(WorkStat* table, int entry);
// Reads a counter of `table` (0 for entry 6 or a bad entry).
[[nodiscard]] std::int32_t WorkStatValue(const WorkStat* table, int entry);

// Writes a label field: `text` right-aligned in columns 0 to 24 (a longer text loses its first
// characters), NUL in byte 25; bytes 26 to 29 stay as they are.
void PadLabel(char* field, const char* text);

// Maps a block of kStatisticsBlockSize zeroed bytes shared with the children this process forks
// (null when it cannot); release it with ReleaseStatisticsBlock.
[[nodiscard]] WorkStat* CreateSharedStatisticsBlock();
void ReleaseStatisticsBlock(WorkStat* block);

// Makes `table` (null: none) the table in use.
void SetWorkStat(WorkStat* table);

// With a table in use: ResetStatistics, then the fifteen labels.
void InitStatistics();
// With a table in use: zeroes its fourteen counters (start time and labels stay).
void ResetStatistics();
// Sets the current counters' start time to now and zeroes them.
void StartObjectStatistics();

// Adds 1 for an event kind (1, 2, 3, 5, 6, 7 to 14) to the table's counter (atomically, when a
// table is in use) and to the current counter; other kinds do nothing.
void IncrementStatistic(int kind);
// Adds (size >> 10) + 1 kilobytes for a finished top-level object to both kilobyte counters.
void AddScannedKilobytes(std::uint32_t size);
// Sets the current known-viruses counter to `count` (the distinct viruses found in this scan);
// each rise is also added to the table's total.
void SetKnownViruses(std::int32_t count);
// A virus not found before in this scan: the current known-viruses counter becomes `count` (the
// distinct viruses of the scan so far) and the table's total grows by one. A scan that restarts
// the current counters for each of its objects still counts each virus once in its total.
void CountNewKnownVirus(std::int32_t count);

// The counts the result class is derived from.
struct ResultCounts {
  std::int32_t corrupted = 0;
  std::int32_t suspicious = 0;
  std::int32_t warnings = 0;
  std::int32_t bodies = 0;
  std::int32_t disinfected = 0;
  std::int32_t deleted = 0;
  std::int32_t io_errors = 0;
};

// The result class of `counts`, later tests winning: I/O errors (1, only over a clean start),
// corrupted, suspicious, warnings, then the virus bodies against the disinfected and deleted ones;
// `start_value` when none applies. The scanner applies it to its run totals, the service and the
// walk to the current counters.
[[nodiscard]] std::int32_t ResultFromCounts(std::int32_t start_value, const ResultCounts& counts);

// The overall result class from the current counters, starting from `start_value` (the forced
// result), later tests overriding earlier ones: I/O errors 1 over a clean start, corrupted 8,
// suspicious 3, warnings 2, and for virus bodies: 5 all disinfected, 6 all deleted, a mix where
// none remains 6 when deletions are at least as many as disinfections else 5, otherwise 4.
[[nodiscard]] std::int32_t ResultFromCounters(std::int32_t start_value);

// The clock of the statistics and the report (seconds since the epoch); tests install their own.
using StatisticsClockFn = std::int64_t (*)();
void SetStatisticsClock(StatisticsClockFn clock);  // null: the system clock
[[nodiscard]] std::int64_t StatisticsNow();

// Seconds elapsed since the 32-bit time `start` (at least 1).
[[nodiscard]] std::uint32_t ElapsedSince(std::int32_t start);
