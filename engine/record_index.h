// The in-memory indexes of the file records: the decoded tests of a base's file records with an
// index of their first tests by (offset, width, value), and the exact index of the whole-file
// records by their full 16-bit value. Both only narrow down which records are tried; the record
// tables, the quick index and the buckets stay as they are.
#pragma once

#include <cstdint>

#include "engine/record_fields.h"

struct ScanEngine;

// A first test as read from the work area: the byte (narrow) or 16-bit value (wide) at an offset.
struct FirstTestProbe {
  std::uint16_t offset;
  std::uint8_t wide;
};

struct FileRecordIndex {
  RecordTest* tests = nullptr;  // one per file record, in table order
  std::uint32_t count = 0;
  // Records whose first test always passes (method 0 with a module), in table order.
  std::uint32_t* always = nullptr;
  std::uint32_t always_count = 0;
  // The distinct probes of the records with a first test inside the work area.
  FirstTestProbe* probes = nullptr;
  std::uint32_t probe_count = 0;
  // Hash chains of those records by (probe, value): heads[hash] is the first record, next[i] the
  // record after i; each chain runs in table order. kNoRecord ends a chain.
  std::uint32_t* heads = nullptr;
  std::uint32_t* next = nullptr;
  std::uint32_t head_mask = 0;
};

constexpr std::uint32_t kNoRecord = 0xFFFFFFFF;

// Decodes `count` file records of `table` and indexes their first tests. Null when memory is short
// (the records are then tried one by one).
[[nodiscard]] FileRecordIndex* BuildFileRecordIndex(const std::uint8_t* table,
                                                    std::uint32_t count);
void FreeFileRecordIndex(FileRecordIndex* index);

// Writes into `out` (room for `capacity`), in table order, every record from index `from` on whose
// first test can pass on `work_area` (38,969 bytes): the records of `always` and those whose value
// equals the work area's at their offset. Returns how many there are; when that is more than
// `capacity`, `out` holds nothing usable.
std::uint32_t CollectFileCandidates(const FileRecordIndex& index, const std::uint8_t* work_area,
                                    std::uint32_t from, std::uint32_t* out,
                                    std::uint32_t capacity);

// One whole-file record as the pass needs it.
struct WholeFileEntry {
  std::uint32_t check_sum;
  std::uint32_t check_sum2;
  std::int32_t delta;  // second offset minus offset
  std::uint8_t method;
  std::uint8_t length2;
};

// The bucketed records grouped by their full value: the records of value v are entries
// starts[v] to starts[v + 1] - 1, in the order the pass tries them (the bucket's, last to first).
struct WholeFileIndex {
  std::uint32_t* starts = nullptr;  // 65,537 entries
  WholeFileEntry* entries = nullptr;
  const std::uint8_t** records = nullptr;
  std::uint32_t count = 0;
};

// The whole-file index of the engine's buckets, built on first use after they changed; null
// without buckets or when memory is short.
const WholeFileIndex* CurrentWholeFileIndex(ScanEngine* engine);

// Drops the engine's whole-file index; to be called whenever a bucket changes.
void WholeFileIndexChanged(ScanEngine* engine);
