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

// Whole-file records are those of method 8 and above, without a module, with a second offset of at
// most this.
constexpr std::uint16_t kMaxBucketedSecondOffset = 5119;

inline bool IsWholeFileRecord(const RecordTest& t) {
  return t.method >= 8 && t.module == 0xFFFF && t.offset2 <= kMaxBucketedSecondOffset;
}

// Decodes `count` file records of `table` and indexes their first tests. Null when memory is short
// (the records are then tried one by one).
[[nodiscard]] FileRecordIndex* BuildFileRecordIndex(const std::uint8_t* table, std::uint32_t count);
void FreeFileRecordIndex(FileRecordIndex* index);

// Writes into `out` (room for `capacity`), in table order, every record from index `from` on whose
// first test can pass on `work_area` (38,969 bytes): the records of `always` and those whose value
// equals the work area's at their offset. Returns how many there are; when that is more than
// `capacity`, `out` holds nothing usable.
std::uint32_t CollectFileCandidates(const FileRecordIndex& index, const std::uint8_t* work_area,
                                    std::uint32_t from, std::uint32_t* out, std::uint32_t capacity);

// One whole-file record as the pass needs it.
struct WholeFileEntry {
  std::uint32_t check_sum;
  std::uint32_t check_sum2;
  std::int32_t delta;  // second offset minus offset
  std::uint8_t method;
  std::uint8_t length2;
};

// A filter over the whole-file records holds this many distinct methods at most; with more, every
// position goes to the records of its value.
constexpr std::uint32_t kMaxFilterMethods = 8;

// The bucketed records grouped by their full value: the records of value v are entries
// starts[v] to starts[v + 1] - 1, in the order the pass tries them (the bucket's, last to first).
// Before them, a bit filter of (value, method, checksum) tells the positions where no record can
// match, from the checksums of the few distinct methods alone, without reading any record: each
// record sets three bits of one 32-bit word, so a position costs one memory read.
struct WholeFileIndex {
  std::uint32_t* starts = nullptr;  // 65,537 entries
  WholeFileEntry* entries = nullptr;
  const std::uint8_t** records = nullptr;
  std::uint32_t count = 0;
  std::uint32_t present[65536 / 32] = {};        // bit v: some record has value v
  bool sparse = false;                           // few values have records: test `present` first
  std::uint32_t* filter = nullptr;               // null: no filter (too many methods)
  std::uint32_t block_mask = 0;                  // the filter's words - 1
  std::uint8_t methods[kMaxFilterMethods] = {};  // ascending
  std::uint32_t method_count = 0;
};

// The word and the three bits of a record of `value` and `method` whose first checksum is `sum`.
inline std::uint32_t WholeFileFilterBlock(std::uint16_t value, std::uint8_t method,
                                          std::uint32_t sum, std::uint32_t block_mask,
                                          std::uint32_t* bits) {
  std::uint32_t k = sum * 0x9E3779B1u ^ ((std::uint32_t{value} << 8 | method) * 0x85EBCA77u);
  k ^= k >> 15;
  k *= 0x2C1B3C6Du;
  k ^= k >> 12;
  *bits = (1u << (k >> 27)) | (1u << ((k >> 22) & 31)) | (1u << ((k >> 17) & 31));
  k *= 0x297A2D39u;
  return (k ^ (k >> 16)) & block_mask;
}

inline bool WholeFileFilterHas(const WholeFileIndex& index, std::uint16_t value,
                               std::uint8_t method, std::uint32_t sum) {
  std::uint32_t bits = 0;
  std::uint32_t block = WholeFileFilterBlock(value, method, sum, index.block_mask, &bits);
  return (index.filter[block] & bits) == bits;
}

// The checksum rule of the bases: the first four bytes shift by 8, the rest by 1.
inline std::uint32_t WholeFileSum(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t sum = 0;
  std::uint32_t i = 0;
  for (; i < count && i < 4; ++i) sum = sum ^ (sum << 8) ^ bytes[i];
  for (; i < count; ++i) sum = sum ^ (sum << 1) ^ bytes[i];
  return sum;
}

// False when no record of the index can match at `bytes` (of which `room` are the file's): none
// has this value, or, with the filter, none has this value, a method that fits and the checksum of
// that many bytes here. True says only "maybe".
inline bool WholeFileMaybe(const WholeFileIndex& index, const std::uint8_t* bytes,
                           std::uint32_t room) {
  const auto value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  if (index.filter == nullptr) return index.starts[value] != index.starts[value + 1];
  std::uint32_t sum = 0;
  std::uint32_t done = 0;
  for (std::uint32_t m = 0; m < index.method_count; ++m) {
    const std::uint32_t method = index.methods[m];
    if (method > room) break;
    for (; done < method && done < 4; ++done) sum = sum ^ (sum << 8) ^ bytes[done];
    for (; done < method; ++done) sum = sum ^ (sum << 1) ^ bytes[done];
    if (WholeFileFilterHas(index, value, static_cast<std::uint8_t>(method), sum)) return true;
  }
  return false;
}

// Bit i set for each of the `count` (at most 32) positions from `bytes` on where a record may
// match; every position must have at least `room` >= count + 1 bytes of the file from `bytes`.
// With one method and room enough, the positions are tested with no branch between them, so that
// their filter reads overlap.
inline std::uint32_t WholeFileMaybeBatch(const WholeFileIndex& index, const std::uint8_t* bytes,
                                         std::uint32_t count, std::uint32_t room) {
  std::uint32_t maybe = 0;
  if (index.filter != nullptr && index.method_count == 1 && index.methods[0] + count <= room) {
    const std::uint8_t method = index.methods[0];
    std::uint32_t blocks[32];
    std::uint32_t bits[32];
    std::uint32_t absent = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* at = bytes + i;
      const auto value = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
      // Most values have no record while the base is small: their positions end here. (With many
      // values present the test would only add a branch that cannot be foreseen.)
      if (index.sparse && ((index.present[value >> 5] >> (value & 31)) & 1) == 0) {
        absent |= 1u << i;
        blocks[i] = 0;
        bits[i] = 0;
        continue;
      }
      blocks[i] =
          WholeFileFilterBlock(value, method, WholeFileSum(at, method), index.block_mask, &bits[i]);
      __builtin_prefetch(index.filter + blocks[i]);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      maybe |= static_cast<std::uint32_t>((index.filter[blocks[i]] & bits[i]) == bits[i]) << i;
    }
    return maybe & ~absent;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    maybe |= static_cast<std::uint32_t>(WholeFileMaybe(index, bytes + i, room - i)) << i;
  }
  return maybe;
}

// The whole-file index of the engine's buckets, built on first use after they changed; null
// without buckets or when memory is short.
const WholeFileIndex* CurrentWholeFileIndex(ScanEngine* engine);

// Drops the engine's whole-file index; to be called whenever a bucket changes.
void WholeFileIndexChanged(ScanEngine* engine);
