/*
 * Runs the services that base code calls against an engine built by EngineInit, and checks their
 * return values together with the state they share: the unpack budget, the stop flag, the
 * disk-full flag and the result flags. A test puts cached files into the handles of the work area
 * and then calls the service as a base would. The budget, the free-space probe and the disk-full
 * flag belong to the process, not to the engine, so the fixture resets them after each test. What
 * a service tells the host is checked by recorders that stand in for the engine callback while
 * they live.
 */
#include "engine/engine_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base_test_support.h"
#include "engine/cached_file.h"
#include "engine/engine.h"
#include "engine/symbol_table.h"

namespace {

// Records the texts of message 268 and answers it with `answer_268`.
class DisplayNames {
 public:
  // current_ is set before the callback is installed, so the static callback finds its object from
  // the first message on. Only one instance may live at a time, because the destructor clears
  // current_ and does not restore an outer recorder.
  DisplayNames() {
    current_ = this;
    previous_ = HostSetEngineCallback(&DisplayNames::Callback);
  }
  ~DisplayNames() {
    HostSetEngineCallback(previous_);
    current_ = nullptr;
  }
  // A dying copy would put the previous callback back and clear current_ while the original still
  // expects messages.
  DisplayNames(const DisplayNames&) = delete;
  DisplayNames& operator=(const DisplayNames&) = delete;
  std::vector<std::string> texts;
  std::int32_t answer_268 = 0;

 private:
  // Static because the host takes a plain function pointer; current_ leads back to the object. The
  // text is copied, so a test can look at it after the service has returned. Other messages are
  // answered with 0 and not recorded.
  static std::int32_t Callback(std::int32_t code, std::intptr_t argument) {
    if (current_ == nullptr || code != kMsgBeforeObject) return 0;
    current_->texts.push_back(reinterpret_cast<const char*>(argument));
    return current_->answer_268;
  }
  static inline DisplayNames* current_ = nullptr;
  EngineCallbackFn previous_ = nullptr;
};

struct BudgetCase {
  const char* name;
  std::uint32_t length;
  std::int32_t want;
};

// The product is 256 x length, held between two limits. 40000 gives exactly the minimum of
// 10,240,000. 8388607 gives 2147483392, which still fits a signed 32-bit count, while 8388608
// would give 2147483648, one too many, and is held at 2147483647. An overflow here would turn
// negative, which means exhausted.
TEST(UnpackBudget, FromTheLength) {
  const BudgetCase cases[] = {
      {"small file gets the minimum", 1000, 10240000},
      {"minimum exactly", 40000, 10240000},
      {"above the minimum", 100000, 25600000},
      {"largest that fits", 8388607, 2147483392},
      // Larger files keep a budget too (the largest count), never none.
      {"first that does not fit", 8388608, 2147483647},
      {"4 GB", 0xFFFFFFFFu, 2147483647},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BudgetForLength(c.length), c.want);
  }
}

class ServicesTest : public ::testing::Test {
 protected:
  // The object is zeroed so that its mode, nesting and index start at 0 in each test. Its name is
  // the container part of the display names that the _CheckExt tests expect.
  void SetUp() override {
    ASSERT_EQ(EngineInit(), 1);
    engine_ = g_scan_engine;
    std::memset(&object_, 0, sizeof object_);
    std::snprintf(object_.name, sizeof object_.name, "container.zip");
    engine_->work_area.scan_object = &object_;
    SetTempFolder(folder_.path().c_str());
  }
  // Closes the files while folder_ still exists, since members are destroyed only after TearDown.
  // A budget, probe or disk-full flag left behind would change the results of the next test.
  void TearDown() override {
    for (CachedFile* f : files_) CachedFileClose(f);
    SetUnpackBudget(0);
    SetFreeSpaceProbe(nullptr);
    ClearDiskFull();
    EngineDone();
  }
  // Opens a file for reading and writing in the temporary folder and leaves closing it to
  // TearDown. A failed open is recognized by the CachedNoFile() handle, not by null.
  CachedFile* NewFile(const std::string& name) {
    CachedFile* f = CachedFileOpen(folder_.Path(name).c_str(), kHostAccessReadWrite, 0, nullptr,
                                   kHostCreateKeep, 0, nullptr);
    EXPECT_NE(f, CachedNoFile());
    files_.push_back(f);
    return f;
  }

  ScanEngine* engine_ = nullptr;
  // The work area keeps a pointer to this object, so it has to live as long as the engine.
  ScanObject object_;
  testkit::TempFolder folder_;
  // Handles that TearDown closes; a test that gets a handle from a service adds it here itself.
  std::vector<CachedFile*> files_;
};

// A budget of 0 means that none is kept, so a write may not bring it down to 0. With 100 left, 99
// bytes pass and leave 1, but 100 bytes are refused whole and the budget becomes -1, exhausted.
TEST_F(ServicesTest, BudgetEdges) {
  engine_->work_area.v_handle = NewFile("v");
  std::uint8_t data[200] = {};
  struct Case {
    const char* name;
    std::int32_t budget;
    std::uint16_t count;
    std::uint32_t want_written;
    std::int32_t want_budget;
    bool want_stop;
  };
  const Case cases[] = {
      {"no budget kept", 0, 100, 100, 0, false},
      {"below the budget", 100, 99, 99, 1, false},
      {"equal to the budget is refused", 100, 100, 0, -1, true},
      {"above the budget is refused", 100, 101, 0, -1, true},
      {"exhausted budget", -1, 1, 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused case leaves the stop flag set, and a stopped scan writes nothing, so the flag
    // would spoil the next case.
    engine_->stop = 0;
    SetUnpackBudget(c.budget);
    EXPECT_EQ(ServiceVWrite(engine_, data, c.count), c.want_written);
    EXPECT_EQ(UnpackBudget(), c.want_budget);
    EXPECT_EQ(engine_->stop != 0, c.want_stop);
  }
}

TEST_F(ServicesTest, ExhaustedBudgetStopsReads) {
  engine_->work_area.v_handle = NewFile("v");
  std::uint8_t data[100] = {};
  SetUnpackBudget(100);
  EXPECT_EQ(ServiceVWrite(engine_, data, 100), 0u);
  // The refused write has set the flag. It is cleared so that the read has to find the budget
  // exhausted and set it again.
  engine_->stop = 0;
  EXPECT_EQ(ServiceVRead(engine_, data, 10), 0u);
  EXPECT_NE(engine_->stop, 0);
}

// A stopped scan writes nothing more, so that unpacking a large member ends at its next block.
TEST_F(ServicesTest, StoppedScanWritesNothing) {
  CachedFile* v = NewFile("v");
  engine_->work_area.v_handle = v;
  std::uint8_t data[50] = {1, 2, 3};
  // With no budget kept, only the stop flag can refuse the second write.
  SetUnpackBudget(0);
  EXPECT_EQ(ServiceVWrite(engine_, data, 50), 50u);
  engine_->stop = 1;
  EXPECT_EQ(ServiceVWrite(engine_, data, 50), 0u) << "written after the stop";
  engine_->stop = 0;
  EXPECT_EQ(ServiceVWrite(engine_, data, 50), 50u);
}

// Reading back what was unpacked is not charged but credited: 1000 less 50 written is 950, and the
// 50 bytes read bring it back to 1000. The seek to 0 is needed because the write leaves the
// position behind its data.
TEST_F(ServicesTest, VReadGivesBytesBack) {
  CachedFile* v = NewFile("v");
  engine_->work_area.v_handle = v;
  std::uint8_t data[50] = {1, 2, 3};
  SetUnpackBudget(1000);
  EXPECT_EQ(ServiceVWrite(engine_, data, 50), 50u);
  EXPECT_EQ(UnpackBudget(), 950);
  EXPECT_EQ(ServiceVSeek(engine_, 0, 0), 0u);
  std::uint8_t back[50] = {};
  EXPECT_EQ(ServiceVRead(engine_, back, 50), 50u);
  EXPECT_EQ(UnpackBudget(), 1000);
  EXPECT_EQ(std::memcmp(back, data, 50), 0);
}

// Exactly kMinFreeKilobytes, which still counts as full; RoomyDisk lies one kilobyte above it.
bool SmallDisk(const char*, std::uint64_t* free_kilobytes) {
  *free_kilobytes = 2047;
  return true;
}
bool RoomyDisk(const char*, std::uint64_t* free_kilobytes) {
  *free_kilobytes = 2048;
  return true;
}
// Leaves the figure unset and answers false; the check then lets the write through.
bool UnknownDisk(const char*, std::uint64_t*) { return false; }
// Holds the pointer the probe was given, not a copy, so it is compared while the folder's text
// still exists.
const char* g_probed_folder = nullptr;
bool RecordingProbe(const char* folder, std::uint64_t* free_kilobytes) {
  g_probed_folder = folder;
  *free_kilobytes = 1 << 20;
  return true;
}

// The first call brings the count to exactly 1,048,576 bytes, which does not ask the probe yet.
// The single byte after it goes over the interval, so the answer of the second call depends on the
// probe.
TEST_F(ServicesTest, FreeSpaceCheck) {
  struct Case {
    const char* name;
    FreeSpaceProbe probe;
    bool want_ok;
  };
  const Case cases[] = {
      {"2,047 KB free is full", &SmallDisk, false},
      {"2,048 KB free", &RoomyDisk, true},
      {"no figures", &UnknownDisk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFreeSpaceProbe(c.probe);
    // Both marks of a full disk are cleared, so those seen below come from this case's probe.
    ClearDiskFull();
    engine_->work_area.rflags = 0;
    // Up to 1 MB is written without asking.
    EXPECT_TRUE(FreeSpaceCheck(engine_, kFreeSpaceCheckInterval));
    EXPECT_EQ(FreeSpaceCheck(engine_, 1), c.want_ok);
    EXPECT_EQ(DiskFull(), !c.want_ok);
    std::uint32_t rflags = engine_->work_area.rflags;
    EXPECT_EQ((rflags & ScanResultFlags::kDiskFull) != 0, !c.want_ok);
    // _Rotate answers 1 on a full disk as it does on a stop, so a caller that polls it learns of
    // both in the same way.
    EXPECT_EQ(ServiceRotate(engine_, 1), c.want_ok ? 0 : 1);
  }
  // The file system asked is the temporary folder's.
  SetFreeSpaceProbe(&RecordingProbe);
  // One byte more than the interval makes the check ask within a single call, whatever count
  // earlier calls left.
  EXPECT_TRUE(FreeSpaceCheck(engine_, kFreeSpaceCheckInterval + 1));
  ASSERT_NE(g_probed_folder, nullptr);
  EXPECT_EQ(std::string(g_probed_folder), folder_.path());
}

// A single write larger than the interval is checked before its data goes out, so it is refused
// whole: 0 bytes written, with the I/O error bit set besides the disk-full flag.
TEST_F(ServicesTest, FullDiskRefusesWrites) {
  engine_->work_area.object_handle = NewFile("o");
  SetFreeSpaceProbe(&SmallDisk);
  std::vector<std::uint8_t> big(kFreeSpaceCheckInterval + 1, 7);
  EXPECT_EQ(ServiceWrite(engine_, big.data(), static_cast<std::uint32_t>(big.size())), 0u);
  EXPECT_NE(std::uint32_t{engine_->work_area.rflags} & ScanResultFlags::kIoError, 0u);
  EXPECT_TRUE(DiskFull());
}

// Null brings back the statvfs() probe. This test needs more than 2,047 KB free where the
// temporary folder lies, unless the probe has no figures.
TEST_F(ServicesTest, RealProbeReadsTheTemporaryFolder) {
  SetFreeSpaceProbe(nullptr);
  EXPECT_TRUE(FreeSpaceCheck(engine_, kFreeSpaceCheckInterval + 1)) << "the test disk is full?";
}

TEST_F(ServicesTest, ReadWriteSeekChSize) {
  CachedFile* f = NewFile("o");
  engine_->work_area.object_handle = f;
  EXPECT_EQ(ServiceWrite(engine_, "abcdef", 6), 6u);
  EXPECT_EQ(ServiceSeek(engine_, 2), 2u);
  // The zeros end the three bytes read as a C string for the comparison.
  char buffer[8] = {};
  EXPECT_EQ(ServiceRead(engine_, buffer, 3), 3u);
  EXPECT_STREQ(buffer, "cde");
  // Method 2 counts from the end: 6 bytes less 1 is position 5.
  EXPECT_EQ(ServiceLSeek(engine_, -1, 2), 5u);
  EXPECT_EQ(ServiceChSize(engine_, 4), 1);
  EXPECT_EQ(CachedFileSize(f), 4u);
  EXPECT_EQ(std::uint32_t{engine_->work_area.rflags}, 0u);
  // Method 7 is no origin for a seek. The service answers 0, which could also be a position, so
  // the error bit tells the failure apart.
  EXPECT_EQ(ServiceLSeek(engine_, 0, 7), 0u);
  EXPECT_NE(std::uint32_t{engine_->work_area.rflags} & ScanResultFlags::kIoError, 0u);
  // Cleared so that the missing handle has to set the error bit by itself.
  engine_->work_area.rflags = 0;
  engine_->work_area.object_handle = nullptr;
  EXPECT_EQ(ServiceRead(engine_, buffer, 1), 0u);
  EXPECT_NE(std::uint32_t{engine_->work_area.rflags} & ScanResultFlags::kIoError, 0u);
  // Another engine pointer than the process's is refused.
  EXPECT_EQ(ServiceRead(reinterpret_cast<ScanEngine*>(buffer), buffer, 1), 0u);
}

// Both files are positioned behind their data when the copy starts, so it has to begin at the
// start of each to give equal contents. Success is answered with 0, unlike the cached file calls,
// which answer 1.
TEST_F(ServicesTest, CopyPFile) {
  CachedFile* p = NewFile("p");
  CachedFile* o = NewFile("o");
  std::vector<std::uint8_t> data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  std::uint32_t n = 0;
  ASSERT_EQ(CachedFileWrite(p, data.data(), 10000, &n, nullptr), 1);
  ASSERT_EQ(CachedFileWrite(o, "old contents that are longer", 28, &n, nullptr), 1);
  engine_->work_area.p_handle = p;
  engine_->work_area.object_handle = o;
  MessageRecorder recorder;
  EXPECT_EQ(ServiceCopyPFile(engine_), 0);
  EXPECT_EQ(CachedFileSize(o), 10000u);
  std::vector<std::uint8_t> back(10000);
  CachedFileSeek(o, 0, nullptr, 0);
  ASSERT_EQ(CachedFileRead(o, back.data(), 10000, &n, nullptr), 1);
  EXPECT_EQ(back, data);
  // A lower bound: the copy reports progress as it goes, and smaller blocks would only raise the
  // count.
  EXPECT_GE(recorder.progress, 4);
}

// Blocks come back last in, first out, and each load returns the length that was saved; 6 and 8
// include the ending zero. Loading the last block also drops the stack itself, and a load without
// a stack answers 0.
TEST_F(ServicesTest, SaveStack) {
  EXPECT_EQ(ServiceSSave(engine_, "first", 6), 6u);
  EXPECT_EQ(ServiceSSave(engine_, "second!", 8), 8u);
  char buffer[16] = {};
  EXPECT_EQ(ServiceSLoad(engine_, buffer), 8u);
  EXPECT_STREQ(buffer, "second!");
  EXPECT_EQ(ServiceSLoad(engine_, buffer), 6u);
  EXPECT_STREQ(buffer, "first");
  // Work area fields are packed, so the pointer is copied before the macro binds it to a
  // reference.
  PointerArray* stack = engine_->work_area.save_stack;
  EXPECT_EQ(stack, nullptr);
  EXPECT_EQ(ServiceSLoad(engine_, buffer), 0u);
}

TEST_F(ServicesTest, Rotate) {
  MessageRecorder recorder;
  EXPECT_EQ(ServiceRotate(engine_, 1), 0);
  EXPECT_EQ(ServiceRotate(engine_, 0), 0);
  EXPECT_EQ(recorder.progress, 2);
  EngineSetStop(1);
  EXPECT_EQ(ServiceRotate(engine_, 1), 1);
}

// _Delete frees a block only while it is on the allocation list. The second delete of the same
// pointer finds nothing there and reports it through _Printf instead of freeing twice.
TEST_F(ServicesTest, NewAndDelete) {
  MessageRecorder recorder;
  void* block = ServiceNew(64);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 64);
  ServiceDelete(block);
  EXPECT_EQ(recorder.Count(kMsgPrintf), 0);
  ServiceDelete(block);
  char want[64];
  std::snprintf(want, sizeof want, "ERROR: delete wrong pointer (%08X)",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(block)));
  EXPECT_EQ(recorder.TextOf(kMsgPrintf), want);
  // Blocks still listed are freed with the list (the sanitizer build sees a leak otherwise).
  ASSERT_NE(ServiceNew(16), nullptr);
  FreeAllocationList();
}

// The host is asked first for each image. Its answer 0 selects the engine's standard image, and
// another answer is taken as the address of the host's own. Only the low byte of the kind counts:
// 0x110 becomes 0x10, which is 16, the master boot record.
TEST_F(ServicesTest, SectorImages) {
  static std::uint8_t host_image[512];
  struct Case {
    const char* name;
    std::int32_t kind;
    std::int32_t answer;
    const void* want;
  };
  const Case cases[] = {
      {"standard master boot record", 16, 0, EngineMbrImage()},
      {"standard boot sector", 0, 0, EngineBootSectorImage()},
      {"kind uses its low byte", 0x110, 0, EngineMbrImage()},
      {"host image", 16, static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(host_image)),
       host_image},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case, so that the count of 1 below belongs to a single call.
    MessageRecorder recorder;
    recorder.Answer(kMsgSectorImage, c.answer);
    EXPECT_EQ(ServiceGetSectorImage(c.kind), c.want);
    EXPECT_EQ(recorder.Count(kMsgSectorImage), 1);
  }
  for (const std::uint8_t* image : {EngineMbrImage(), EngineBootSectorImage()}) {
    EXPECT_EQ(image[510], 0x55);
    EXPECT_EQ(image[511], 0xAA);
  }
  const std::uint8_t* boot = EngineBootSectorImage();
  EXPECT_EQ(std::memcmp(boot + 3, "MSWIN4.0", 8), 0);
  EXPECT_EQ(std::memcmp(boot + 0x36, "FAT16", 5), 0);
  // Built with the full length, so zero bytes in the image do not end the search early.
  std::string mbr(reinterpret_cast<const char*>(EngineMbrImage()), 512);
  EXPECT_NE(mbr.find("Missing operating system"), std::string::npos);
  EXPECT_NE(mbr.find("Invalid partition table"), std::string::npos);
}

// The fixture sets up no memory image, and both services then answer 0 rather than touch an
// address.
TEST_F(ServicesTest, PeekAndPokeWithoutMemoryImage) {
  EXPECT_EQ(ServicePeek(0x40, 0x13), 0u);
  EXPECT_EQ(ServicePoke(0x40, 0x13, 0x1234, 4), 0u);
}

// Each call sends one message, and the object's entry index has to read the same afterwards.
TEST_F(ServicesTest, SavePagesCountsDown) {
  MessageRecorder recorder;
  object_.entry_index = 7;
  ServiceSavePages(engine_);
  ServiceSavePages(engine_);
  EXPECT_EQ(recorder.Count(kMsgEntryExamined), 2);
  EXPECT_EQ(object_.entry_index, 7u);
}

// A want_length of 0 means that the exact length is not checked; want_cut tells whether " ... "
// has to appear.
struct DisplayCase {
  const char* name;
  std::size_t container_length;
  std::string entry;
  std::size_t want_length;
  bool want_cut;
};

// The short name is 20 + 1 + 5 = 26 characters. In the third case the container is cut to 488 - 20
// = 468 characters; with 5 for " ... ", 1 for the slash and 20 for the entry this gives 494. An
// entry of 500 characters leaves the container no room, so only the cut and the upper bound are
// checked.
TEST_F(ServicesTest, CheckExtDisplayName) {
  const DisplayCase cases[] = {
      {"short", 20, "a.txt", 26, false},
      {"495 together", 475, std::string(20, 'e'), 496, false},
      {"480 and 20", 480, std::string(20, 'e'), 494, true},
      {"entry name too long for any container", 100, std::string(500, 'e'), 0, true},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string container(c.container_length, 'c');
    std::snprintf(object_.name, sizeof object_.name, "%s", container.c_str());
    std::snprintf(engine_->work_area.zip_name, kZipNameSize, "%s", c.entry.c_str());
    DisplayNames recorder;
    EXPECT_EQ(ServiceCheckExt(engine_), 1);
    ASSERT_EQ(recorder.texts.size(), 1u);
    std::string shown = recorder.texts[0];
    if (c.want_length != 0) {
      EXPECT_EQ(shown.size(), c.want_length);
    }
    EXPECT_LT(shown.size(), kScanObjectNameSize);
    EXPECT_EQ(shown.find(" ... ") != std::string::npos, c.want_cut) << shown;
  }
}

// The entry name has 11 characters and costs four bytes of budget for each, so 1000 falls to 956.
// The charge is made even though the host's nonzero answer makes the service refuse the entry.
TEST_F(ServicesTest, CheckExtAnswersAndCharges) {
  std::snprintf(engine_->work_area.zip_name, kZipNameSize, "dir/a\tb.com");
  SetUnpackBudget(1000);
  DisplayNames recorder;
  recorder.answer_268 = 17;
  EXPECT_EQ(ServiceCheckExt(engine_), 0);
  EXPECT_EQ(UnpackBudget(), 1000 - 4 * 11);
  ASSERT_EQ(recorder.texts.size(), 1u);
  // The name as the archive holds it: the host escapes the whole name once when it shows it.
  EXPECT_EQ(recorder.texts[0], "container.zip/dir/a\tb.com");
  // Excluded by the masks: not even shown.
  object_.mode = ScanModeFlags::kUseExcludeMasks;
  EngineSetExcludeMasks("*.com");
  // The first call left a text here; without it, the empty list below speaks for the second call
  // alone.
  recorder.texts.clear();
  EXPECT_EQ(ServiceCheckExt(engine_), 0);
  EXPECT_TRUE(recorder.texts.empty());
}

// Only a top-level archive may go on to its next volume, so nesting 1 is refused though the file
// exists. On success the service opens the volume as the P file and moves the object's name and
// the file length over to it.
TEST_F(ServicesTest, NextVolume) {
  std::string volume = folder_.Path("part2.arc");
  ASSERT_TRUE(WriteFileBytes(volume, Bytes(300, 'v')));
  std::snprintf(engine_->work_area.full_name, kFullNameSize, "%s", volume.c_str());
  object_.archive_nesting = 1;
  EXPECT_EQ(ServiceNextVolume(engine_), 0);
  object_.archive_nesting = 0;
  EXPECT_EQ(ServiceNextVolume(engine_), 1);
  EXPECT_EQ(std::uint32_t{engine_->work_area.file_length}, 300u);
  EXPECT_STREQ(object_.name, volume.c_str());
  CachedFile* volume_handle = engine_->work_area.p_handle;
  // The service opened this handle, so it is handed to TearDown for closing.
  files_.push_back(volume_handle);
  std::snprintf(engine_->work_area.full_name, kFullNameSize, "%s", folder_.path().c_str());
  EXPECT_EQ(ServiceNextVolume(engine_), 0) << "a folder is no volume";
}

// Base code finds services by these exact names, underscores included, so a renamed export would
// break it. Only their presence is checked here.
TEST_F(ServicesTest, ServicesAreExported) {
  for (const char* name : {"__DoJump",     "__Read",     "__Write",       "__Seek",
                           "__LSeek",      "__Ch_Size",  "__Read_13",     "__Write_13",
                           "__Read_25",    "__Write_26", "__Copy_P_File", "__P_Read",
                           "__P_Seek",     "__V_Read",   "__V_Write",     "__V_Seek",
                           "__S_Save",     "__S_Load",   "__CheckExt",    "__Rotate",
                           "__NextVolume", "_New",       "_Delete",       "_Get_Sector_Image",
                           "_Peek",        "_Poke",      "_SavePages"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(FindSymbol(&engine_->symbols, name, false), nullptr);
  }
}

}  // namespace
