#include "reporting/workstat.h"

#include <cstring>
#include <ctime>

#include "support/shared_mapping.h"

WorkStat* workstat = nullptr;

namespace {

constexpr const char* kLabels[kWorkStatEntries] = {
    "Sector Objects :", "Files :",     "Folders :",       "Archives :",     "Packed :",
    "Speed (Kb/sec) :", "Scan time :", "Known viruses :", "Virus bodies :", "Disinfected :",
    "Deleted :",        "Warnings :",  "Suspicious :",    "Corrupted :",    "I/O Errors :"};

ObjectStatistics g_object_statistics{};

// The table entry an event kind bumps; -1 for kinds that bump nothing.
int EntryOfKind(int kind) {
  switch (kind) {
    case kStatSectorObjects:
      return kEntrySectorObjects;
    case kStatFiles:
      return kEntryFiles;
    case kStatFolders:
      return kEntryFolders;
    case kStatArchives:
      return kEntryArchives;
    case kStatPacked:
      return kEntryPacked;
    default:
      break;
  }
  if (kind >= kStatKnownViruses && kind <= kStatIoErrors) return kind;
  return -1;
}

// The shared counters sit at two bytes past a four-byte boundary (but never across a cache line),
// so they are added to with the atomic builtins rather than through an aligned type.
void AtomicAdd(std::int32_t* counter, std::int32_t value) {
  __atomic_fetch_add(counter, value, __ATOMIC_SEQ_CST);
}

StatisticsClockFn g_clock = nullptr;

std::int32_t Now32() { return static_cast<std::int32_t>(StatisticsNow()); }

}  // namespace

void SetStatisticsClock(StatisticsClockFn clock) { g_clock = clock; }

std::int64_t StatisticsNow() {
  return g_clock != nullptr ? g_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

ObjectStatistics& CurrentObjectStatistics() { return g_object_statistics; }

int ObjectCounterIndex(int entry) {
  if (entry < 0 || entry >= kWorkStatEntries || entry == kEntryScanTime) return -1;
  return entry < kEntryScanTime ? entry : entry - 1;
}

std::int32_t ObjectCounterValue(int entry) {
  const int index = ObjectCounterIndex(entry);
  return index < 0 ? 0 : g_object_statistics.counters[index];
}

const char* WorkStatLabelText(int entry) {
  if (entry < 0 || entry >= kWorkStatEntries) return nullptr;
  return kLabels[entry];
}

char* WorkStatLabel(WorkStat* table, int entry) {
  if (table == nullptr || entry < 0 || entry >= kWorkStatEntries) return nullptr;
  if (entry < kEntryScanTime) return table->first[entry].label;
  if (entry == kEntryScanTime) return table->scan_time_label;
  return table->second[entry - 7].label;
}

std::int32_t* WorkStatCounter(WorkStat* table, int entry) {
  if (table == nullptr || entry < 0 || entry >= kWorkStatEntries || entry == kEntryScanTime) {
    return nullptr;
  }
  if (entry < kEntryScanTime) return &table->first[entry].counter;
  return &table->second[entry - 7].counter;
}

std::int32_t WorkStatValue(const WorkStat* table, int entry) {
  std::int32_t* counter = WorkStatCounter(const_cast<WorkStat*>(table), entry);
  if (counter == nullptr) return 0;
  return __atomic_load_n(counter, __ATOMIC_SEQ_CST);
}

void PadLabel(char* field, const char* text) {
  if (field == nullptr) return;
  if (text == nullptr) text = "";
  std::size_t length = std::strlen(text);
  if (length > kLabelColumns) {
    text += length - kLabelColumns;
    length = kLabelColumns;
  }
  std::memset(field, ' ', kLabelColumns - length);
  std::memcpy(field + (kLabelColumns - length), text, length);
  field[kLabelColumns] = '\0';
}

WorkStat* CreateSharedStatisticsBlock() {
  SharedMapping block;
  if (block.Map(kStatisticsBlockSize) != 0) return nullptr;
  // The table in use is a plain pointer shared by every part of the process: the block is held
  // from here until ReleaseStatisticsBlock.
  return static_cast<WorkStat*>(block.Release());
}

void ReleaseStatisticsBlock(WorkStat* block) {
  if (block == nullptr) return;
  if (workstat == block) workstat = nullptr;
  SharedMapping(block, kStatisticsBlockSize).Reset();
}

void SetWorkStat(WorkStat* table) { workstat = table; }

void InitStatistics() {
  if (workstat == nullptr) return;
  ResetStatistics();
  for (int entry = 0; entry < kWorkStatEntries; ++entry) {
    PadLabel(WorkStatLabel(workstat, entry), kLabels[entry]);
  }
}

void ResetStatistics() {
  if (workstat == nullptr) return;
  for (int entry = 0; entry < kWorkStatEntries; ++entry) {
    std::int32_t* counter = WorkStatCounter(workstat, entry);
    if (counter != nullptr) __atomic_store_n(counter, 0, __ATOMIC_SEQ_CST);
  }
}

void StartObjectStatistics() {
  g_object_statistics = ObjectStatistics{};
  g_object_statistics.start_time = Now32();
}

void IncrementStatistic(int kind) {
  int entry = EntryOfKind(kind);
  if (entry < 0) return;
  if (workstat != nullptr) AtomicAdd(WorkStatCounter(workstat, entry), 1);
  ++g_object_statistics.counters[ObjectCounterIndex(entry)];
}

void AddScannedKilobytes(std::uint32_t size) {
  std::int32_t kilobytes = static_cast<std::int32_t>((size >> 10) + 1);
  if (workstat != nullptr) AtomicAdd(WorkStatCounter(workstat, kEntrySpeed), kilobytes);
  g_object_statistics.counters[ObjectCounterIndex(kEntrySpeed)] += kilobytes;
}

void SetKnownViruses(std::int32_t count) {
  std::int32_t& current = g_object_statistics.counters[ObjectCounterIndex(kEntryKnownViruses)];
  // The total sums what each scan found new, so the run block shows more than a constant 0.
  if (count > current && workstat != nullptr) {
    AtomicAdd(WorkStatCounter(workstat, kEntryKnownViruses), count - current);
  }
  current = count;
}

void CountNewKnownVirus(std::int32_t count) {
  g_object_statistics.counters[ObjectCounterIndex(kEntryKnownViruses)] = count;
  if (workstat != nullptr) AtomicAdd(WorkStatCounter(workstat, kEntryKnownViruses), 1);
}

std::int32_t ResultFromCounts(std::int32_t start_value, const ResultCounts& counts) {
  std::int32_t result = start_value;
  // An object that could not be read or unpacked whole was not scanned: the run is not clean, as
  // a stopped one is not; anything found still tells more.
  if (counts.io_errors != 0 && result == kResultClean) result = kResultStopped;
  if (counts.corrupted != 0) result = kResultCorrupted;
  if (counts.suspicious != 0) result = kResultSuspicious;
  if (counts.warnings != 0) result = kResultWarnings;
  if (counts.bodies != 0) {
    if (counts.bodies == counts.disinfected) {
      result = kResultAllDisinfected;
    } else if (counts.bodies == counts.deleted) {
      result = kResultAllDeleted;
    } else if (counts.disinfected > 0 && counts.deleted > 0 &&
               static_cast<std::int64_t>(counts.disinfected) + counts.deleted >= counts.bodies) {
      // Every body was either cured or removed: nothing infected remains.
      result = counts.deleted >= counts.disinfected ? kResultAllDeleted : kResultAllDisinfected;
    } else {
      result = kResultInfected;
    }
  }
  return result;
}

std::int32_t ResultFromCounters(std::int32_t start_value) {
  const std::int32_t* c = g_object_statistics.counters;
  ResultCounts counts;
  counts.corrupted = c[ObjectCounterIndex(kEntryCorrupted)];
  counts.suspicious = c[ObjectCounterIndex(kEntrySuspicious)];
  counts.warnings = c[ObjectCounterIndex(kEntryWarnings)];
  counts.bodies = c[ObjectCounterIndex(kEntryVirusBodies)];
  counts.disinfected = c[ObjectCounterIndex(kEntryDisinfected)];
  counts.deleted = c[ObjectCounterIndex(kEntryDeleted)];
  counts.io_errors = c[ObjectCounterIndex(kEntryIoErrors)];
  return ResultFromCounts(start_value, counts);
}

std::uint32_t ElapsedSince(std::int32_t start) {
  // Both times are cut to 32 bits; their difference stays right across the wrap.
  std::uint32_t elapsed = static_cast<std::uint32_t>(Now32()) - static_cast<std::uint32_t>(start);
  if (static_cast<std::int32_t>(elapsed) < 1) elapsed = 1;
  return elapsed;
}
