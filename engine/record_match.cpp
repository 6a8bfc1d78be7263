/*
 * Matches the records of the loaded bases against the engine's work area, and walks a whole file
 * for records that may match at any position. A search by record type rebuilds the prefix checksum
 * tables, then takes the bases in list order and puts cheap tests before costly ones: a short
 * value, a checksum, then a base module's answer or a second checksum. The first record accepted
 * ends the search. Findings gather as flags in the work area's `rflags` and as names in the scan
 * object. Suspicion records and their exemptions share one table, and an exemption takes flags
 * back, so it has to be checked after the search that set them.
 */
#include "engine/record_match.h"

#include <algorithm>
#include <cstring>

#include "engine/base_checksum.h"
#include "engine/base_file.h"
#include "engine/base_format.h"
#include "engine/cached_file.h"
#include "engine/engine.h"
#include "engine/module_linker.h"
#include "engine/record_fields.h"
#include "engine/record_index.h"

namespace {

// Entry k of a table is the checksum of the first k bytes of its page, so a first test of any
// short length costs one lookup. The tables are a snapshot: they keep the sums of the bytes seen
// by the last BuildPrefixTables call, and one set serves every engine.
std::uint32_t g_prefix_tables[3][kPrefixTableSize];
// The longest method among the warnings of the current search.
std::uint32_t g_best_warning_length = 0;

// File record i starts at byte i * 10 of the quick index, so record 3 is at byte 30. The method,
// offset and value sit where a full record has them; the mask is byte 5 and the checksum bytes 6
// to 9.
constexpr std::uint32_t kQuickIndexEntrySize = 10;
constexpr std::uint32_t kQuickIndexSubTypeMask = 5;
constexpr std::uint32_t kQuickIndexCheckSum = 6;
// The whole-file pass slides by exactly half a window, so a position tested in the lower half
// still has at least 16384 bytes after it while the file lasts. That is ample for a first pattern
// of at most 255 bytes.
constexpr std::uint32_t kWindowSize = 32768;
constexpr std::uint32_t kWindowHalf = 16384;
// Positions of the whole-file pass whose filter answers are taken together.
constexpr std::uint32_t kMaxBatch = 32;
// The most records of one search that are tried through the first-test index; a search that
// would try more goes through the records one by one.
constexpr std::uint32_t kMaxCandidates = 256;
// A warning of a changed variant is not given for a record whose second test looks at this offset
// while the work area holds a near call there, unless the object is a program.
constexpr std::uint16_t kCallCheckOffset = 0x5400;
constexpr std::uint16_t kNearCall = 0xE8;

std::uint16_t Get16(const std::uint8_t* p) { return BaseGet16(p); }
std::uint32_t Get32(const std::uint8_t* p) { return BaseGet32(p); }

EngineWorkArea& Area(ScanEngine* engine) { return engine->work_area; }
const std::uint8_t* Bytes(ScanEngine* engine) {
  return reinterpret_cast<const std::uint8_t*>(&engine->work_area);
}

// Places past the end of the work area never match.
bool Inside(std::uint32_t offset, std::uint32_t length) {
  // The sum is taken in 64 bits; in 32 bits an offset near the top of the range would wrap to a
  // small number and pass.
  return std::uint64_t{offset} + length <= kWorkAreaSize;
}

// Says which prefix tables a checksum may be read from. File and analyser first tests take all
// three, sector first tests only the one at offset 1024, and second tests and handler tests are
// computed from the bytes as they are now, since base code may have run in between.
enum class SumSource { kAllTables, kPageATable, kComputed };

// The checksum of `length` bytes at work-area offset `offset`; false when they lie outside.
bool SumAt(ScanEngine* engine, std::uint32_t offset, std::uint32_t length, SumSource source,
           std::uint32_t* sum) {
  if (!Inside(offset, length)) return false;
  if (length < kPrefixTableSize && source != SumSource::kComputed) {
    // A length of kPrefixTableSize or more, or an offset that starts no page, has no table entry
    // and is summed from the bytes below.
    const std::uint32_t* table = PrefixTableAt(offset);
    if (table != nullptr && (source == SumSource::kAllTables || offset == 1024)) {
      *sum = table[length];
      return true;
    }
  }
  *sum = BaseCheckSum(Bytes(engine) + offset, length);
  return true;
}

// Method 1 compares one byte with the low half of `value`; every other method compares two bytes.
// Method 0 would also land in the two-byte case, so callers deal with it beforehand.
bool CompareValue(ScanEngine* engine, std::uint8_t method, std::uint16_t offset,
                  std::uint16_t value) {
  const std::uint8_t* w = Bytes(engine);
  if (method == 1) return Inside(offset, 1) && w[offset] == (value & 0xFF);
  return Inside(offset, 2) && Get16(w + offset) == value;
}

// The first test for methods 1 and above.
bool PatternTest(ScanEngine* engine, const RecordTest& t, SumSource source) {
  if (!CompareValue(engine, t.method, t.offset, t.value)) return false;
  // Methods 1 and 2 are fully decided by the value. From 3 up the method is also the number of
  // bytes summed: method 12 at offset 1024 compares two bytes there, then the sum of the 12 bytes
  // from 1024.
  if (t.method < 3) return true;
  std::uint32_t sum = 0;
  return SumAt(engine, t.offset, t.method, source, &sum) && sum == t.check_sum;
}

// The second block is checked afresh from the work area because a module may have run since the
// prefix tables were built.
bool SecondSumMatches(ScanEngine* engine, const RecordTest& t) {
  std::uint32_t sum = 0;
  return SumAt(engine, t.offset2, t.length2, SumSource::kComputed, &sum) && sum == t.check_sum2;
}

// Only the low 16 bits of a module's answer count here. What a number means depends on the caller:
// 1 is a match for files, sectors and suspicions, while 0 is the accepting answer for handlers.
std::uint32_t ModuleStep(ObjectModule* module) {
  return static_cast<std::uint32_t>(CallModuleEntry(module, kModuleDetect)) & 0xFFFF;
}

// Raises the warning flag even when there is no scan object to name. In per-entry mode the host
// sees this record's name during the message, and the earlier name is put back so the choice of
// the best warning below is not disturbed.
void NoteWarning(ScanEngine* engine, const RecordTest& t, const char* name) {
  EngineWorkArea& area = Area(engine);
  area.rflags |= ScanResultFlags::kWarning;
  ScanObject* object = area.scan_object;
  if (object == nullptr) return;
  if ((object->mode & ScanModeFlags::kWarningsPerEntry) != 0) {
    const char* saved = object->warning_name;
    object->warning_name = name;
    HostMessage(kMsgWarningFound, object);
    object->warning_name = saved;
  }
  // The comparison is strict, so the first of equally long methods keeps its name: with methods
  // 10, 20 and 20 the second record's name stays. MatchRecords resets the length for each search.
  if (t.method > g_best_warning_length) {
    g_best_warning_length = t.method;
    object->warning_name = name;
  }
}

// The first test of record `i` of a file (type 4) or sector (type 3) table, as the quick index
// holds it for file records.
bool FirstTestPasses(ScanEngine* engine, const BaseFile* base, int type, std::uint32_t i,
                     const std::uint8_t* record) {
  const bool file = type == kFileRecord;
  // Without a quick index the same offsets are read from the record itself, so a file record must
  // begin with the quick index layout.
  const std::uint8_t* first =
      file && base->quick_index != nullptr ? base->quick_index + i * kQuickIndexEntrySize : record;
  if (file && (first[kQuickIndexSubTypeMask] & Area(engine).sub_type) == 0) return false;
  RecordTest quick{};
  quick.method = first[kRecordMethod];
  // Method 0 has no pattern to test. Such a record goes on only if it names a module that can
  // decide; otherwise it would pass for every object.
  if (quick.method == 0) return RecordModuleIndex(record, type) != kNoModule;
  quick.offset = Get16(first + kRecordOffset);
  quick.value = Get16(first + kRecordValue);
  quick.check_sum =
      file ? Get32(first + kQuickIndexCheckSum) : Get32(record + kSectorTestLayout.check_sum);
  return PatternTest(engine, quick, file ? SumSource::kAllTables : SumSource::kPageATable);
}

// Tries record `i` of a file or sector table: the record on a match (the virus name set), else
// null (a warning may have been noted). `called_out` is set when base code or the host ran, which
// may have changed the work area.
const std::uint8_t* TryFileOrSector(ScanEngine* engine, BaseFile* base, int type, std::uint32_t i,
                                    bool* called_out) {
  EngineWorkArea& area = Area(engine);
  const std::uint8_t* record = base->record_tables[type] + i * kRecordSizes[type];
  if (!FirstTestPasses(engine, base, type, i, record)) return nullptr;
  RecordTest t = DecodeRecordTest(record, type);
  bool match = false;
  if (t.module != kNoModule) {
    ObjectModule* module = BaseModuleAt(base, type, t.module);
    // A sector record whose module cannot be had is given up, while a file record in the same
    // state still gets its second checksum test.
    if (module == nullptr && type == kSectorRecord) return nullptr;
    if (module != nullptr) {
      *called_out = true;
      std::uint32_t answer = ModuleStep(module);
      // Answer 1 is a match without the second checksum, 2 leaves the decision to that checksum,
      // and any other number rejects the record.
      if (answer == 1)
        match = true;
      else if (answer != 2)
        return nullptr;
    }
  }
  const char* name = RecordName(record, type);
  if (!match) {
    // A passed first test alone is never a match: with no second block and no module that answered
    // 1, nothing confirms it.
    if (t.length2 == 0) return nullptr;
    if (!SecondSumMatches(engine, t)) {
      // The first test passed but the second did not, which hints at a changed variant. Fewer than
      // 8 matching bytes are too common to warn about.
      bool warn = t.method >= 8;
      if (warn && type == kFileRecord) {
        const std::uint8_t* w = Bytes(engine);
        bool program_exception = false;
        if (t.offset2 == kCallCheckOffset && Get16(w + kCallCheckOffset) == kNearCall) {
          *called_out = true;
          std::int32_t is_program = engine->kernel.is_program(&area, area.ext);
          program_exception = (is_program & 0xFFFF) == 0;
        }
        // File records give no warning for sub type 16 or for the near-call case. Sector records
        // skip both conditions and depend on the method alone.
        warn = area.sub_type != 16 && !program_exception;
      }
      if (warn) {
        *called_out = true;
        NoteWarning(engine, t, name);
      }
      return nullptr;
    }
  }
  if (area.scan_object != nullptr) area.scan_object->virus_name = name;
  return record;
}

// The records of a file or sector table from `from` on, one by one, in table order.
const std::uint8_t* MatchOneByOne(ScanEngine* engine, BaseFile* base, int type,
                                  std::uint32_t from) {
  // Each record is looked up only when its turn comes, so `called_out` needs no handling here: no
  // list of candidates can go out of date.
  for (std::uint32_t i = from; i < base->record_counts[type]; ++i) {
    if (engine->stop != 0) return nullptr;
    bool called_out = false;
    const std::uint8_t* record = TryFileOrSector(engine, base, type, i, &called_out);
    if (record != nullptr) return record;
  }
  return nullptr;
}

// Files (type 4) and sectors (type 3). The first-test index of a file table names the records
// that can pass at this entry point; only those are tried, in table order. Base code or the host
// may change the work area while a record is tried, so after that the records that follow are
// looked up again.
const std::uint8_t* MatchFileOrSector(ScanEngine* engine, BaseFile* base, int type) {
  const FileRecordIndex* index = type == kFileRecord ? base->file_index : nullptr;
  // The index stores record numbers, so one built for another number of records cannot be used
  // with this table.
  if (index == nullptr || index->count != base->record_counts[type]) {
    return MatchOneByOne(engine, base, type, 0);
  }
  std::uint32_t candidates[kMaxCandidates];
  std::uint32_t from = 0;
  for (;;) {
    std::uint32_t n =
        CollectFileCandidates(*index, Bytes(engine), from, candidates, kMaxCandidates);
    // A count above the limit means the candidates do not fit in the array. The walk resumes at
    // `from`, so records already tried are not tried or warned about twice.
    if (n > kMaxCandidates) return MatchOneByOne(engine, base, type, from);
    bool called_out = false;
    for (std::uint32_t k = 0; k < n && !called_out; ++k) {
      if (engine->stop != 0) return nullptr;
      const std::uint8_t* record = TryFileOrSector(engine, base, type, candidates[k], &called_out);
      if (record != nullptr) return record;
      // Moving past the tried record keeps the order and makes every new lookup advance. With
      // candidates 3, 9 and 40, if record 9 calls out, the rest is dropped and the next lookup
      // starts at 10.
      from = candidates[k] + 1;
    }
    // A call-out on the last candidate also leads to another lookup, because the changed work area
    // may now admit later records that were not in the list.
    if (!called_out) return nullptr;
  }
}

// Unpackers (type 6) and extractors (type 7).
const std::uint8_t* MatchHandlers(ScanEngine* engine, BaseFile* base, int type) {
  EngineWorkArea& area = Area(engine);
  // Without a scan object the mode is 0, so extractors that need a mode flag are passed over.
  std::uint32_t mode = area.scan_object != nullptr ? area.scan_object->mode : 0;
  const std::uint8_t* table = base->record_tables[type];
  for (std::uint32_t i = 0; i < base->record_counts[type]; ++i) {
    if (engine->stop != 0) return nullptr;
    const std::uint8_t* record = table + i * kRecordSizes[type];
    RecordTest t = DecodeRecordTest(record, type);
    if ((t.sub_type_mask & area.sub_type) == 0) continue;
    if (type == kExtractorRecord) {
      const char* name = RecordName(record, type);
      if (name == nullptr) name = "";
      std::uint32_t needed = ScanModeFlags::kArchives;
      if (std::strncmp(name, "Embe", 4) == 0) {
        if ((mode & ScanModeFlags::kNoEmbedded) != 0) continue;
        // Embedded-object extractors run unless they are switched off; they need no flag of their
        // own, not even the archive one.
        needed = 0;
      } else if (std::strcmp(name, "Mail") == 0) {
        needed = ScanModeFlags::kPlainMail;
      } else if (std::strncmp(name, "Mail", 4) == 0) {
        needed = ScanModeFlags::kMailBases;
      }
      if ((mode & needed) != needed) continue;
    }
    // Both tests are optional here: method 0 skips the pattern and `length2` 0 skips the second
    // block, so a record with neither goes straight to its module.
    if (t.method != 0 && !PatternTest(engine, t, SumSource::kComputed)) continue;
    if (t.length2 != 0 && !SecondSumMatches(engine, t)) continue;
    ObjectModule* module = BaseModuleAt(base, type, t.module);
    if (module == nullptr) continue;
    area.p_n = 0;
    CachedFile* saved = area.p_handle;
    // The module works on the object's own file through `p_handle`, which is restored whatever the
    // answer. kEncrypted is cleared first, so a flag left by a module tried earlier is not taken
    // for this one's.
    area.p_handle = area.object_handle;
    area.rflags &= ~ScanResultFlags::kEncrypted;
    std::uint32_t answer = ModuleStep(module);
    area.p_handle = saved;
    if (answer == 0) return record;
  }
  return nullptr;
}

bool Type5Applies(ScanEngine* engine, const RecordTest& t) {
  const EngineWorkArea& area = Area(engine);
  // With this disk bit set the mask must be exactly 1, not merely share a bit: a mask of 3 fails
  // here, though it would apply to sub type 2 when the bit is clear.
  if ((area.disk & 0x10) != 0) return t.sub_type_mask == 1;
  return (t.sub_type_mask & area.sub_type) != 0;
}

// The pattern part of a type-5 record: a zero value tests only the checksum.
bool Type5Pattern(ScanEngine* engine, const RecordTest& t) {
  if (t.value == 0) {
    std::uint32_t sum = 0;
    return SumAt(engine, t.offset, t.method, SumSource::kAllTables, &sum) && sum == t.check_sum;
  }
  // PatternTest would treat method 0 as a plain two-byte compare and could pass on it, so it is
  // turned away first.
  if (t.method == 0) return false;
  return PatternTest(engine, t, SumSource::kAllTables);
}

// Handles only the records without a second block; those with one are exemptions and belong to
// CheckExemptions. A module's answer of 1 is enough, and after any other answer the pattern still
// gets its chance.
const std::uint8_t* MatchSuspicions(ScanEngine* engine, BaseFile* base) {
  const std::uint8_t* table = base->record_tables[kAnalyserRecord];
  for (std::uint32_t i = 0; i < base->record_counts[kAnalyserRecord]; ++i) {
    if (engine->stop != 0) return nullptr;
    const std::uint8_t* record = table + i * kRecordSizes[kAnalyserRecord];
    RecordTest t = DecodeRecordTest(record, kAnalyserRecord);
    if (t.length2 != 0 || !Type5Applies(engine, t)) continue;
    ObjectModule* module = BaseModuleAt(base, kAnalyserRecord, t.module);
    if (module != nullptr && ModuleStep(module) == 1) return record;
    if (Type5Pattern(engine, t)) return record;
  }
  return nullptr;
}

ScanEngine* ValidEngine(ScanEngine* engine) {
  return engine != nullptr && engine->base_list != nullptr ? engine : nullptr;
}

// The first whole-file record of entries `begin` to `end` - 1 that matches at window position p
// (`valid` bytes of the window hold the file), or kNoRecord. The checksums of the first bytes at p
// are taken once, as far as the longest method tried needs them.
std::uint32_t MatchAtPosition(const WholeFileIndex& index, std::uint32_t begin, std::uint32_t end,
                              const std::uint8_t* window, std::uint32_t p, std::uint32_t valid) {
  // `sums[k]` is the checksum of the first k bytes at p, filled up to `summed`. If the first entry
  // needs 12 bytes, a later one with method 8 just reads `sums[8]`. A method is at most 255, so
  // 256 places suffice.
  std::uint32_t sums[256];
  sums[0] = 0;
  std::uint32_t summed = 0;
  const std::uint32_t room = valid - p;
  for (std::uint32_t e = begin; e < end; ++e) {
    const WholeFileEntry& entry = index.entries[e];
    // Keeps the summing loop below within the valid bytes, since `window[p + summed]` is not
    // checked there.
    if (entry.method > room) continue;
    for (; summed < entry.method; ++summed) {
      sums[summed + 1] = BaseCheckSumStep(sums[summed], summed, window[p + summed]);
    }
    if (sums[entry.method] != entry.check_sum) continue;
    // The second block lies at a fixed distance from the first, before or after it, hence the
    // signed sum: p = 100 with a delta of -40 gives 60. A block that is not wholly inside the
    // current window counts as no match.
    std::int64_t second = std::int64_t{p} + entry.delta;
    if (second < 0 || second + entry.length2 > std::int64_t{valid}) continue;
    if (BaseCheckSum(window + second, entry.length2) != entry.check_sum2) continue;
    return e;
  }
  return kNoRecord;
}

// The same over the bucket of `key`, record by record, for an engine whose index could not be
// built.
const std::uint8_t* MatchInBucket(const PointerArray& bucket, std::uint16_t key,
                                  const std::uint8_t* window, std::uint32_t p,
                                  std::uint32_t valid) {
  // Goes from the newest record to the oldest. A bucket mixes values that share their low 12 bits,
  // for example 0x1234 and 0x5234, so the whole value is compared before any checksum.
  for (std::int32_t i = bucket.Count() - 1; i >= 0; --i) {
    auto* record = static_cast<const std::uint8_t*>(bucket.Get(i));
    RecordTest t = DecodeRecordTest(record, kFileRecord);
    if (t.value != key) continue;
    if (p + std::uint32_t{t.method} > valid || BaseCheckSum(window + p, t.method) != t.check_sum) {
      continue;
    }
    std::int64_t second = std::int64_t{p} + std::int64_t{t.offset2} - std::int64_t{t.offset};
    if (second < 0 || second + t.length2 > std::int64_t{valid}) continue;
    if (BaseCheckSum(window + second, t.length2) != t.check_sum2) continue;
    return record;
  }
  return nullptr;
}

}  // namespace

// Gives null for a type out of range or one whose records carry no name. The name is a pointer
// stored in the record's bytes, copied out with memcpy because it need not be aligned.
const char* RecordName(const std::uint8_t* record, int type) {
  if (type < 0 || type >= kRecordTypeCount || kRecordNameOffsets[type] == 0) return nullptr;
  const char* name = nullptr;
  std::memcpy(&name, record + kRecordNameOffsets[type], sizeof(name));
  return name;
}

// Reads kPrefixTableSize - 1 bytes and extends one running sum, so the whole table costs a single
// pass. Entry 0 is the sum of no bytes.
void BuildPrefixTable(const std::uint8_t* bytes, std::uint32_t* table) {
  std::uint32_t sum = 0;
  table[0] = 0;
  for (std::uint32_t k = 1; k < kPrefixTableSize; ++k) {
    sum = BaseCheckSumStep(sum, k - 1, bytes[k - 1]);
    table[k] = sum;
  }
}

// The order of header, page_a and page_b must agree with the offsets 0, 1024 and 2048 in
// PrefixTableAt, or tests would read another page's sums.
void BuildPrefixTables(const EngineWorkArea* work_area) {
  BuildPrefixTable(work_area->header, g_prefix_tables[0]);
  BuildPrefixTable(work_area->page_a, g_prefix_tables[1]);
  BuildPrefixTable(work_area->page_b, g_prefix_tables[2]);
}

const std::uint32_t* PrefixTableAt(std::uint32_t offset) {
  switch (offset) {
    case 0:
      return g_prefix_tables[0];
    case 1024:
      return g_prefix_tables[1];
    case 2048:
      return g_prefix_tables[2];
    default:
      return nullptr;
  }
}

// Returns 1 only when the record was filed; records that are not of the whole-file kind are
// refused. The bucket holds a pointer to the record, so its bytes must stay in place until the
// buckets are cleared.
int AddToBuckets(ScanEngine* engine, const std::uint8_t* record) {
  if (engine == nullptr || engine->record_buckets == nullptr || record == nullptr) return 0;
  RecordTest t = DecodeRecordTest(record, kFileRecord);
  if (!IsWholeFileRecord(t)) return 0;
  PointerArray& bucket = engine->record_buckets[t.value & 0xFFF];
  if (bucket.Add(const_cast<std::uint8_t*>(record)) < 0) return 0;
  // The index is derived from the buckets, so it has to be told of each change, here and when they
  // are cleared.
  WholeFileIndexChanged(engine);
  return 1;
}

void ClearRecordBuckets(ScanEngine* engine) {
  if (engine == nullptr || engine->record_buckets == nullptr) return;
  WholeFileIndexChanged(engine);
  for (int b = 0; b < kRecordBucketCount; ++b) engine->record_buckets[b].Clear();
}

const std::uint8_t* MatchRecords(ScanEngine* engine, int type) {
  if (engine == nullptr) return nullptr;
  if (type < 2 || type > 7) {
    engine->work_area.rflags |= ScanResultFlags::kBadAnswer;
    return nullptr;
  }
  if (ValidEngine(engine) == nullptr) return nullptr;
  // The sums of the three pages are taken afresh, so no test reads a sum of bytes that have
  // changed since (another object, another entry, a sector pass).
  BuildPrefixTables(&engine->work_area);
  g_best_warning_length = 0;
  PointerArray& bases = *engine->base_list;
  for (std::int32_t b = 0; b < bases.Count(); ++b) {
    auto* base = static_cast<BaseFile*>(bases.Get(b));
    // Set before any module of this base can run, and left in place on return, so after a match it
    // names the base that owns the record.
    engine->current_base = base;
    if (base->record_tables[type] == nullptr) continue;
    const std::uint8_t* record = nullptr;
    switch (type) {
      case 3:
      case 4:
        record = MatchFileOrSector(engine, base, type);
        break;
      case 5:
        record = MatchSuspicions(engine, base);
        break;
      case 6:
      case 7:
        record = MatchHandlers(engine, base, type);
        break;
      default:
        break;  // type 2: matched only against a memory image, which Linux never offers
    }
    if (record != nullptr) return record;
  }
  return nullptr;
}

// Runs jump records over `buffer` until one gives a nonzero answer, which is returned; 0 means
// none did. The buffer's length is not passed, so the caller must supply as many bytes as the
// patterns look at.
std::int32_t RunJumpRecords(ScanEngine* engine, std::uint8_t* buffer) {
  if (ValidEngine(engine) == nullptr || buffer == nullptr) return 0;
  PointerArray& bases = *engine->base_list;
  for (std::int32_t b = 0; b < bases.Count(); ++b) {
    auto* base = static_cast<BaseFile*>(bases.Get(b));
    const std::uint8_t* table = base->record_tables[kJumpRecord];
    for (std::uint32_t i = 0; table != nullptr && i < base->record_counts[kJumpRecord]; ++i) {
      HostMessage(kMsgProgress, 0);
      const std::uint8_t* r = table + i * kRecordSizes[kJumpRecord];
      std::uint8_t length = r[kJumpLength];
      if (length > kMaxJumpPattern) continue;
      // A record of length 0 has no pattern and goes straight to its action.
      if (length > 0) {
        std::uint8_t copy[kMaxJumpPattern] = {};
        std::uint64_t mask = std::uint64_t{Get32(r + kJumpMaskLow)} |
                             (std::uint64_t{Get32(r + kJumpMaskHigh)} << 32);
        for (std::uint8_t k = 0; k < length; ++k) {
          // Bytes whose mask bit is clear count as zero, so operands that vary do not affect the
          // sum. With length 4 and mask binary 1011, bytes 0, 1 and 3 are kept and byte 2 becomes
          // 0.
          copy[k] = ((mask >> k) & 1) != 0 ? buffer[k] : 0;
        }
        std::uint16_t first = Get16(r + kJumpFirstValue);
        // A quick check before the checksum, made on the masked copy; 0 means the record has no
        // first value. A one-byte pattern compares that byte alone.
        if (first != 0) {
          std::uint16_t got = length == 1 ? copy[0] : Get16(copy);
          if (got != first) continue;
        }
        if (BaseCheckSum(copy, length) != Get32(r + kJumpCheckSum)) continue;
      }
      std::uint16_t module_index = Get16(r + kJumpModule);
      std::uint8_t a = r[kJumpArgumentA];
      std::uint16_t arg_b = Get16(r + kJumpArgumentB);
      std::uint16_t arg_c = Get16(r + kJumpArgumentC);
      std::uint16_t arg_d = Get16(r + kJumpArgumentD);
      std::int32_t answer = 0;
      if (module_index == kNoModule) {
        answer = engine->kernel.do_std_jump(buffer, a, arg_b, arg_c, arg_d);
      } else {
        ObjectModule* module = BaseModuleAt(base, kJumpRecord, module_index);
        if (module == nullptr) continue;
        std::int32_t module_answer = CallModuleEntry(module, kModuleDetect);
        // With argument A zero the module's answer is final. Otherwise the module acts as a
        // filter: 2 lets the standard jump run with the record's arguments, and anything else
        // passes on to the next record.
        if (a == 0) {
          answer = module_answer;
        } else if (module_answer == 2) {
          answer = engine->kernel.do_std_jump(buffer, a, arg_b, arg_c, arg_d);
        } else {
          continue;
        }
      }
      if (answer != 0) return answer;
    }
  }
  return 0;
}

// Looks for an analyser record with a second block that vouches for the object. On success it
// clears the suspicion and warning flags and returns 1; names already stored in the scan object
// stay.
int CheckExemptions(ScanEngine* engine) {
  if (ValidEngine(engine) == nullptr) return 0;
  BuildPrefixTables(&engine->work_area);
  PointerArray& bases = *engine->base_list;
  for (std::int32_t b = 0; b < bases.Count(); ++b) {
    auto* base = static_cast<BaseFile*>(bases.Get(b));
    engine->current_base = base;
    const std::uint8_t* table = base->record_tables[kAnalyserRecord];
    for (std::uint32_t i = 0; table != nullptr && i < base->record_counts[kAnalyserRecord]; ++i) {
      if (engine->stop != 0) return 0;
      RecordTest t = DecodeRecordTest(table + i * kRecordSizes[kAnalyserRecord], kAnalyserRecord);
      if (t.length2 == 0 || !Type5Applies(engine, t)) continue;
      ObjectModule* module = BaseModuleAt(base, kAnalyserRecord, t.module);
      // A nonzero value with method 0 means there is no pattern, so the module has to decide and
      // the record is useless without one.
      if (t.value == 0 || t.method != 0) {
        if (!Type5Pattern(engine, t)) continue;
      } else if (module == nullptr) {
        continue;
      }
      bool clean = false;
      if (module != nullptr) {
        std::uint32_t answer = ModuleStep(module);
        // Answer 1 exempts the object at once, 0 rejects the record, and other answers, like a
        // missing module, leave it to the second checksum.
        if (answer == 1)
          clean = true;
        else if (answer == 0)
          continue;
      }
      if (!clean && !SecondSumMatches(engine, t)) continue;
      engine->work_area.rflags &= ~(ScanResultFlags::kSuspicious | ScanResultFlags::kWarning);
      return 1;
    }
  }
  return 0;
}

// Slides a window over the object's file and tries the whole-file records at every position,
// returning 1 at the first hit. The window is `page_c`, so its former contents are lost.
int WholeFileScan(ScanEngine* engine, ScanObject* object) {
  if (engine == nullptr || engine->record_buckets == nullptr || object == nullptr) return 0;
  EngineWorkArea& area = engine->work_area;
  CachedFile* file = area.object_handle;
  std::uint32_t length = CachedFileSize(file);
  if (length == kCachedFileFailed) return 0;
  area.file_length = length;
  const WholeFileIndex* index = CurrentWholeFileIndex(engine);
  std::uint8_t* window = area.page_c;
  std::uint32_t valid = 0;
  if (CachedFileSeek(file, 0, nullptr, 0) == kCachedFileFailed ||
      CachedFileRead(file, window, kWindowSize, &valid, nullptr) == 0) {
    valid = 0;
  }
  if (valid > kWindowSize) valid = kWindowSize;
  // Bytes past a short read are zero, never those of an earlier object.
  std::memset(window + valid, 0, kWindowSize - valid);

  std::uint32_t p = 0;
  // The filter's answers for the positions batch_start to batch_start + batch_count - 1 of the
  // window, taken a batch at a time.
  std::uint32_t batch_start = 0;
  std::uint32_t batch_count = 0;
  std::uint32_t batch_maybe = 0;
  // `position` counts through the file and `p` through the window; they must move by the same
  // amount, and only the slide below lowers `p` alone.
  for (std::uint32_t position = 0; position < length; ++position, ++p) {
    if (p >= kWindowHalf) {
      // The batch's positions refer to the window before the slide. A count of 0 forces a new
      // batch whatever `p - batch_start` gives, even if it wraps.
      batch_count = 0;
      std::memmove(window, window + kWindowHalf, kWindowHalf);
      std::uint32_t got = 0;
      if (CachedFileRead(file, window + kWindowHalf, kWindowHalf, &got, nullptr) == 0) got = 0;
      if (got > kWindowHalf) got = kWindowHalf;
      std::memset(window + kWindowHalf + got, 0, kWindowHalf - got);
      std::uint32_t kept = valid > kWindowHalf ? valid - kWindowHalf : 0;
      // New bytes count only if they join a full lower half. For a 40000-byte file the first slide
      // keeps 16384 and reads 7232, so `valid` is 23616; the second keeps 7232 and reads nothing.
      valid = kept == kWindowHalf ? kWindowHalf + got : kept;
      p -= kWindowHalf;
      HostMessage(kMsgProgress, object);
      if (engine->stop != 0) return 0;
    }
    // The key takes two bytes, so the last byte of the file cannot start a match.
    if (p + 2 > valid) break;
    std::uint16_t key = Get16(window + p);
    const std::uint8_t* record = nullptr;
    if (index != nullptr) {
      if (p - batch_start >= batch_count) {
        batch_start = p;
        // A batch ends before the next slide and at the last position with two valid bytes. The
        // check above ensures that it has at least one position.
        batch_count = std::min({kMaxBatch, kWindowHalf - p, valid - 1 - p});
        batch_maybe = WholeFileMaybeBatch(*index, window + p, batch_count, valid - p);
      }
      // Straight to the batch's next position where a record may match, or to its last one.
      const std::uint32_t ahead = batch_maybe >> (p - batch_start);
      // Bit k of the batch answers for `batch_start + k`. With a start of 100, p = 105 and bit 12
      // set, the shift leaves bit 7 and p becomes 112. With no bit left in a batch of 32, p
      // becomes 131 and the loop step opens a new batch. Zero is handled apart because
      // `__builtin_ctz(0)` is undefined.
      const std::uint32_t skip = ahead == 0 ? batch_start + batch_count - 1 - p
                                            : static_cast<std::uint32_t>(__builtin_ctz(ahead));
      position += skip;
      p += skip;
      if (ahead != 0) {
        key = Get16(window + p);
        // The entries of one key lie together, from `starts[key]` up to the start of the next key.
        // The sum `key + 1` is an int, so key 0xFFFF reads place 65536 and does not wrap to 0.
        std::uint32_t found =
            MatchAtPosition(*index, index->starts[key], index->starts[key + 1], window, p, valid);
        if (found != kNoRecord) record = index->entries[found].record;
      }
    } else {
      record = MatchInBucket(engine->record_buckets[key & 0xFFF], key, window, p, valid);
    }
    if (record != nullptr) {
      object->virus_name = RecordName(record, kFileRecord);
      area.rflags |= ScanResultFlags::kInfected;
      // The flags are merged into the result before the host is told, so it sees the infection.
      // The host's answer to the cure question is added to `rflags` afterwards and not to `result`
      // here.
      object->result |= area.rflags;
      HostMessage(kMsgVirusFound, object);
      std::int32_t answer = HostMessage(kMsgAskCure, object);
      if (answer == 1) area.rflags |= ScanResultFlags::kDisinfectFailed;
      if (answer == 2) area.rflags |= ScanResultFlags::kDeleteRequested;
      return 1;
    }
    if (engine->stop != 0) return 0;
  }
  return 0;
}

// Turns a type-5 match into the suspicious flag and a name. CheckExemptions reads the other
// records of the same table and can clear that flag again.
int RunHeuristics(ScanEngine* engine) {
  const std::uint8_t* record = MatchRecords(engine, 5);
  if (record == nullptr) return 0;
  EngineWorkArea& area = engine->work_area;
  if (area.scan_object != nullptr) area.scan_object->suspicion_name = RecordName(record, 5);
  area.rflags |= ScanResultFlags::kSuspicious;
  return 1;
}
