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
  const std::uint8_t* record;  // beside the tests, so that placing an entry writes one place
};

// A filter over the whole-file records holds this many distinct methods at most; with more, every
// position goes to the records of its value.
constexpr std::uint32_t kMaxFilterMethods = 8;

// What the filter needs to take the checksum of `method` (4 or more) bytes at each position of a
// run from that of the position before, instead of summing every byte again. The checksum is
// linear over polynomials in x modulo x^32 (a shift by k is a product with x^k): with D(p) the sum
// of the bytes from p, each shifted by 1 per byte after it, D(p + 1) = D(p)(1 + x) + b[p](1 + x)^n
// + b[p + n], and the checksum differs from D(p) only by terms of the first four bytes.
struct WholeFileSumTables {
  std::uint32_t out[256];      // b (1 + x)^n: the byte that leaves the run
  std::uint32_t head[4][256];  // the checksum's terms of the first four bytes minus D's
};

// Fills `tables` for checksums of `method` (at least 4) bytes.
void BuildWholeFileSumTables(std::uint32_t method, WholeFileSumTables* tables);

// The checksums of `method` bytes (4 or more) at the `count` positions from `bytes` on, into
// `sums`; `bytes` holds at least method + count bytes.
inline void WholeFileRollingSums(const WholeFileSumTables& t, std::uint32_t method,
                                 const std::uint8_t* bytes, std::uint32_t count,
                                 std::uint32_t* sums) {
  std::uint32_t d = 0;
  for (std::uint32_t k = 0; k < method; ++k) d = d ^ (d << 1) ^ bytes[k];
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* at = bytes + i;
    sums[i] = d ^ t.head[0][at[0]] ^ t.head[1][at[1]] ^ t.head[2][at[2]] ^ t.head[3][at[3]];
    d = d ^ (d << 1) ^ t.out[at[0]] ^ at[method];
  }
}

// The bucketed records grouped by their full value: the records of value v are entries
// starts[v] to starts[v + 1] - 1, in the order the pass tries them (the bucket's, last to first).
// Before them, a bit filter of (method, checksum) tells the positions where no record can
// match, from the checksums of the few distinct methods alone, without reading any record: each
// record sets four bits of one 32-bit word, so a position costs one memory read.
struct WholeFileIndex {
  std::uint32_t* starts = nullptr;  // 65,537 entries
  WholeFileEntry* entries = nullptr;
  std::uint32_t count = 0;
  std::uint32_t present[65536 / 32] = {};        // bit v: some record has value v
  bool sparse = false;                           // few values have records: test `present` first
  std::uint32_t* filter = nullptr;               // null: no filter (too many methods)
  std::uint32_t block_shift = 0;                 // 32 - log2 of the filter's words
  std::uint8_t methods[kMaxFilterMethods] = {};  // ascending
  std::uint32_t method_count = 0;
  // One per filter method; null when a method is below 4 (its checksums are summed directly).
  WholeFileSumTables* sum_tables = nullptr;
  // The filter is checked eight positions at a time (WholeFileMaybeWide).
  bool wide = false;
};

// The wide check sums every method's bytes from scratch at each position; past this many bytes
// rolling the checksums costs less.
constexpr std::uint32_t kMaxWideMethod = 64;

// True when the processor can run WholeFileMaybeWide.
bool WholeFileWideCheckAvailable();

// Bit i set for each of the `count` (at most 32) positions from `bytes` on where the filter of
// `index` lets a record through: the same answers as WholeFileMaybe. `bytes` holds at least `count`
// rounded up to 8, plus the largest method, minus 1 bytes. Needs WholeFileWideCheckAvailable().
std::uint32_t WholeFileMaybeWide(const WholeFileIndex& index, const std::uint8_t* bytes,
                                 std::uint32_t count);

// The two bits named by the ten bits of an index: its high five and its low five.
struct WholeFileBitPairs {
  std::uint32_t bits[1024];
  constexpr WholeFileBitPairs() : bits() {
    for (std::uint32_t i = 0; i < 1024; ++i) bits[i] = (1u << (i >> 5)) | (1u << (i & 31));
  }
};
inline constexpr WholeFileBitPairs kWholeFileBitPairs;

// The steps of the filter's hash, taken one position at a time by WholeFileFilterBlock and eight
// at a time by WholeFileMaybeWide: k = (sum ^ method * kSalt) * kMix, folded by kFold and
// multiplied by kMix2; the four bits are those numbered by the 5-bit fields of k that start at
// kBitFields; the word is the high bits of (k ^ k >> kWordFold) * kWordMix, which depend on all of
// k, so that the records of one word do not share their bits' positions.
namespace whole_file_hash {
constexpr std::uint32_t kSalt = 0x01000193u;
constexpr std::uint32_t kMix = 0x9E3779B1u;
constexpr int kFold = 16;
constexpr std::uint32_t kMix2 = 0x85EBCA77u;
constexpr int kBitFields[4] = {27, 22, 17, 12};
constexpr int kWordFold = 15;
constexpr std::uint32_t kWordMix = 0x2C1B3C6Du;
}  // namespace whole_file_hash

// The word and the four bits of a record of `method` whose first checksum is `sum`. The value
// is left out: the checksum covers its two bytes already.
inline std::uint32_t WholeFileFilterBlock(std::uint8_t method, std::uint32_t sum,
                                          std::uint32_t block_shift, std::uint32_t* bits) {
  using namespace whole_file_hash;
  std::uint32_t k = (sum ^ (std::uint32_t{method} * kSalt)) * kMix;
  k ^= k >> kFold;
  k *= kMix2;
  // The four bits two at a time from a table, which takes fewer steps than shifting by them.
  static_assert(kBitFields[0] == 27 && kBitFields[1] == 22 && kBitFields[2] == kBitFields[3] + 5,
                "each pair of fields is ten adjacent bits, the first pair the top ten");
  *bits = kWholeFileBitPairs.bits[k >> kBitFields[1]] |
          kWholeFileBitPairs.bits[(k >> kBitFields[3]) & 1023];
  return ((k ^ (k >> kWordFold)) * kWordMix) >> block_shift;
}

inline bool WholeFileFilterHas(const WholeFileIndex& index, std::uint8_t method,
                               std::uint32_t sum) {
  std::uint32_t bits = 0;
  std::uint32_t block = WholeFileFilterBlock(method, sum, index.block_shift, &bits);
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
    if (WholeFileFilterHas(index, static_cast<std::uint8_t>(method), sum)) return true;
  }
  return false;
}

// Bit i set for each of the `count` (at most 32) positions from `bytes` on where a record may
// match; every position must have at least `room` >= count + 1 bytes of the file from `bytes`.
inline std::uint32_t WholeFileMaybeBatch(const WholeFileIndex& index, const std::uint8_t* bytes,
                                         std::uint32_t count, std::uint32_t room) {
  std::uint32_t maybe = 0;
  if (index.sparse) {
    // Most values have no record while the base is small: their positions end at one bit.
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t value = bytes[i] | (bytes[i + 1] << 8);
      if (((index.present[value >> 5] >> (value & 31)) & 1) == 0) continue;
      maybe |= static_cast<std::uint32_t>(WholeFileMaybe(index, bytes + i, room - i)) << i;
    }
    return maybe;
  }
  if (index.wide && ((count + 7) & ~7u) + index.methods[index.method_count - 1] - 1 <= room) {
    return WholeFileMaybeWide(index, bytes, count);
  }
  // With room enough for every method, the checksums are rolled from position to position and
  // the positions are tested with no branch between them, so that their filter reads overlap.
  if (index.sum_tables != nullptr && index.methods[index.method_count - 1] + count <= room) {
    for (std::uint32_t m = 0; m < index.method_count; ++m) {
      const std::uint8_t method = index.methods[m];
      std::uint32_t sums[32];
      WholeFileRollingSums(index.sum_tables[m], method, bytes, count, sums);
      std::uint32_t blocks[32];
      std::uint32_t bits[32];
      for (std::uint32_t i = 0; i < count; ++i) {
        blocks[i] = WholeFileFilterBlock(method, sums[i], index.block_shift, &bits[i]);
        __builtin_prefetch(index.filter + blocks[i]);
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        maybe |= static_cast<std::uint32_t>((index.filter[blocks[i]] & bits[i]) == bits[i]) << i;
      }
    }
    return maybe;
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
