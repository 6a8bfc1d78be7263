/*
 * Tests object processing end to end: real sample files, a small signature base and test modules
 * go through EngineProcessObject, and the host messages, result bits and files left on disk are
 * compared with expectations. The fixture starts the engine afresh for each test, adds the symbols
 * the modules link to, loads the base and then installs the kernel procedures; that order matters.
 * Module and kernel behaviour is steered through file-level globals, which the fixture resets. A
 * Host object records the messages and may answer them, which lets a test act in the middle of a
 * scan. Byte builders make the archives, packed files and infected samples.
 */
#include "engine/object_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/base_checksum.h"
#include "engine/base_file.h"
#include "engine/base_set.h"
#include "engine/base_test_support.h"
#include "engine/curing.h"
#include "engine/engine.h"
#include "engine/engine_services.h"
#include "engine/host_temp.h"
#include "engine/object_file.h"
#include "engine/object_limits.h"
#include "engine/record_match.h"
#include "engine/symbol_table.h"
#include "testkit/bases/base_record.h"

namespace {

// Values the test modules read.
int g_extractor_answer = 0;
// Zero leaves the extractor's cure unused; ArchiveCure sets 3 for cured, 5 for "ask the host" and
// 9 for an answer that counts as failure.
int g_extractor_cure = 0;
// The cure module's answer: 3 means cured, 4 passes the work to the standard cure, and a value
// such as 7 is treated as unexpected.
int g_cure_answer = 3;
int g_cure_calls = 0;

// The kernel procedures of these tests.
int g_std_cure_answer = 3;
// Counted so that tests can tell how many cure passes ran, since a successful cure leads to
// another scan of the same object.
int g_std_cure_calls = 0;
// When false, the standard cure claims success without touching the file, so the next pass finds
// the same record again.
bool g_std_cure_writes = true;

std::int32_t KernelIsProgram(void*, char*) { return 3; }
// Leaves sub_type at 1 in the work area, where FindEntry later reads it back as proof that the
// entry point procedure ran.
std::int32_t KernelFirstEntry() {
  g_work_area->sub_type = 1;
  return 1;
}
std::int32_t KernelNextEntry() { return 0; }
// Undoes exactly what Infected() does: eight bytes at offset 0 turn "EVILBODY" back into
// "ORIGINAL". It works through the engine's seek and write services, so it changes whatever file
// the engine has current, which for a packed sample is the unpacked image. A failed seek or short
// write answers 0, the failure answer; nothing is written when the configured answer is not 3.
std::int32_t KernelCureStdFile(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t,
                               std::uint16_t, std::uint16_t) {
  ++g_std_cure_calls;
  if (g_std_cure_writes && g_std_cure_answer == 3) {
    if (ServiceSeek(g_scan_engine, 0) != 0 || ServiceWrite(g_scan_engine, "ORIGINAL", 8) != 8) {
      return 0;
    }
  }
  return g_std_cure_answer;
}

// A message recorder whose answers come from a function, so that a test can act in the middle of
// a scan.
class Host {
 public:
  // Installs itself as the engine callback for its lifetime and keeps the earlier callback to put
  // back. current_ is a single static pointer that the destructor clears, so only one Host may be
  // alive at a time.
  Host() {
    current_ = this;
    previous_ = HostSetEngineCallback(&Host::Callback);
  }
  ~Host() {
    HostSetEngineCallback(previous_);
    current_ = nullptr;
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::vector<std::int32_t> codes;
  std::vector<std::string> texts;  // 268 and 257 texts
  std::vector<std::string> names;  // the ScanObject's name at each 512
  std::function<std::int32_t(std::int32_t, std::intptr_t)> answer;

 private:
  // Static because the engine takes a plain function pointer with no context argument; current_
  // leads back to the object. Progress, step and load-progress codes are dropped before recording,
  // as their number would make the expected sequences unstable.
  static std::int32_t Callback(std::int32_t code, std::intptr_t argument) {
    Host* self = current_;
    if (self == nullptr) return 0;
    if (code == kMsgProgress || code == kMsgStepDone || code == kMsgLoadProgress) return 0;
    self->codes.push_back(code);
    // The argument is a text pointer for these two codes only; for others it may be something else
    // and must not be read as a string.
    if ((code == kMsgBeforeObject || code == kMsgPrintf) && argument != 0) {
      self->texts.push_back(reinterpret_cast<const char*>(argument));
    }
    // The name is copied now because an entry's ScanObject need not outlive the callback.
    if (code == kMsgObjectDone && argument != 0) {
      self->names.push_back(reinterpret_cast<const ScanObject*>(argument)->name);
    }
    // Without an answer function each message gets 0, which leaves a detected object alone when
    // the host is asked about curing.
    return self->answer ? self->answer(code, argument) : 0;
  }
  static inline Host* current_ = nullptr;
  EngineCallbackFn previous_ = nullptr;
};

std::uint32_t Sum(const char* text) { return BaseCheckSum(text, std::strlen(text)); }
// Packs the first two characters low byte first, as a record's value field expects: "EV" is 0x45,
// 0x56 and gives 0x5645. The casts to unsigned keep a character above 0x7F from being
// sign-extended into the high byte. The text must have at least two characters.
std::uint16_t Two(const char* text) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(text[0]) |
                                    (static_cast<std::uint8_t>(text[1]) << 8));
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An archive of the test extractor: "ARC1", padding to 64 bytes, entries.
struct Entry {
  std::string name;
  Bytes data;
};
// Each entry is a name length byte, the name, a four-byte data size and the data. One entry
// "a.txt" holding "clean" takes 1 + 5 + 4 + 5 = 15 bytes, so the archive is 79 bytes long. The
// length byte limits names to 255 characters. Archives nest by passing one result as another
// entry's data.
Bytes Archive(const std::vector<Entry>& entries) {
  Bytes a = Text("ARC1");
  a.resize(64, 0);
  for (const Entry& e : entries) {
    a.push_back(static_cast<std::uint8_t>(e.name.size()));
    a.insert(a.end(), e.name.begin(), e.name.end());
    Bytes size(4, 0);
    Put32(size, 0, static_cast<std::uint32_t>(e.data.size()));
    a.insert(a.end(), size.begin(), size.end());
    a.insert(a.end(), e.data.begin(), e.data.end());
  }
  return a;
}

// The image is XORed with 0x5A behind a clear "PKD1" mark, so 'E' (0x45) is stored as 0x1F. That
// hides the signature: a scan without unpacking finds nothing in a packed infected file. Applying
// the same XOR again restores the image.
Bytes Packed(const Bytes& image) {
  Bytes p = Text("PKD1");
  for (std::uint8_t b : image) p.push_back(static_cast<std::uint8_t>(b ^ 0x5A));
  return p;
}

const Bytes kOriginal = Text("ORIGINAL program text, long enough to be a file.\n");
// Replaces just the first eight bytes and keeps the length, so a cure that writes "ORIGINAL" back
// yields kOriginal byte for byte.
Bytes Infected() {
  Bytes b = kOriginal;
  std::memcpy(b.data(), "EVILBODY", 8);
  return b;
}

class ObjectProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Temporary files go to a private folder inside this test's folder.
    HostRemovePrivateTempFolder();
    ASSERT_TRUE(HostSetTempFolder(folder_.path().c_str()));
    ASSERT_NE(HostPrivateTempFolder(), nullptr);
    ASSERT_EQ(EngineInit(), 1);
    engine_ = g_scan_engine;
    // These names must be known before LoadTestBase runs, because the test modules refer to them
    // and are linked while the base loads. The engine gets addresses, so a test can change a
    // global later and the module sees the new value.
    AddSymbol(&engine_->symbols, "_ProcExtractorAnswer", &g_extractor_answer, nullptr, 0);
    AddSymbol(&engine_->symbols, "_ProcExtractorCure", &g_extractor_cure, nullptr, 0);
    AddSymbol(&engine_->symbols, "_ProcCureAnswer", &g_cure_answer, nullptr, 0);
    AddSymbol(&engine_->symbols, "_ProcCureCalls", &g_cure_calls, nullptr, 0);
    // The globals outlive the fixture, so values left by an earlier test are reset here.
    g_extractor_answer = 0;
    g_extractor_cure = 0;
    g_cure_answer = 3;
    g_cure_calls = 0;
    g_std_cure_answer = 3;
    g_std_cure_calls = 0;
    g_std_cure_writes = true;
    LoadTestBase();
  }
  void TearDown() override {
    SetFreeSpaceProbe(nullptr);
    EngineDone();
    HostRemovePrivateTempFolder();
    (void)HostSetTempFolder("/tmp");
  }

  // Builds the base, loads it and installs the kernel procedures. In the checksummed records the
  // method number equals the length of the first summed text: 4 for "EVIL", 12 for "WARNFILE0123".
  // A second sum must also match for a detection: Test.Evil checks all of "EVILBODY". The two Warn
  // records want "none" at offset 20, which the warning sample lacks, so they match in part and
  // give a warning.
  void LoadTestBase() {
    BaseWriter w;
    struct NamedRecord {
      int type;
      const char* name;
      RecordFields fields;
    };
    // clang-format off
    const NamedRecord records[] = {
        {4, "Test.Evil", {.method = 4, .value = Two("EV"), .sum = Sum("EVIL"), .length2 = 8,
                          .sum2 = Sum("EVILBODY")}},
        {4, "Test.Whole", {.method = 8, .value = Two("WH"), .sum = Sum("WHOLEFIL"), .length2 = 4,
                           .offset2 = 8, .sum2 = Sum("E123")}},
        {4, "Warn.Short", {.method = 10, .value = Two("WA"), .sum = Sum("WARNFILE01"),
                           .length2 = 4, .offset2 = 20, .sum2 = Sum("none")}},
        {4, "Warn.Long", {.method = 12, .value = Two("WA"), .sum = Sum("WARNFILE0123"),
                          .length2 = 4, .offset2 = 20, .sum2 = Sum("none")}},
        {4, "Test.CureModule", {.method = 2, .value = Two("CU"), .module = 0}},
        {6, "Pkd", {.module = 0}},
        {7, "Arc", {.module = 0}},
    };
    // clang-format on
    for (const NamedRecord& r : records) {
      // A copy is needed because the name's value exists only once AddName has put the text into
      // the writer.
      RecordFields fields = r.fields;
      fields.name = w.AddName(r.name);
      w.AddRecord(r.type, EncodeRecord(r.type, fields));
    }
    // Module numbers count separately within each record type, which is why the records of types
    // 4, 6 and 7 can all name module 0.
    w.AddModule(4, TestModule("proc_cure"));
    w.AddModule(6, TestModule("proc_unpacker"));
    w.AddModule(7, TestModule("proc_extractor"));
    std::string base = folder_.Path("p.tzb");
    std::string set = folder_.Path("p.set");
    ASSERT_TRUE(WriteFileBytes(base, w.Build()));
    ASSERT_TRUE(WriteFileBytes(set, Text("p.tzb\n")));
    {
      // Swallows the messages of the load; the inner block ends its life before a test creates its
      // own Host.
      Host quiet;
      LoadBaseSet(engine_, set.c_str());
    }
    ASSERT_EQ(engine_->base_list->Count(), 1);
    auto* loaded = static_cast<BaseFile*>(engine_->base_list->Get(0));
    // A module with an unresolved symbol would not stop the load, so it is caught here instead of
    // showing up later as a puzzling missed detection.
    ASSERT_EQ(loaded->failed_modules, 0u) << "a test module did not link";
    // The casts drop the function types, so the compiler cannot check them: each procedure must
    // keep exactly the signature with which its numbered slot is called.
    SetKernelProcedure(engine_, 1, reinterpret_cast<void*>(&KernelIsProgram));
    SetKernelProcedure(engine_, 2, reinterpret_cast<void*>(&KernelFirstEntry));
    SetKernelProcedure(engine_, 3, reinterpret_cast<void*>(&KernelNextEntry));
    SetKernelProcedure(engine_, 4, reinterpret_cast<void*>(&KernelCureStdFile));
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = folder_.Path(name);
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
  }

  // Zeroing first matters: the tests compare result as a whole and expect unset names to be null,
  // and a zero object_type selects a file.
  ScanObject Object(const std::string& path, std::uint32_t mode) {
    ScanObject o;
    std::memset(&o, 0, sizeof o);
    std::snprintf(o.name, sizeof o.name, "%s", path.c_str());
    o.mode = mode;
    return o;
  }

  ScanEngine* engine_ = nullptr;
  testkit::TempFolder folder_;
};

constexpr std::uint32_t kAll = ScanModeFlags::kFileMaskAll;
constexpr std::uint32_t kReport = ScanModeFlags::kCureReportOnly;

// Joined into one string so that a mismatch prints both sequences readably side by side.
std::string Codes(const std::vector<std::int32_t>& codes) {
  std::string s;
  for (std::int32_t c : codes) s += std::to_string(c) + " ";
  return s;
}

struct SequenceCase {
  const char* name;
  Bytes data;
  std::uint32_t mode;
  std::vector<std::int32_t> want_codes;
  std::uint32_t want_result;
};

// Checks the order of messages as well as the final bits. In "archive with a detection", 523 268
// opens the archive and 519 announces it; each entry then gets a 268 followed by its own 523 268
// ... 512, and the last 512 closes the archive. An unpacked image also repeats 523 268 but has no
// 512 of its own, as it belongs to the packed object. An entry's infection bit is carried up to
// the archive.
TEST_F(ObjectProcessTest, MessageSequenceAndResultBits) {
  Bytes big(4000, 'x');
  const SequenceCase cases[] = {
      {"clean file", Text("just some text\n"), kAll | kReport, {523, 268, 512}, 0},
      {"detected file", Infected(), kAll | kReport, {523, 268, 514, 512}, 0x1},
      {"detected file, host asked", Infected(), kAll, {523, 268, 514, 263, 512}, 0x1},
      {"empty file", Bytes{}, kAll | kReport, {523, 512}, 0x80},
      {"open only", Infected(), kAll | ScanModeFlags::kOpenOnly, {523, 512}, 0x400000},
      {"warning by best length",
       Text("WARNFILE0123 and then some more bytes"),
       kAll | kReport,
       {523, 268, 516, 512},
       0x8},
      {"packed sample unpacked and found",
       Packed(Infected()),
       kAll | kReport | ScanModeFlags::kUnpack,
       {523, 268, 518, 523, 268, 514, 512},
       0x1},
      {"packed file without unpacking", Packed(Infected()), kAll | kReport, {523, 268, 512}, 0},
      {"archive with a detection",
       Archive({{"a.txt", Text("clean")}, {"b.com", Infected()}}),
       kAll | kReport | ScanModeFlags::kArchives,
       {523, 268, 519, 268, 268, 523, 268, 512, 268, 523, 268, 514, 512, 512},
       0x1 | ScanResultFlags::kExtracting | ScanResultFlags::kReported},
      {"archive not opened without the mode bit",
       Archive({{"b.com", Infected()}}),
       kAll | kReport,
       {523, 268, 512},
       0},
      {"packed sample inside an archive",
       Archive({{"p.exe", Packed(Infected())}}),
       kAll | kReport | ScanModeFlags::kArchives | ScanModeFlags::kUnpack,
       {523, 268, 519, 268, 268, 523, 268, 518, 523, 268, 514, 512, 512},
       0x1 | ScanResultFlags::kExtracting | ScanResultFlags::kReported},
      {"archive inside an archive",
       Archive({{"in.arc", Archive({{"deep.com", Infected()}})}}),
       kAll | kReport | ScanModeFlags::kArchives,
       {523, 268, 519, 268, 268, 523, 268, 519, 268, 268, 523, 268, 514, 512, 512, 512},
       0x1 | ScanResultFlags::kExtracting | ScanResultFlags::kReported},
      {"password entry is reported, not scanned",
       Archive({{"!secret", Infected()}}),
       kAll | kReport | ScanModeFlags::kArchives,
       {523, 268, 519, 268, 268, 512, 512},
       ScanResultFlags::kExtracting | ScanResultFlags::kReported},
      {"large clean file", big, kAll | kReport, {523, 268, 512}, 0},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write("f.bin", c.data);
    ScanObject o = Object(path, c.mode);
    // Created inside the loop so that each case starts with empty recordings.
    Host host;
    EXPECT_EQ(EngineProcessObject(&o), 0);
    EXPECT_EQ(Codes(host.codes), Codes(c.want_codes));
    EXPECT_EQ(o.result, c.want_result) << std::hex << "got 0x" << o.result;
  }
}

struct StopCase {
  const char* name;
  const char* stop_after = nullptr;  // the entry whose end sets the stop flag; nullptr: never
  // Suffixes to the archive's path in the order in which objects finish; the empty last one is the
  // archive itself, which is reported done even after a stop.
  std::vector<std::string> want_names;
};

// The host sets the stop flag from its callback while an archive is being scanned: the entries
// after that point are not extracted, and the scan returns the flag, which stays set.
TEST_F(ObjectProcessTest, StopFlagEndsTheScanInProgress) {
  const std::string path = Write("s.arc", Archive({{"a.txt", Text("clean a")},
                                                   {"b.txt", Text("clean b")},
                                                   {"c.txt", Text("clean c")}}));
  const StopCase cases[] = {
      {.name = "no stop: every entry", .want_names = {"/a.txt", "/b.txt", "/c.txt", ""}},
      {.name = "stop after the first entry", .stop_after = "/a.txt", .want_names = {"/a.txt", ""}},
      {.name = "stop after the second entry",
       .stop_after = "/b.txt",
       .want_names = {"/a.txt", "/b.txt", ""}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag survives a scan, so the previous case's stop would otherwise end this one at once.
    ASSERT_EQ(EngineSetStop(0), 0);
    ScanObject o = Object(path, kAll | kReport | ScanModeFlags::kArchives);
    Host host;
    host.answer = [&c, &path](std::int32_t code, std::intptr_t argument) {
      // Only the object-done message carries a ScanObject, so the pointer is not followed until
      // the code has been checked.
      const auto* done = reinterpret_cast<const ScanObject*>(argument);
      if (code == kMsgObjectDone && c.stop_after != nullptr &&
          std::string(done->name) == path + c.stop_after) {
        EXPECT_EQ(EngineSetStop(1), 1);
      }
      return 0;
    };
    const std::int32_t want_stop = c.stop_after != nullptr ? 1 : 0;
    EXPECT_EQ(EngineProcessObject(&o), want_stop) << "the scan returns the stop flag";
    std::vector<std::string> want;
    for (const std::string& suffix : c.want_names) want.push_back(path + suffix);
    EXPECT_EQ(host.names, want);
    EXPECT_EQ(g_scan_engine->stop, want_stop);
  }
  // Leaves the flag clear after the stopping cases.
  EXPECT_EQ(EngineSetStop(0), 0);
}

TEST_F(ObjectProcessTest, NamesReachTheHost) {
  // The entry name holds a newline and a control byte, which lets the test see whether either is
  // altered on the way to the host.
  std::string path = Write("n.arc", Archive({{"a\nb\x01.com", Infected()}}));
  ScanObject o = Object(path, kAll | kReport | ScanModeFlags::kArchives);
  Host host;
  EngineProcessObject(&o);
  char full[kFullVirusNameSize];
  EngineFullName(full, o.virus_name);
  EXPECT_STREQ(full, "Test.Evil");
  // Entries finish before their archive, so the entry is name 0 and the archive name 1; the check
  // also guards the index below.
  ASSERT_GE(host.names.size(), 2u);
  // As the archive holds it, not escaped here: the host escapes the whole name once, as it does
  // a top-level name, so that an entry's "\n" and a name spelling "\x0A" never read alike.
  EXPECT_EQ(host.names[0], path + "/a\nb\x01.com");
}

// The sample satisfies the first sums of both Warn records, of 10 and 12 bytes. The longer match
// is the more specific one and must supply the name.
TEST_F(ObjectProcessTest, WarningNameIsTheLongestMethod) {
  std::string path = Write("w.com", Text("WARNFILE0123 and then some more bytes"));
  ScanObject o = Object(path, kAll | kReport);
  Host host;
  EngineProcessObject(&o);
  ASSERT_NE(o.warning_name, nullptr);
  char full[kFullVirusNameSize];
  EngineFullName(full, o.warning_name);
  EXPECT_STREQ(full, "Warn.Long");
}

TEST_F(ObjectProcessTest, HostSkipsAnObject) {
  std::string path = Write("s.com", Infected());
  ScanObject o = Object(path, kAll | kReport);
  Host host;
  // Answer 17 to message 268 makes the engine skip the object: no detection follows although the
  // file is infected, and the result is 0x80, the same as for an empty file.
  host.answer = [](std::int32_t code, std::intptr_t) { return code == 268 ? 17 : 0; };
  EngineProcessObject(&o);
  EXPECT_EQ(Codes(host.codes), Codes({523, 268, 512}));
  EXPECT_EQ(o.result, 0x80u);
}

TEST_F(ObjectProcessTest, RedundantPassFindsABucketedRecordAtAnyOffset) {
  // Besides ordinary positions, these put the 12-byte sample around multiples of 16384: from 16380
  // it runs to 16391 and from 32767 to 32778, so a search that handled such blocks separately
  // would miss it. 49988 + 12 = 50000 places it against the very end of the file.
  const std::uint32_t offsets[] = {1, 5000, 16383, 16384, 16380, 32767, 40000, 49988};
  for (std::uint32_t offset : offsets) {
    SCOPED_TRACE(offset);
    Bytes data(50000, '.');
    std::memcpy(data.data() + offset, "WHOLEFILE123", 12);
    std::string path = Write("r.bin", data);
    ScanObject o = Object(path, kAll | kReport | ScanModeFlags::kRedundant);
    Host host;
    EngineProcessObject(&o);
    EXPECT_EQ(o.result & 0x1u, 0x1u);
    EXPECT_EQ(Codes(host.codes), Codes({523, 268, 514, 263, 512}));
    // A control scan of the same file: it proves that the find came from the redundant pass and
    // not from matching at the entry point.
    ScanObject plain = Object(path, kAll | kReport);
    EngineProcessObject(&plain);
    EXPECT_EQ(plain.result, 0u) << "found without the redundant pass";
  }
}

TEST_F(ObjectProcessTest, CureRestoresTheOriginal) {
  std::string path = Write("c.com", Infected());
  ScanObject o = Object(path, kAll | ScanModeFlags::kCureDisinfect);
  Host host;
  EngineProcessObject(&o);
  // After the cure message 515 the file is scanned again, hence the second 268; this pass finds
  // nothing and the object ends. The result 0x3 is infected (0x1) plus cured (0x2).
  EXPECT_EQ(Codes(host.codes), Codes({523, 268, 514, 515, 268, 512}));
  EXPECT_EQ(o.result, 0x3u);
  Bytes now;
  ASSERT_TRUE(ReadFileBytes(path, &now));
  EXPECT_EQ(now, kOriginal);
}

TEST_F(ObjectProcessTest, DeleteMode) {
  std::string path = Write("d.com", Infected());
  ScanObject o = Object(path, kAll | ScanModeFlags::kCureDelete);
  Host host;
  EngineProcessObject(&o);
  EXPECT_EQ(Codes(host.codes), Codes({523, 268, 514, 520, 512}));
  // 0x301 combines infected (0x1), deletion requested (0x100) and deleted (0x200).
  EXPECT_EQ(o.result, 0x301u);
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "still there";
}

struct AnswerCase {
  const char* name;
  // 0 leaves the object, 1 disinfects it and 2 deletes it.
  std::int32_t answer_263;
  std::int32_t std_cure;  // answer of _CureStdFile
  // Used when the standard cure answers 5: 2 deletes the object, while 1 keeps it and counts the
  // cure as failed.
  std::int32_t answer_266;
  std::vector<std::int32_t> want_codes;
  std::uint32_t want_result;
  bool want_kept;
};

// Follows both questions through to the file on disk. In "cure asks, 266 delete", answer 1 to 263
// starts the cure, its answer 5 leads to 266, and answer 2 there deletes the file: 0x800301 is
// 0x800000 on top of the ordinary deletion's 0x301. Keeping it gives 0x11, infected (0x1) plus
// cure failed (0x10).
TEST_F(ObjectProcessTest, HostAnswersFollowed) {
  const AnswerCase cases[] = {
      {"263 leave", 0, 3, 0, {523, 268, 514, 263, 512}, 0x1, true},
      {"263 delete", 2, 3, 0, {523, 268, 514, 263, 520, 512}, 0x301, false},
      {"263 disinfect", 1, 3, 0, {523, 268, 514, 263, 515, 268, 512}, 0x3, true},
      {"cure asks, 266 delete", 1, 5, 2, {523, 268, 514, 263, 266, 520, 512}, 0x800301, false},
      {"cure asks, 266 keep", 1, 5, 1, {523, 268, 514, 263, 266, 522, 512}, 0x11, true},
      {"cure fails", 1, 0, 0, {523, 268, 514, 263, 522, 512}, 0x11, true},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because earlier ones cure or delete the file.
    std::string path = Write("h.com", Infected());
    g_std_cure_answer = c.std_cure;
    ScanObject o = Object(path, kAll);
    Host host;
    host.answer = [&c](std::int32_t code, std::intptr_t) {
      if (code == kMsgAskCure) return c.answer_263;
      if (code == kMsgCannotCure) return c.answer_266;
      return 0;
    };
    EngineProcessObject(&o);
    EXPECT_EQ(Codes(host.codes), Codes(c.want_codes));
    EXPECT_EQ(o.result, c.want_result) << std::hex << "got 0x" << o.result;
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.want_kept);
  }
}

struct ModuleCureCase {
  const char* name;
  int module_answer;
  std::uint32_t want_result;
  // Calls for each cure pass, not for the whole scan.
  int want_std_calls;
};

TEST_F(ObjectProcessTest, ModuleCureAnswers) {
  const ModuleCureCase cases[] = {
      {"module cures", 3, 0x3, 0},
      {"module hands over to the standard cure", 4, 0x3, 1},
      {"unexpected answer", 7, 0x41, 0},
  };
  for (const ModuleCureCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_cure_answer = c.module_answer;
    g_std_cure_calls = 0;
    // A real write would replace the "CU" that the record matches and end the scan after one pass,
    // spoiling the call count.
    g_std_cure_writes = false;
    // The module's "cure" changes nothing: after a cure the second pass finds it again.
    std::string path = Write("m.com", Text("CU module sample"));
    ScanObject o = Object(path, kAll | ScanModeFlags::kCureDisinfect);
    Host host;
    EngineProcessObject(&o);
    // The mask leaves out the cure-failed bit 0x10, which a cure that keeps "succeeding" also
    // collects once its passes run out. What remains is infected, cured and 0x40, the mark of an
    // unexpected module answer.
    EXPECT_EQ(o.result & 0x43u, c.want_result) << std::hex << "got 0x" << o.result;
    // A reported cure that changes nothing is repeated for three passes, so handing over gives 1 *
    // 3 = 3 standard calls; the unexpected answer ends after one pass with 1 * 0.
    EXPECT_EQ(g_std_cure_calls, c.want_std_calls * (c.want_result == 0x3 ? 3 : 1));
  }
}

// Guards against an endless cure and rescan loop. After kMaxCurePasses the engine gives up, so the
// result holds cured (0x2) and cure failed (0x10) together with infected (0x1), and the failure
// message comes just before the object is done.
TEST_F(ObjectProcessTest, ACureThatAlwaysSucceedsEnds) {
  g_std_cure_writes = false;  // "cured", but the file stays as it was
  std::string path = Write("loop.com", Infected());
  ScanObject o = Object(path, kAll | ScanModeFlags::kCureDisinfect);
  Host host;
  EngineProcessObject(&o);
  EXPECT_EQ(g_std_cure_calls, static_cast<int>(kMaxCurePasses));
  EXPECT_EQ(o.result & 0x13u, 0x13u) << std::hex << "got 0x" << o.result;
  EXPECT_EQ(host.codes.back(), kMsgObjectDone);
  EXPECT_EQ(host.codes[host.codes.size() - 2], kMsgCureFailed);
}

// Checks that the engine acts on the file it scanned and not on whatever now bears its name. The
// swap happens while the host is being asked, after the match and before the action.
TEST_F(ObjectProcessTest, CureAndDeleteActOnTheScannedFileOnly) {
  for (std::int32_t action : {1, 2}) {
    SCOPED_TRACE(action);
    std::string path = Write("id.com", Infected());
    // Placed in the same folder, since rename cannot move a file across file systems. It has the
    // same contents as the scanned file, so checking contents alone would not tell the engine that
    // the file had changed.
    std::string other = Write("other.com", Infected());
    ScanObject o = Object(path, kAll);
    Host host;
    host.answer = [&](std::int32_t code, std::intptr_t) {
      if (code != kMsgAskCure) return 0;
      // Another file takes the name before the cure or deletion runs.
      EXPECT_EQ(rename(other.c_str(), path.c_str()), 0);
      return action;
    };
    EngineProcessObject(&o);
    Bytes now;
    ASSERT_TRUE(ReadFileBytes(path, &now)) << "the other file was deleted";
    EXPECT_EQ(now, Infected()) << "the other file was changed";
    // Neither cured (0x2) nor deleted (0x200) may be claimed, because the file under that name was
    // left as it was.
    EXPECT_EQ(o.result & 0x202u, 0u) << std::hex << "got 0x" << o.result;
  }
}

// Neither path is a regular file. An ordinary blocking open of a FIFO for reading waits for a
// writer, and none exists here, so the test would hang if the scan did that.
TEST_F(ObjectProcessTest, FolderAndFifoNamedAsFiles) {
  std::string fifo = folder_.Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {folder_.path(), fifo}) {
    SCOPED_TRACE(path);
    ScanObject o = Object(path, kAll | kReport);
    Host host;
    EXPECT_EQ(EngineProcessObject(&o), 0);
    EXPECT_EQ(Codes(host.codes), Codes({523, 512}));
    // 0x10000 is the bit a missing file gets; a folder or FIFO gets 0x80 as well when scanned.
    EXPECT_EQ(o.result, 0x10080u);
    ScanObject find = Object(path, kAll);
    // EngineFindEntry answers 1 when it cannot get at the object and 0 on success, and here it
    // sets just the open failure bit.
    EXPECT_EQ(EngineFindEntry(&find, 1), 1);
    EXPECT_EQ(find.result, 0x10000u);
  }
}

TEST_F(ObjectProcessTest, MissingFileCannotBeOpened) {
  ScanObject o = Object(folder_.Path("missing"), kAll | kReport);
  Host host;
  EngineProcessObject(&o);
  EXPECT_EQ(o.result, 0x10000u);
  EXPECT_EQ(Codes(host.codes), Codes({523, 512}));
}

// Wraps the text from the inside out: Nested(2) is an archive whose entry n1.arc is an archive
// whose entry n0.arc is the plain text. Nested(0) is the bare text.
Bytes Nested(int levels) {
  Bytes inner = Text("innermost plain text");
  for (int i = 0; i < levels; ++i) inner = Archive({{"n" + std::to_string(i) + ".arc", inner}});
  return inner;
}

// Tests both sides of the nesting limit: 32 levels are scanned to the end, while one more gives
// the suspicion bit 0x4 and a nonzero return, which ends the whole scan.
TEST_F(ObjectProcessTest, NestingDeeperThan32IsAMailBomb) {
  struct Case {
    int levels;
    bool want_bomb;
  };
  for (const Case& c : {Case{32, false}, Case{33, true}}) {
    SCOPED_TRACE(c.levels);
    std::string path = Write("bomb.arc", Nested(c.levels));
    ScanObject o = Object(path, kAll | kReport | ScanModeFlags::kArchives);
    Host host;
    std::int32_t stop = EngineProcessObject(&o);
    EXPECT_EQ(stop != 0, c.want_bomb);
    EXPECT_EQ((o.result & 0x4) != 0, c.want_bomb) << std::hex << "got 0x" << o.result;
    if (c.want_bomb) {
      ASSERT_NE(o.suspicion_name, nullptr);
      EXPECT_STREQ(o.suspicion_name, "Mail Bomb");
      ASSERT_GE(host.codes.size(), 2u);
      // The suspicion is announced on the outermost object, just before its closing message.
      EXPECT_EQ(host.codes[host.codes.size() - 2], kMsgSuspicionFound);
    }
  }
}

TEST_F(ObjectProcessTest, ArchiveCure) {
  struct Case {
    const char* name;
    int extractor_cure;
    std::int32_t answer_266;
    std::uint32_t want_bits;  // of 0x2, 0x10, 0x100, 0x200, 0x800000
    bool want_kept;
  };
  const Case cases[] = {
      {"cured as a whole", 3, 0, 0x2, true},
      {"cannot cure, host keeps it", 5, 1, 0x10, true},
      {"cannot cure, host deletes it", 5, 2, 0x800310, false},
      {"cure fails", 9, 0, 0x10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Steers the extractor's own cure, whose answers follow those of the standard cure: 3 is cured
    // and 5 brings up message 266.
    g_extractor_cure = c.extractor_cure;
    std::string path = Write("cure.arc", Archive({{"b.com", Infected()}}));
    ScanObject o = Object(path, kAll | ScanModeFlags::kCureDisinfect | ScanModeFlags::kArchives);
    Host host;
    host.answer = [&c](std::int32_t code, std::intptr_t) {
      return code == kMsgCannotCure ? c.answer_266 : 0;
    };
    EngineProcessObject(&o);
    // The mask keeps the bits that tell the outcome of the cure and drops infected and the archive
    // bits, which do not vary with it. A host deletion after a refused cure gives 0x800310:
    // 0x800000 + 0x200 + 0x100 + 0x10.
    EXPECT_EQ(o.result & 0x800312u, c.want_bits) << std::hex << "got 0x" << o.result;
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.want_kept);
  }
}

TEST_F(ObjectProcessTest, ExtractorCannotHandle) {
  // Makes the extractor decline after it has been chosen, so 519 is followed by 521 and no entry
  // is scanned.
  g_extractor_answer = 1;
  std::string path = Write("x.arc", Archive({{"b.com", Infected()}}));
  ScanObject o = Object(path, kAll | kReport | ScanModeFlags::kArchives);
  Host host;
  EngineProcessObject(&o);
  EXPECT_EQ(Codes(host.codes), Codes({523, 268, 519, 268, 521, 512}));
  // What the extractor did not unpack was not scanned: never clean.
  EXPECT_NE(o.result & ScanResultFlags::kNotWhole, 0u) << std::hex << "got 0x" << o.result;
}

// The entries and the temporary-file size of one object are bounded besides its unpack budget: an
// object cut short stops, is marked not scanned whole and says which limit.
TEST_F(ObjectProcessTest, LimitsCutAnObjectShort) {
  struct Case {
    const char* name;
    ObjectLimits limits;
    Bytes data;
    ObjectCut want_cut;
    bool want_infected;
  };
  // 2 << 20 is 2097152 bytes: over a bound of one megabyte, within a bound of three.
  const Bytes two_megabytes(2u << 20, 'a');
  // The infected entry comes last, so finding it proves that the scan got through all five, and
  // missing it proves that the cut took effect.
  const std::vector<Entry> five = {{"1.txt", Text("one")},
                                   {"2.txt", Text("two")},
                                   {"3.txt", Text("three")},
                                   {"4.txt", Text("four")},
                                   {"5.com", Infected()}};
  const Case cases[] = {
      {.name = "within the entries",
       .limits = {.max_entries = 5},
       .data = Archive(five),
       .want_cut = ObjectCut::kNone,
       .want_infected = true},
      {.name = "past the entries",
       .limits = {.max_entries = 3},
       .data = Archive(five),
       .want_cut = ObjectCut::kEntries,
       .want_infected = false},
      {.name = "nested entries count for the top-level object",
       .limits = {.max_entries = 4},
       .data = Archive({{"a.arc", Archive({{"1.txt", Text("1")}, {"2.txt", Text("2")}})},
                        {"b.arc", Archive({{"3.txt", Text("3")}, {"4.com", Infected()}})}}),
       .want_cut = ObjectCut::kEntries,
       .want_infected = false},
      {.name = "an entry past the temporary-file bound",
       .limits = {.max_temp_megabytes = 1},
       .data = Archive({{"big.txt", two_megabytes}, {"5.com", Infected()}}),
       .want_cut = ObjectCut::kTempSize,
       .want_infected = false},
      {.name = "an entry within the bound",
       .limits = {.max_temp_megabytes = 3},
       .data = Archive({{"big.txt", two_megabytes}, {"5.com", Infected()}}),
       .want_cut = ObjectCut::kNone,
       .want_infected = true},
  };
  // Entries are counted across nesting. With a limit of 4, a.arc, 1.txt, 2.txt and b.arc use it
  // up, and 3.txt is the fifth, so 4.com is never reached even though no single archive holds more
  // than two entries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetObjectLimits(c.limits);
    std::string path = Write("limits.arc", c.data);
    ScanObject o = Object(path, kAll | kReport | ScanModeFlags::kArchives);
    Host host;
    const std::int32_t stop = EngineProcessObject(&o);
    // Read before another top-level scan starts, because that scan clears the reason.
    EXPECT_EQ(ObjectCutShort(), c.want_cut);
    const bool cut = c.want_cut != ObjectCut::kNone;
    EXPECT_EQ(stop != 0, cut);
    EXPECT_EQ((o.result & ScanResultFlags::kNotWhole) != 0, cut)
        << std::hex << "got 0x" << o.result;
    EXPECT_EQ((o.result & ScanResultFlags::kInfected) != 0, c.want_infected);
    // A cut is no bomb: the object is not called suspicious for it.
    EXPECT_EQ(o.result & ScanResultFlags::kSuspicious, 0u);
  }
  // The limits are global to the engine code, so the defaults are put back for the scan below and
  // for later tests.
  SetObjectLimits(ObjectLimits{});
  // The next top-level object starts afresh.
  std::string path = Write("again.arc", Archive(five));
  ScanObject o = Object(path, kAll | kReport | ScanModeFlags::kArchives);
  Host host;
  EXPECT_EQ(EngineProcessObject(&o), 0);
  EXPECT_EQ(ObjectCutShort(), ObjectCut::kNone);
  EXPECT_EQ(o.result & ScanResultFlags::kNotWhole, 0u);
}

// The type is checked after the first message but before any file is opened: 523 is sent, no
// closing 512 follows, and the return value 1 marks the refusal instead of a stop flag.
TEST_F(ObjectProcessTest, UnknownObjectType) {
  ScanObject o = Object("x", kAll);
  o.object_type = 5;
  Host host;
  EXPECT_EQ(EngineProcessObject(&o), 1);
  EXPECT_EQ(Codes(host.codes), Codes({523}));
  EXPECT_EQ(o.result, 0x200000u);
}

TEST_F(ObjectProcessTest, TemporaryFilesAreRemoved) {
  // A packed file inside an archive makes both the extractor and the unpacker create temporary
  // files.
  std::string path = Write("t.arc", Archive({{"p.exe", Packed(Infected())}}));
  ScanObject o = Object(path, kAll | kReport | ScanModeFlags::kArchives | ScanModeFlags::kUnpack);
  Host host;
  EngineProcessObject(&o);
  const char* temp = HostPrivateTempFolder();
  ASSERT_NE(temp, nullptr);
  int left = 0;
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(temp, ignored)) {
    // rfind with position 0 can match only at the start, so this counts names beginning with
    // "TEZ"; other contents of the folder are ignored.
    left += e.path().filename().string().rfind("TEZ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(left, 0);
}

// Stops short of matching: the infected file yields 0, and the test reads the header, length and
// sub-type that the call left in the work area.
TEST_F(ObjectProcessTest, FindEntry) {
  std::string path = Write("e.com", Infected());
  ScanObject o = Object(path, kAll);
  EXPECT_EQ(EngineFindEntry(&o, 1), 0);
  EXPECT_EQ(std::memcmp(g_work_area->header, "EVILBODY", 8), 0);
  EXPECT_EQ(std::uint32_t{g_work_area->file_length}, Infected().size());
  EXPECT_EQ(g_work_area->sub_type, 1);
}

}  // namespace

namespace {

// The cure must run on the unpacked image. Writing eight bytes straight into the packed file would
// leave the rest of the text XORed, so the comparison with the whole of kOriginal would fail.
TEST_F(ObjectProcessTest, PackedSampleCuredThroughItsImage) {
  std::string path = Write("pc.exe", Packed(Infected()));
  ScanObject o = Object(path, kAll | ScanModeFlags::kUnpack | ScanModeFlags::kCureDisinfect);
  Host host;
  EngineProcessObject(&o);
  EXPECT_EQ(Codes(host.codes), Codes({523, 268, 518, 523, 268, 514, 515, 268, 512}));
  EXPECT_EQ(o.result & 0x13u, 0x3u) << std::hex << "got 0x" << o.result;
  Bytes now;
  ASSERT_TRUE(ReadFileBytes(path, &now));
  // Only the start is compared, because the packed file is four bytes longer than the image (53
  // against 49) and the test makes no demand on what follows.
  ASSERT_GE(now.size(), kOriginal.size());
  // The cured image is written over the packed file from its start.
  EXPECT_EQ(Bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(kOriginal.size())),
            kOriginal);
}

int g_sector_calls = 0;
// Records which method reached the procedure, so a case can tell alternative A from B and see when
// overwriting was chosen instead.
std::uint8_t g_sector_method = 0;
std::int32_t g_sector_answer = 3;
std::int32_t KernelCureStdSector(std::uint8_t method, std::uint16_t, std::uint16_t, std::uint8_t) {
  ++g_sector_calls;
  g_sector_method = method;
  return g_sector_answer;
}

struct SectorCureCase {
  const char* name;
  // The high half is compared with the sub-type and the low half is the cure method: 0x13 suits
  // sub-type 0x10 and selects method 3.
  std::uint8_t mask_a;
  std::uint8_t mask_b;
  std::uint32_t rflags;  // before the cure
  std::int32_t answer_266;
  int want;
  int want_calls;
  std::uint8_t want_method;
  std::uint32_t want_rflags;
};

// Calls CureSectorRecord directly, without a scan. With sub-type 0x10, masks 0x21 and 0x13 reject
// A and take B, giving method 3. If neither fits, no procedure runs and cure failed (0x10) is set.
// Method 2 overwrites the sector, so it needs the host's answer 2; a refusal leaves the flags
// alone. A deletion request (0x100) turns method 1 into method 2.
TEST_F(ObjectProcessTest, SectorCures) {
  const SectorCureCase cases[] = {
      {"alternative A fits the sub-type", 0x11, 0x23, 0, 0, 1, 1, 1, 0x2},
      {"alternative B fits", 0x21, 0x13, 0, 0, 1, 1, 3, 0x2},
      {"neither fits", 0x21, 0x23, 0, 0, 0, 0, 0, 0x10},
      {"method 2 asks and is refused", 0x12, 0x23, 0, 1, 0, 0, 0, 0},
      {"method 2 asks and may overwrite", 0x12, 0x23, 0, 2, 1, 1, 2, 0x2},
      {"deletion requested overwrites", 0x11, 0x23, 0x100, 2, 1, 1, 2, 0x102},
  };
  SetKernelProcedure(engine_, 5, reinterpret_cast<void*>(&KernelCureStdSector));
  ScanObject o = Object("sector", kAll);
  for (const SectorCureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes record = EncodeRecord(3, {});
    // The two alternatives' masks are patched straight into the encoded record, at offsets 22 and
    // 28.
    record[22] = c.mask_a;
    record[28] = c.mask_b;
    g_sector_calls = 0;
    g_sector_method = 0;
    // No scan has filled the work area, so the fields the cure depends on are set by hand and
    // renewed for each case.
    g_work_area->scan_object = &o;
    g_work_area->sub_type = 0x10;
    g_work_area->rflags = c.rflags;
    Host host;
    host.answer = [&c](std::int32_t code, std::intptr_t) {
      return code == kMsgCannotCure ? c.answer_266 : 0;
    };
    EXPECT_EQ(CureSectorRecord(engine_, record.data()), c.want);
    EXPECT_EQ(g_sector_calls, c.want_calls);
    EXPECT_EQ(g_sector_method, c.want_method);
    EXPECT_EQ(std::uint32_t{g_work_area->rflags}, c.want_rflags);
  }
}

}  // namespace

namespace {

// The packing counterpart of the archive nesting test: each unpacked image is itself packed, so
// depth grows without any extractor. Layers stay cheap, adding four bytes each: 32 of them turn
// the 17-byte text into 145 bytes.
TEST_F(ObjectProcessTest, PackingDeeperThan32IsAMailBomb) {
  struct Case {
    int levels;
    bool want_bomb;
  };
  for (const Case& c : {Case{32, false}, Case{34, true}}) {
    SCOPED_TRACE(c.levels);
    Bytes data = Text("plain text inside");
    for (int i = 0; i < c.levels; ++i) data = Packed(data);
    std::string path = Write("deep.exe", data);
    ScanObject o = Object(path, kAll | kReport | ScanModeFlags::kUnpack);
    Host host;
    EXPECT_EQ(EngineProcessObject(&o) != 0, c.want_bomb);
    EXPECT_EQ((o.result & 0x4) != 0, c.want_bomb) << std::hex << "got 0x" << o.result;
    // Even when the bomb limit stops the scan, the host still gets the closing message for the
    // object.
    EXPECT_EQ(host.codes.back(), kMsgObjectDone);
  }
}

}  // namespace
