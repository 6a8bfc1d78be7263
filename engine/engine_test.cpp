/*
 * Follows the engine through its life: the entry points before it exists, what EngineInit builds
 * and exports, a second EngineInit, and EngineDone. Each test starts without an engine and builds
 * one itself if it needs it. Record stands in for the host callback and collects messages in
 * g_messages. EngineInit sends messages of its own, so a test that counts later ones clears the
 * list first.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_services.h"
#include "engine/host_runtime.h"
#include "engine/symbol_table.h"

namespace {

struct Message {
  std::int32_t code;
  std::intptr_t argument;
  std::string text;  // the argument as a text, for the codes that carry one
};

// Global because the callback is a plain function that gets no context; SetUp empties it for each
// test.
std::vector<Message> g_messages;

std::int32_t Record(std::int32_t code, std::intptr_t argument) {
  std::string text;
  // The text is copied at once because _Printf formats into one buffer for the whole process, and
  // a kept pointer would show the latest text. Arguments of other codes are kept as numbers and
  // not followed, since they need not be texts.
  if (code == kMsgPrintf) text = reinterpret_cast<const char*>(argument);
  g_messages.push_back({code, argument, text});
  return 0;
}

class EngineTest : public ::testing::Test {
 protected:
  // Ends an engine that earlier code may have left before Record is installed, so messages from
  // that shutdown do not reach the list.
  void SetUp() override {
    EngineDone();
    g_messages.clear();
    previous_ = HostSetEngineCallback(&Record);
  }
  // The engine goes first, while Record still takes its messages; only then does the previous
  // callback return.
  void TearDown() override {
    EngineDone();
    HostSetEngineCallback(previous_);
  }
  EngineCallbackFn previous_ = nullptr;
};

// Callers may use the entry points before EngineInit or after a failed one. They answer 0 or null
// and send nothing, while EngineDone and EngineVersion need no engine and answer as usual.
TEST_F(EngineTest, EntryPointsAnswerZeroWithoutAnEngine) {
  ASSERT_EQ(g_scan_engine, nullptr);
  ScanObject object{};
  char name[kFullVirusNameSize] = "x";
  EXPECT_EQ(EngineSetStop(5), 0);
  EXPECT_EQ(EngineFullName(name, "\nVirus"), nullptr);
  EXPECT_EQ(EngineSetUserMasks("*.com"), 0);
  EXPECT_EQ(EngineSetExcludeMasks("*.com"), 0);
  EXPECT_EQ(EngineProcessObject(&object), 0);
  EXPECT_EQ(EngineFindEntry(&object, 1), 0);
  EXPECT_EQ(EngineDone(), 1);
  EXPECT_EQ(EngineVersion(), 0x30000);
  EXPECT_TRUE(g_messages.empty()) << "got " << g_messages.size() << " messages, want none";
}

TEST_F(EngineTest, InitBuildsAndPublishesTheEngine) {
  ASSERT_EQ(EngineInit(), 1);
  ScanEngine* engine = g_scan_engine;
  ASSERT_NE(engine, nullptr);
  // The work area is part of the engine, not a block of its own, so this pointer is good only as
  // long as the engine is.
  EXPECT_EQ(g_work_area, &engine->work_area);
  EXPECT_EQ(engine->built, 1);
  EXPECT_NE(engine->record_buckets, nullptr);
  ASSERT_NE(engine->base_list, nullptr);
  EXPECT_EQ(engine->base_list->Count(), 0);
  ASSERT_NE(engine->set_file_path, nullptr);
  // Without a path this is an empty text, not null, so readers need no null check.
  EXPECT_STREQ(engine->set_file_path, "");
  ScanEngine* owner = engine->work_area.area_owner;  // a packed field: copied, not bound
  EXPECT_EQ(owner, engine);
  for (int slot = 0; slot < kKernelSlotCount; ++slot) {
    EXPECT_TRUE(KernelSlotHoldsStub(engine, slot)) << "slot " << slot << " does not hold the stub";
  }
  // One progress message per bucket.
  int progress = 0;
  for (const Message& m : g_messages) progress += m.code == kMsgProgress ? 1 : 0;
  EXPECT_EQ(progress, kRecordBucketCount);
  // Containers now allocate through the engine's pair.
  EXPECT_EQ(CurrentPointerArrayAllocator().alloc, &EngineAlloc);
  EXPECT_EQ(CurrentPointerArrayAllocator().free, &EngineFree);
}

// Base code reaches these fields by exported name, and the offsets pin the layout of the work
// area. The area is packed: _Full_Name starts at the odd offset 37893, and its 512 bytes end where
// _Name begins, at 38405. A field that is added, widened or aligned moves those after it and fails
// here.
TEST_F(EngineTest, ExportedNamesPointIntoTheWorkArea) {
  ASSERT_EQ(EngineInit(), 1);
  ScanEngine* engine = g_scan_engine;
  auto* area = reinterpret_cast<std::uint8_t*>(&engine->work_area);
  struct Case {
    const char* name;
    std::size_t offset;
  };
  const Case cases[] = {
      {"_Header", 0},          {"_Page_A", 1024},       {"_Page_B", 2048},
      {"_Page_E", 3072},       {"_Page_C", 5120},       {"_Disk", 37888},
      {"_Drive", 37889},       {"_Object_Type", 37890}, {"_Sub_Type", 37892},
      {"_Full_Name", 37893},   {"_Name", 38405},        {"_Ext", 38409},
      {"_File_Length", 38417}, {"_RFlags", 38421},      {"_Area_Owner", 38429},
      {"_P_N", 38433},         {"_Zip_Name", 38451},    {"_Disk_Max_CX", 38963},
      {"_Disk_Max_DH", 38965}, {"_AFlags", 38966},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* got = FindSymbol(&engine->symbols, c.name, false);
    EXPECT_EQ(got, area + c.offset)
        << "offset got " << (static_cast<std::uint8_t*>(got) - area) << ", want " << c.offset;
  }
}

// A symbol carries only an address, so a name tied to the wrong function would not fail to build
// but would be called with arguments meant for another.
TEST_F(EngineTest, ExportedServicesPointAtTheirFunctions) {
  ASSERT_EQ(EngineInit(), 1);
  ScanEngine* engine = g_scan_engine;
  struct Case {
    const char* name;
    void* want;
  };
  // The services have different signatures; this turns each into the untyped address that the
  // symbol table holds.
  auto at = [](auto* function) { return reinterpret_cast<void*>(function); };
  const Case cases[] = {
      {"_Printf", at(&ServicePrintf)},
      {"_Check_Sum", at(&ServiceCheckSum)},
      {"__DoJump", at(&ServiceDoJump)},
      {"__Read", at(&ServiceRead)},
      {"__Write", at(&ServiceWrite)},
      {"__Seek", at(&ServiceSeek)},
      {"__LSeek", at(&ServiceLSeek)},
      {"__Ch_Size", at(&ServiceChSize)},
      {"__Read_13", at(&ServiceRead13)},
      {"__Write_13", at(&ServiceWrite13)},
      {"__Read_25", at(&ServiceRead25)},
      {"__Write_26", at(&ServiceWrite26)},
      {"__Copy_P_File", at(&ServiceCopyPFile)},
      {"__P_Read", at(&ServicePRead)},
      {"__P_Seek", at(&ServicePSeek)},
      {"__V_Read", at(&ServiceVRead)},
      {"__V_Write", at(&ServiceVWrite)},
      {"__V_Seek", at(&ServiceVSeek)},
      {"__S_Save", at(&ServiceSSave)},
      {"__S_Load", at(&ServiceSLoad)},
      {"__CheckExt", at(&ServiceCheckExt)},
      {"__Rotate", at(&ServiceRotate)},
      {"__NextVolume", at(&ServiceNextVolume)},
      {"_New", at(&ServiceNew)},
      {"_Delete", at(&ServiceDelete)},
      {"_Get_Sector_Image", at(&ServiceGetSectorImage)},
      {"_Peek", at(&ServicePeek)},
      {"_Poke", at(&ServicePoke)},
      {"_SavePages", at(&ServiceSavePages)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* got = FindSymbol(&engine->symbols, c.name, false);
    EXPECT_EQ(got, c.want) << "address got " << got << ", want " << c.want;
  }
}

TEST_F(EngineTest, InitTwiceReplacesTheFirstEngine) {
  ASSERT_EQ(EngineInit(), 1);
  // Kept as a number, because the second EngineInit replaces the engine it was read from. An equal
  // count afterwards shows that the exports were not added twice.
  std::int32_t symbols = g_scan_engine->symbols.Count();
  ASSERT_EQ(EngineSetUserMasks("*.com"), 1);
  ASSERT_EQ(EngineInit(), 1);
  EXPECT_EQ(g_scan_engine->symbols.Count(), symbols) << "exports registered again, not replaced";
  EXPECT_EQ(g_scan_engine->user_masks->Count(), 0) << "masks of the first engine survived";
}

// With both pointers null, the entry points see that there is no engine. Ending it again is
// allowed and answers 1 too.
TEST_F(EngineTest, DoneClearsThePointers) {
  ASSERT_EQ(EngineInit(), 1);
  EXPECT_EQ(EngineDone(), 1);
  EXPECT_EQ(g_scan_engine, nullptr);
  EXPECT_EQ(g_work_area, nullptr);
  EXPECT_EQ(EngineDone(), 1);
}

// Setting null puts the stub back in slots 0 to 5, but leaves the later slots empty, so their
// callers have to test for null. Only ResetKernelProcedures gives slot 6 its stub again.
TEST_F(EngineTest, KernelSlotsTakeProceduresAndStubs) {
  ASSERT_EQ(EngineInit(), 1);
  ScanEngine* engine = g_scan_engine;
  int dummy = 0;
  for (int slot = 0; slot < kKernelSlotCount; ++slot) {
    SCOPED_TRACE(slot);
    // The address is stored and compared but not called, so that of a plain variable will do.
    SetKernelProcedure(engine, slot, &dummy);
    EXPECT_FALSE(KernelSlotHoldsStub(engine, slot));
    SetKernelProcedure(engine, slot, nullptr);
    EXPECT_EQ(KernelSlotHoldsStub(engine, slot), slot < 6);
  }
  EXPECT_EQ(engine->kernel.get_arch_offs, nullptr);
  // A stub can be called like a real procedure and answers 0, even for null arguments.
  EXPECT_EQ(engine->kernel.is_program(nullptr, nullptr), 0);
  ResetKernelProcedures(engine);
  EXPECT_TRUE(KernelSlotHoldsStub(engine, 6));
}

// No engine is built here, since _Printf needs only the host callback. Of 600 characters 511 are
// sent, the 512-byte buffer less its ending zero, and the return value is the length sent, not the
// length that formatting would have needed.
TEST_F(EngineTest, PrintfSendsTheTextCutTo511Characters) {
  std::int32_t n = ServicePrintf("%s-%d", "abc", 42);
  EXPECT_EQ(n, 6);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].code, kMsgPrintf);
  EXPECT_EQ(g_messages[0].text, "abc-42");
  std::string long_text(600, 'x');
  n = ServicePrintf("%s", long_text.c_str());
  EXPECT_EQ(n, 511);
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[1].text.size(), 511u);
}

TEST_F(EngineTest, UnknownObjectTypeIsRefused) {
  ASSERT_EQ(EngineInit(), 1);
  // Drops the progress messages of EngineInit, so the count below covers only the object.
  g_messages.clear();
  ScanObject object{};
  object.object_type = 5;
  // The call itself answers 1 even for a refused object; the refusal stands in object.result. The
  // host hears that the object begins, and nothing after that.
  EXPECT_EQ(EngineProcessObject(&object), 1);
  EXPECT_EQ(object.result, ScanResultFlags::kUnknownType);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].code, kMsgObjectBegins);
}

TEST_F(EngineTest, SetFilePathIsCopied) {
  ASSERT_EQ(EngineInit(), 1);
  std::string path = "/bases/tez.set";
  ASSERT_TRUE(EngineSetSetFilePath(g_scan_engine, path.c_str()));
  // Changes the caller's text after the call; an engine that kept the pointer would show the X.
  path[1] = 'X';
  EXPECT_STREQ(g_scan_engine->set_file_path, "/bases/tez.set");
  ASSERT_TRUE(EngineSetSetFilePath(g_scan_engine, nullptr));
  EXPECT_STREQ(g_scan_engine->set_file_path, "");
}

// The allocator pair works without an engine, as no EngineInit comes before it. EngineFree accepts
// null.
TEST_F(EngineTest, AllocatorPairHandsOutBlocks) {
  void* block = EngineAlloc(100);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 101);  // HostAlloc gives one byte more
  EngineFree(block);
  EngineFree(nullptr);
  HostConfig().daemon = true;  // no "Error in memalloc" line on the test's output
  // With the extra byte this size no longer fits in 32 bits, and the answer has to be null rather
  // than a tiny block.
  EXPECT_EQ(EngineAlloc(0xFFFFFFFFu), nullptr);
  // The setting belongs to the process, so it is put back for the tests that follow.
  HostConfig().daemon = false;
}

}  // namespace
