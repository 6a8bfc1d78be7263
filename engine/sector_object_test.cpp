// Sector objects (master boot records and boot sectors) and the memory object, scanned and cured
// with the sample bases on disk image files (and on loop devices where the test runs as root).
#include "engine/sector_object.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/disk_image_for_tests.h"
#include "engine/engine.h"
#include "engine/host_disk.h"
#include "engine/host_message.h"
#include "engine/partition_table.h"
#include "testkit/samples/sample_objects.h"

namespace {

using disk_test::DiskImage;
using disk_test::Sector;

// The disk has 16 * 63 * 4 = 4032 sectors. The partition starts after the first track, at sector
// 63, and takes the other 3969.
constexpr std::uint32_t kHeads = 16;
constexpr std::uint32_t kSectors = 63;
constexpr std::uint32_t kCylinders = 4;
constexpr std::uint32_t kDiskSectors = kHeads * kSectors * kCylinders;
constexpr std::uint32_t kPartitionStart = kSectors;
constexpr std::uint32_t kPartitionSize = kDiskSectors - kPartitionStart;
constexpr std::uint8_t kFat16 = 6;
// Where the sample keeps the original: sector 1 of the disk, sector 2 of the partition.
constexpr std::uint16_t kMbrKeptAt = 1;
// Counted from the partition's own start, since its image is a separate file; on the whole disk
// this would be sector 63 + 2 = 65.
constexpr std::uint16_t kBootKeptAt = 2;

// Gives the same geometry whatever the device or its first sector holds, so plain image files, for
// which the kernel has no disk geometry, can be scanned and the values passed to base code are
// known in advance.
bool FixedGeometry(const DiskDevice&, const std::uint8_t*, DiskGeometry* geometry) {
  *geometry = {kHeads, kSectors, kCylinders};
  return true;
}

// Records the codes of the engine's messages (without progress ticks) and answers from a table.
class SectorHost {
 public:
  SectorHost() {
    // The callback is a plain function with no context argument, so it finds its host through this
    // static pointer. It is set before the callback is installed, and only one host may live at a
    // time.
    current_ = this;
    previous_ = HostSetEngineCallback(&SectorHost::Callback);
  }
  ~SectorHost() {
    HostSetEngineCallback(previous_);
    current_ = nullptr;
  }
  // A copy would restore the callback and clear current_ a second time when destroyed.
  SectorHost(const SectorHost&) = delete;
  SectorHost& operator=(const SectorHost&) = delete;

  // The first answer added for a code wins, because Callback searches the list from the front.
  void Answer(std::int32_t code, std::int32_t answer) { answers_.push_back({code, answer}); }
  std::string Codes() const {
    std::string text;
    for (std::int32_t code : codes_) text += (text.empty() ? "" : " ") + std::to_string(code);
    return text;
  }
  int Count(std::int32_t code) const {
    int n = 0;
    for (std::int32_t c : codes_) n += c == code ? 1 : 0;
    return n;
  }
  std::string virus_name;  // the name shown with the last message 514
  std::string suspicion_name;

 private:
  static std::int32_t Callback(std::int32_t code, std::intptr_t argument) {
    SectorHost* self = current_;
    // Progress ticks are left out of the record, so the expected code lists do not depend on how
    // many of them a scan sends.
    if (self == nullptr || code == kMsgProgress || code == kMsgStepDone) return 0;
    self->codes_.push_back(code);
    // The argument is a ScanObject only for some codes: message 268 carries the name text and the
    // per-entry message carries the work area. It must not be read through this pointer before the
    // code has been checked.
    auto* object = reinterpret_cast<ScanObject*>(argument);
    if (code == kMsgVirusFound && object->virus_name != nullptr) {
      self->virus_name = object->virus_name;
    }
    if (code == kMsgSuspicionFound && object->suspicion_name != nullptr) {
      self->suspicion_name = object->suspicion_name;
    }
    for (const auto& [answer_code, answer] : self->answers_) {
      if (answer_code == code) return answer;
    }
    // A question without a prepared answer gets 0. For message 263 that leaves the sector alone,
    // and for 268 it differs from the skip answer 17, so the scan goes on.
    return 0;
  }

  static inline SectorHost* current_ = nullptr;
  EngineCallbackFn previous_ = nullptr;
  std::vector<std::int32_t> codes_;
  std::vector<std::pair<std::int32_t, std::int32_t>> answers_;
};

// Claims a successful cure without touching the sector, which lets a test separate what a cure
// routine answers from what is on the disk.
std::int32_t AlwaysCured(std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t) { return 3; }

Sector ReadSector(const std::string& path, std::uint32_t number) {
  const std::vector<std::uint8_t> bytes = disk_test::ReadWholeFile(path);
  // A file that ends before the sector does gives an empty Sector, which compares unequal to any
  // real one. Sector 2048, for example, needs a file of at least 2049 * 512 = 1049088 bytes.
  if (bytes.size() < (number + 1) * 512) return {};
  return Sector(bytes.begin() + number * 512, bytes.begin() + (number + 1) * 512);
}

bool HasSampleText(const Sector& sector) {
  // Built from the iterator range, so zero bytes in the sector do not end the search early.
  const std::string text(sector.begin(), sector.end());
  return text.find("VXTESTBOOT") != std::string::npos;
}

// Gives each test a started engine with the sample bases and names for two image files: "d" for
// the whole disk and "d1" for its first partition. A test writes the images, then Scan puts one of
// them in the drive table and runs the engine on it. The drive table, the geometry query and the
// partition reader's streams outlive a test, so SetUp and TearDown put them in a known state.
class SectorObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    while (CurrentDriveTable().count > 0) DriveTablePop();
    // Takes the partition reader's output, which would otherwise mix with that of the tests.
    sink_ = std::tmpfile();
    CurrentPartitionReader().SetStreams(sink_, sink_);
    previous_query_ = SetDiskGeometryQuery(FixedGeometry);
    ASSERT_TRUE(folder_.ok());
    ASSERT_EQ(EngineInit(), 1);
    ASSERT_EQ(EngineLoadBases(TEZ_SAMPLE_SET), 1);
    // With no base loaded the clean cases would pass without having tested anything.
    ASSERT_GT(g_scan_engine->base_list->Count(), 0) << "the sample bases did not load";
    disk_ = folder_.Path("d");
    partition_ = folder_.Path("d1");
  }
  // Runs even when an assertion in SetUp failed, so it must cope with a setup that is only partly
  // done, such as a null sink_.
  void TearDown() override {
    EngineDone();
    while (CurrentDriveTable().count > 0) DriveTablePop();
    SetDiskGeometryQuery(previous_query_);
    (void)CurrentPartitionReader().Read(kPartitionReadQuiet, "");
    // The reader must let go of the streams before the file behind them is closed.
    CurrentPartitionReader().SetStreams(nullptr, nullptr);
    if (sink_ != nullptr) std::fclose(sink_);
  }

  // The whole disk: its master boot record (with the sample planted when `infected`), the
  // original kept in sector 1.
  void WriteDisk(bool infected) {
    DiskImage image(kDiskSectors);
    image.At(0) = sample_objects::CleanMbr(kPartitionStart, kPartitionSize);
    image.SetEntry(0, 0, kFat16, kPartitionStart, kPartitionSize, kHeads, kSectors);
    // Taken after SetEntry, so that the kept copy and the sector a cure should restore both
    // include the partition entry.
    clean_mbr_ = image.At(0);
    image.At(kMbrKeptAt) = clean_mbr_;
    // The second argument is the sector where the clean copy was just stored; the two must agree,
    // or a cure would put back the wrong sector.
    if (infected) image.At(0) = sample_objects::InfectSector(clean_mbr_, kMbrKeptAt);
    ASSERT_TRUE(image.WriteTo(disk_));
  }
  // The partition's own device: its boot sector (the sample planted when `infected`), the
  // original kept in sector 2; `boot` replaces the clean boot sector when given.
  void WritePartition(bool infected, const Sector& boot = {}) {
    DiskImage image(kPartitionSize);
    // An empty `boot` stands for the standard clean sector. The choice is remembered in
    // clean_boot_, against which the tests compare a cured sector.
    clean_boot_ =
        boot.empty() ? sample_objects::CleanBootSector(kPartitionSize, kPartitionStart) : boot;
    image.At(0) = clean_boot_;
    image.At(kBootKeptAt) = clean_boot_;
    if (infected) image.At(0) = sample_objects::InfectSector(clean_boot_, kBootKeptAt);
    ASSERT_TRUE(image.WriteTo(partition_));
  }

  ScanObject Scan(std::uint16_t type, const std::string& device, std::uint32_t mode) {
    ScanObject object{};
    // 0x80 is the BIOS number of the first hard disk. The drive value 2 lasts only for boot
    // sectors, because ProcessSectorObject replaces it with the disk byte for a master boot
    // record.
    object.disk = 0x80;
    object.drive = 2;
    object.object_type = type;
    object.mode = mode;
    // This text is for the messages; the device itself is reached through the drive table entry
    // pushed below.
    std::snprintf(object.name, sizeof object.name, "%s of %s",
                  type == kObjectMasterBootRecord ? "MBR" : "Boot sector", device.c_str());
    // An EXPECT, because an ASSERT returns without a value and does not compile in a function that
    // returns an object.
    EXPECT_TRUE(DriveTablePush(device.c_str()));
    (void)EngineProcessObject(&object);
    DriveTablePop();
    return object;
  }

  testkit::TempFolder folder_ = testkit::TempFolder::Short();
  std::FILE* sink_ = nullptr;
  DiskGeometryQuery previous_query_ = nullptr;
  std::string disk_;
  std::string partition_;
  Sector clean_mbr_;
  Sector clean_boot_;
};

constexpr std::uint32_t kInfected = ScanResultFlags::kInfected;
constexpr std::uint32_t kCured = ScanResultFlags::kInfected | ScanResultFlags::kDisinfected;
// The overwrite is a cure with deletion requested: the cure's answer sets "disinfected" too.
constexpr std::uint32_t kOverwritten = ScanResultFlags::kInfected | ScanResultFlags::kDisinfected |
                                       ScanResultFlags::kDeleteRequested |
                                       ScanResultFlags::kDeleted;

// Runs the possible outcomes of a detection on both kinds of sector, and checks the result bits,
// the order of messages and the bytes of both images. In the cured cases 514 and 515 appear once
// although the sector is examined twice: the first cure restarts the pass, and the second pass
// finds no match and sends nothing.
TEST_F(SectorObjectTest, FoundAndCuredInTheImageOnly) {
  // What the first sector must hold afterwards: its bytes from before the scan, the clean
  // original, or a generic sector that keeps the disk's own data.
  enum class Want { kUnchanged, kOriginal, kStandard };
  struct Case {
    const char* name;
    std::uint16_t type;
    bool infected;
    std::uint32_t mode;
    // Matters only when the mode has no cure action, as then the engine asks the host: 1
    // disinfects and 0 leaves the sector.
    std::int32_t answer_263;
    // Reply to the question sent before an overwrite: 2 agrees, and 1 refuses, which ends in
    // message 522 instead of 520.
    std::int32_t answer_266;
    std::uint32_t want_result;
    const char* want_codes;
    Want want_sector;
  };
  const Case cases[] = {
      {"clean boot sector", kObjectBootSector, false, ScanModeFlags::kCureDisinfect, 0, 0, 0,
       "523 268 512", Want::kUnchanged},
      {"clean master boot record", kObjectMasterBootRecord, false, ScanModeFlags::kCureDisinfect, 0,
       0, 0, "523 268 512", Want::kUnchanged},
      {"boot sector, report only", kObjectBootSector, true, ScanModeFlags::kCureReportOnly, 0, 0,
       kInfected, "523 268 514 512", Want::kUnchanged},
      {"boot sector cured", kObjectBootSector, true, ScanModeFlags::kCureDisinfect, 0, 0, kCured,
       "523 268 514 515 512", Want::kOriginal},
      {"master boot record cured", kObjectMasterBootRecord, true, ScanModeFlags::kCureDisinfect, 0,
       0, kCured, "523 268 514 515 512", Want::kOriginal},
      {"host asked, answers disinfect", kObjectMasterBootRecord, true, 0, 1, 0, kCured,
       "523 268 514 263 515 512", Want::kOriginal},
      {"host asked, answers leave", kObjectMasterBootRecord, true, 0, 0, 0, kInfected,
       "523 268 514 263 512", Want::kUnchanged},
      {"master boot record overwritten", kObjectMasterBootRecord, true, ScanModeFlags::kCureDelete,
       0, 2, kOverwritten, "523 268 514 266 267 520 512", Want::kStandard},
      {"boot sector overwritten", kObjectBootSector, true, ScanModeFlags::kCureDelete, 0, 2,
       kOverwritten, "523 268 514 266 267 520 512", Want::kStandard},
      {"host refuses the overwrite", kObjectMasterBootRecord, true, ScanModeFlags::kCureDelete, 0,
       1,
       ScanResultFlags::kInfected | ScanResultFlags::kDeleteRequested |
           ScanResultFlags::kDisinfectFailed,
       "523 268 514 266 522 512", Want::kUnchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At most the object under test is infected. Both images are written anew for each case, so a
    // cure cannot carry over into the next one.
    WriteDisk(c.type == kObjectMasterBootRecord && c.infected);
    WritePartition(c.type == kObjectBootSector && c.infected);
    const std::vector<std::uint8_t> disk_before = disk_test::ReadWholeFile(disk_);
    const std::vector<std::uint8_t> partition_before = disk_test::ReadWholeFile(partition_);
    const bool mbr = c.type == kObjectMasterBootRecord;
    const std::string& device = mbr ? disk_ : partition_;

    SectorHost host;
    host.Answer(kMsgAskCure, c.answer_263);
    host.Answer(kMsgCannotCure, c.answer_266);
    const ScanObject object = Scan(c.type, device, c.mode);
    // Compared as a whole, so an unexpected extra bit fails the case too.
    EXPECT_EQ(object.result, c.want_result) << std::hex << "got 0x" << object.result;
    EXPECT_EQ(host.Codes(), c.want_codes);
    if (c.infected) {
      EXPECT_EQ(host.virus_name, "..Boot");
    }

    // Only the device of the object may change, and only its first sector.
    const std::vector<std::uint8_t> other_before = mbr ? partition_before : disk_before;
    EXPECT_TRUE(disk_test::ReadWholeFile(mbr ? partition_ : disk_) == other_before)
        << "the other device changed";
    std::vector<std::uint8_t> after = disk_test::ReadWholeFile(device);
    std::vector<std::uint8_t> before = mbr ? disk_before : partition_before;
    // Must stop here on a difference: std::equal below takes its length from `after` alone and
    // would read past the end of a shorter `before`.
    ASSERT_EQ(after.size(), before.size());
    // This range includes the kept original in sector 1 or 2, so a cure may read that copy but not
    // wipe it.
    EXPECT_TRUE(std::equal(after.begin() + 512, after.end(), before.begin() + 512))
        << "a sector other than the first changed";
    const Sector first(after.begin(), after.begin() + 512);
    const Sector& original = mbr ? clean_mbr_ : clean_boot_;
    switch (c.want_sector) {
      case Want::kUnchanged:
        // Compared with the bytes before the scan rather than the clean original, since in the
        // report-only and refused cases the sector stays infected.
        EXPECT_TRUE(std::equal(first.begin(), first.end(), before.begin()));
        break;
      case Want::kOriginal:
        EXPECT_TRUE(first == original) << "the original sector was not put back";
        break;
      case Want::kStandard:
        EXPECT_FALSE(HasSampleText(first));
        // The boot signature 55 AA in the last two bytes; a BIOS commonly refuses to start a
        // sector without it.
        EXPECT_EQ(first[510], 0x55);
        EXPECT_EQ(first[511], 0xAA);
        // The partition table, or the parameter block, of the infected sector is kept.
        if (mbr) {
          // The 70 bytes from 0x1B8 up to 0x1FE hold the disk signature and the four partition
          // entries; losing them would lose the partitions. The comparison is with the clean
          // sector, so the planted sample must leave them alone as well.
          EXPECT_TRUE(
              std::equal(first.begin() + 0x1B8, first.begin() + 0x1FE, original.begin() + 0x1B8));
        } else {
          // Bytes 3 to 0x3D hold the OEM name and the FAT16 parameter block. The jump in bytes 0
          // to 2 is left out because it belongs to the boot code, which the overwrite replaces.
          EXPECT_TRUE(std::equal(first.begin() + 3, first.begin() + 0x3E, original.begin() + 3));
        }
        break;
    }
  }
}

TEST_F(SectorObjectTest, MasterBootRecordTakesTheDiskByteAsDrive) {
  WriteDisk(true);
  SectorHost host;
  const ScanObject object = Scan(kObjectMasterBootRecord, disk_, ScanModeFlags::kCureReportOnly);
  EXPECT_EQ(object.drive, 0x80);
  // The work area is packed: its fields are copied before they are compared.
  const EngineWorkArea& area = g_scan_engine->work_area;
  const std::uint8_t drive = area.drive;
  // Cylinders and heads count from 0 and sectors from 1, so the highest values are 4 - 1 = 3, 16 -
  // 1 = 15 and 63. CX holds the cylinder in its high byte and the sector in its low six bits: 0x03
  // and 0x3F.
  const std::uint16_t cx = area.disk_max_cx;
  const std::uint8_t dh = area.disk_max_dh;
  const std::uint32_t length = area.file_length;
  EXPECT_EQ(drive, 0x80);
  EXPECT_EQ(object.result, kInfected);
  // The geometry of the disk reached base code in BIOS form: 4 cylinders, 63 sectors, 16 heads.
  EXPECT_EQ(cx, 0x033F);
  EXPECT_EQ(dh, 15);
  EXPECT_EQ(length, 512u);
}

// When the geometry is not known, ProcessSectorObject returns before it reads or matches anything.
// FixedGeometry is still installed here, so these devices are turned down even though the query
// itself would succeed.
TEST_F(SectorObjectTest, UnknownGeometryLeavesTheSectorUnscanned) {
  WriteDisk(true);
  const std::string fifo = folder_.Path("f");
  // A blocking open of a FIFO for reading waits for a writer, so this case also shows that the
  // scan does not hang on one.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string device;
  };
  const Case cases[] = {
      {"a FIFO named as a disk", fifo},
      {"a partition the table does not have", folder_.Path("d7")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectorHost host;
    const ScanObject object = Scan(kObjectBootSector, c.device, ScanModeFlags::kCureDisinfect);
    EXPECT_EQ(object.result, ScanResultFlags::kCannotOpen | ScanResultFlags::kNotScanned)
        << std::hex << "got 0x" << object.result;
    // Message 268 is missing because it is sent only after the geometry has been found.
    EXPECT_EQ(host.Codes(), "523 512");
  }
}

// Covers the limit that keeps a cure which changes nothing from restarting passes forever. Passes
// one and two raise the cure count to 1 and 2 and restart. Pass three sends its 515, then
// overwrites, which brings the count to 4 and leads to the verifying pass. That pass still
// matches, so the success bits are taken back and the failure bit is set.
TEST_F(SectorObjectTest, ACureThatAlwaysAnswersCuredEnds) {
  WriteDisk(true);
  // Done after EngineInit, on the running engine. The overwrite goes through the same procedure,
  // so it too reports success and leaves the sector as it was.
  SetKernelProcedure(g_scan_engine, 5, reinterpret_cast<void*>(&AlwaysCured));
  SectorHost host;
  // Lets the overwrite go ahead; a refusal would end the scan before the verifying pass.
  host.Answer(kMsgCannotCure, 2);
  const ScanObject object = Scan(kObjectMasterBootRecord, disk_, ScanModeFlags::kCureDisinfect);
  // Three cures, then the overwrite; the sample is still there, so nothing counts as cured.
  EXPECT_EQ(host.Count(kMsgDisinfected), 3);
  EXPECT_EQ(host.Count(kMsgDeleted), 1);
  EXPECT_EQ(host.Count(kMsgCureFailed), 1);
  EXPECT_EQ(object.result & (ScanResultFlags::kDisinfected | ScanResultFlags::kDeleted), 0u)
      << std::hex << "got 0x" << object.result;
  EXPECT_NE(object.result & ScanResultFlags::kDisinfectFailed, 0u);
  // Read from the image itself, to show that the failure bit is true to what is on the disk.
  EXPECT_TRUE(HasSampleText(ReadSector(disk_, 0)));
}

// The per-entry case expects 512 twice: one for the examined entry, sent by ProcessSectorObject,
// and one for the whole object, sent by its caller.
TEST_F(SectorObjectTest, HeuristicsAndPerEntryReports) {
  Sector boot = sample_objects::CleanBootSector(kPartitionSize, kPartitionStart);
  const char marker[] = "VXSUSPECT";
  // Copies the nine letters without the closing zero, to bytes 0x100 to 0x108. The "analyser off"
  // case scans the same sector and must stay silent, so it is the heuristics and not a record that
  // reacts to the marker.
  std::copy(marker, marker + sizeof marker - 1, boot.begin() + 0x100);
  struct Case {
    const char* name;
    bool infected;
    std::uint32_t mode;
    std::uint32_t want_result;
    const char* want_codes;
  };
  const Case cases[] = {
      {"suspicious sector", false, ScanModeFlags::kCureReportOnly | ScanModeFlags::kCodeAnalyser,
       ScanResultFlags::kSuspicious, "523 268 517 512"},
      {"analyser off", false, ScanModeFlags::kCureReportOnly, 0, "523 268 512"},
      {"every entry reported", true,
       ScanModeFlags::kCureReportOnly | ScanModeFlags::kGoOnAfterDetection,
       kInfected | ScanResultFlags::kReported, "523 268 514 512 512"},
      {"work area sent", true, ScanModeFlags::kCureReportOnly | ScanModeFlags::kSendWorkArea,
       kInfected, "523 268 514 4113 512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDisk(false);
    WritePartition(c.infected, boot);
    SectorHost host;
    const ScanObject object = Scan(kObjectBootSector, partition_, c.mode);
    EXPECT_EQ(object.result, c.want_result) << std::hex << "got 0x" << object.result;
    EXPECT_EQ(host.Codes(), c.want_codes);
    if ((c.want_result & ScanResultFlags::kSuspicious) != 0) {
      EXPECT_EQ(host.suspicion_name, "..Suspicion");
    }
  }
}

// Fills the object by hand instead of calling Scan, because memory has no device to put in the
// drive table. Cure and analyser bits are set to show that they have no effect here.
TEST_F(SectorObjectTest, MemoryObjectMatchesNothing) {
  SectorHost host;
  ScanObject object{};
  object.object_type = kObjectMemory;
  object.mode = ScanModeFlags::kCureDisinfect | ScanModeFlags::kCodeAnalyser;
  std::snprintf(object.name, sizeof object.name, "Memory");
  EXPECT_EQ(EngineProcessObject(&object), 0);
  EXPECT_EQ(object.result, 0u) << std::hex << "got 0x" << object.result;
  EXPECT_EQ(host.Codes(), "523 268 512");
  const std::uint32_t length = g_scan_engine->work_area.file_length;
  const char* ext = g_scan_engine->work_area.ext;
  EXPECT_EQ(length, 0u);
  // NameObject points ext at the closing zero of the full name, so it reads as an empty string and
  // is not null.
  EXPECT_STREQ(ext, "");
}

TEST_F(SectorObjectTest, CuresOnLoopDevices) {
  if (!disk_test::LoopDevicesAvailable())
    GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  // TearDown puts the earlier query back, so this change ends with the test.
  SetDiskGeometryQuery(nullptr);  // the real query: loop devices have no kernel geometry
  const std::string image_path = folder_.Path("image");
  DiskImage image(40960);  // 64 heads x 32 sectors x 20 cylinders
  image.At(0) = sample_objects::CleanMbr(2048, 8192);
  image.SetEntry(0, 0, kFat16, 2048, 8192, 64, 32);
  const Sector clean_mbr = image.At(0);
  const Sector clean_boot = sample_objects::CleanBootSector(8192, 2048);
  image.At(1) = clean_mbr;
  image.At(0) = sample_objects::InfectSector(clean_mbr, 1);
  // Sector 2 of the partition, counted from its start at 2048; the sample in the boot sector is
  // given the relative number 2.
  image.At(2048 + 2) = clean_boot;
  image.At(2048) = sample_objects::InfectSector(clean_boot, 2);
  ASSERT_TRUE(image.WriteTo(image_path));
  {
    disk_test::LoopDevice whole(image_path, "");
    // The partition's range in bytes: 2048 * 512 = 1048576 for the start and 8192 * 512 = 4194304
    // for the length.
    disk_test::LoopDevice first(image_path, "-o 1048576 --sizelimit 4194304");
    if (!whole.ok() || !first.ok()) GTEST_SKIP() << "losetup could not attach the image";
    // The links give the loop devices the names "d" and "d1", so they relate to each other as disk
    // and partition just as the image files do in the other tests.
    ASSERT_EQ(symlink(whole.path().c_str(), disk_.c_str()), 0);
    ASSERT_EQ(symlink(first.path().c_str(), partition_.c_str()), 0);
    SectorHost host;
    EXPECT_EQ(Scan(kObjectMasterBootRecord, disk_, ScanModeFlags::kCureDisinfect).result, kCured);
    EXPECT_EQ(Scan(kObjectBootSector, partition_, ScanModeFlags::kCureDisinfect).result, kCured);
  }
  // Read from the image file after the block has ended the life of both loop devices, so the cures
  // are checked where they must finally arrive.
  EXPECT_TRUE(ReadSector(image_path, 0) == clean_mbr);
  EXPECT_TRUE(ReadSector(image_path, 2048) == clean_boot);
}

}  // namespace
