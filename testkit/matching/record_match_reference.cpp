// The straightforward matcher: every record of every base read field by field at every test, every
// bucket walked record by record. The engine's matcher must give exactly its results.
#include "testkit/matching/record_match_reference.h"

#include <cstring>

#include "engine/base_checksum.h"
#include "engine/base_file.h"
#include "engine/base_format.h"
#include "engine/cached_file.h"
#include "engine/engine.h"
#include "engine/module_linker.h"
#include "engine/record_match.h"

namespace {

// The longest method among the warnings of the current search.
std::uint32_t g_best_warning_length = 0;

constexpr std::uint32_t kQuickIndexEntrySize = 10;
constexpr std::uint32_t kWindowSize = 32768;
constexpr std::uint32_t kWindowHalf = 16384;

std::uint16_t Get16(const std::uint8_t* p) { return BaseGet16(p); }
std::uint32_t Get32(const std::uint8_t* p) { return BaseGet32(p); }

// The fields shared by the record types that have a first test and a second checksum.
struct ReferenceTest {
  std::uint8_t method;
  std::uint16_t offset;
  std::uint16_t value;
  std::uint8_t sub_type_mask;
  std::uint32_t check_sum;
  std::uint8_t length2;
  std::uint16_t offset2;
  std::uint32_t check_sum2;
  std::uint16_t module;
};

ReferenceTest ReadTest(const std::uint8_t* r, int type) {
  ReferenceTest t{};
  t.method = r[0];
  t.offset = Get16(r + 1);
  t.value = Get16(r + 3);
  if (type == 3) {
    t.sub_type_mask = 0xFF;
    t.check_sum = Get32(r + 5);
    t.length2 = r[9];
    t.offset2 = Get16(r + 10);
    t.check_sum2 = Get32(r + 12);
    t.module = Get16(r + 16);
  } else {
    t.sub_type_mask = r[5];
    t.check_sum = Get32(r + 6);
    t.length2 = r[10];
    t.offset2 = Get16(r + 11);
    t.check_sum2 = Get32(r + 13);
    t.module = Get16(r + 17);
  }
  return t;
}

EngineWorkArea& Area(ScanEngine* engine) { return engine->work_area; }
const std::uint8_t* Bytes(ScanEngine* engine) {
  return reinterpret_cast<const std::uint8_t*>(&engine->work_area);
}

// Places past the end of the work area never match.
bool Inside(std::uint32_t offset, std::uint32_t length) {
  return std::uint64_t{offset} + length <= kWorkAreaSize;
}

enum class SumSource { kAllTables, kPageATable, kComputed };

// The checksum of `length` bytes at work-area offset `offset`; false when they lie outside.
bool SumAt(ScanEngine* engine, std::uint32_t offset, std::uint32_t length, SumSource source,
           std::uint32_t* sum) {
  if (!Inside(offset, length)) return false;
  if (length < kPrefixTableSize && source != SumSource::kComputed) {
    const std::uint32_t* table = PrefixTableAt(offset);
    if (table != nullptr && (source == SumSource::kAllTables || offset == 1024)) {
      *sum = table[length];
      return true;
    }
  }
  *sum = BaseCheckSum(Bytes(engine) + offset, length);
  return true;
}

bool CompareValue(ScanEngine* engine, std::uint8_t method, std::uint16_t offset,
                  std::uint16_t value) {
  const std::uint8_t* w = Bytes(engine);
  if (method == 1) return Inside(offset, 1) && w[offset] == (value & 0xFF);
  return Inside(offset, 2) && Get16(w + offset) == value;
}

// The first test for methods 1 and above.
bool PatternTest(ScanEngine* engine, const ReferenceTest& t, SumSource source) {
  if (!CompareValue(engine, t.method, t.offset, t.value)) return false;
  if (t.method < 3) return true;
  std::uint32_t sum = 0;
  return SumAt(engine, t.offset, t.method, source, &sum) && sum == t.check_sum;
}

bool SecondSumMatches(ScanEngine* engine, const ReferenceTest& t) {
  std::uint32_t sum = 0;
  return SumAt(engine, t.offset2, t.length2, SumSource::kComputed, &sum) && sum == t.check_sum2;
}

ObjectModule* ModuleAt(BaseFile* base, int type, std::uint16_t index) {
  if (index == kNoModule) return nullptr;
  PointerArray& list = base->module_lists[type];
  if (index >= list.Count()) return nullptr;
  return static_cast<ObjectModule*>(list.Get(index));
}

std::uint32_t ModuleStep(ObjectModule* module) {
  return static_cast<std::uint32_t>(CallModuleEntry(module, kModuleDetect)) & 0xFFFF;
}

void NoteWarning(ScanEngine* engine, const ReferenceTest& t, const char* name) {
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
  if (t.method > g_best_warning_length) {
    g_best_warning_length = t.method;
    object->warning_name = name;
  }
}

// Files (type 4) and sectors (type 3).
const std::uint8_t* MatchFileOrSector(ScanEngine* engine, BaseFile* base, int type) {
  EngineWorkArea& area = Area(engine);
  const std::uint8_t* table = base->record_tables[type];
  std::uint32_t size = kRecordSizes[type];
  for (std::uint32_t i = 0; i < base->record_counts[type]; ++i) {
    if (engine->stop != 0) return nullptr;
    const std::uint8_t* record = table + i * size;
    // The quick index holds the first test of every file record together.
    const std::uint8_t* first = type == 4 && base->quick_index != nullptr
                                    ? base->quick_index + i * kQuickIndexEntrySize
                                    : record;
    if (type == 4 && (first[5] & area.sub_type) == 0) continue;
    std::uint8_t method = first[0];
    std::uint16_t module_index = type == 4 ? Get16(record + 17) : Get16(record + 16);
    if (method == 0) {
      if (module_index == kNoModule) continue;
    } else {
      ReferenceTest quick{};
      quick.method = method;
      quick.offset = Get16(first + 1);
      quick.value = Get16(first + 3);
      quick.check_sum = type == 4 ? Get32(first + 6) : Get32(record + 5);
      if (!PatternTest(engine, quick, type == 4 ? SumSource::kAllTables : SumSource::kPageATable)) {
        continue;
      }
    }
    ReferenceTest t = ReadTest(record, type);
    const char* name = RecordName(record, type);
    bool match = false;
    if (t.module != kNoModule) {
      ObjectModule* module = ModuleAt(base, type, t.module);
      if (module == nullptr && type == 3) continue;
      if (module != nullptr) {
        std::uint32_t answer = ModuleStep(module);
        if (answer == 1)
          match = true;
        else if (answer != 2)
          continue;
      }
    }
    if (!match) {
      if (t.length2 == 0) continue;
      if (SecondSumMatches(engine, t)) {
        match = true;
      } else {
        bool warn = t.method >= 8;
        if (warn && type == 4) {
          const std::uint8_t* w = Bytes(engine);
          bool program_exception = false;
          if (t.offset2 == 0x5400 && Get16(w + 0x5400) == 0xE8) {
            std::int32_t is_program = engine->kernel.is_program(&area, area.ext);
            program_exception = (is_program & 0xFFFF) == 0;
          }
          warn = area.sub_type != 16 && !program_exception;
        }
        if (warn) NoteWarning(engine, t, name);
        continue;
      }
    }
    if (area.scan_object != nullptr) area.scan_object->virus_name = name;
    return record;
  }
  return nullptr;
}

// Unpackers (type 6) and extractors (type 7).
const std::uint8_t* MatchHandlers(ScanEngine* engine, BaseFile* base, int type) {
  EngineWorkArea& area = Area(engine);
  std::uint32_t mode = area.scan_object != nullptr ? area.scan_object->mode : 0;
  const std::uint8_t* table = base->record_tables[type];
  for (std::uint32_t i = 0; i < base->record_counts[type]; ++i) {
    if (engine->stop != 0) return nullptr;
    const std::uint8_t* record = table + i * kRecordSizes[type];
    ReferenceTest t = ReadTest(record, type);
    if ((t.sub_type_mask & area.sub_type) == 0) continue;
    if (type == 7) {
      const char* name = RecordName(record, type);
      if (name == nullptr) name = "";
      std::uint32_t needed = ScanModeFlags::kArchives;
      if (std::strncmp(name, "Embe", 4) == 0) {
        if ((mode & ScanModeFlags::kNoEmbedded) != 0) continue;
        needed = 0;
      } else if (std::strcmp(name, "Mail") == 0) {
        needed = ScanModeFlags::kPlainMail;
      } else if (std::strncmp(name, "Mail", 4) == 0) {
        needed = ScanModeFlags::kMailBases;
      }
      if ((mode & needed) != needed) continue;
    }
    if (t.method != 0 && !PatternTest(engine, t, SumSource::kComputed)) continue;
    if (t.length2 != 0 && !SecondSumMatches(engine, t)) continue;
    ObjectModule* module = ModuleAt(base, type, t.module);
    if (module == nullptr) continue;
    area.p_n = 0;
    CachedFile* saved = area.p_handle;
    area.p_handle = area.object_handle;
    area.rflags &= ~ScanResultFlags::kEncrypted;
    std::uint32_t answer = ModuleStep(module);
    area.p_handle = saved;
    if (answer == 0) return record;
  }
  return nullptr;
}

bool Type5Applies(ScanEngine* engine, const ReferenceTest& t) {
  const EngineWorkArea& area = Area(engine);
  if ((area.disk & 0x10) != 0) return t.sub_type_mask == 1;
  return (t.sub_type_mask & area.sub_type) != 0;
}

// The pattern part of a type-5 record: a zero value tests only the checksum.
bool Type5Pattern(ScanEngine* engine, const ReferenceTest& t) {
  if (t.value == 0) {
    std::uint32_t sum = 0;
    return SumAt(engine, t.offset, t.method, SumSource::kAllTables, &sum) && sum == t.check_sum;
  }
  if (t.method == 0) return false;
  return PatternTest(engine, t, SumSource::kAllTables);
}

const std::uint8_t* MatchSuspicions(ScanEngine* engine, BaseFile* base) {
  const std::uint8_t* table = base->record_tables[5];
  for (std::uint32_t i = 0; i < base->record_counts[5]; ++i) {
    if (engine->stop != 0) return nullptr;
    const std::uint8_t* record = table + i * kRecordSizes[5];
    ReferenceTest t = ReadTest(record, 5);
    if (t.length2 != 0 || !Type5Applies(engine, t)) continue;
    ObjectModule* module = ModuleAt(base, 5, t.module);
    if (module != nullptr && ModuleStep(module) == 1) return record;
    if (Type5Pattern(engine, t)) return record;
  }
  return nullptr;
}

ScanEngine* ValidEngine(ScanEngine* engine) {
  return engine != nullptr && engine->base_list != nullptr ? engine : nullptr;
}

}  // namespace

const std::uint8_t* ReferenceMatchRecords(ScanEngine* engine, int type) {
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

int ReferenceCheckExemptions(ScanEngine* engine) {
  if (ValidEngine(engine) == nullptr) return 0;
  BuildPrefixTables(&engine->work_area);
  PointerArray& bases = *engine->base_list;
  for (std::int32_t b = 0; b < bases.Count(); ++b) {
    auto* base = static_cast<BaseFile*>(bases.Get(b));
    engine->current_base = base;
    const std::uint8_t* table = base->record_tables[5];
    for (std::uint32_t i = 0; table != nullptr && i < base->record_counts[5]; ++i) {
      if (engine->stop != 0) return 0;
      ReferenceTest t = ReadTest(table + i * kRecordSizes[5], 5);
      if (t.length2 == 0 || !Type5Applies(engine, t)) continue;
      ObjectModule* module = ModuleAt(base, 5, t.module);
      if (t.value == 0 || t.method != 0) {
        if (!Type5Pattern(engine, t)) continue;
      } else if (module == nullptr) {
        continue;
      }
      bool clean = false;
      if (module != nullptr) {
        std::uint32_t answer = ModuleStep(module);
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

int ReferenceWholeFileScan(ScanEngine* engine, ScanObject* object) {
  if (engine == nullptr || engine->record_buckets == nullptr || object == nullptr) return 0;
  EngineWorkArea& area = engine->work_area;
  CachedFile* file = area.object_handle;
  std::uint32_t length = CachedFileSize(file);
  if (length == kCachedFileFailed) return 0;
  area.file_length = length;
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
  for (std::uint32_t position = 0; position < length; ++position, ++p) {
    if (p >= kWindowHalf) {
      std::memmove(window, window + kWindowHalf, kWindowHalf);
      std::uint32_t got = 0;
      if (CachedFileRead(file, window + kWindowHalf, kWindowHalf, &got, nullptr) == 0) got = 0;
      if (got > kWindowHalf) got = kWindowHalf;
      std::memset(window + kWindowHalf + got, 0, kWindowHalf - got);
      std::uint32_t kept = valid > kWindowHalf ? valid - kWindowHalf : 0;
      valid = kept == kWindowHalf ? kWindowHalf + got : kept;
      p -= kWindowHalf;
      HostMessage(kMsgProgress, object);
      if (engine->stop != 0) return 0;
    }
    if (p + 2 > valid) break;
    std::uint16_t key = Get16(window + p);
    PointerArray& bucket = engine->record_buckets[key & 0xFFF];
    for (std::int32_t i = bucket.Count() - 1; i >= 0; --i) {
      auto* record = static_cast<const std::uint8_t*>(bucket.Get(i));
      ReferenceTest t = ReadTest(record, 4);
      if (t.value != key) continue;
      if (p + std::uint32_t{t.method} > valid ||
          BaseCheckSum(window + p, t.method) != t.check_sum) {
        continue;
      }
      std::int64_t second = std::int64_t{p} + std::int64_t{t.offset2} - std::int64_t{t.offset};
      if (second < 0 || second + t.length2 > std::int64_t{valid}) continue;
      if (BaseCheckSum(window + second, t.length2) != t.check_sum2) continue;
      object->virus_name = RecordName(record, 4);
      area.rflags |= ScanResultFlags::kInfected;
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
