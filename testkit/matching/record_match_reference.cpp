// The straightforward matcher, written from the base format's description alone: every record of
// every base read byte by byte from its layout at every test, every checksum counted out, the
// whole-file pass over the whole file read at once. It shares no code with the engine's matcher
// (only the engine's data: bases, work area, module lists, buckets, file handles), so a fault in
// the engine's tests, checksums or warning rule shows as a difference.
#include "testkit/matching/record_match_reference.h"

#include <cstring>
#include <vector>

#include "engine/base_file.h"
#include "engine/cached_file.h"
#include "engine/engine.h"
#include "engine/host_message.h"
#include "engine/module_linker.h"

namespace {

// The numbers of the format, as the description gives them.
constexpr int kSectorType = 3;
constexpr int kFileType = 4;
constexpr int kAnalyserType = 5;
constexpr int kExtractorType = 7;
constexpr std::uint32_t kBigRecordSize = 34;    // types 3 and 4
constexpr std::uint32_t kSmallRecordSize = 23;  // types 5, 6 and 7
constexpr std::uint32_t kQuickEntrySize = 10;
constexpr std::uint16_t kNone = 0xFFFF;

// _RFlags bits.
constexpr std::uint32_t kInfectedBit = 0x1;
constexpr std::uint32_t kSuspiciousBit = 0x4;
constexpr std::uint32_t kWarningBit = 0x8;
constexpr std::uint32_t kCannotCureBit = 0x10;
constexpr std::uint32_t kBadTypeBit = 0x40;
constexpr std::uint32_t kDeleteBit = 0x100;
constexpr std::uint32_t kEncryptedBit = 0x400;

// Mode bits.
constexpr std::uint32_t kArchivesMode = 0x20000;
constexpr std::uint32_t kMailBasesMode = 0x400000;
constexpr std::uint32_t kPlainMailMode = 0x800000;
constexpr std::uint32_t kNoEmbeddedMode = 0x8000000;
constexpr std::uint32_t kWarningsPerEntryMode = 0x20000000;

// Messages.
constexpr std::int32_t kProgressMessage = 258;
constexpr std::int32_t kAskCureMessage = 263;
constexpr std::int32_t kVirusMessage = 514;
constexpr std::int32_t kWarningMessage = 516;

// The whole-file window: 32,768 bytes, moved on by 16,384.
constexpr std::uint32_t kWindow = 32768;
constexpr std::uint32_t kWindowStep = 16384;

std::uint32_t Byte(const std::uint8_t* p, std::uint32_t at) { return p[at]; }
std::uint32_t Word(const std::uint8_t* p, std::uint32_t at) {
  return Byte(p, at) + Byte(p, at + 1) * 256u;
}
std::uint32_t Long(const std::uint8_t* p, std::uint32_t at) {
  return Word(p, at) + Word(p, at + 2) * 65536u;
}

// The base's checksum of `count` bytes: shifts by 8 for the first four bytes, by 1 after them.
std::uint32_t CheckSum(const std::uint8_t* data, std::uint32_t count) {
  std::uint32_t h = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (k < 4) {
      h = h ^ (h << 8) ^ data[k];
    } else {
      h = h ^ (h << 1) ^ data[k];
    }
  }
  return h;
}

// The record's fields that the tests read, wherever its type keeps them.
struct Fields {
  std::uint32_t method, offset, value, mask, sum, length2, offset2, sum2, module;
  const char* name;
};

Fields ReadFields(const std::uint8_t* r, int type) {
  Fields f{};
  f.method = Byte(r, 0);
  f.offset = Word(r, 1);
  f.value = Word(r, 3);
  std::uint32_t name_at = 0;
  if (type == kSectorType) {
    f.mask = 0xFF;  // sector records have no sub-type mask
    f.sum = Long(r, 5);
    f.length2 = Byte(r, 9);
    f.offset2 = Word(r, 10);
    f.sum2 = Long(r, 12);
    f.module = Word(r, 16);
    name_at = 18;
  } else {
    f.mask = Byte(r, 5);
    f.sum = Long(r, 6);
    f.length2 = Byte(r, 10);
    f.offset2 = Word(r, 11);
    f.sum2 = Long(r, 13);
    f.module = Word(r, 17);
    name_at = 19;
  }
  std::memcpy(&f.name, r + name_at, sizeof f.name);
  return f;
}

std::uint32_t RecordSize(int type) {
  return type == kSectorType || type == kFileType ? kBigRecordSize : kSmallRecordSize;
}

// One search: the engine, its work area as bytes, and the first 256 bytes of _Header, _Page_A and
// _Page_B as they stood when the search began (their checksums come from those copies).
struct Search {
  ScanEngine* engine;
  std::uint8_t pages[3][256];
  std::uint32_t best_warning = 0;
  bool halted = false;  // an exemption search that saw the stop flag ends at once

  explicit Search(ScanEngine* e) : engine(e) {
    std::memcpy(pages[0], Area().header, 256);
    std::memcpy(pages[1], Area().page_a, 256);
    std::memcpy(pages[2], Area().page_b, 256);
  }

  EngineWorkArea& Area() { return engine->work_area; }
  const std::uint8_t* W() { return reinterpret_cast<const std::uint8_t*>(&engine->work_area); }
  bool Stopped() { return engine->stop != 0; }

  // Nothing past the end of the work area ever matches.
  static bool Fits(std::uint32_t offset, std::uint32_t length) {
    return offset + length <= sizeof(EngineWorkArea);
  }

  // The checksum of `length` bytes at `offset` equals `sum`. Where the bytes begin a page whose
  // copy may be used, the copy is summed instead of the work area.
  bool SumIs(std::uint32_t offset, std::uint32_t length, std::uint32_t sum, bool header_copy,
             bool page_a_copy, bool page_b_copy) {
    if (!Fits(offset, length)) return false;
    if (length <= 256) {
      if (offset == 0 && header_copy) return CheckSum(pages[0], length) == sum;
      if (offset == 1024 && page_a_copy) return CheckSum(pages[1], length) == sum;
      if (offset == 2048 && page_b_copy) return CheckSum(pages[2], length) == sum;
    }
    return CheckSum(W() + offset, length) == sum;
  }

  bool SecondSumIs(const Fields& f) {
    return SumIs(f.offset2, f.length2, f.sum2, false, false, false);
  }

  // The first test of a record with a method of 1 or more: one byte, two bytes, or two bytes and
  // the checksum of `method` bytes.
  bool FirstTest(std::uint32_t method, std::uint32_t offset, std::uint32_t value, std::uint32_t sum,
                 bool header_copy, bool page_a_copy, bool page_b_copy) {
    if (method == 1) return Fits(offset, 1) && Byte(W(), offset) == (value & 0xFF);
    if (!Fits(offset, 2) || Word(W(), offset) != value) return false;
    if (method == 2) return true;
    return SumIs(offset, method, sum, header_copy, page_a_copy, page_b_copy);
  }

  // The module of a record, when its type's list has one at that index.
  static ObjectModule* Module(BaseFile* base, int type, std::uint32_t index) {
    if (index == kNone) return nullptr;
    PointerArray& list = base->module_lists[type];
    if (static_cast<std::int32_t>(index) >= list.Count()) return nullptr;
    return static_cast<ObjectModule*>(list.Get(static_cast<std::int32_t>(index)));
  }

  static std::uint32_t Ask(ObjectModule* module) {
    return static_cast<std::uint32_t>(CallModuleEntry(module, 0)) & 0xFFFF;
  }

  // A changed variant: the warning bit, the message when the mode wants one per entry, and the
  // warning name of the longest method.
  void Warn(std::uint32_t method, const char* name) {
    Area().rflags |= kWarningBit;
    ScanObject* object = Area().scan_object;
    if (object == nullptr) return;
    if ((object->mode & kWarningsPerEntryMode) != 0) {
      const char* before = object->warning_name;
      object->warning_name = name;
      HostMessage(kWarningMessage, reinterpret_cast<std::intptr_t>(object));
      object->warning_name = before;
    }
    if (method > best_warning) {
      best_warning = method;
      object->warning_name = name;
    }
  }

  // File (type 4) and sector (type 3) records, in table order.
  const std::uint8_t* FilesOrSectors(BaseFile* base, int type) {
    const bool file = type == kFileType;
    for (std::uint32_t i = 0; i < base->record_counts[type]; ++i) {
      if (Stopped()) return nullptr;
      const std::uint8_t* record = base->record_tables[type] + i * RecordSize(type);
      const Fields f = ReadFields(record, type);
      // A file record's first test is read from the quick index.
      const std::uint8_t* first = record;
      if (file && base->quick_index != nullptr) first = base->quick_index + i * kQuickEntrySize;
      if (file && (Byte(first, 5) & Area().sub_type) == 0) continue;
      const std::uint32_t method = Byte(first, 0);
      if (method == 0) {
        if (f.module == kNone) continue;
      } else {
        const std::uint32_t sum = file ? Long(first, 6) : f.sum;
        if (!FirstTest(method, Word(first, 1), Word(first, 3), sum, file, true, file)) continue;
      }
      bool match = false;
      if (f.module != kNone) {
        ObjectModule* module = Module(base, type, f.module);
        if (module == nullptr && !file) continue;
        if (module != nullptr) {
          const std::uint32_t answer = Ask(module);
          if (answer == 1) {
            match = true;
          } else if (answer != 2) {
            continue;
          }
        }
      }
      if (!match) {
        if (f.length2 == 0) continue;
        if (SecondSumIs(f)) {
          match = true;
        } else {
          bool warn = f.method >= 8;
          if (warn && file) {
            // The kernel is asked whenever the near call stands where the second test looks.
            bool not_a_program = false;
            if (f.offset2 == 0x5400 && Word(W(), 0x5400) == 0xE8) {
              const std::int32_t answer = engine->kernel.is_program(&Area(), Area().ext);
              not_a_program = (answer & 0xFFFF) == 0;
            }
            warn = Area().sub_type != 16 && !not_a_program;
          }
          if (warn) Warn(f.method, f.name);
          continue;
        }
      }
      if (Area().scan_object != nullptr) Area().scan_object->virus_name = f.name;
      return record;
    }
    return nullptr;
  }

  // Unpacker (type 6) and extractor (type 7) records: the first whose module takes the object.
  const std::uint8_t* Handlers(BaseFile* base, int type) {
    const std::uint32_t mode = Area().scan_object != nullptr ? Area().scan_object->mode : 0;
    for (std::uint32_t i = 0; i < base->record_counts[type]; ++i) {
      if (Stopped()) return nullptr;
      const std::uint8_t* record = base->record_tables[type] + i * RecordSize(type);
      const Fields f = ReadFields(record, type);
      if ((f.mask & Area().sub_type) == 0) continue;
      if (type == kExtractorType) {
        const char* name = f.name != nullptr ? f.name : "";
        std::uint32_t needs = kArchivesMode;
        if (std::strncmp(name, "Embe", 4) == 0) {
          if ((mode & kNoEmbeddedMode) != 0) continue;
          needs = 0;
        } else if (std::strcmp(name, "Mail") == 0) {
          needs = kPlainMailMode;
        } else if (std::strncmp(name, "Mail", 4) == 0) {
          needs = kMailBasesMode;
        }
        if ((mode & needs) != needs) continue;
      }
      if (f.method != 0 && !FirstTest(f.method, f.offset, f.value, f.sum, false, false, false)) {
        continue;
      }
      if (f.length2 != 0 && !SecondSumIs(f)) continue;
      ObjectModule* module = Module(base, type, f.module);
      if (module == nullptr) continue;
      Area().p_n = 0;
      CachedFile* before = Area().p_handle;
      Area().p_handle = Area().object_handle;
      Area().rflags &= ~kEncryptedBit;
      const std::uint32_t answer = Ask(module);
      Area().p_handle = before;
      if (answer == 0) return record;
    }
    return nullptr;
  }

  // Whether a type-5 record applies to the object.
  bool Applies(const Fields& f) {
    if ((Area().disk & 0x10) != 0) return f.mask == 1;
    return (f.mask & Area().sub_type) != 0;
  }

  // The pattern of a type-5 record: a value of 0 tests the checksum alone, method 0 never passes.
  bool Type5Pattern(const Fields& f) {
    if (f.value == 0) return SumIs(f.offset, f.method, f.sum, true, true, true);
    if (f.method == 0) return false;
    return FirstTest(f.method, f.offset, f.value, f.sum, true, true, true);
  }

  // Suspicion records (type 5 without a second length).
  const std::uint8_t* Suspicions(BaseFile* base) {
    for (std::uint32_t i = 0; i < base->record_counts[kAnalyserType]; ++i) {
      if (Stopped()) return nullptr;
      const std::uint8_t* record = base->record_tables[kAnalyserType] + i * kSmallRecordSize;
      const Fields f = ReadFields(record, kAnalyserType);
      if (f.length2 != 0 || !Applies(f)) continue;
      ObjectModule* module = Module(base, kAnalyserType, f.module);
      if (module != nullptr && Ask(module) == 1) return record;
      if (Type5Pattern(f)) return record;
    }
    return nullptr;
  }

  // Exemption records (type 5 with a second length): true when one declares the object clean.
  bool Exempt(BaseFile* base) {
    for (std::uint32_t i = 0; i < base->record_counts[kAnalyserType]; ++i) {
      if (Stopped()) {
        halted = true;
        return false;
      }
      const std::uint8_t* record = base->record_tables[kAnalyserType] + i * kSmallRecordSize;
      const Fields f = ReadFields(record, kAnalyserType);
      if (f.length2 == 0 || !Applies(f)) continue;
      ObjectModule* module = Module(base, kAnalyserType, f.module);
      if (f.value == 0 || f.method != 0) {
        if (!Type5Pattern(f)) continue;
      } else if (module == nullptr) {
        continue;  // method 0 asks for a module
      }
      bool clean = false;
      if (module != nullptr) {
        const std::uint32_t answer = Ask(module);
        if (answer == 0) continue;
        clean = answer == 1;
      }
      if (clean || SecondSumIs(f)) return true;
    }
    return false;
  }
};

}  // namespace

const std::uint8_t* ReferenceMatchRecords(ScanEngine* engine, int type) {
  if (engine == nullptr) return nullptr;
  if (type < 2 || type > 7) {
    engine->work_area.rflags |= kBadTypeBit;
    return nullptr;
  }
  if (engine->base_list == nullptr) return nullptr;
  Search search(engine);
  PointerArray& bases = *engine->base_list;
  for (std::int32_t b = 0; b < bases.Count(); ++b) {
    auto* base = static_cast<BaseFile*>(bases.Get(b));
    engine->current_base = base;
    if (base->record_tables[type] == nullptr) continue;
    const std::uint8_t* record = nullptr;
    if (type == 3 || type == 4) record = search.FilesOrSectors(base, type);
    if (type == 5) record = search.Suspicions(base);
    if (type == 6 || type == 7) record = search.Handlers(base, type);
    // Type 2 is tried only against a memory image, which is never offered here.
    if (record != nullptr) return record;
  }
  return nullptr;
}

int ReferenceCheckExemptions(ScanEngine* engine) {
  if (engine == nullptr || engine->base_list == nullptr) return 0;
  Search search(engine);
  PointerArray& bases = *engine->base_list;
  for (std::int32_t b = 0; b < bases.Count(); ++b) {
    auto* base = static_cast<BaseFile*>(bases.Get(b));
    engine->current_base = base;
    if (base->record_tables[kAnalyserType] == nullptr) continue;
    if (search.Exempt(base)) {
      engine->work_area.rflags &= ~(kSuspiciousBit | kWarningBit);
      return 1;
    }
    if (search.halted) return 0;
  }
  return 0;
}

int ReferenceWholeFileScan(ScanEngine* engine, ScanObject* object) {
  if (engine == nullptr || engine->record_buckets == nullptr || object == nullptr) return 0;
  EngineWorkArea& area = engine->work_area;
  CachedFile* file = area.object_handle;
  const std::uint32_t length = CachedFileSize(file);
  if (length == kCachedFileFailed) return 0;
  area.file_length = length;
  // The whole file at once; the window rules below say which of its bytes a test may see.
  std::vector<std::uint8_t> bytes;
  if (CachedFileSeek(file, 0, nullptr, 0) != kCachedFileFailed) {
    std::uint8_t piece[4096];
    for (;;) {
      std::uint32_t got = 0;
      if (CachedFileRead(file, piece, sizeof piece, &got, nullptr) == 0 || got == 0) break;
      bytes.insert(bytes.end(), piece, piece + got);
    }
  }
  const std::uint32_t readable = static_cast<std::uint32_t>(bytes.size());
  for (std::uint32_t position = 0; position < length; ++position) {
    // The window starts at the last multiple of 16,384 and holds at most 32,768 bytes; each move
    // is told as progress.
    const std::uint32_t window_start = position - position % kWindowStep;
    if (position > 0 && position % kWindowStep == 0) {
      HostMessage(kProgressMessage, reinterpret_cast<std::intptr_t>(object));
      if (engine->stop != 0) return 0;
    }
    std::uint32_t window_end = window_start + kWindow;
    if (window_end > readable) window_end = readable;
    if (position + 2 > window_end) break;
    const std::uint32_t key = Word(bytes.data(), position);
    PointerArray& bucket = engine->record_buckets[key & 0xFFF];
    for (std::int32_t i = bucket.Count() - 1; i >= 0; --i) {
      const auto* record = static_cast<const std::uint8_t*>(bucket.Get(i));
      const Fields f = ReadFields(record, kFileType);
      if (f.value != key) continue;
      if (position + f.method > window_end) continue;
      if (CheckSum(bytes.data() + position, f.method) != f.sum) continue;
      const std::int64_t second = std::int64_t{position} + f.offset2 - f.offset;
      if (second < window_start || second + f.length2 > window_end) continue;
      if (CheckSum(bytes.data() + second, f.length2) != f.sum2) continue;
      object->virus_name = f.name;
      area.rflags |= kInfectedBit;
      object->result |= area.rflags;
      HostMessage(kVirusMessage, reinterpret_cast<std::intptr_t>(object));
      const std::int32_t answer =
          HostMessage(kAskCureMessage, reinterpret_cast<std::intptr_t>(object));
      if (answer == 1) area.rflags |= kCannotCureBit;
      if (answer == 2) area.rflags |= kDeleteBit;
      return 1;
    }
    if (engine->stop != 0) return 0;
  }
  return 0;
}
