/*
 * Tests loading base sets and base files, reading set file lines, and the base_info tool. Most
 * tests build a base with BaseWriter, write it and a set file into a temporary folder, load the
 * set through the global engine and then look at the counts, the recorded messages and the
 * engine's own lists. Damage tests patch fields of a built base and, where the change lies inside
 * a block, store a new checksum so that the loader gets as far as the field in question. The patch
 * helpers expect the header at 64. Each fixture test starts and ends the engine itself, since
 * engine and counters are global.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/base_checksum.h"
#include "engine/base_file.h"
#include "engine/base_format.h"
#include "engine/base_set.h"
#include "engine/base_test_support.h"
#include "engine/cached_file.h"
#include "engine/module_linker.h"
#include "engine/record_match.h"
#include "engine/symbol_table.h"
#include "testkit/bases/base_record.h"
#include "testkit/bases/lz_pack.h"

namespace {

std::string SampleFolder() { return std::filesystem::path(TEZ_SAMPLE_SET).parent_path().string(); }

// The result of the read is not checked here; an empty module would show up in the tests that
// expect a complete load.
Bytes KernelModule() {
  Bytes bytes;
  ReadFileBytes(SampleFolder() + "/modules/kernel.o", &bytes);
  return bytes;
}

// A small complete base: the kernel module, one file record named by the names text.
BaseWriter GoodBase(bool compress = true) {
  // "Alpha" is added first and so has name offset 0. The one type-4 record has value 0x1234, which
  // later tests look for in bucket 0x234. The kernel module is there because a load without it
  // counts as incomplete.
  BaseWriter writer;
  writer.SetCompress(compress);
  writer.SetDate(2025, 6, 30);
  std::uint32_t name = writer.AddName("Alpha");
  writer.AddName("# comment");
  writer.AddName("Beta");
  writer.AddModule(0, KernelModule());
  writer.AddRecord(4, EncodeRecord(4, {.method = 10, .value = 0x1234, .length2 = 4, .name = name}));
  return writer;
}

// Gives each test a fresh engine and its own folder. WriteSet uses one fixed file name, so a
// second call replaces the set of the first.
class BaseLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EngineInit(), 1);
    engine_ = g_scan_engine;
  }
  void TearDown() override {
    // List mode is set outside the fixture's own state, so it is switched off here for the tests
    // that follow.
    EngineSetListNames(0);
    EngineDone();
  }

  std::string WriteBase(const std::string& name, const Bytes& bytes) {
    std::string path = folder_.Path(name);
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
  }
  std::string WriteSet(const std::string& text) {
    std::string path = folder_.Path("tez.set");
    EXPECT_TRUE(WriteFileBytes(path, Bytes(text.begin(), text.end())));
    return path;
  }
  // One base in its own set; returns the load result.
  std::int32_t LoadOne(const Bytes& base) {
    // The set names the base without a folder; the loader looks for it beside the set file.
    WriteBase("one.tzb", base);
    return LoadBaseSet(engine_, WriteSet("one.tzb\n").c_str());
  }
  std::int32_t BaseCount() const { return engine_->base_list->Count(); }
  BaseFile* Base(std::int32_t i) const {
    return static_cast<BaseFile*>(engine_->base_list->Get(i));
  }

  ScanEngine* engine_ = nullptr;
  testkit::TempFolder folder_;
};

TEST_F(BaseLoaderTest, SampleSetLoads) {
  MessageRecorder recorder;
  EXPECT_EQ(LoadBaseSet(engine_, TEZ_SAMPLE_SET), kBasesLoaded);
  const BaseLoadProgress& p = g_base_load_progress;
  // These add up to 1 + 1 + 1 + 1 + 3 + 2 + 1 + 1 = 11, the total checked below.
  const std::uint32_t want_per_type[8] = {1, 1, 1, 1, 3, 2, 1, 1};
  for (int type = 0; type < 8; ++type) {
    EXPECT_EQ(p.records_per_type[type], want_per_type[type]) << "type " << type;
  }
  EXPECT_EQ(p.records, 11u);
  EXPECT_EQ(p.names, 12u);
  EXPECT_EQ(p.bases_with_header, 1u);
  EXPECT_EQ(p.newest_date.year, 2026);
  EXPECT_EQ(p.newest_date.month, 12);
  EXPECT_EQ(p.newest_date.day, 1);
  // The last slot is left out because it is tested by its pointer, as null or not, rather than by
  // the stub check.
  for (int slot = 0; slot < kKernelSlotCount - 1; ++slot) {
    EXPECT_FALSE(KernelSlotHoldsStub(engine_, slot)) << kKernelProcedureNames[slot];
  }
  EXPECT_NE(engine_->kernel.get_arch_offs, nullptr);
  // A sum of 0 means that none of the three messages was sent, as counts cannot cancel out.
  EXPECT_EQ(recorder.Count(kMsgBaseCorrupted) + recorder.Count(kMsgKernelMissing) +
                recorder.Count(kMsgLinkFailed),
            0);
  // The kernel's _IsProgram runs natively.
  EngineWorkArea& area = engine_->work_area;
  // With "MZ" at the start of the header area the call is expected to return 3, which shows that
  // the linked code really ran.
  std::memcpy(area.header, "MZ", 2);
  EXPECT_EQ(engine_->kernel.is_program(&area, const_cast<char*>("")), 3);
}

// A null path only unloads. Afterwards the base list is empty, the slots hold their stubs again
// and the kernel's public symbol is gone from the table, so nothing refers to freed module code.
TEST_F(BaseLoaderTest, NullPathUnloadsAndKeepsResult) {
  ASSERT_EQ(LoadBaseSet(engine_, TEZ_SAMPLE_SET), kBasesLoaded);
  EXPECT_EQ(EngineLoadBases(nullptr), 1);
  EXPECT_EQ(BaseCount(), 0);
  for (int slot = 0; slot < kKernelSlotCount - 1; ++slot) {
    EXPECT_TRUE(KernelSlotHoldsStub(engine_, slot));
  }
  EXPECT_EQ(engine_->kernel.get_arch_offs, nullptr);
  EXPECT_EQ(FindSymbol(&engine_->symbols, "_IsProgram", false), nullptr);
}

TEST_F(BaseLoaderTest, SetFileSkipsEmptyCommentAndBlankLines) {
  WriteBase("a.tzb", GoodBase().Build());
  // Of the four lines only the first names a base: then come an empty line, one starting with ';'
  // and one starting with a space. Trying to open ";a.tzb" or " a.tzb" would find no file and make
  // the load incomplete, so the result proves the skipping.
  std::string set = WriteSet("a.tzb\r\n\n;a.tzb\n a.tzb\n");
  EXPECT_EQ(LoadBaseSet(engine_, set.c_str()), kBasesLoaded);
  EXPECT_EQ(BaseCount(), 1);
}

TEST_F(BaseLoaderTest, BaseNamedTwiceLoadsOnce) {
  WriteBase("a.tzb", GoodBase().Build());
  ASSERT_EQ(LoadBaseSet(engine_, WriteSet("a.tzb\n").c_str()), kBasesLoaded);
  const std::uint32_t once = g_base_load_progress.records;
  // The same base again, also in other letters: its records are counted once.
  for (const char* set : {"a.tzb\na.tzb\n", "a.tzb\nA.TZB\n"}) {
    EXPECT_EQ(LoadBaseSet(engine_, WriteSet(set).c_str()), kBasesLoaded) << set;
    EXPECT_EQ(BaseCount(), 1) << set;
    EXPECT_EQ(g_base_load_progress.records, once) << set;
  }
}

// The second load must replace the first: counters that kept running would double, and a base that
// was not unloaded would make the list 2 long.
TEST_F(BaseLoaderTest, LoadingTwiceGivesTheSameCounts) {
  ASSERT_EQ(LoadBaseSet(engine_, TEZ_SAMPLE_SET), kBasesLoaded);
  BaseLoadProgress first = g_base_load_progress;
  ASSERT_EQ(LoadBaseSet(engine_, TEZ_SAMPLE_SET), kBasesLoaded);
  EXPECT_EQ(g_base_load_progress.records, first.records);
  EXPECT_EQ(g_base_load_progress.names, first.names);
  EXPECT_EQ(BaseCount(), 1);
}

TEST_F(BaseLoaderTest, MissingSetFileLoadsNothing) {
  MessageRecorder recorder;
  // The host's signature check reports that the file cannot be opened. The loader is then expected
  // to send the retry message once before it gives up.
  recorder.Answer(kMsgCheckSignature, kSignatureCannotOpen1);
  std::string missing = folder_.Path("none.set");
  EXPECT_EQ(LoadBaseSet(engine_, missing.c_str()), kBasesNotLoaded);
  EXPECT_EQ(recorder.Count(kMsgRetrySetOpen), 1);
  EXPECT_EQ(recorder.TextOf(kMsgCannotOpen), missing);
  EXPECT_EQ(BaseCount(), 0);
  EXPECT_EQ(recorder.Count(kMsgKernelMissing), 6);
}

// One base that cannot be opened lowers the result but does not undo the base loaded before it.
TEST_F(BaseLoaderTest, MissingBaseMakesTheLoadIncomplete) {
  MessageRecorder recorder;
  WriteBase("a.tzb", GoodBase().Build());
  std::string set = WriteSet("a.tzb\nmissing.tzb\n");
  EXPECT_EQ(LoadBaseSet(engine_, set.c_str()), kBasesIncomplete);
  EXPECT_EQ(recorder.Count(kMsgRetryBaseOpen), 1);
  EXPECT_EQ(recorder.TextOf(kMsgCannotOpen), folder_.Path("missing.tzb"));
  EXPECT_EQ(BaseCount(), 1);
}

TEST_F(BaseLoaderTest, SignatureRefusalStopsOrSkips) {
  struct Case {
    const char* name;
    std::int32_t answer_2049;
    std::int32_t want_result;
  };
  // The result is the same in both cases; the number of 2049 messages tells them apart. Answer 0
  // skips a base and goes on, so both bases are refused, while answer 1 ends the load after the
  // first.
  const Case cases[] = {{"skip the base", 0, kBasesNotLoaded},
                        {"stop the load", 1, kBasesNotLoaded}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRecorder recorder;
    recorder.Answer(kMsgCheckSignature, -1003);
    // Answer 0 to the set's own failure lets the load go on to the bases, which is where the two
    // cases differ.
    recorder.Answer(kMsgSetSignatureFailed, 0);
    recorder.Answer(kMsgBaseSignatureFailed, c.answer_2049);
    WriteBase("a.tzb", GoodBase().Build());
    WriteBase("b.tzb", GoodBase().Build());
    EXPECT_EQ(LoadBaseSet(engine_, WriteSet("a.tzb\nb.tzb\n").c_str()), c.want_result);
    EXPECT_EQ(recorder.Count(kMsgSetSignatureFailed), 1);
    EXPECT_EQ(recorder.Count(kMsgBaseSignatureFailed), c.answer_2049 != 0 ? 1 : 2);
  }
}

// The lambda in the next test captures nothing, so it leaves what it saw in these globals.
const EngineFileImage* g_seen_image = nullptr;
Bytes g_seen_bytes;

TEST_F(BaseLoaderTest, HostChecksTheBytesTheLoaderParses) {
  MessageRecorder recorder;
  recorder.on_check = [](const char* path) {
    const EngineFileImage* image = EngineImageUnderCheck();
    g_seen_image = image;
    // The path comparison makes sure that the image on offer belongs to the file being checked.
    // The set file is checked before the base, so the bytes left at the end are those of the base.
    if (image != nullptr && std::strcmp(image->path, path) == 0) {
      g_seen_bytes.assign(image->data, image->data + image->size);
    }
  };
  Bytes base = GoodBase().Build();
  EXPECT_EQ(LoadOne(base), kBasesLoaded);
  // The pointer is only compared with null and must not be followed, because the check is over by
  // now.
  EXPECT_NE(g_seen_image, nullptr);
  EXPECT_EQ(g_seen_bytes, base);
  EXPECT_EQ(EngineImageUnderCheck(), nullptr);
}

TEST_F(BaseLoaderTest, HeaderPlaces) {
  struct Case {
    const char* name;
    std::uint32_t header;
    bool magic_also_at_128;
  };
  const Case cases[] = {{"at 64", 64, false},
                        {"at 128", 128, false},
                        {"at 144", 144, false},
                        {"64 wins over 128", 64, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRecorder recorder;
    BaseWriter writer = GoodBase();
    writer.SetHeaderOffset(c.header);
    Bytes base = writer.Build();
    // A header at 64 reaches to byte 133, so this writes over its bytes 64 to 67. The last field
    // the loader reads ends at byte 47 of the header, so the header at 64 stays usable.
    if (c.magic_also_at_128) std::memcpy(base.data() + 128, kBaseMagic, 4);
    EXPECT_EQ(LoadOne(base), kBasesLoaded);
    // The year comes from the header, so it shows that the fields were read from the right place
    // and not just that the magic was found.
    EXPECT_EQ(g_base_load_progress.newest_date.year, 2025);
    EXPECT_EQ(recorder.Count(kMsgBaseCorrupted), 0);
  }
}

TEST_F(BaseLoaderTest, NamesCountAndListMode) {
  MessageRecorder recorder;
  EngineSetListNames(1);
  EXPECT_EQ(LoadOne(GoodBase().Build()), kBasesLoaded);
  // "# comment" is a line of the names text but not a virus name, so three lines give a count of
  // 2.
  EXPECT_EQ(g_base_load_progress.names, 2u);
  std::vector<std::string> listed;
  for (const auto& m : recorder.messages) {
    if (m.code == kMsgVirusName) listed.push_back(m.text);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"Alpha", "Beta"}));
  ASSERT_EQ(BaseCount(), 1);
  // Name offset 0 is the first character of the names text.
  EXPECT_STREQ(RecordName(Base(0)->record_tables[4], 4), "Alpha");
}

// A link failure belongs to one module: the load is incomplete, yet the base stays in the list.
TEST_F(BaseLoaderTest, UnknownFunctionFailsTheModuleNotTheBase) {
  MessageRecorder recorder;
  BaseWriter writer = GoodBase();
  writer.AddModule(4, TestModule("unknown_call"));
  EXPECT_EQ(LoadOne(writer.Build()), kBasesIncomplete);
  std::vector<std::int32_t> codes;
  for (std::int32_t code : recorder.Codes()) {
    if (code == kMsgSymbolUnresolved || code == kMsgLinkFailed) codes.push_back(code);
  }
  // The order matters too: first the symbol that was not found, then the module that failed
  // because of it.
  EXPECT_EQ(codes, (std::vector<std::int32_t>{kMsgSymbolUnresolved, kMsgLinkFailed}));
  ASSERT_EQ(BaseCount(), 1);
  // The failed module keeps its place in the list, so record indexes still lead to the right
  // entry, and calling it gives a fixed result instead of running unlinked code.
  ASSERT_EQ(Base(0)->module_lists[4].Count(), 1);
  auto* module = static_cast<ObjectModule*>(Base(0)->module_lists[4].Get(0));
  EXPECT_EQ(CallModuleEntry(module, kModuleDetect), kModuleNotLinked);
}

// Both modules define _Twice. The second definition is reported once and does not fail the load,
// and unloading must leave neither of the two in the symbol table.
TEST_F(BaseLoaderTest, PublicOfTwoBasesIsReplacedAndGoesWithTheBases) {
  MessageRecorder recorder;
  BaseWriter first = GoodBase();
  first.AddModule(4, TestModule("twice_a"));
  BaseWriter second;
  second.AddModule(4, TestModule("twice_b"));
  WriteBase("a.tzb", first.Build());
  WriteBase("b.tzb", second.Build());
  EXPECT_EQ(LoadBaseSet(engine_, WriteSet("a.tzb\nb.tzb\n").c_str()), kBasesLoaded);
  EXPECT_EQ(recorder.Count(kMsgSymbolRedefined), 1);
  EXPECT_NE(FindSymbol(&engine_->symbols, "_Twice", false), nullptr);
  EXPECT_EQ(LoadBaseSet(engine_, nullptr), kBasesLoaded);
  EXPECT_EQ(FindSymbol(&engine_->symbols, "_Twice", false), nullptr);
}

// The base itself is fine and holds one names block, but no loaded base supplies the kernel's
// procedures.
TEST_F(BaseLoaderTest, BaseWithoutKernelIsIncomplete) {
  MessageRecorder recorder;
  BaseWriter writer;
  writer.AddName("Alpha");
  EXPECT_EQ(LoadOne(writer.Build()), kBasesIncomplete);
  EXPECT_EQ(recorder.Count(kMsgKernelMissing), 6);
  EXPECT_EQ(recorder.TextOf(kMsgKernelMissing), "_DoStdJump");
}

// Offsets inside a built base (header at 64).
std::uint32_t TableOffset(const Bytes& base) {
  // The header offset 64 is fixed here, so bases built with SetHeaderOffset cannot be used with
  // these helpers.
  return BaseGet32(base.data() + 64 + kHeaderTableOffset);
}
std::size_t EntryField(const Bytes& base, int entry, std::size_t field) {
  return TableOffset(base) + entry * kBlockEntrySize + field;
}
// The index of the first block of `kind`.
int BlockOf(const Bytes& base, std::uint16_t kind) {
  std::uint32_t count = BaseGet32(base.data() + 64 + kHeaderBlockCount);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (BaseGet16(base.data() + EntryField(base, static_cast<int>(i), kBlockKind)) == kind) {
      return static_cast<int>(i);
    }
  }
  // Callers use the result without testing it, so they must ask only for kinds the base contains.
  return -1;
}
// Stores the checksum of a block's (changed) stored bytes.
void Reseal(Bytes& base, int entry) {
  // Needed after each change inside a block. Without it the loader would refuse the block for its
  // checksum, and the check under test would never be reached.
  std::uint32_t offset = BaseGet32(base.data() + EntryField(base, entry, kBlockOffset));
  std::uint32_t size = BaseGet32(base.data() + EntryField(base, entry, kBlockStoredSize));
  Put32(base, EntryField(base, entry, kBlockCheckSum), BaseCheckSum(base.data() + offset, size));
}

// One way to spoil a good base. `compress` is false where the damage goes into a block's contents,
// since only there do the stored bytes equal the contents and can be patched at known offsets.
struct DamageCase {
  const char* name;
  bool compress;
  void (*damage)(Bytes& base);
};

// Each case aims at one check. A file cut at 94 bytes is too short for a 70-byte header at 64. The
// two overflow cases use counts whose 32-bit products look small: 0x71C71C72 * 36 wraps to 8 and
// 0x78787879 * 34 wraps to 18. Kind 77 is unknown, so the names block is skipped and the record is
// left with no text to name. With a module count of 5, the second entry finds 0 bytes left.
const DamageCase kDamageCases[] = {
    {"truncated header", true, [](Bytes& b) { b.resize(64 + 30); }},
    {"table past the end", true,
     [](Bytes& b) {
       // Only 10 bytes remain after this offset, fewer than one 36-byte entry.
       Put32(b, 64 + kHeaderTableOffset, static_cast<std::uint32_t>(b.size() - 10));
     }},
    {"block count overflows", true, [](Bytes& b) { Put32(b, 64 + kHeaderBlockCount, 0x71C71C72); }},
    {"block past the end", true,
     [](Bytes& b) { Put32(b, EntryField(b, 0, kBlockStoredSize), 0xFFFFFF00); }},
    {"checksum differs", true, [](Bytes& b) { Put32(b, EntryField(b, 0, kBlockCheckSum), 1); }},
    {"unpacked one byte shorter than stated", true,
     [](Bytes& b) {
       std::size_t field = EntryField(b, 0, kBlockUnpackedSize);
       // The stream still unpacks correctly, just to one byte less than the entry now states, so
       // only the comparison of sizes can catch it.
       Put32(b, field, BaseGet32(b.data() + field) + 1);
     }},
    {"unpacked size beyond any expansion", true,
     [](Bytes& b) { Put32(b, EntryField(b, 0, kBlockUnpackedSize), 0xFFFFFFF0); }},
    {"record count larger than its block", false,
     [](Bytes& b) { Put32(b, EntryField(b, BlockOf(b, kBlockRecords), kBlockCount), 2); }},
    {"record count overflows", false,
     [](Bytes& b) { Put32(b, EntryField(b, BlockOf(b, kBlockRecords), kBlockCount), 0x78787879); }},
    {"record type out of range", false,
     [](Bytes& b) { Put16(b, EntryField(b, BlockOf(b, kBlockRecords), kBlockRecordType), 9); }},
    {"name offset out of range", false,
     [](Bytes& b) {
       int entry = BlockOf(b, kBlockRecords);
       std::uint32_t offset = BaseGet32(b.data() + EntryField(b, entry, kBlockOffset));
       // 19 is the name field of a type-4 record, and the record is the first in its block. The
       // names text is far shorter than 5000 bytes.
       Put32(b, offset + 19, 5000);
       Reseal(b, entry);
     }},
    {"names block missing", false,
     [](Bytes& b) { Put16(b, EntryField(b, BlockOf(b, kBlockNames), kBlockKind), 77); }},
    {"module entry length zero", false,
     [](Bytes& b) {
       int entry = BlockOf(b, kBlockModules);
       std::uint32_t offset = BaseGet32(b.data() + EntryField(b, entry, kBlockOffset));
       // A length must at least cover its own 8-byte header; taken as given, 0 would also leave
       // the walk standing still.
       Put32(b, offset, 0);
       Reseal(b, entry);
     }},
    {"module entry past its block", false,
     [](Bytes& b) {
       int entry = BlockOf(b, kBlockModules);
       std::uint32_t offset = BaseGet32(b.data() + EntryField(b, entry, kBlockOffset));
       Put32(b, offset, 0x7FFFFFFF);
       Reseal(b, entry);
     }},
    {"module count larger than its block", false,
     [](Bytes& b) { Put32(b, EntryField(b, BlockOf(b, kBlockModules), kBlockCount), 5); }},
};

// Every kind of damage must look the same from outside: one message with the base's path, no base
// in the list, and no symbols left.
TEST_F(BaseLoaderTest, DamagedBasesAreRefused) {
  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.name);
    MessageRecorder recorder;
    Bytes base = GoodBase(c.compress).Build();
    c.damage(base);
    EXPECT_EQ(LoadOne(base), kBasesNotLoaded);
    EXPECT_EQ(recorder.Count(kMsgBaseCorrupted), 1);
    EXPECT_EQ(recorder.TextOf(kMsgBaseCorrupted), folder_.Path("one.tzb"));
    EXPECT_EQ(BaseCount(), 0);
    // In some cases the kernel module is linked before the damage is met, so its symbols must be
    // taken out again with the refused base.
    EXPECT_EQ(FindSymbol(&engine_->symbols, "_IsProgram", false), nullptr);
  }
}

TEST_F(BaseLoaderTest, LzReferenceBeforeTheStartIsRefused) {
  MessageRecorder recorder;
  // Control word: bit 0 then bit 1 (a long reference), then distance -1, length 3.
  Bytes stream = {0x02, 0x00, 0xFF, 0xF9};
  // Applies the XOR by position that the loader undoes, so the stored bytes become 02 01 FD FA.
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] ^= static_cast<std::uint8_t>(i);
  BaseWriter writer = GoodBase(false);
  BaseBlock block;
  block.kind = kBlockRecords;
  block.record_type = 3;
  block.compressed = true;
  block.data_is_stored = true;
  block.data = stream;
  // This is the size of one type-3 record, and it is below the loader's limit of 4 * 128 + 16 =
  // 528 for 4 stored bytes. Size and count therefore pass, and only the unpacking can refuse the
  // block.
  block.unpacked_size = 34;
  block.count = 1;
  writer.AddBlock(block);
  EXPECT_EQ(LoadOne(writer.Build()), kBasesNotLoaded);
  EXPECT_EQ(recorder.Count(kMsgBaseCorrupted), 1);
}

// A header with no blocks is not damage: the base is left out without a message, and the load then
// has nothing to show.
TEST_F(BaseLoaderTest, BaseWithZeroBlocksIsNotUsedSilently) {
  MessageRecorder recorder;
  Bytes base = GoodBase().Build();
  Put32(base, 64 + kHeaderBlockCount, 0);
  EXPECT_EQ(LoadOne(base), kBasesNotLoaded);
  EXPECT_EQ(recorder.Count(kMsgBaseCorrupted), 0);
}

TEST_F(BaseLoaderTest, WholeFileRecordsAreBucketedAndLeaveWithTheirBase) {
  BaseWriter writer = GoodBase(false);
  ASSERT_EQ(LoadOne(writer.Build()), kBasesLoaded);
  int bucketed = 0;
  for (int b = 0; b < kRecordBucketCount; ++b) bucketed += engine_->record_buckets[b].Count();
  EXPECT_EQ(bucketed, 1);
  // The record's value 0x1234 is expected in the bucket of its low twelve bits.
  EXPECT_EQ(engine_->record_buckets[0x234].Count(), 1);
  EXPECT_EQ(LoadBaseSet(engine_, nullptr), kBasesLoaded);
  EXPECT_EQ(engine_->record_buckets[0x234].Count(), 0);
}

// Everything derived from the first table must change with it: the count, the quick index and the
// buckets. An entry left in bucket 0x234 would point into the freed table.
TEST_F(BaseLoaderTest, SecondTableOfATypeReplacesTheFirst) {
  BaseWriter writer = GoodBase(false);
  BaseBlock second;
  second.kind = kBlockRecords;
  second.record_type = 4;
  second.data = EncodeRecord(4, {.method = 9, .value = 0x0777, .length2 = 2});
  second.count = 1;
  writer.AddBlock(second);
  ASSERT_EQ(LoadOne(writer.Build()), kBasesLoaded);
  ASSERT_EQ(BaseCount(), 1);
  EXPECT_EQ(Base(0)->record_counts[4], 1u);
  EXPECT_EQ(Base(0)->record_tables[4][0], 9);
  EXPECT_EQ(Base(0)->quick_index[0], 9);
  EXPECT_EQ(engine_->record_buckets[0x234].Count(), 0);
  EXPECT_EQ(engine_->record_buckets[0x777].Count(), 1);
}

// Covers the refusal that comes after records were already offered to the buckets; the bucket must
// not keep an address in a table that was freed with the base.
TEST_F(BaseLoaderTest, RefusedBaseLeavesNoBucketedRecords) {
  BaseWriter writer = GoodBase(false);
  writer.AddModule(4, TestModule("static_data"));
  Bytes base = writer.Build();
  // The module block comes after the record table: damage it so the base fails late.
  int entry = BlockOf(base, kBlockModules);
  std::uint32_t offset = BaseGet32(base.data() + EntryField(base, entry, kBlockOffset));
  // A length of 3 is less than the 8-byte entry header.
  Put32(base, offset, 3);
  Reseal(base, entry);
  MessageRecorder recorder;
  EXPECT_EQ(LoadOne(base), kBasesNotLoaded);
  EXPECT_EQ(engine_->record_buckets[0x234].Count(), 0);
}

}  // namespace

namespace {

TEST(ReadSetFileLineTest, LineEndsAndPieces) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t buffer_size;
    std::vector<std::string> want_lines;
  };
  // A line end is one character or a pair, in either order, which is why two line feeds end a
  // single line and a third leaves an empty one. A buffer of 4 holds 3 characters and the zero
  // byte, so "abcdefgh" comes back as pieces of 3, 3 and 2.
  const Case cases[] = {
      {"line feed", "a.tzb\nb.tzb\n", 64, {"a.tzb", "b.tzb"}},
      {"carriage return and line feed", "a\r\nb\n\rc", 64, {"a", "b", "c"}},
      {"zero byte ends a line", std::string("a\0b", 3), 64, {"a", "b"}},
      {"two line feeds end one line", "a\n\nb\n", 64, {"a", "b"}},
      {"three line feeds leave an empty line", "a\n\n\nb", 64, {"a", "", "b"}},
      {"long line in pieces", "abcdefgh\n", 4, {"abc", "def", "gh"}},
      {"no line end at the end", "abc", 64, {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CachedFile* file =
        CachedFileOpenImage(c.text.data(), static_cast<std::uint32_t>(c.text.size()));
    ASSERT_NE(file, CachedNoFile());
    std::vector<std::string> lines;
    std::vector<char> buffer(c.buffer_size);
    std::uint32_t consumed_total = 0;
    // Bounds the loop, so that a reader that never reports the end fails the test instead of
    // hanging it.
    for (int guard = 0; guard < 20; ++guard) {
      std::uint32_t consumed = ReadSetFileLine(buffer.data(), c.buffer_size, file);
      // Zero consumed means the end of the file. An empty line is different: it still consumes its
      // line end.
      if (consumed == 0) break;
      consumed_total += consumed;
      lines.emplace_back(buffer.data());
    }
    CachedFileClose(file);
    EXPECT_EQ(lines, c.want_lines);
    // The consumed counts include the line ends, so together they must account for every byte of
    // the text.
    EXPECT_EQ(consumed_total, c.text.size());
  }
}

// A set path without a folder part must leave the base names bare, so they are opened relative to
// the working folder and not below the root.
TEST_F(BaseLoaderTest, SetFileWithoutFolderNamesBasesInTheWorkingFolder) {
  WriteBase("a.tzb", GoodBase().Build());
  WriteSet("a.tzb\n");
  char previous[512];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  MessageRecorder recorder;
  std::int32_t result = LoadBaseSet(engine_, "tez.set");
  // The old folder is restored before the results are checked, so a failed check cannot leave
  // later tests in a temporary folder.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(result, kBasesLoaded);
  EXPECT_EQ(recorder.Count(kMsgCannotOpen), 0);
  ASSERT_EQ(BaseCount(), 1);
  EXPECT_STREQ(Base(0)->path, "a.tzb");
}

// The inspection tool prints what the sample set holds.
TEST(BaseInfoTest, PrintsTheSampleSet) {
  std::string command = std::string(TEZ_BASE_INFO) + " " + TEZ_SAMPLE_SET;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof(chunk), pipe) != nullptr) output += chunk;
  // The tool exits with 0 only when the load was complete, so this also checks the result.
  EXPECT_EQ(pclose(pipe), 0);
  const char* want_lines[] = {
      "load: complete\n",
      "bases with header: 1\n",
      "names: 12\n",
      "records: 11\n",
      "records of type 0: 1\n",
      "records of type 5: 2\n",
      "records of type 7: 1\n",
      "newest base date: 2026-12-01\n",
      "kernel procedure _DoStdJump: found\n",
      "kernel procedure _GetArchOffs: found\n",
  };
  // Lines are searched for one by one, so other output between them does not matter.
  for (const char* line : want_lines) {
    EXPECT_NE(output.find(line), std::string::npos) << "missing: " << line << "in:\n" << output;
  }
  // The tool prints "missing" for a kernel procedure that no base supplied, so this covers the
  // procedures not named in the list above.
  EXPECT_EQ(output.find("missing"), std::string::npos) << output;
}

}  // namespace
