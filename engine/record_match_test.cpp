/*
 * Checks record matching by building a small base for a test, loading it into the engine and
 * laying out the work area by hand, so that each expected answer can be worked out from a few
 * bytes. The usual order is Load, ClearArea, fill the area or open an object, then call a matcher
 * and read the returned record, the names in object_ and the bits in rflags. A test module takes
 * its answer from a variable here, which lets one compiled module play both outcomes. The last two
 * suites need no base: they compare the fast paths of the whole-file pass with plain
 * position-by-position computation.
 */
#include "engine/record_match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/base_checksum.h"
#include "engine/base_file.h"
#include "engine/base_set.h"
#include "engine/base_test_support.h"
#include "engine/cached_file.h"
#include "engine/record_index.h"
#include "engine/symbol_table.h"
#include "testkit/bases/base_record.h"

namespace {

// Shared with the loaded modules through the engine's symbol table, so a test sets it before
// matching to decide what the module will answer. The meaning depends on the record type: for type
// 4 a 1 is a match and a 0 passes the record over, while for types 6 and 7 a 0 accepts the object.
int g_answer = 0;
// Raised from inside a module, so a test that reads it resets it first.
int g_calls = 0;
int g_jump_calls = 0;

// Stands in as kernel procedure 0 for jump records. The answer carries the byte it was given, so a
// record holding 1 there yields 10, which shows both that the procedure ran and that its argument
// came from the record.
std::int32_t TestDoStdJump(std::uint8_t*, std::uint8_t a, std::uint16_t, std::uint16_t,
                           std::uint16_t) {
  ++g_jump_calls;
  return 9 + a;
}

// The length comes from strlen, so the closing zero is not summed and a pattern containing a zero
// byte needs BaseCheckSum directly.
std::uint32_t Sum(const char* text) { return BaseCheckSum(text, std::strlen(text)); }

class RecordMatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EngineInit(), 1);
    engine_ = g_scan_engine;
    // Both names are registered before any base is loaded, so a module that refers to them can be
    // linked when its base comes in.
    AddSymbol(&engine_->symbols, "_TestAnswer", &g_answer, nullptr, 0);
    AddSymbol(&engine_->symbols, "_TestCalls", &g_calls, nullptr, 0);
    std::memset(&object_, 0, sizeof(object_));
    engine_->work_area.scan_object = &object_;
  }
  void TearDown() override {
    // The object is closed while the engine is still up; tests that work on the area alone leave
    // file_ null.
    if (file_ != nullptr) CachedFileClose(file_);
    EngineDone();
  }

  // Loads one base built by `writer` (answer module added to the lists of `module_types`).
  void Load(BaseWriter& writer) {
    // The same two file names serve every call, so a test looping over cases overwrites the base
    // of the round before. The count of 1 checked below also shows that loading a set replaces the
    // earlier bases instead of adding to them.
    std::string base = folder_.Path("m.tzb");
    std::string set = folder_.Path("m.set");
    ASSERT_TRUE(WriteFileBytes(base, writer.Build()));
    // The set is a text list with one base per line, named without a folder, so the base has to
    // lie beside it.
    ASSERT_TRUE(WriteFileBytes(set, Bytes{'m', '.', 't', 'z', 'b', '\n'}));
    LoadBaseSet(engine_, set.c_str());
    ASSERT_EQ(engine_->base_list->Count(), 1);
    // The object pointer and the jump procedure are put in place after loading, so the test's
    // values stand whatever the load did to them.
    engine_->work_area.scan_object = &object_;
    SetKernelProcedure(engine_, 0, reinterpret_cast<void*>(&TestDoStdJump));
  }
  // Wipes the whole work area, object_handle included, so an object has to be opened after this
  // call and not before. The sub-type becomes 1 because a record's mask must share a bit with it:
  // mask 0x02 against 1 gives 0 and the record is skipped. Clearing both names keeps one case's
  // result from passing for the next one's.
  void ClearArea() {
    std::memset(&engine_->work_area, 0, sizeof(EngineWorkArea));
    engine_->work_area.scan_object = &object_;
    engine_->work_area.sub_type = 1;
    object_.virus_name = object_.warning_name = nullptr;
  }
  void OpenObject(const Bytes& data) {
    // The earlier file is closed before data_ is replaced, so no open file is left on bytes that
    // have gone.
    if (file_ != nullptr) CachedFileClose(file_);
    data_ = data;
    // The image is opened from a pointer, so the bytes are kept in a member that lives as long as
    // the file does.
    file_ = CachedFileOpenImage(data_.data(), static_cast<std::uint32_t>(data_.size()));
    ASSERT_NE(file_, CachedNoFile());
    engine_->work_area.object_handle = file_;
  }
  // Lets a test place bytes by work-area offset, the way records address them.
  std::uint8_t* Area() { return reinterpret_cast<std::uint8_t*>(&engine_->work_area); }

  ScanEngine* engine_ = nullptr;
  ScanObject object_;
  testkit::TempFolder folder_;
  CachedFile* file_ = nullptr;
  Bytes data_;
};

// A case states only what differs from the defaults. The name in `fields` stays unset here,
// because it exists only once the base writer has added it.
struct FileCase {
  const char* name;
  int answer = 0;  // of the module, when the record names one
  bool want_match = false;
  bool want_warning = false;
  std::uint8_t sub_type = 1;
  bool e8_at_5400 = false;  // the work area holds 0xE8 at 0x5400
  RecordFields fields;
};

// A record's method is the length of its first test, and its value holds the first two bytes in
// little-endian order: 'A' is 0x41 and 'B' is 0x42, giving 0x4241. Method 2 therefore needs no
// sum, while method 3 adds the checksum of "ABC". Counting from 0, offset 10 is 'K', so the second
// test reads "KLMN". When only that second test fails, method 3 reports nothing but method 10
// leaves a warning.
TEST_F(RecordMatchTest, FileRecords) {
  // The work area's header holds "ABCDEFGHIJKLMNOP".
  // The first test is "AB..." at 0 unless a case says otherwise; the second is 4 bytes at 10.
  constexpr std::uint16_t kAB = 0x4241;
  // clang-format off
  const FileCase cases[] = {
      {.name = "method 1 without module or second checksum never matches",
       .fields = {.method = 1, .value = 'A'}},
      {.name = "checksum and second checksum", .want_match = true,
       .fields = {.method = 3, .value = kAB, .sum = Sum("ABC"), .length2 = 4, .offset2 = 10,
                  .sum2 = Sum("KLMN")}},
      {.name = "second checksum wrong, low method: nothing",
       .fields = {.method = 3, .value = kAB, .sum = Sum("ABC"), .length2 = 4, .offset2 = 10,
                  .sum2 = 1}},
      {.name = "second checksum wrong, method 10: warning", .want_warning = true,
       .fields = {.method = 10, .value = kAB, .sum = Sum("ABCDEFGHIJ"), .length2 = 4,
                  .offset2 = 10, .sum2 = 1}},
      {.name = "module answers 2, second checksum matches", .answer = 2, .want_match = true,
       .fields = {.method = 2, .value = kAB, .length2 = 4, .offset2 = 10, .sum2 = Sum("KLMN"),
                  .module = 0}},
      {.name = "module answers 0: passed over",
       .fields = {.method = 2, .value = kAB, .length2 = 4, .offset2 = 10, .sum2 = Sum("KLMN"),
                  .module = 0}},
      {.name = "module answers 1: match", .answer = 1, .want_match = true,
       .fields = {.module = 0}},
      {.name = "method 0 without module skips",
       .fields = {.length2 = 4, .offset2 = 10, .sum2 = Sum("KLMN")}},
      {.name = "sub-type mask shares no bit",
       .fields = {.method = 3, .value = kAB, .sub_type_mask = 0x02, .sum = Sum("ABC"),
                  .length2 = 4, .offset2 = 10, .sum2 = Sum("KLMN")}},
      {.name = "module index out of range: second checksum decides", .want_match = true,
       .fields = {.method = 2, .value = kAB, .length2 = 4, .offset2 = 10, .sum2 = Sum("KLMN"),
                  .module = 7}},
      {.name = "test past the end of the work area",
       .fields = {.method = 200, .offset = 38900, .length2 = 4, .offset2 = 10,
                  .sum2 = Sum("KLMN")}},
      {.name = "second test past the end",
       .fields = {.method = 2, .value = kAB, .length2 = 200, .offset2 = 38900}},
      {.name = "no warning on sub-type 16", .sub_type = 16,
       .fields = {.method = 10, .value = kAB, .sum = Sum("ABCDEFGHIJ"), .length2 = 4,
                  .offset2 = 10, .sum2 = 1}},
      {.name = "no warning for 0xE8 at 0x5400 of a non-program", .e8_at_5400 = true,
       .fields = {.method = 10, .value = kAB, .sum = Sum("ABCDEFGHIJ"), .length2 = 4,
                  .offset2 = 0x5400, .sum2 = 1}},
      {.name = "warning at 0x5400 without 0xE8", .want_warning = true,
       .fields = {.method = 10, .value = kAB, .sum = Sum("ABCDEFGHIJ"), .length2 = 4,
                  .offset2 = 0x5400, .sum2 = 1}},
  };
  // clang-format on
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    BaseWriter writer;
    std::uint32_t name = writer.AddName("Found");
    // The case is constant, so the name goes into a copy.
    RecordFields fields = c.fields;
    fields.name = name;
    writer.AddRecord(4, EncodeRecord(4, fields));
    // The module is added for every case, also where the record names none, so what decides is the
    // record's module field and not whether the base has a module.
    writer.AddModule(4, TestModule("answer"));
    Load(writer);
    ClearArea();
    std::memcpy(Area(), "ABCDEFGHIJKLMNOP", 16);
    engine_->work_area.sub_type = c.sub_type;
    // Offset 0x5400 lies far beyond the 16 letters and is otherwise zero after ClearArea. The
    // second checksum is wrong with or without this byte, so the byte alone decides whether the
    // warning is held back.
    if (c.e8_at_5400) Area()[0x5400] = 0xE8;
    g_answer = c.answer;
    // A warning is no match: those cases return null and show only in rflags.
    const std::uint8_t* record = MatchRecords(engine_, 4);
    EXPECT_EQ(record != nullptr, c.want_match);
    if (c.want_match) {
      EXPECT_STREQ(object_.virus_name, "Found");
    }
    // Checked for every case, so a full match must leave the warning bit clear as well.
    EXPECT_EQ((engine_->work_area.rflags & ScanResultFlags::kWarning) != 0, c.want_warning);
  }
}

// The longest first test stands in the middle, so neither "first wins" nor "last wins" would pass.
// Method 8 sets "Small", method 10 replaces it with "Large", and method 9 must not take it back.
// Each second checksum is wrong, so none of the three becomes a match.
TEST_F(RecordMatchTest, LargerMethodSuppliesTheWarningName) {
  BaseWriter writer;
  std::uint32_t small = writer.AddName("Small");
  std::uint32_t large = writer.AddName("Large");
  const struct {
    std::uint8_t method;
    const char* first_test;
    std::uint32_t name;
  } records[] = {{8, "ABCDEFGH", small}, {10, "ABCDEFGHIJ", large}, {9, "ABCDEFGHI", small}};
  for (const auto& r : records) {
    // clang-format off
    writer.AddRecord(4, EncodeRecord(4, {.method = r.method, .value = 0x4241,
                                         .sum = Sum(r.first_test), .length2 = 4, .offset2 = 10,
                                         .sum2 = 1, .name = r.name}));
    // clang-format on
  }
  Load(writer);
  ClearArea();
  std::memcpy(Area(), "ABCDEFGHIJKLMNOP", 16);
  EXPECT_EQ(MatchRecords(engine_, 4), nullptr);
  EXPECT_STREQ(object_.warning_name, "Large");
}

// Both tests of the record start at 1024, one of the offsets that have a prefix table, so their
// sums can be taken from it. The value 0x5958 is "XY" read in little-endian order.
TEST_F(RecordMatchTest, PrefixSumsAreTakenAfresh) {
  BaseWriter writer;
  std::uint32_t name = writer.AddName("Fresh");
  // clang-format off
  writer.AddRecord(4, EncodeRecord(4, {.method = 4, .offset = 1024, .value = 0x5958,
                                       .sum = Sum("XYZW"), .length2 = 2, .offset2 = 1024,
                                       .sum2 = Sum("XY"), .name = name}));
  // clang-format on
  Load(writer);
  ClearArea();
  BuildPrefixTables(&engine_->work_area);  // sums of an all-zero page
  // The page changes after its table was built. A matcher that trusted the old table would compare
  // sums of zeros with those of "XYZW" and "XY" and miss the record.
  std::memcpy(Area() + 1024, "XYZW", 4);
  EXPECT_NE(MatchRecords(engine_, 4), nullptr);
}

TEST_F(RecordMatchTest, RecordsAfterAModuleSeeTheBytesItChanged) {
  // The first record's module turns "AB" into "AC" and passes; only then does the second record's
  // first test hold.
  BaseWriter writer;
  std::uint32_t poke = writer.AddName("Poke");
  std::uint32_t after = writer.AddName("After");
  writer.AddRecord(4, EncodeRecord(4, {.method = 2, .value = 0x4241, .module = 0, .name = poke}));
  // The value 0x4341 is "AC", which the area holds only once the module has run. The second test
  // reads "CD" at offset 2, which that change leaves alone, so the first test is the only one that
  // depends on it.
  writer.AddRecord(4, EncodeRecord(4, {.method = 2,
                                       .value = 0x4341,
                                       .length2 = 2,
                                       .offset2 = 2,
                                       .sum2 = Sum("CD"),
                                       .name = after}));
  writer.AddModule(4, TestModule("answer_poke"));
  Load(writer);
  ClearArea();
  std::memcpy(Area(), "ABCD", 4);
  g_calls = 0;
  // With 0 the module passes its own record over, and the search has to go on to the next one.
  g_answer = 0;
  const std::uint8_t* record = MatchRecords(engine_, 4);
  // The first record's module ran once, and the second record brings none of its own.
  EXPECT_EQ(g_calls, 1);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(object_.virus_name, "After");
}

// One extractor record, known to the matcher by its name, under one set of scan mode bits.
struct HandlerCase {
  const char* name;
  const char* record_name;
  std::uint32_t mode;
  bool want;
};

// The record's name decides which mode bit it needs. The refusing mail cases set a neighbouring
// bit instead of none: "Mail" is tried with the archive bit and "MailBox" with the plain mail bit,
// so taking one permission for another would show. "Embedded" works the other way round, running
// unless a bit forbids it.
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
    writer.AddRecord(7, EncodeRecord(7, {.module = 0, .name = name}));
    writer.AddModule(7, TestModule("answer"));
    Load(writer);
    ClearArea();
    // ClearArea leaves the mode alone, so it is set in every round.
    object_.mode = c.mode;
    g_answer = 0;  // the module handles the object
    EXPECT_EQ(MatchRecords(engine_, 7) != nullptr, c.want);
  }
}

TEST_F(RecordMatchTest, UnpackerModuleSeesTheObjectAsItsPFile) {
  BaseWriter writer;
  std::uint32_t name = writer.AddName("Packer");
  writer.AddRecord(6, EncodeRecord(6, {.module = 0, .name = name}));
  writer.AddModule(6, TestModule("answer"));
  Load(writer);
  ClearArea();
  // Answer 1 makes the matcher go on, and with no other record it finds nothing; answer 0 below
  // accepts the object with the same base and area.
  g_answer = 1;  // not this module's object
  EXPECT_EQ(MatchRecords(engine_, 6), nullptr);
  g_answer = 0;
  EXPECT_NE(MatchRecords(engine_, 6), nullptr);
  CachedFile* p_handle = engine_->work_area.p_handle;  // a copy: the field is packed
  EXPECT_EQ(p_handle, nullptr);
}

// Type 1 is refused here although such records exist, because RunJumpRecords walks them. The other
// two values lie just outside the accepted range on either side.
TEST_F(RecordMatchTest, TypesOutsideTwoToSevenFindNothing) {
  BaseWriter writer;
  writer.AddName("x");
  Load(writer);
  for (int type : {0, 1, 8}) {
    SCOPED_TRACE(type);
    // Clears rflags too, so the bit seen below was set in this round.
    ClearArea();
    EXPECT_EQ(MatchRecords(engine_, type), nullptr);
    EXPECT_EQ(engine_->work_area.rflags & ScanResultFlags::kBadAnswer, ScanResultFlags::kBadAnswer);
  }
}

// The two records differ only in the module they name, and index 3 does not exist as the base has
// no modules. A sector record is then skipped, whereas a file record with a bad index falls back
// on its second checksum.
TEST_F(RecordMatchTest, SectorRecordSkipsAMissingModule) {
  BaseWriter writer;
  std::uint32_t name = writer.AddName("Boot");
  // clang-format off
  writer.AddRecord(3, EncodeRecord(3, {.method = 2, .offset = 1024, .value = 0x5958, .length2 = 2,
                                       .offset2 = 1026, .sum2 = Sum("ZW"), .module = 3,
                                       .name = name}));
  writer.AddRecord(3, EncodeRecord(3, {.method = 2, .offset = 1024, .value = 0x5958, .length2 = 2,
                                       .offset2 = 1026, .sum2 = Sum("ZW"), .name = name}));
  // clang-format on
  Load(writer);
  ClearArea();
  std::memcpy(Area() + 1024, "XYZW", 4);
  const std::uint8_t* record = MatchRecords(engine_, 3);
  ASSERT_NE(record, nullptr);
  // Sector records take 34 bytes each, so this address is the second record. Comparing names would
  // prove nothing, since both records carry the same one.
  EXPECT_EQ(record, static_cast<BaseFile*>(engine_->base_list->Get(0))->record_tables[3] + 34);
}

// Both kinds share type 5, and the second length tells them apart: without one the record raises
// suspicion, here by its module's answer, and with one it exempts the object.
TEST_F(RecordMatchTest, SuspicionAndExemption) {
  BaseWriter writer;
  std::uint32_t suspicion = writer.AddName("Odd");
  std::uint32_t exempt = writer.AddName("Fine");
  writer.AddRecord(5, EncodeRecord(5, {.module = 0, .name = suspicion}));
  // clang-format off
  writer.AddRecord(5, EncodeRecord(5, {.method = 2, .value = 0x4241, .length2 = 2, .offset2 = 2,
                                       .sum2 = Sum("CD"), .name = exempt}));
  // clang-format on
  writer.AddModule(5, TestModule("answer"));
  Load(writer);
  ClearArea();
  std::memcpy(Area(), "ABCD", 4);
  g_answer = 1;
  EXPECT_NE(MatchRecords(engine_, 5), nullptr);
  // The extra bit 0x20 shows that an exemption clears only the suspicion and warning bits: 0x4,
  // 0x8 and 0x20 go in, and 0x20 remains.
  engine_->work_area.rflags = ScanResultFlags::kSuspicious | ScanResultFlags::kWarning | 0x20;
  EXPECT_EQ(CheckExemptions(engine_), 1);
  std::uint32_t rflags = engine_->work_area.rflags;
  EXPECT_EQ(rflags, 0x20u);
  // The first test on "AB" still holds but "CD" is gone, so half a match must not exempt the
  // object.
  std::memcpy(Area(), "ABXX", 4);
  EXPECT_EQ(CheckExemptions(engine_), 0);
}

TEST_F(RecordMatchTest, JumpRecordMasksItsPattern) {
  BaseWriter writer;
  writer.AddName("x");
  Bytes record(24, 0);
  record[0] = 3;        // pattern length
  // The mask has one bit per pattern byte: 5 is binary 101, so bytes 0 and 2 are compared and byte
  // 1 is not.
  Put32(record, 1, 5);  // bytes 0 and 2
  // Bytes outside the mask count as zero in the checksum instead of being left out, so the sum
  // still runs over three bytes.
  const std::uint8_t masked[3] = {'P', 0, 'R'};
  Put32(record, 11, BaseCheckSum(masked, 3));
  Put16(record, 15, kNoModule);
  // Passed to the jump procedure, which adds 9 to it; hence the 10 expected below.
  record[17] = 1;
  writer.AddRecord(1, record);
  Load(writer);
  std::uint8_t buffer[64] = {'P', 'Q', 'R'};
  EXPECT_EQ(RunJumpRecords(engine_, buffer), 10);
  // Byte 1 is outside the mask, so the answer stays 10; changing byte 2 afterwards breaks the
  // match.
  buffer[1] = 'z';
  EXPECT_EQ(RunJumpRecords(engine_, buffer), 10);
  buffer[2] = 'z';
  EXPECT_EQ(RunJumpRecords(engine_, buffer), 0);
}

TEST_F(RecordMatchTest, PrefixTableEntries) {
  std::uint8_t bytes[256] = {'a', 'b', 'c', 'd', 'e', 'f'};
  std::uint32_t table[kPrefixTableSize];
  BuildPrefixTable(bytes, table);
  // The empty prefix has an entry of its own, which is why 256 bytes need 257 entries. The literal
  // sums pin the checksum itself, while the last entry is compared with BaseCheckSum and would not
  // notice a change made to both.
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[3], 0x616260u);
  EXPECT_EQ(table[6], 0xE50F0ADDu);
  EXPECT_EQ(table[256], BaseCheckSum(bytes, 256));
}

// Adds a record fit for the buckets and objects that contain its body. The value 0x4956 is "VI" in
// little-endian order, and its low 12 bits put the record in bucket 0x956. The second offset
// counts from where the body is found, not from the start of the file.
class WholeFileTest : public RecordMatchTest {
 protected:
  // A whole-file record for "VIRUSBODY" (first 9 bytes) confirmed by "TAIL" 1000 bytes on.
  void LoadWholeFileRecord() {
    BaseWriter writer;
    std::uint32_t name = writer.AddName("Whole");
    // clang-format off
    writer.AddRecord(4, EncodeRecord(4, {.method = 9, .value = 0x4956, .sum = Sum("VIRUSBODY"),
                                         .length2 = 4, .offset2 = 1000, .sum2 = Sum("TAIL"),
                                         .name = name}));
    // clang-format on
    Load(writer);
    ClearArea();
  }
  // The caller keeps the body inside the object, and with a tail also the 4 bytes at `at` + 1000.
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
  // With the body at 16000 the tail is at 17000. The case without a tail has the same size and
  // position as the one before it, so only the second checksum separates them.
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
    // Answer 2 to the cure question asks for deletion, which is what sets the bit checked at the
    // end.
    recorder.Answer(kMsgAskCure, 2);
    OpenObject(Object(c.size, c.at, c.tail));
    EXPECT_EQ(WholeFileScan(engine_, &object_), c.want);
    std::uint32_t file_length = engine_->work_area.file_length;
    EXPECT_EQ(file_length, c.size);
    if (c.want == 1) {
      EXPECT_STREQ(object_.virus_name, "Whole");
      // A single message, because the pass ends at its first match.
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
  // The body at 0 survives the cut, but the tail at 1000 does not. The work area is deliberately
  // not cleared between the scans, so bytes left by the first one would confirm the body and give
  // 1.
  shorter.resize(100);
  OpenObject(shorter);
  EXPECT_EQ(WholeFileScan(engine_, &object_), 0);
}

}  // namespace

// The rolled checksums must equal the checksums taken byte by byte at every position, or the
// whole-file pass would skip a position where a record matches.
TEST(WholeFileRollingSums, EqualTheChecksumAtEveryPosition) {
  struct Case {
    const char* name;
    std::uint32_t method;
    std::uint8_t fill = 0;  // 0: pseudo-random bytes
  };
  const Case cases[] = {
      {.name = "shortest", .method = 4},
      {.name = "five", .method = 5},
      {.name = "ten", .method = 10},
      {.name = "thirty-three", .method = 33},
      {.name = "longest", .method = 255},
      {.name = "all ones", .method = 26, .fill = 0xFF},
      {.name = "high bit", .method = 7, .fill = 0x80},
  };
  // Room for 32 start positions with the longest method: the last starts at 31 and ends before
  // index 286.
  std::uint8_t bytes[32 + 255];
  std::mt19937 rng(12345);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t data[sizeof(bytes)];
    std::memcpy(data, bytes, sizeof(bytes));
    if (c.fill != 0) std::memset(data, c.fill, sizeof(data));
    WholeFileSumTables tables;
    BuildWholeFileSumTables(c.method, &tables);
    // One sum per start position, where entry i covers `method` bytes from data + i.
    std::uint32_t sums[32];
    WholeFileRollingSums(tables, c.method, data, 32, sums);
    for (std::uint32_t i = 0; i < 32; ++i) {
      EXPECT_EQ(sums[i], BaseCheckSum(data + i, c.method))
          << "position " << i << ": got " << sums[i] << ", want "
          << BaseCheckSum(data + i, c.method);
    }
  }
}

// The eight-at-a-time check must give the filter's answer at every position, or the whole-file
// pass would skip a position where a record matches (or test more than it needs).
TEST(WholeFileMaybeWide, GivesThePositionByPositionAnswers) {
  // The wide check may only run where the processor supports it, so the test is skipped elsewhere
  // instead of failing.
  if (!WholeFileWideCheckAvailable()) GTEST_SKIP() << "the processor has no AVX2";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> methods;  // ascending
    std::uint32_t filled_in_64;         // filter bits set, in 64
    std::uint32_t count;
  };
  const Case cases[] = {
      {.name = "one method", .methods = {10}, .filled_in_64 = 40, .count = 32},
      {.name = "short methods", .methods = {2, 3, 4}, .filled_in_64 = 40, .count = 32},
      {.name = "several lengths", .methods = {8, 9, 26, 33, 64}, .filled_in_64 = 20, .count = 32},
      {.name = "part of a group", .methods = {10, 12}, .filled_in_64 = 48, .count = 13},
      {.name = "one position", .methods = {16}, .filled_in_64 = 56, .count = 1},
      {.name = "empty filter", .methods = {10}, .filled_in_64 = 0, .count = 32},
      {.name = "full filter", .methods = {10, 40}, .filled_in_64 = 64, .count = 32},
  };
  std::mt19937 rng(777);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> filter(1024);
    for (std::uint32_t& word : filter) {
      for (std::uint32_t bit = 0; bit < 32; ++bit) {
        // The remainder runs from 0 to 63, so 0 sets no bit, 64 sets every bit and 40 sets about
        // five in eight.
        if (rng() % 64 < c.filled_in_64) word |= 1u << bit;
      }
    }
    WholeFileIndex index;
    index.filter = filter.data();
    // A 32-bit value shifted right by 22 keeps 10 bits, which is an index from 0 to 1,023. The
    // shift and the size of the filter have to change together.
    index.block_shift = 22;  // 1,024 words
    index.method_count = static_cast<std::uint32_t>(c.methods.size());
    std::memcpy(index.methods, c.methods.data(), c.methods.size());
    // Even the last of 32 positions has the longest wide method's bytes ahead of it.
    std::vector<std::uint8_t> bytes(32 + kMaxWideMethod);
    for (int round = 0; round < 50; ++round) {
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
      std::uint32_t want = 0;
      // Bits from `count` upwards stay 0 in the expected mask, so with 13 positions the wide check
      // must also leave the upper 19 bits clear.
      for (std::uint32_t i = 0; i < c.count; ++i) {
        // The bytes left from position i on; the room shrinks as the position advances.
        const auto room = static_cast<std::uint32_t>(bytes.size()) - i;
        want |= static_cast<std::uint32_t>(WholeFileMaybe(index, bytes.data() + i, room)) << i;
      }
      const std::uint32_t got = WholeFileMaybeWide(index, bytes.data(), c.count);
      ASSERT_EQ(got, want) << "round " << round << std::hex << ": got 0x" << got << ", want 0x"
                           << want;
    }
  }
}
