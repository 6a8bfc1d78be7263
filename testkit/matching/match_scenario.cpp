#include "testkit/matching/match_scenario.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/base_checksum.h"
#include "engine/base_file.h"
#include "engine/base_set.h"
#include "engine/cached_file.h"
#include "engine/engine.h"
#include "engine/host_message.h"
#include "engine/record_fields.h"
#include "engine/record_index.h"
#include "engine/record_match.h"
#include "engine/symbol_table.h"
#include "testkit/bases/base_record.h"
#include "testkit/matching/record_match_reference.h"

namespace {

// The variables of the answer module.
int g_answer = 0;
int g_answer_calls = 0;

struct Event {
  std::int32_t code;
  const char* virus_name;
  const char* warning_name;
  bool operator==(const Event&) const = default;
};

// What one run may change or report.
struct Outcome {
  std::intptr_t result = 0;
  std::uint32_t rflags = 0;
  std::uint32_t object_result = 0;
  const char* virus_name = nullptr;
  const char* warning_name = nullptr;
  const char* suspicion_name = nullptr;
  BaseFile* current_base = nullptr;
  int module_calls = 0;
  int program_calls = 0;
  std::int32_t stop = 0;
  std::vector<Event> events;
};

// The behaviour of the host and of the kernel during a run, and what they saw.
struct RunState {
  ScanEngine* engine = nullptr;
  ScanObject* object = nullptr;
  bool mutate = false;  // the host and the kernel change the work area when called
  int stop_after = 0;   // > 0: the host sets the stop flag at this message
  std::int32_t cure_answer = 0;
  int program_answer_period = 2;
  int program_calls = 0;
  std::vector<Event> events;
};
RunState g_run;

void MutateArea() {
  auto* w = reinterpret_cast<std::uint8_t*>(&g_run.engine->work_area);
  // The bytes that the records' first tests look at, changed as the records' near misses expect.
  int k = static_cast<int>(g_run.events.size()) + g_run.program_calls;
  w[k % 4] = static_cast<std::uint8_t>(w[k % 4] + 1);
  w[1024 + k % 2] = static_cast<std::uint8_t>(w[1024 + k % 2] + 1);
}

std::int32_t ScenarioCallback(std::int32_t code, std::intptr_t) {
  if (code == kMsgProgress || code == kMsgStepDone || code == kMsgLoadProgress) return 0;
  if (g_run.object == nullptr) return 0;
  g_run.events.push_back({code, g_run.object->virus_name, g_run.object->warning_name});
  if (g_run.mutate) MutateArea();
  if (g_run.stop_after > 0 && static_cast<int>(g_run.events.size()) == g_run.stop_after) {
    g_run.engine->stop = 1;
  }
  return code == kMsgAskCure ? g_run.cure_answer : 0;
}

std::int32_t ScenarioIsProgram(void*, char*) {
  ++g_run.program_calls;
  if (g_run.mutate) MutateArea();
  return g_run.program_calls % g_run.program_answer_period == 0 ? 0 : 1;
}

std::uint16_t Get16(const Bytes& b, std::size_t at) {
  return at + 1 < b.size() ? static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}

std::uint32_t SumOf(const Bytes& b, std::size_t at, std::size_t length) {
  return at + length <= b.size() ? BaseCheckSum(b.data() + at, length) : 0;
}

template <typename T, std::size_t N>
T Pick(MatchChoices& c, const T (&items)[N]) {
  return items[c.Next(N)];
}

// A record of type 3 to 7 from its test fields.
Bytes EncodeTestRecord(int type, const RecordTest& t, std::uint32_t name) {
  return EncodeRecord(type, RecordFields{.method = t.method,
                                         .offset = t.offset,
                                         .value = t.value,
                                         .sub_type_mask = t.sub_type_mask,
                                         .sum = t.check_sum,
                                         .length2 = t.length2,
                                         .offset2 = t.offset2,
                                         .sum2 = t.check_sum2,
                                         .module = t.module,
                                         .name = name});
}

// A record whose tests look at the work-area image `area`: mostly right, often a little wrong.
RecordTest AreaRecord(MatchChoices& c, const Bytes& area) {
  static const std::uint8_t kMethods[] = {0, 1, 2, 3, 4, 7, 8, 8, 9, 10, 10, 12, 16, 40};
  static const std::uint16_t kOffsets[] = {0,    1,    2,    3,      60,    1024,  1025,
                                           2048, 2050, 3000, 0x5400, 38960, 38968, 40000};
  static const std::uint8_t kLengths[] = {0, 1, 2, 4, 16};
  static const std::uint16_t kOffsets2[] = {0, 8, 100, 1024, 0x5400, 38960, 38968};
  static const std::uint8_t kMasks[] = {0xFF, 0xFF, 0xFF, 1, 2, 0x10, 0};
  RecordTest t{};
  t.method = Pick(c, kMethods);
  t.offset = Pick(c, kOffsets);
  t.value = c.Next(5) != 0 ? Get16(area, t.offset) : static_cast<std::uint16_t>(c.Next(65536));
  // A value that a changed byte of the work area would give.
  if (c.Next(5) == 0) t.value = static_cast<std::uint16_t>(t.value + (c.Next(2) == 0 ? 1 : 0x100));
  if (t.method == 1 && c.Next(2) == 0) t.value = static_cast<std::uint16_t>(t.value ^ 0x3300);
  t.check_sum = c.Next(4) != 0 ? SumOf(area, t.offset, t.method) : c.Next(1u << 30);
  t.sub_type_mask = Pick(c, kMasks);
  t.length2 = Pick(c, kLengths);
  t.offset2 = Pick(c, kOffsets2);
  t.check_sum2 = c.Next(2) != 0 ? SumOf(area, t.offset2, t.length2) : c.Next(1u << 30);
  const std::uint32_t module = c.Next(20);
  t.module = module < 15 ? kNoModule : module < 19 ? 0 : 9;
  return t;
}

// A whole-file record taken from the bytes of `file` at a position, or a near miss of one.
// `hits` (0 to 2) says how often the second checksum is right: never, one in 4, always; `spread`
// (0 to 2) how many methods the records have: one, four, many.
RecordTest FileRecord(MatchChoices& c, const Bytes& file, std::uint32_t hits,
                      std::uint32_t spread) {
  RecordTest t{};
  const std::uint32_t size = static_cast<std::uint32_t>(file.size());
  std::uint32_t at = size > 0 ? c.Next(size) : 0;
  // Near the end of the file, where the window's last bytes are zeros past the file's: such
  // records always have their second checksum right.
  const bool near_end = size > 0 && c.Next(hits == 0 ? 3 : 6) == 0;
  static const std::uint32_t kSpreads[] = {1, 4, 8};
  t.method = static_cast<std::uint8_t>(8 + c.Next(kSpreads[spread]));
  if (spread == 2 && c.Next(4) == 0) t.method = static_cast<std::uint8_t>(8 + c.Next(200));
  // Its bytes end one byte before the file's end, at the end, or one byte past it.
  const std::uint32_t room = t.method - 1 + c.Next(3);
  if (near_end) at = size > room ? size - room : 0;
  t.offset = static_cast<std::uint16_t>(c.Next(300));
  t.value = Get16(file, at);
  Bytes padded(file.begin() + at, file.end());
  padded.resize(t.method, 0);
  t.check_sum = c.Next(6) != 0 ? SumOf(padded, 0, t.method) : c.Next(1u << 30);
  t.sub_type_mask = 0xFF;
  t.length2 = static_cast<std::uint8_t>(c.Next(24));
  t.offset2 = static_cast<std::uint16_t>(c.Next(c.Next(8) == 0 ? 6000 : 600));
  if (near_end) t.offset2 = static_cast<std::uint16_t>(t.offset > 30 ? t.offset - 30 : 0);
  std::int64_t second = std::int64_t{at} + t.offset2 - t.offset;
  const bool right = near_end || (hits == 1 && c.Next(4) == 0) || hits == 2;
  t.check_sum2 = second >= 0 && right ? SumOf(file, static_cast<std::size_t>(second), t.length2)
                                      : c.Next(1u << 30);
  t.module = c.Next(12) == 0 ? 0 : kNoModule;
  return t;
}

// Distinct values enough that the whole-file index no longer counts as sparse (an eighth of all).
constexpr std::uint32_t kDenseValues = 65536 / 8 + 8;

// Bytes from a small alphabet now and then, so that many records share their values.
Bytes ScenarioBytes(MatchChoices& c, std::size_t size) {
  static const std::uint8_t kAlphabet[] = {0, 0x41, 0xE8, 0xFF};
  Bytes b(size);
  const bool narrow = c.Next(3) == 0;
  std::uint32_t x = c.Next(1u << 30) | 1;
  for (auto& byte : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = narrow ? kAlphabet[x % 4] : static_cast<std::uint8_t>(x >> 8);
  }
  return b;
}

std::string Describe(const char* what, const Outcome& got, const Outcome& want) {
  auto text = [](const char* s) { return std::string(s != nullptr ? s : "(null)"); };
  char line[512];
  std::snprintf(line, sizeof line,
                "%s: got result %ld rflags 0x%x object 0x%x virus %s warning %s suspicion %s "
                "module calls %d program calls %d events %zu stop %d; want result %ld rflags 0x%x "
                "object 0x%x virus %s warning %s suspicion %s module calls %d program calls %d "
                "events %zu stop %d",
                what, static_cast<long>(got.result), got.rflags, got.object_result,
                text(got.virus_name).c_str(), text(got.warning_name).c_str(),
                text(got.suspicion_name).c_str(), got.module_calls, got.program_calls,
                got.events.size(), got.stop, static_cast<long>(want.result), want.rflags,
                want.object_result, text(want.virus_name).c_str(), text(want.warning_name).c_str(),
                text(want.suspicion_name).c_str(), want.module_calls, want.program_calls,
                want.events.size(), want.stop);
  return line;
}

bool Same(const Outcome& a, const Outcome& b) {
  return a.result == b.result && a.rflags == b.rflags && a.object_result == b.object_result &&
         a.virus_name == b.virus_name && a.warning_name == b.warning_name &&
         a.suspicion_name == b.suspicion_name && a.current_base == b.current_base &&
         a.module_calls == b.module_calls && a.program_calls == b.program_calls &&
         a.stop == b.stop && a.events == b.events;
}

class Scenario {
 public:
  explicit Scenario(ScanEngine* engine) : engine_(engine) {}

  // Both matchers from the same start: the work area as saved, the object as it was.
  std::string Compare(const char* what, const std::function<std::intptr_t()>& engine_side,
                      const std::function<std::intptr_t()>& reference_side) {
    const Outcome got = Run(engine_side);
    const Outcome want = Run(reference_side);
    return Same(got, want) ? std::string() : Describe(what, got, want);
  }

  void SaveArea() { std::memcpy(&saved_, &engine_->work_area, sizeof saved_); }
  ScanObject object{};
  std::uint32_t run_seed = 0;

 private:
  Outcome Run(const std::function<std::intptr_t()>& side) {
    std::memcpy(&engine_->work_area, &saved_, sizeof saved_);
    std::memset(&object, 0, sizeof object);
    object.mode = run_seed & 1 ? ScanModeFlags::kWarningsPerEntry : 0;
    object.mode |= run_seed & 2 ? ScanModeFlags::kArchives | ScanModeFlags::kPlainMail : 0;
    engine_->stop = 0;
    engine_->current_base = nullptr;
    g_answer_calls = 0;
    g_run.engine = engine_;
    g_run.object = &object;
    g_run.mutate = (run_seed >> 2) % 3 == 0;
    g_run.stop_after = static_cast<int>((run_seed >> 4) % 5 == 0 ? (run_seed >> 8) % 4 + 1 : 0);
    g_run.cure_answer = static_cast<std::int32_t>((run_seed >> 10) % 3);
    g_run.program_answer_period = static_cast<int>((run_seed >> 12) % 3 + 1);
    g_run.program_calls = 0;
    g_run.events.clear();
    Outcome out;
    out.result = side();
    out.rflags = engine_->work_area.rflags;
    out.object_result = object.result;
    out.virus_name = object.virus_name;
    out.warning_name = object.warning_name;
    out.suspicion_name = object.suspicion_name;
    out.current_base = engine_->current_base;
    out.module_calls = g_answer_calls;
    out.program_calls = g_run.program_calls;
    out.stop = engine_->stop;
    out.events = g_run.events;
    g_run.object = nullptr;
    engine_->stop = 0;
    return out;
  }

  ScanEngine* engine_;
  EngineWorkArea saved_{};
};

// Writes the bases of a scenario and their set file; false when a file cannot be written.
bool WriteBases(MatchChoices& c, const std::string& folder, const MatchScenarioModules& modules,
                const Bytes& area, const Bytes& file) {
  static const char* const kHandlerNames[] = {"Mail", "MailBox", "Embedded", "Zip"};
  const std::uint32_t bases = 1 + c.Next(3);
  std::string set_text;
  for (std::uint32_t b = 0; b < bases; ++b) {
    BaseWriter writer;
    std::vector<std::uint32_t> names;
    for (int n = 0; n < 6; ++n) {
      names.push_back(writer.AddName("B" + std::to_string(b) + "N" + std::to_string(n)));
    }
    auto name = [&] { return names[c.Next(static_cast<std::uint32_t>(names.size()))]; };
    const std::uint32_t area_records = c.Next(c.Next(2) == 0 ? 4 : 60);
    for (std::uint32_t i = 0; i < area_records; ++i) {
      RecordTest t = AreaRecord(c, area);
      // Records that repeat one another but for the name or the method.
      if (i > 0 && c.Next(6) == 0) t.method = static_cast<std::uint8_t>(8 + c.Next(3));
      writer.AddRecord(kFileRecord, EncodeTestRecord(kFileRecord, t, name()));
    }
    const std::uint32_t file_records = c.Next(40);
    const std::uint32_t hits = c.Next(3);
    const std::uint32_t spread = c.Next(3);
    for (std::uint32_t i = 0; i < file_records; ++i) {
      const RecordTest t = FileRecord(c, file, hits, spread);
      writer.AddRecord(kFileRecord, EncodeTestRecord(kFileRecord, t, name()));
    }
    // Now and then a base where most values have records, as in a large base: the whole-file pass
    // then checks its filter at every position instead of testing values first.
    if (b == 0 && c.Next(8) == 0) {
      RecordTest t = FileRecord(c, file, hits, spread);
      t.module = kNoModule;
      for (std::uint32_t i = 0; i < kDenseValues; ++i) {
        t.value = static_cast<std::uint16_t>(i * 7 + 1);
        t.check_sum = c.Next(1u << 30);
        writer.AddRecord(kFileRecord, EncodeTestRecord(kFileRecord, t, name()));
      }
    }
    for (std::uint32_t i = c.Next(6); i > 0; --i) {
      writer.AddRecord(kSectorRecord, EncodeTestRecord(kSectorRecord, AreaRecord(c, area), name()));
    }
    for (std::uint32_t i = c.Next(8); i > 0; --i) {
      RecordTest t = AreaRecord(c, area);
      if (c.Next(3) == 0) t.value = 0;
      writer.AddRecord(kAnalyserRecord, EncodeTestRecord(kAnalyserRecord, t, name()));
    }
    for (std::uint32_t i = c.Next(4); i > 0; --i) {
      RecordTest t = AreaRecord(c, area);
      t.module = static_cast<std::uint16_t>(c.Next(2));
      const int type = c.Next(2) == 0 ? kUnpackerRecord : kExtractorRecord;
      writer.AddRecord(type, EncodeTestRecord(type, t, writer.AddName(Pick(c, kHandlerNames))));
    }
    for (int type :
         {kSectorRecord, kFileRecord, kAnalyserRecord, kUnpackerRecord, kExtractorRecord}) {
      if (c.Next(4) != 0) {
        writer.AddModule(type, c.Next(3) == 0 ? modules.answer_poke : modules.answer);
      }
    }
    const std::string base_name = "s" + std::to_string(b) + ".tzb";
    if (!WriteFileBytes(folder + "/" + base_name, writer.Build())) return false;
    set_text += base_name + "\n";
  }
  return WriteFileBytes(folder + "/s.set", Bytes(set_text.begin(), set_text.end()));
}

}  // namespace

std::uint32_t ByteMatchChoices::Next(std::uint32_t n) {
  std::uint32_t value = 0;
  for (int k = 0; k < 3 && at_ < size_; ++k) value = (value << 8) | data_[at_++];
  return value % n;
}

void PrepareMatchScenarios(ScanEngine* engine) {
  AddSymbol(&engine->symbols, "_TestAnswer", &g_answer, nullptr, 0);
  AddSymbol(&engine->symbols, "_TestCalls", &g_answer_calls, nullptr, 0);
}

std::string RunMatchScenario(ScanEngine* engine, const std::string& folder,
                             const MatchScenarioModules& modules, MatchChoices& c) {
  static const std::uint32_t kFileSizes[] = {0, 1, 2, 100, 5000, 16385, 40000, 70000};
  const EngineCallbackFn previous = HostSetEngineCallback(&ScenarioCallback);
  Bytes area = ScenarioBytes(c, kWorkAreaSize);
  // A near call where a warning asks the kernel whether the object is a program.
  if (c.Next(2) == 0) {
    area[0x5400] = 0xE8;
    area[0x5401] = 0;
  }
  Bytes file = ScenarioBytes(c, Pick(c, kFileSizes));
  std::string difference;
  if (!WriteBases(c, folder, modules, area, file)) difference = "cannot write the bases";
  if (difference.empty()) {
    LoadBaseSet(engine, (folder + "/s.set").c_str());
    SetKernelProcedure(engine, 1, reinterpret_cast<void*>(&ScenarioIsProgram));
    // Buckets in an order of their own (as after a base left them): the index must follow them.
    if (c.Next(4) == 0) {
      for (int b = 0; b < kRecordBucketCount; ++b) {
        PointerArray& bucket = engine->record_buckets[b];
        for (std::int32_t i = 0, j = bucket.Count() - 1; i < j; ++i, --j) {
          void* item = bucket.Get(i);
          bucket.Put(i, bucket.Get(j));
          bucket.Put(j, item);
        }
      }
      WholeFileIndexChanged(engine);
    }
    g_answer = static_cast<int>(c.Next(4));
    Scenario s(engine);
    // The pages and the page of the whole-file window come from the image; the fields after them
    // are the engine's.
    std::memcpy(&engine->work_area, area.data(), offsetof(EngineWorkArea, disk));
    static const std::uint8_t kSubTypes[] = {1, 1, 2, 16, 0x20, 255};
    engine->work_area.sub_type = Pick(c, kSubTypes);
    engine->work_area.disk = c.Next(4) == 0 ? 0x10 : 0;

    engine->work_area.scan_object = &s.object;
    CachedFile* handle = CachedFileOpenImage(file.data(), static_cast<std::uint32_t>(file.size()));
    engine->work_area.object_handle = handle;
    s.SaveArea();
    for (int type = 2; type <= 8 && difference.empty(); ++type) {
      s.run_seed = c.Next(1u << 20);
      char what[32];
      std::snprintf(what, sizeof what, "records of type %d", type);
      difference = s.Compare(
          what, [&] { return reinterpret_cast<std::intptr_t>(MatchRecords(engine, type)); },
          [&] { return reinterpret_cast<std::intptr_t>(ReferenceMatchRecords(engine, type)); });
    }
    if (difference.empty()) {
      s.run_seed = c.Next(1u << 20);
      difference = s.Compare(
          "exemptions", [&] { return std::intptr_t{CheckExemptions(engine)}; },
          [&] { return std::intptr_t{ReferenceCheckExemptions(engine)}; });
    }
    if (difference.empty()) {
      s.run_seed = c.Next(1u << 20);
      difference = s.Compare(
          "whole-file pass", [&] { return std::intptr_t{WholeFileScan(engine, &s.object)}; },
          [&] { return std::intptr_t{ReferenceWholeFileScan(engine, &s.object)}; });
    }
    engine->work_area.object_handle = nullptr;
    if (handle != CachedNoFile()) CachedFileClose(handle);
  }
  HostSetEngineCallback(previous);
  return difference;
}
