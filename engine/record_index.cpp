#include "engine/record_index.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base_file.h"
#include "engine/engine.h"
#include "engine/work_area.h"

namespace {

constexpr std::uint32_t kValueCount = 65536;

// The key of a first test: its probe and the value it wants there.
std::uint32_t ProbeKey(std::uint16_t offset, bool wide, std::uint16_t value) {
  return (std::uint32_t{offset} << 17) | (wide ? 0x10000u : 0u) | value;
}

std::uint32_t HashKey(std::uint32_t key, std::uint32_t mask) {
  std::uint32_t h = key * 0x9E3779B1u;
  return (h ^ (h >> 15)) & mask;
}

// The probe a record's first test reads, or false when the test can never pass: method 0 (decided
// by the module alone) or a test that reaches past the work area.
bool ProbeOf(const RecordTest& t, FirstTestProbe* probe) {
  if (t.method == 0) return false;
  const bool wide = t.method >= 2;
  if (std::uint32_t{t.offset} + (wide ? 2u : 1u) > kWorkAreaSize) return false;
  probe->offset = t.offset;
  probe->wide = wide ? 1 : 0;
  return true;
}

std::uint16_t WantedValue(const RecordTest& t) {
  return t.method >= 2 ? t.value : static_cast<std::uint16_t>(t.value & 0xFF);
}

template <typename T>
T* AllocArray(std::uint32_t count) {
  return static_cast<T*>(std::malloc(sizeof(T) * (std::size_t{count} + 1)));
}

// The distinct probes of the records, in the order they first occur.
bool CollectProbes(FileRecordIndex* index) {
  // One bit per offset and width.
  auto* seen = static_cast<std::uint8_t*>(std::calloc(2 * kValueCount / 8, 1));
  index->probes = AllocArray<FirstTestProbe>(index->count);
  if (seen == nullptr || index->probes == nullptr) {
    std::free(seen);
    return false;
  }
  for (std::uint32_t i = 0; i < index->count; ++i) {
    FirstTestProbe probe;
    if (!ProbeOf(index->tests[i], &probe)) continue;
    std::uint32_t bit = std::uint32_t{probe.offset} * 2 + probe.wide;
    if ((seen[bit / 8] & (1u << (bit % 8))) != 0) continue;
    seen[bit / 8] = static_cast<std::uint8_t>(seen[bit / 8] | (1u << (bit % 8)));
    index->probes[index->probe_count++] = probe;
  }
  std::free(seen);
  return true;
}

bool ChainRecords(FileRecordIndex* index) {
  std::uint32_t size = 16;
  while (size < index->count && size < (1u << 30)) size *= 2;
  std::uint32_t always = 0;
  for (std::uint32_t i = 0; i < index->count; ++i) {
    const RecordTest& t = index->tests[i];
    if (t.method == 0 && t.module != 0xFFFF) ++always;
  }
  index->head_mask = size - 1;
  index->heads = AllocArray<std::uint32_t>(size);
  index->next = AllocArray<std::uint32_t>(index->count);
  index->always = AllocArray<std::uint32_t>(always);
  if (index->heads == nullptr || index->next == nullptr || index->always == nullptr) return false;
  std::fill(index->heads, index->heads + size, kNoRecord);
  // From the last record to the first, so that each chain runs in table order.
  for (std::uint32_t i = index->count; i-- > 0;) {
    const RecordTest& t = index->tests[i];
    FirstTestProbe probe;
    index->next[i] = kNoRecord;
    if (!ProbeOf(t, &probe)) continue;
    std::uint32_t h =
        HashKey(ProbeKey(t.offset, probe.wide != 0, WantedValue(t)), index->head_mask);
    index->next[i] = index->heads[h];
    index->heads[h] = i;
  }
  for (std::uint32_t i = 0; i < index->count; ++i) {
    const RecordTest& t = index->tests[i];
    if (t.method == 0 && t.module != 0xFFFF) index->always[index->always_count++] = i;
  }
  return true;
}

void FreeWholeFileIndex(WholeFileIndex* index) {
  if (index == nullptr) return;
  std::free(index->filter);
  std::free(index->sum_tables);
  std::free(index->starts);
  std::free(index->entries);
  delete index;
}

// The filter of the index, when its records have few distinct methods (else none: every position
// with records of its value tries them). A 32-bit word per record or fewer keeps false alarms
// near 1 in 1,000 (records crowd into some words more than others).
void BuildWholeFileFilter(WholeFileIndex* index) {
  bool seen[256] = {};
  std::uint32_t distinct = 0;
  for (std::uint32_t e = 0; e < index->count; ++e) {
    const std::uint8_t method = index->entries[e].method;
    if (!seen[method]) ++distinct;
    seen[method] = true;
  }
  // Records of methods below 2 are never bucketed; one would defeat the filter's checksum.
  if (distinct == 0 || distinct > kMaxFilterMethods || seen[0] || seen[1]) return;
  for (int m = 0; m < 256; ++m) {
    if (seen[m]) index->methods[index->method_count++] = static_cast<std::uint8_t>(m);
  }
  std::uint32_t blocks = 2048;
  while (blocks < index->count && blocks < (1u << 26)) blocks *= 2;
  index->filter = static_cast<std::uint32_t*>(std::calloc(blocks, sizeof(std::uint32_t)));
  if (index->filter == nullptr) {
    index->method_count = 0;
    return;
  }
  index->block_shift = 32 - static_cast<std::uint32_t>(std::countr_zero(blocks));
  for (std::uint32_t e = 0; e < index->count; ++e) {
    const WholeFileEntry& entry = index->entries[e];
    std::uint32_t bits = 0;
    std::uint32_t block =
        WholeFileFilterBlock(entry.method, entry.check_sum, index->block_shift, &bits);
    index->filter[block] |= bits;
  }
  index->wide =
      WholeFileWideCheckAvailable() && index->methods[index->method_count - 1] <= kMaxWideMethod;
  if (index->methods[0] < 4) return;
  index->sum_tables = static_cast<WholeFileSumTables*>(
      std::malloc(sizeof(WholeFileSumTables) * index->method_count));
  if (index->sum_tables == nullptr) return;
  for (std::uint32_t m = 0; m < index->method_count; ++m) {
    BuildWholeFileSumTables(index->methods[m], &index->sum_tables[m]);
  }
}

WholeFileEntry EntryOf(const RecordTest& t, const std::uint8_t* record) {
  return {t.check_sum, t.check_sum2, std::int32_t{t.offset2} - std::int32_t{t.offset},
          t.method,    t.length2,    record};
}

// How many records ahead of the one visited ForEachBaseRecord shows the caller, for prefetching.
constexpr std::uint32_t kLookAhead = 16;

// Calls `visit(test, record)` for every whole-file record of the engine's bases, base by base,
// each table from its first record to its last (`backwards`: all of it in the reverse order).
// Where the base's tests are decoded, `ahead(test)` sees the record kLookAhead further on first.
template <typename Visit, typename Ahead>
void ForEachBaseRecord(const ScanEngine* engine, bool backwards, Visit visit, Ahead ahead) {
  const std::uint32_t size = kRecordSizes[kFileRecord];
  const PointerArray& bases = *engine->base_list;
  const std::int32_t base_count = bases.Count();
  for (std::int32_t n = 0; n < base_count; ++n) {
    const auto* base = static_cast<const BaseFile*>(bases.Get(backwards ? base_count - 1 - n : n));
    const std::uint8_t* table = base->record_tables[kFileRecord];
    const FileRecordIndex* decoded = base->file_index;
    const std::uint32_t count = table != nullptr ? base->record_counts[kFileRecord] : 0;
    if (decoded != nullptr && decoded->count != count) decoded = nullptr;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t i = backwards ? count - 1 - k : k;
      if (decoded != nullptr && k + kLookAhead < count) {
        ahead(decoded->tests[backwards ? i - kLookAhead : i + kLookAhead]);
      }
      const std::uint8_t* record = table + i * size;
      const RecordTest t =
          decoded != nullptr ? decoded->tests[i] : DecodeRecordTest(record, kFileRecord);
      if (IsWholeFileRecord(t) && !visit(t, record)) return;
    }
  }
}

// True when the buckets hold exactly the whole-file records of the bases, base by base in table
// order (the order they were filled in), checked record by record; counts the records of each
// value into starts[value + 1] on the way.
bool BucketsFollowTheBases(const ScanEngine* engine, std::uint32_t* starts) {
  const PointerArray* buckets = engine->record_buckets;
  auto* cursors =
      static_cast<std::uint32_t*>(std::calloc(kRecordBucketCount, sizeof(std::uint32_t)));
  if (cursors == nullptr || engine->base_list == nullptr) {
    std::free(cursors);
    return false;
  }
  bool same = true;
  ForEachBaseRecord(
      engine, false,
      [&](const RecordTest& t, const std::uint8_t* record) {
        const std::uint32_t b = t.value & 0xFFF;
        same = cursors[b] < static_cast<std::uint32_t>(buckets[b].Count()) &&
               buckets[b].Get(static_cast<std::int32_t>(cursors[b])) == record;
        ++cursors[b];
        ++starts[t.value + 1];
        return same;
      },
      [&](const RecordTest& t) {
        // The bucket slot that record will be compared with, which is read from all over memory.
        if (!IsWholeFileRecord(t)) return;
        const std::uint32_t b = t.value & 0xFFF;
        if (cursors[b] < static_cast<std::uint32_t>(buckets[b].Count())) {
          __builtin_prefetch(buckets[b].Items() + cursors[b]);
        }
      });
  for (int b = 0; same && b < kRecordBucketCount; ++b) {
    same = cursors[b] == static_cast<std::uint32_t>(buckets[b].Count());
  }
  std::free(cursors);
  return same;
}

// Sorts each range of entries of one high byte of the value (in place, stably) by the low bytes
// in `lows`, beside the entries, so that the entries of value v are starts[v] to starts[v + 1] - 1.
// False when memory is short.
bool SortRangesByLowByte(WholeFileIndex* index, const std::uint8_t* lows) {
  std::uint32_t largest = 0;
  for (std::uint32_t high = 0; high < 256; ++high) {
    largest = std::max(largest, index->starts[(high + 1) << 8] - index->starts[high << 8]);
  }
  auto* range = AllocArray<WholeFileEntry>(largest);
  if (range == nullptr) return false;
  for (std::uint32_t high = 0; high < 256; ++high) {
    const std::uint32_t first = index->starts[high << 8];
    const std::uint32_t count = index->starts[(high + 1) << 8] - first;
    if (count == 0) continue;
    std::memcpy(range, index->entries + first, sizeof(WholeFileEntry) * count);
    std::uint32_t fill[256];
    std::memcpy(fill, index->starts + (high << 8), sizeof(fill));
    for (std::uint32_t k = 0; k < count; ++k) index->entries[fill[lows[first + k]]++] = range[k];
  }
  std::free(range);
  return true;
}

WholeFileIndex* BuildWholeFileIndex(const ScanEngine* engine) {
  const PointerArray* buckets = engine->record_buckets;
  auto* index = new (std::nothrow) WholeFileIndex;
  if (index == nullptr) return nullptr;
  std::uint32_t total = 0;
  for (int b = 0; b < kRecordBucketCount; ++b) {
    total += static_cast<std::uint32_t>(buckets[b].Count());
  }
  index->count = total;
  index->starts = AllocArray<std::uint32_t>(kValueCount);
  index->entries = AllocArray<WholeFileEntry>(total);
  auto* lows = AllocArray<std::uint8_t>(total);
  if (index->starts == nullptr || index->entries == nullptr || lows == nullptr) {
    std::free(lows);
    FreeWholeFileIndex(index);
    return nullptr;
  }
  // Each value's records in the order the pass tries them: its bucket's, from the last to the
  // first. Reading the tables in order is much faster than following the buckets' pointers about
  // memory; the buckets are followed only when they were not filled from the tables in order.
  std::fill(index->starts, index->starts + kValueCount + 1, 0u);
  const bool in_table_order = BucketsFollowTheBases(engine, index->starts);
  if (!in_table_order) {
    std::fill(index->starts, index->starts + kValueCount + 1, 0u);
    for (int b = 0; b < kRecordBucketCount; ++b) {
      for (std::int32_t i = 0; i < buckets[b].Count(); ++i) {
        ++index->starts[BaseGet16(static_cast<const std::uint8_t*>(buckets[b].Get(i)) +
                                  kRecordValue) +
                        1];
      }
    }
  }
  std::uint32_t present = 0;
  for (std::uint32_t v = 0; v < kValueCount; ++v) {
    if (index->starts[v + 1] != 0) {
      index->present[v >> 5] |= 1u << (v & 31);
      ++present;
    }
    index->starts[v + 1] += index->starts[v];
  }
  index->sparse = present < kValueCount / 8;
  // A stable counting sort in two steps, so that no step writes all over the entries: first each
  // record goes to the range of its value's high byte (256 places written in turn), with its low
  // byte beside it; then each range, a small one, is sorted by the low byte.
  std::uint32_t fill[256];
  for (std::uint32_t high = 0; high < 256; ++high) fill[high] = index->starts[high << 8];
  auto place = [&](const RecordTest& t, const std::uint8_t* record) {
    const std::uint32_t at = fill[t.value >> 8]++;
    index->entries[at] = EntryOf(t, record);
    lows[at] = static_cast<std::uint8_t>(t.value);
    return true;
  };
  if (in_table_order) {
    ForEachBaseRecord(engine, true, place, [](const RecordTest&) {});
  } else {
    for (int b = 0; b < kRecordBucketCount; ++b) {
      for (std::int32_t i = buckets[b].Count() - 1; i >= 0; --i) {
        auto* record = static_cast<const std::uint8_t*>(buckets[b].Get(i));
        place(DecodeRecordTest(record, kFileRecord), record);
      }
    }
  }
  const bool sorted = SortRangesByLowByte(index, lows);
  std::free(lows);
  if (!sorted) {
    FreeWholeFileIndex(index);
    return nullptr;
  }
  BuildWholeFileFilter(index);
  return index;
}

}  // namespace

void BuildWholeFileSumTables(std::uint32_t method, WholeFileSumTables* tables) {
  // (1 + x)^k and (1 + x^8)^k modulo x^32.
  auto power = [](std::uint32_t shift, std::uint32_t k) {
    std::uint32_t p = 1;
    for (std::uint32_t i = 0; i < k; ++i) p ^= p << shift;
    return p;
  };
  // The product of two polynomials modulo x^32.
  auto times = [](std::uint32_t a, std::uint32_t poly) {
    std::uint32_t r = 0;
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
      if (((a >> bit) & 1) != 0) r ^= poly << bit;
    }
    return r;
  };
  const std::uint32_t tail = power(1, method - 4);
  const std::uint32_t leaving = power(1, method);
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Byte i of the run: three, two, one or no shifts by 8, then one by 1 per later byte; in D,
    // one shift by 1 per later byte.
    const std::uint32_t in_sum = times(tail, power(8, 3 - i));
    const std::uint32_t in_d = power(1, method - 1 - i);
    for (std::uint32_t b = 0; b < 256; ++b) tables->head[i][b] = times(b, in_sum ^ in_d);
  }
  for (std::uint32_t b = 0; b < 256; ++b) tables->out[b] = times(b, leaving);
}

FileRecordIndex* BuildFileRecordIndex(const std::uint8_t* table, std::uint32_t count) {
  auto* index = new (std::nothrow) FileRecordIndex;
  if (index == nullptr) return nullptr;
  index->count = count;
  index->tests = AllocArray<RecordTest>(count);
  if (index->tests == nullptr) {
    FreeFileRecordIndex(index);
    return nullptr;
  }
  const std::uint32_t size = kRecordSizes[kFileRecord];
  for (std::uint32_t i = 0; i < count; ++i) {
    index->tests[i] = DecodeRecordTest(table + i * size, kFileRecord);
  }
  if (!CollectProbes(index) || !ChainRecords(index)) {
    FreeFileRecordIndex(index);
    return nullptr;
  }
  return index;
}

void FreeFileRecordIndex(FileRecordIndex* index) {
  if (index == nullptr) return;
  std::free(index->tests);
  std::free(index->always);
  std::free(index->probes);
  std::free(index->heads);
  std::free(index->next);
  delete index;
}

std::uint32_t CollectFileCandidates(const FileRecordIndex& index, const std::uint8_t* work_area,
                                    std::uint32_t from, std::uint32_t* out,
                                    std::uint32_t capacity) {
  std::uint32_t n = 0;
  auto add = [&](std::uint32_t i) {
    if (i < from) return;
    if (n < capacity) out[n] = i;
    ++n;
  };
  for (std::uint32_t a = 0; a < index.always_count; ++a) add(index.always[a]);
  for (std::uint32_t p = 0; p < index.probe_count; ++p) {
    const FirstTestProbe& probe = index.probes[p];
    const std::uint8_t* at = work_area + probe.offset;
    const bool wide = probe.wide != 0;
    const auto value = static_cast<std::uint16_t>(wide ? BaseGet16(at) : at[0]);
    const std::uint32_t key = ProbeKey(probe.offset, wide, value);
    for (std::uint32_t i = index.heads[HashKey(key, index.head_mask)]; i != kNoRecord;
         i = index.next[i]) {
      const RecordTest& t = index.tests[i];
      if (t.offset == probe.offset && (t.method >= 2) == wide && WantedValue(t) == value) add(i);
    }
  }
  if (n <= capacity) std::sort(out, out + n);
  return n;
}

const WholeFileIndex* CurrentWholeFileIndex(ScanEngine* engine) {
  if (engine == nullptr || engine->record_buckets == nullptr) return nullptr;
  if (engine->whole_file_index == nullptr) {
    engine->whole_file_index = BuildWholeFileIndex(engine);
  }
  return engine->whole_file_index;
}

void WholeFileIndexChanged(ScanEngine* engine) {
  if (engine == nullptr) return;
  FreeWholeFileIndex(engine->whole_file_index);
  engine->whole_file_index = nullptr;
}
