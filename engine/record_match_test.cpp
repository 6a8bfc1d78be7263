#include "engine/record_match.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/base_checksum.h"
#include "engine/base_file.h"
#include "engine/base_set.h"
#include "engine/base_test_support.h"
#include "engine/cached_file.h"
#include "engine/symbol_table.h"

namespace {

int g_answer = 0;
int g_calls = 0;
int g_jump_calls = 0;

std::int32_t TestDoStdJump(std::uint8_t*, std::uint8_t a, std::uint16_t, std::uint16_t,
                           std::uint16_t) {
  ++g_jump_calls;
  return 9 + a;
}

std::uint32_t Sum(const char* text) { return BaseCheckSum(text, std::strlen(text)); }

// Fields of the record types with a first test (types 4 to 7 share offsets; type 3 differs).
struct RecordFields {
  std::uint8_t method = 0;
  std::uint16_t offset = 0;
  std::uint16_t value = 0;
  std::uint8_t sub_type_mask = 0xFF;
  std::uint32_t sum = 0;
  std::uint8_t length2 = 0;
  std::uint16_t offset2 = 0;
  std::uint32_t sum2 = 0;
  std::uint16_t module = kNoModule;
};

Bytes MakeRecord(int type, const RecordFields& s, std::uint32_t name) {
  Bytes r(type == 3 || type == 4 ? 34 : 23, 0);
  r[0] = s.method;
  Put16(r, 1, s.offset);
  Put16(r, 3, s.value);
  if (type == 3) {
    Put32(r, 5, s.sum);
    r[9] = s.length2;
    Put16(r, 10, s.offset2);
    Put32(r, 12, s.sum2);
    Put16(r, 16, s.module);
    Put32(r, 18, name);
  } else {
    r[5] = s.sub_type_mask;
    Put32(r, 6, s.sum);
    r[10] = s.length2;
    Put16(r, 11, s.offset2);
    Put32(r, 13, s.sum2);
    Put16(r, 17, s.module);
    Put32(r, 19, name);
  }
  return r;
}

class RecordMatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EngineInit(), 1);
    engine_ = g_scan_engine;
    AddSymbol(&engine_->symbols, "_TestAnswer", &g_answer, nullptr, 0);
    AddSymbol(&engine_->symbols, "_TestCalls", &g_calls, nullptr, 0);
    std::memset(&object_, 0, sizeof(object_));
    engine_->work_area.scan_object = &object_;
  }
  void TearDown() override {
    if (file_ != nullptr) CachedFileClose(file_);
    EngineDone();
  }

  // Loads one base built by `writer` (answer module added to the lists of `module_types`).
  void Load(BaseWriter& writer) {
    std::string base = folder_.File("m.tzb");
    std::string set = folder_.File("m.set");
    ASSERT_TRUE(WriteFileBytes(base, writer.Build()));
    ASSERT_TRUE(WriteFileBytes(set, Bytes{'m', '.', 't', 'z', 'b', '\n'}));
    LoadBaseSet(engine_, set.c_str());
    ASSERT_EQ(engine_->base_list->Count(), 1);
    engine_->work_area.scan_object = &object_;
    SetKernelProcedure(engine_, 0, reinterpret_cast<void*>(&TestDoStdJump));
  }
  void ClearArea() {
    std::memset(&engine_->work_area, 0, sizeof(EngineWorkArea));
    engine_->work_area.scan_object = &object_;
    engine_->work_area.sub_type = 1;
    object_.virus_name = object_.warning_name = nullptr;
  }
  void OpenObject(const Bytes& data) {
    if (file_ != nullptr) CachedFileClose(file_);
    data_ = data;
    file_ = CachedFileOpenImage(data_.data(), static_cast<std::uint32_t>(data_.size()));
    ASSERT_NE(file_, CachedNoFile());
    engine_->work_area.object_handle = file_;
  }
  std::uint8_t* Area() { return reinterpret_cast<std::uint8_t*>(&engine_->work_area); }

  ScanEngine* engine_ = nullptr;
  ScanObject object_;
  TempFolder folder_;
  CachedFile* file_ = nullptr;
  Bytes data_;
};

struct FileCase {
  const char* name;
  RecordFields fields;
  int answer;  // of the module, when the record names one
  bool want_match;
  bool want_warning;
  std::uint8_t sub_type = 1;
  bool e8_at_5400 = false;  // the work area holds 0xE8 at 0x5400
};

TEST_F(RecordMatchTest, FileRecords) {
  // The work area's header holds "ABCDEFGHIJKLMNOP".
  const FileCase cases[] = {
      {"method 1 without module or second checksum never matches", {1, 0, 'A'}, 0, false, false},
      {"checksum and second checksum",
       {3, 0, 0x4241, 0xFF, Sum("ABC"), 4, 10, Sum("KLMN")},
       0,
       true,
       false},
      {"second checksum wrong, low method: nothing",
       {3, 0, 0x4241, 0xFF, Sum("ABC"), 4, 10, 1},
       0,
       false,
       false},
      {"second checksum wrong, method 10: warning",
       {10, 0, 0x4241, 0xFF, Sum("ABCDEFGHIJ"), 4, 10, 1},
       0,
       false,
       true},
      {"module answers 2, second checksum matches",
       {2, 0, 0x4241, 0xFF, 0, 4, 10, Sum("KLMN"), 0},
       2,
       true,
       false},
      {"module answers 0: passed over",
       {2, 0, 0x4241, 0xFF, 0, 4, 10, Sum("KLMN"), 0},
       0,
       false,
       false},
      {"module answers 1: match", {0, 0, 0, 0xFF, 0, 0, 0, 0, 0}, 1, true, false},
      {"method 0 without module skips", {0, 0, 0, 0xFF, 0, 4, 10, Sum("KLMN")}, 0, false, false},
      {"sub-type mask shares no bit",
       {3, 0, 0x4241, 0x02, Sum("ABC"), 4, 10, Sum("KLMN")},
       0,
       false,
       false},
      {"module index out of range: second checksum decides",
       {2, 0, 0x4241, 0xFF, 0, 4, 10, Sum("KLMN"), 7},
       0,
       true,
       false},
      {"test past the end of the work area",
       {200, 38900, 0, 0xFF, 0, 4, 10, Sum("KLMN")},
       0,
       false,
       false},
      {"second test past the end", {2, 0, 0x4241, 0xFF, 0, 200, 38900, 0}, 0, false, false},
      {"no warning on sub-type 16",
       {10, 0, 0x4241, 0xFF, Sum("ABCDEFGHIJ"), 4, 10, 1},
       0,
       false,
       false,
       16},
      {"no warning for 0xE8 at 0x5400 of a non-program",
       {10, 0, 0x4241, 0xFF, Sum("ABCDEFGHIJ"), 4, 0x5400, 1},
       0,
       false,
       false,
       1,
       true},
      {"warning at 0x5400 without 0xE8",
       {10, 0, 0x4241, 0xFF, Sum("ABCDEFGHIJ"), 4, 0x5400, 1},
       0,
       false,
       true},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    BaseWriter writer;
    std::uint32_t name = writer.AddName("Found");
    writer.AddRecord(4, MakeRecord(4, c.fields, name));
    writer.AddModule(4, TestModule("answer"));
    Load(writer);
    ClearArea();
    std::memcpy(Area(), "ABCDEFGHIJKLMNOP", 16);
    engine_->work_area.sub_type = c.sub_type;
    if (c.e8_at_5400) Area()[0x5400] = 0xE8;
    g_answer = c.answer;
    const std::uint8_t* record = MatchRecords(engine_, 4);
    EXPECT_EQ(record != nullptr, c.want_match);
    if (c.want_match) {
      EXPECT_STREQ(object_.virus_name, "Found");
    }
    EXPECT_EQ((engine_->work_area.rflags & ScanResultFlags::kWarning) != 0, c.want_warning);
  }
}

TEST_F(RecordMatchTest, LargerMethodSuppliesTheWarningName) {
  BaseWriter writer;
  std::uint32_t small = writer.AddName("Small");
  std::uint32_t large = writer.AddName("Large");
  writer.AddRecord(4, MakeRecord(4, {8, 0, 0x4241, 0xFF, Sum("ABCDEFGH"), 4, 10, 1}, small));
  writer.AddRecord(4, MakeRecord(4, {10, 0, 0x4241, 0xFF, Sum("ABCDEFGHIJ"), 4, 10, 1}, large));
  writer.AddRecord(4, MakeRecord(4, {9, 0, 0x4241, 0xFF, Sum("ABCDEFGHI"), 4, 10, 1}, small));
  Load(writer);
  ClearArea();
  std::memcpy(Area(), "ABCDEFGHIJKLMNOP", 16);
  EXPECT_EQ(MatchRecords(engine_, 4), nullptr);
  EXPECT_STREQ(object_.warning_name, "Large");
}

TEST_F(RecordMatchTest, PrefixSumsAreTakenAfresh) {
  BaseWriter writer;
  std::uint32_t name = writer.AddName("Fresh");
  writer.AddRecord(4,
                   MakeRecord(4, {4, 1024, 0x5958, 0xFF, Sum("XYZW"), 2, 1024, Sum("XY")}, name));
  Load(writer);
  ClearArea();
  BuildPrefixTables(&engine_->work_area);  // sums of an all-zero page
  std::memcpy(Area() + 1024, "XYZW", 4);
  EXPECT_NE(MatchRecords(engine_, 4), nullptr);
}

TEST_F(RecordMatchTest, RecordsAfterAModuleSeeTheBytesItChanged) {
  // The first record's module turns "AB" into "AC" and passes; only then does the second record's
  // first test hold.
  BaseWriter writer;
  std::uint32_t poke = writer.AddName("Poke");
  std::uint32_t after = writer.AddName("After");
  writer.AddRecord(4, MakeRecord(4, {2, 0, 0x4241, 0xFF, 0, 0, 0, 0, 0}, poke));
  writer.AddRecord(4, MakeRecord(4, {2, 0, 0x4341, 0xFF, 0, 2, 2, Sum("CD")}, after));
  writer.AddModule(4, TestModule("answer_poke"));
  Load(writer);
  ClearArea();
  std::memcpy(Area(), "ABCD", 4);
  g_calls = 0;
  g_answer = 0;
  const std::uint8_t* record = MatchRecords(engine_, 4);
  EXPECT_EQ(g_calls, 1);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(object_.virus_name, "After");
}

struct HandlerCase {
  const char* name;
  const char* record_name;
  std::uint32_t mode;
  bool want;
};

TEST_F(RecordMatchTest, ExtractorRecordsFollowTheModeBits) {
  const HandlerCase cases[] = {
      {"plain mail needs its bit", "Mail", ScanModeFlags::kArchives, false},
      {"plain mail with its bit", "Mail", ScanModeFlags::kPlainMail, true},
      {"mail base needs its bit", "MailBox", ScanModeFlags::kPlainMail, false},
      {"mail base with its bit", "MailBox", ScanModeFlags::kMailBases, true},
      {"embedded without any bit", "Embedded", 0, true},
      {"embedded refused", "Embedded", ScanModeFlags::kNoEmbedded, false},
      {"archive needs its bit", "Zip", 0, false},
      {"archive with its bit", "Zip", ScanModeFlags::kArchives, true},
  };
  for (const HandlerCase& c : cases) {
    SCOPED_TRACE(c.name);
    BaseWriter writer;
    std::uint32_t name = writer.AddName(c.record_name);
    writer.AddRecord(7, MakeRecord(7, {0, 0, 0, 0xFF, 0, 0, 0, 0, 0}, name));
    writer.AddModule(7, TestModule("answer"));
    Load(writer);
    ClearArea();
    object_.mode = c.mode;
    g_answer = 0;  // the module handles the object
    EXPECT_EQ(MatchRecords(engine_, 7) != nullptr, c.want);
  }
}

TEST_F(RecordMatchTest, UnpackerModuleSeesTheObjectAsItsPFile) {
  BaseWriter writer;
  std::uint32_t name = writer.AddName("Packer");
  writer.AddRecord(6, MakeRecord(6, {0, 0, 0, 0xFF, 0, 0, 0, 0, 0}, name));
  writer.AddModule(6, TestModule("answer"));
  Load(writer);
  ClearArea();
  g_answer = 1;  // not this module's object
  EXPECT_EQ(MatchRecords(engine_, 6), nullptr);
  g_answer = 0;
  EXPECT_NE(MatchRecords(engine_, 6), nullptr);
  CachedFile* p_handle = engine_->work_area.p_handle;  // a copy: the field is packed
  EXPECT_EQ(p_handle, nullptr);
}

TEST_F(RecordMatchTest, TypesOutsideTwoToSevenFindNothing) {
  BaseWriter writer;
  writer.AddName("x");
  Load(writer);
  for (int type : {0, 1, 8}) {
    SCOPED_TRACE(type);
    ClearArea();
    EXPECT_EQ(MatchRecords(engine_, type), nullptr);
    EXPECT_EQ(engine_->work_area.rflags & ScanResultFlags::kBadAnswer, ScanResultFlags::kBadAnswer);
  }
}

TEST_F(RecordMatchTest, SectorRecordSkipsAMissingModule) {
  BaseWriter writer;
  std::uint32_t name = writer.AddName("Boot");
  writer.AddRecord(3, MakeRecord(3, {2, 1024, 0x5958, 0, 0, 2, 1026, Sum("ZW"), 3}, name));
  writer.AddRecord(3, MakeRecord(3, {2, 1024, 0x5958, 0, 0, 2, 1026, Sum("ZW")}, name));
  Load(writer);
  ClearArea();
  std::memcpy(Area() + 1024, "XYZW", 4);
  const std::uint8_t* record = MatchRecords(engine_, 3);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record, static_cast<BaseFile*>(engine_->base_list->Get(0))->record_tables[3] + 34);
}

TEST_F(RecordMatchTest, SuspicionAndExemption) {
  BaseWriter writer;
  std::uint32_t suspicion = writer.AddName("Odd");
  std::uint32_t exempt = writer.AddName("Fine");
  writer.AddRecord(5, MakeRecord(5, {0, 0, 0, 0xFF, 0, 0, 0, 0, 0}, suspicion));
  writer.AddRecord(5, MakeRecord(5, {2, 0, 0x4241, 0xFF, 0, 2, 2, Sum("CD")}, exempt));
  writer.AddModule(5, TestModule("answer"));
  Load(writer);
  ClearArea();
  std::memcpy(Area(), "ABCD", 4);
  g_answer = 1;
  EXPECT_NE(MatchRecords(engine_, 5), nullptr);
  engine_->work_area.rflags = ScanResultFlags::kSuspicious | ScanResultFlags::kWarning | 0x20;
  EXPECT_EQ(CheckExemptions(engine_), 1);
  std::uint32_t rflags = engine_->work_area.rflags;
  EXPECT_EQ(rflags, 0x20u);
  std::memcpy(Area(), "ABXX", 4);
  EXPECT_EQ(CheckExemptions(engine_), 0);
}

TEST_F(RecordMatchTest, JumpRecordMasksItsPattern) {
  BaseWriter writer;
  writer.AddName("x");
  Bytes record(24, 0);
  record[0] = 3;        // pattern length
  Put32(record, 1, 5);  // bytes 0 and 2
  const std::uint8_t masked[3] = {'P', 0, 'R'};
  Put32(record, 11, BaseCheckSum(masked, 3));
  Put16(record, 15, kNoModule);
  record[17] = 1;
  writer.AddRecord(1, record);
  Load(writer);
  std::uint8_t buffer[64] = {'P', 'Q', 'R'};
  EXPECT_EQ(RunJumpRecords(engine_, buffer), 10);
  buffer[1] = 'z';
  EXPECT_EQ(RunJumpRecords(engine_, buffer), 10);
  buffer[2] = 'z';
  EXPECT_EQ(RunJumpRecords(engine_, buffer), 0);
}

TEST_F(RecordMatchTest, PrefixTableEntries) {
  std::uint8_t bytes[256] = {'a', 'b', 'c', 'd', 'e', 'f'};
  std::uint32_t table[kPrefixTableSize];
  BuildPrefixTable(bytes, table);
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[3], 0x616260u);
  EXPECT_EQ(table[6], 0xE50F0ADDu);
  EXPECT_EQ(table[256], BaseCheckSum(bytes, 256));
}

class WholeFileTest : public RecordMatchTest {
 protected:
  // A whole-file record for "VIRUSBODY" (first 9 bytes) confirmed by "TAIL" 1000 bytes on.
  void LoadWholeFileRecord() {
    BaseWriter writer;
    std::uint32_t name = writer.AddName("Whole");
    writer.AddRecord(
        4, MakeRecord(4, {9, 0, 0x4956, 0xFF, Sum("VIRUSBODY"), 4, 1000, Sum("TAIL")}, name));
    Load(writer);
    ClearArea();
  }
  static Bytes Object(std::size_t size, std::size_t at, bool with_tail) {
    Bytes data(size, '.');
    std::memcpy(data.data() + at, "VIRUSBODY", 9);
    if (with_tail) std::memcpy(data.data() + at + 1000, "TAIL", 4);
    return data;
  }
};

TEST_F(WholeFileTest, FindsABodyAcrossTheWindow) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t at;
    bool tail;
    int want;
  };
  const Case cases[] = {
      {"at the start", 2000, 0, true, 1},
      {"second checksum across the window move", 70000, 16000, true, 1},
      {"deep in the file", 70000, 60000, true, 1},
      {"without its tail", 70000, 60000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadWholeFileRecord();
    MessageRecorder recorder;
    recorder.Answer(kMsgAskCure, 2);
    OpenObject(Object(c.size, c.at, c.tail));
    EXPECT_EQ(WholeFileScan(engine_, &object_), c.want);
    std::uint32_t file_length = engine_->work_area.file_length;
    EXPECT_EQ(file_length, c.size);
    if (c.want == 1) {
      EXPECT_STREQ(object_.virus_name, "Whole");
      EXPECT_EQ(recorder.Count(kMsgVirusFound), 1);
      EXPECT_NE(engine_->work_area.rflags & ScanResultFlags::kDeleteRequested, 0u);
    }
  }
}

TEST_F(WholeFileTest, NoStaleBytesFromTheObjectBefore) {
  LoadWholeFileRecord();
  MessageRecorder recorder;
  OpenObject(Object(2000, 0, true));
  EXPECT_EQ(WholeFileScan(engine_, &object_), 1);
  // The next object is the first 100 bytes of the last: its window must not hold the old tail.
  Bytes shorter = Object(2000, 0, true);
  shorter.resize(100);
  OpenObject(shorter);
  EXPECT_EQ(WholeFileScan(engine_, &object_), 0);
}

}  // namespace
