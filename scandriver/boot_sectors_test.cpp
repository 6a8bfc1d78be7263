/*
 * Drives the boot sector and master boot record passes over small image files in a temporary
 * folder, with a scripted engine that logs the objects it is handed. The fixture redirects the
 * passes through shared settings: the disk prefix points at the images, a lookup stands in for
 * device classification, and a written mount table names the partitions. A test picks a mount
 * table, opens a console pipe and an engine scope where it needs them, runs a pass, then compares
 * the logged calls, printed lines and result class. The scan state, profile, statistics and
 * DriveTable are process-wide, so setup and teardown have to bracket each test.
 */
#include "scandriver/boot_sectors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/host_disk.h"
#include "reporting/workstat.h"
#include "scandriver/driver_test_support.h"
#include "scandriver/mount_table.h"
#include "scandriver/scan_options.h"
#include "scandriver/scripted_engine_for_tests.h"
#include "support/sys_test_prompt.h"
#include "testkit/temp_folder.h"

namespace {

// Device classes the tests give their images, and the devices the pass asked about.
std::map<std::string, std::uint32_t>& ImageClasses() {
  // Kept at function scope because the classifier is a plain function pointer and cannot carry
  // state of its own; the fixture clears both containers before each test.
  static std::map<std::string, std::uint32_t> classes;
  return classes;
}
std::vector<std::string>& Classified() {
  static std::vector<std::string> devices;
  return devices;
}
// Logs the query before looking it up, so a device that ends up unscanned still shows that the
// pass asked about it. A path without an entry gets class 0, which the pass ignores.
std::uint32_t ImageClass(const char* device) {
  Classified().push_back(device);
  auto found = ImageClasses().find(device);
  return found != ImageClasses().end() ? found->second : 0;
}

// Writes zeroed 512-byte sectors, each ending in the 55 AA boot signature. With 4 sectors the file
// is 2048 bytes, and the second sector's signature lies at offsets 1022 and 1023.
void WriteImage(const std::string& path, std::size_t sectors) {
  std::string bytes(sectors * 512, '\0');
  for (std::size_t s = 0; s < sectors; ++s) {
    bytes[s * 512 + 510] = '\x55';
    bytes[s * 512 + 511] = '\xAA';
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

class BootSectorsTest : public driver_test::DriverTest {
 protected:
  // The base setup comes first, since the profile and scan state changed below are then adjusted
  // on top of it.
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_FALSE(disks_.path().empty());
    // Several tests expect the top of the DriveTable to equal the image path itself, which holds
    // only while the path fits and the canonical-name fallback is not taken.
    ASSERT_LE(disks_.Path("hda1").size(), kDrivePathMax);
    group_ = CurrentProfile().Groups;
    ASSERT_NE(group_, nullptr);
    // CheckBootSectors does no sector work unless the current location has a nonzero Sectors, so
    // both this flag and the CurrentLocation pointer are needed.
    group_->Sectors = 1;
    CurrentScanState().CurrentLocation = group_;
    ImageClasses().clear();
    Classified().clear();
    CurrentSectorPassSettings() = SectorPassSettings{};
    CurrentSectorPassSettings().master_boot_prefix = disks_.Path("hd");
    CurrentSectorPassSettings().device_class = ImageClass;
    // The master boot record loop accepts regular files as well as block devices, so hda and hdb
    // count as disks. The loop adds a single letter to the prefix, so hda1 and the like are
    // reached only through the mount table.
    for (const char* name : {"hda", "hdb"}) WriteImage(disks_.Path(name), 4);
    for (const char* name : {"hda1", "hda2", "hdb1", "fd"}) WriteImage(disks_.Path(name), 1);
    // Nodes that are not disks: never opened (a FIFO would block an open for reading).
    ASSERT_EQ(mkfifo(disks_.Path("hdc").c_str(), 0600), 0);
    // A directory fails the loop's file type check just as the FIFO does, so of the letters "a" to
    // "y" only hda and hdb yield an object.
    ASSERT_EQ(mkdir(disks_.Path("hdd").c_str(), 0700), 0);
    // The cd2 image gets 96, a class ScanBootSector accepts, to show that the full pass still
    // drops everything but class 80.
    ImageClasses()[disks_.Path("hda1")] = 80;
    ImageClasses()[disks_.Path("hda2")] = 80;
    ImageClasses()[disks_.Path("hdb1")] = 80;
    ImageClasses()[disks_.Path("fd")] = 64;
    ImageClasses()[disks_.Path("cd2")] = 96;
  }
  // Puts the shared settings back to their defaults and empties the DriveTable, because a test may
  // leave it full or stop on a failed assertion before its own pop.
  void TearDown() override {
    SetMountTablePaths(MountTablePaths{});
    CurrentSectorPassSettings() = SectorPassSettings{};
    while (CurrentDriveTable().count > 0) DriveTablePop();
    DriverTest::TearDown();
  }

  // Only mtab is written; the other two paths name files this helper does not create, so the
  // entries come from the given text.
  void UseMountTable(const std::string& text) {
    MountTablePaths paths;
    paths.mtab = folder_.Write("mtab", text);
    paths.proc_mounts = folder_.Path("no-proc-mounts");
    paths.fstab = folder_.Path("no-fstab");
    SetMountTablePaths(paths);
  }
  // The usual table: two IDE partitions, network and CD mounts, swap, a floppy.
  void UseFullMountTable() {
    const std::string d = disks_.path();
    UseMountTable(d + "/hda1 / ext2 rw 0 0\n" +                  //
                  d + "/hda2 /home ext3 rw,nosuid 0 0\n" +       //
                  "server:/export /mnt/nfs nfs rw 0 0\n" +       //
                  "server:/vol /mnt/nw ncpfs rw 0 0\n" +         //
                  d + "/cd /mnt/cd iso9660 ro 0 0\n" +           //
                  d + "/cd2 /mnt/cd2 iso9660 ro,nosuid 0 0\n" +  //
                  d + "/swap none swap sw 0 0\n" +               //
                  d + "/fd /mnt/fd vfat rw 0 0\n");
  }

  // Spells the prefix out instead of using the header's constant, so a change to the object name
  // makes the tests fail.
  std::string Boot(const char* name) const { return "Boot sector of drive " + disks_.Path(name); }

  // Image paths must fit the DriveTable's 20 characters.
  testkit::TempFolder disks_ = testkit::TempFolder::Short();
  // Borrowed from the current profile; the fixture changes it but never frees it.
  ScanLocation* group_ = nullptr;
};

TEST_F(BootSectorsTest, FullPass) {
  UseFullMountTable();
  sys_test::PromptPipe console("");
  scripted_engine::Scope engine;
  EXPECT_EQ(CheckBootSectors(RunOptions{}), kResultClean);
  EXPECT_EQ(console.Printed(), "Check boot sectors\nCheck MBR sectors\n");

  // Network file systems, a CD mounted exactly "ro" and swap are never examined.
  std::vector<std::string> want_classified = {disks_.Path("hda1"), disks_.Path("hda2"),
                                              disks_.Path("cd2"), disks_.Path("fd")};
  // The order is that of the mount table. cd2 is asked about because its options are "ro,nosuid",
  // and IsLeftAlone compares the whole option string with "ro".
  EXPECT_EQ(Classified(), want_classified);

  const auto& calls = scripted_engine::Current().calls;
  ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(engine.Names());
  struct Want {
    std::string name;
    std::uint16_t type;
    std::uint8_t disk;
    std::uint8_t drive;
    std::string device;
  };
  // Each device is popped before the next is pushed, so the table is empty every time: both
  // partitions get drive byte 0 + 32, and both disks get 0x80 + 0, hdb included. The drive byte 2
  // of a master boot record is fixed.
  const Want wants[] = {
      {Boot("hda1"), kObjectBootSector, 0x80, 32, disks_.Path("hda1")},
      {Boot("hda2"), kObjectBootSector, 0x80, 32, disks_.Path("hda2")},
      {"Master Boot Record of hda", kObjectMasterBootRecord, 0x80, 2, disks_.Path("hda")},
      {"Master Boot Record of hdb", kObjectMasterBootRecord, 0x80, 2, disks_.Path("hdb")},
  };
  // Computed from the same location the pass uses, so the test checks that the mode is passed on
  // and that master boot records add the go-on flag, without fixing the bits themselves.
  const std::uint32_t mode = ScanModeFromLocation(*group_);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(wants[i].name);
    EXPECT_EQ(calls[i].name, wants[i].name);
    EXPECT_EQ(calls[i].type, wants[i].type);
    EXPECT_EQ(calls[i].disk, wants[i].disk);
    EXPECT_EQ(calls[i].drive, wants[i].drive);
    EXPECT_EQ(calls[i].drive_top, wants[i].device);
    std::uint32_t want_mode = wants[i].type == kObjectMasterBootRecord
                                  ? (mode | ScanModeFlags::kGoOnAfterDetection)
                                  : mode;
    EXPECT_EQ(calls[i].mode, want_mode);
  }
  EXPECT_EQ(CurrentDriveTable().count, 0);
}

TEST_F(BootSectorsTest, SkipOptions) {
  struct Case {
    const char* name;
    std::uint8_t skip_boot;
    std::uint8_t skip_mbr;
    std::string printed;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"nothing skipped",
       0,
       0,
       "Check boot sectors\nCheck MBR sectors\n",
       {Boot("hda1"), Boot("hda2"), "Master Boot Record of hda", "Master Boot Record of hdb"}},
      // Skipping boot sectors still checks the master boot records of the IDE disks.
      {"boot sectors skipped",
       1,
       0,
       "Check MBR sectors\n",
       {"Master Boot Record of hda", "Master Boot Record of hdb"}},
      {"master boot records skipped", 0, 1, "Check boot sectors\n", {Boot("hda1"), Boot("hda2")}},
      {"both skipped", 1, 1, "", {}},
  };
  UseFullMountTable();
  // A fresh pipe and engine scope per case keep printed text and calls apart; the mount table set
  // above serves all four cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys_test::PromptPipe console("");
    scripted_engine::Scope engine;
    RunOptions run;
    run.SkipBootSectors = c.skip_boot;
    run.SkipMasterBootRecords = c.skip_mbr;
    EXPECT_EQ(CheckBootSectors(run), kResultClean);
    EXPECT_EQ(console.Printed(), c.printed);
    EXPECT_EQ(engine.Names(), c.calls);
  }
}

// The master boot line is still printed, because the pass writes it before testing whether an IDE
// disk was seen.
TEST_F(BootSectorsTest, NoIdeDiskNoMasterBootRecords) {
  UseMountTable(disks_.Path("fd") + " /mnt/fd vfat rw 0 0\nserver:/x /mnt nfs rw 0 0\n");
  sys_test::PromptPipe console("");
  scripted_engine::Scope engine;
  EXPECT_EQ(CheckBootSectors(RunOptions{}), kResultClean);
  EXPECT_EQ(console.Printed(), "Check boot sectors\nCheck MBR sectors\n");
  EXPECT_TRUE(engine.Names().empty()) << ::testing::PrintToString(engine.Names());
}

// The reset runs ahead of the check on Sectors, so stale values must vanish even when no sector is
// examined.
TEST_F(BootSectorsTest, SectorsOffScansNothingButResetsTheScan) {
  UseFullMountTable();
  group_->Sectors = 0;
  ScanState& state = CurrentScanState();
  state.GoOn = 0;
  state.ForcedResult = kResultSuspicious;
  state.ApplyToAll = 1;
  state.SectorWarningAsked = 1;
  // A leftover count that must be cleared, since the result class is worked out from the counters
  // at the end of the pass.
  CurrentObjectStatistics().counters[ObjectCounterIndex(kEntryWarnings)] = 3;
  sys_test::PromptPipe console("");
  scripted_engine::Scope engine;
  EXPECT_EQ(CheckBootSectors(RunOptions{}), kResultClean);
  EXPECT_EQ(console.Printed(), "");
  EXPECT_TRUE(engine.Names().empty());
  EXPECT_EQ(state.GoOn, 1);
  EXPECT_EQ(state.ForcedResult, kResultClean);
  EXPECT_EQ(state.ApplyToAll, 0);
  EXPECT_EQ(state.SectorWarningAsked, 0);
}

TEST_F(BootSectorsTest, ResultClassOfThePass) {
  // Two partitions plus the images hda and hdb make the 4 engine calls expected of a pass that is
  // not stopped.
  UseMountTable(disks_.Path("hda1") + " / ext2 rw 0 0\n" + disks_.Path("hda2") +
                " /h ext2 rw 0 0\n");
  struct Case {
    const char* name;
    void (*on_call)(ScanObject&);
    int want;
    std::size_t calls;
  };
  const Case cases[] = {
      {"clean", [](ScanObject&) {}, kResultClean, 4},
      {"disinfected",
       [](ScanObject& o) {
         // Of the four object names only the boot sector of hda1 starts with "B" and ends in "1",
         // so exactly one body is found and one disinfected.
         if (o.name[0] != 'B' || o.name[std::strlen(o.name) - 1] != '1') return;
         IncrementStatistic(kStatVirusBodies);
         IncrementStatistic(kStatDisinfected);
       },
       kResultAllDisinfected, 4},
      {"warning and suspicion",
       [](ScanObject& o) {
         // Gives two warnings and two suspicions in one pass; the warning class has to win.
         IncrementStatistic(o.name[0] == 'B' ? kStatWarnings : kStatSuspicious);
       },
       kResultWarnings, 4},
      {"infected remains", [](ScanObject&) { IncrementStatistic(kStatVirusBodies); },
       kResultInfected, 4},
      {"stopped at the first object",
       [](ScanObject&) {
         // With GoOn at 0 the mount loop ends before hda2. The master boot record pass is still
         // entered, as an IDE disk was seen, but it breaks at its first letter, leaving 1 call.
         // The forced result must survive the final computation from the counters.
         CurrentScanState().GoOn = 0;
         CurrentScanState().ForcedResult = kResultStopped;
       },
       kResultStopped, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys_test::PromptPipe console("");
    scripted_engine::Scope engine;
    scripted_engine::Current().on_call = c.on_call;
    EXPECT_EQ(CheckBootSectors(RunOptions{}), c.want);
    EXPECT_EQ(CurrentScanState().ForcedResult, c.want);
    EXPECT_EQ(engine.Names().size(), c.calls) << ::testing::PrintToString(engine.Names());
  }
}

TEST_F(BootSectorsTest, StopEndsTheMasterBootRecordLoop) {
  sys_test::PromptPipe console("");
  scripted_engine::Scope engine;
  // Stops the scan from inside the first call; GoOn is tested at the top of each letter, so hdb is
  // never reached although its image exists.
  scripted_engine::Current().on_call = [](ScanObject&) { CurrentScanState().GoOn = 0; };
  EXPECT_EQ(ScanMasterBootRecords(), 0);
  EXPECT_EQ(engine.Names(), std::vector<std::string>{"Master Boot Record of hda"});
}

TEST_F(BootSectorsTest, ScanBootSectorDiskBytes) {
  struct Case {
    const char* name;
    const char* folder;
    std::uint32_t device_class;
    bool scanned;
    std::uint8_t disk;
  };
  // One device is already on the table: the drive byte is 33.
  const Case cases[] = {
      {"hard disk", "/", 80, true, 0x80},       {"floppy 64", "/", 64, true, 33},
      {"floppy 48", "/", 48, true, 33},         {"cd", "/", 96, true, 0x60},
      {"network", "/", 112, true, 0x20},        {"no class", "/", 0, false, 0},
      {"relative folder", "mnt", 80, false, 0},
  };
  ASSERT_TRUE(DriveTablePush(disks_.Path("hda").c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_engine::Scope engine;
    // A nonzero answer tells a result passed back from the engine apart from the 0 that means
    // nothing was scanned.
    scripted_engine::Current().answer = 7;
    int got = ScanBootSector(c.folder, c.device_class, disks_.Path("hda1").c_str());
    const auto& calls = scripted_engine::Current().calls;
    if (!c.scanned) {
      EXPECT_EQ(got, 0);
      EXPECT_TRUE(calls.empty());
      continue;
    }
    EXPECT_EQ(got, 7);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].disk, c.disk);
    EXPECT_EQ(calls[0].drive, 33);
    EXPECT_EQ(calls[0].drive_top, disks_.Path("hda1"));
    // The device pushed before the loop must remain, which also keeps the drive byte at 1 + 32 =
    // 33 for the next case.
    EXPECT_EQ(CurrentDriveTable().count, 1);
  }
  DriveTablePop();
}

TEST_F(BootSectorsTest, FullDriveTableAndLongDevicePaths) {
  {
    // A long path to a short device node is put on the table by its canonical name.
    scripted_engine::Scope engine;
    // The "./" steps add 8 characters without changing the target, so the path is too long as
    // given but realpath shortens it to one that fits.
    std::string longer = disks_.path() + "/././././hda1";
    ASSERT_GT(longer.size(), kDrivePathMax);
    ScanBootSector("/", 80, longer.c_str());
    ASSERT_EQ(scripted_engine::Current().calls.size(), 1u);
    EXPECT_EQ(scripted_engine::Current().calls[0].drive_top, disks_.Path("hda1"));
    // Only the DriveTable entry is shortened; the object name keeps the path the caller gave.
    EXPECT_EQ(scripted_engine::Current().calls[0].name, "Boot sector of drive " + longer);
  }
  {
    scripted_engine::Scope engine;
    // Too long for the table and without a canonical name, as realpath fails on a missing path, so
    // the engine is not called.
    EXPECT_EQ(ScanBootSector("/", 80, "/tmp/no/such/device/path/at/all"), 0);
    EXPECT_TRUE(engine.Names().empty());
  }
  for (int i = 0; i < kDriveTableSize; ++i) ASSERT_TRUE(DriveTablePush("/dev/null"));
  scripted_engine::Scope engine;
  EXPECT_EQ(ScanBootSector("/", 80, disks_.Path("hda1").c_str()), 0);
  EXPECT_EQ(ScanMasterBootRecords(), 0);
  EXPECT_TRUE(engine.Names().empty());
  // Neither pass may pop an entry it did not push, even when it gives up on a full table.
  EXPECT_EQ(CurrentDriveTable().count, kDriveTableSize);
}

TEST_F(BootSectorsTest, ReportForEachDisk) {
  UseFullMountTable();
  CurrentProfile().ReportFlags = kReportOn;
  CurrentProfile().RepForEachDisk = 1;
  OpenReport(kReportStart);
  sys_test::PromptPipe console("");
  scripted_engine::Scope engine;
  EXPECT_EQ(CheckBootSectors(RunOptions{}), kResultClean);
  EXPECT_NE(ReportText().find("Current object: Sectors"), std::string::npos) << ReportText();
}

TEST_F(BootSectorsTest, DeviceClassFromStatusNeverOpens) {
  struct Case {
    const char* name;
    mode_t type;
    unsigned major_number;
    unsigned minor_number;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"first IDE controller", S_IFBLK, 3, 1, 80},
      {"second IDE controller", S_IFBLK, 22, 64, 80},
      {"minor out of range", S_IFBLK, 3, 256, 0},
      {"floppy", S_IFBLK, 2, 0, 64},
      {"SCSI disk", S_IFBLK, 8, 0, 0},
      {"character device with an IDE number", S_IFCHR, 3, 1, 0},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string node = disks_.Path("node");
    // Removes the node of the previous case, since mknod fails on an existing path.
    unlink(node.c_str());
    // Making device nodes usually needs privileges, so a failure passes over the case instead of
    // failing the test.
    if (mknod(node.c_str(), c.type | 0600, makedev(c.major_number, c.minor_number)) != 0) continue;
    ++made;
    EXPECT_EQ(DeviceClassFromStatus(node.c_str()), c.want);
  }
  // A FIFO would block an open for reading; its status is all that is taken.
  EXPECT_EQ(DeviceClassFromStatus(disks_.Path("hdc").c_str()), 0u);
  // A regular file is class 0 here even though the master boot record loop accepts one; this is
  // why the fixture supplies its own classifier.
  EXPECT_EQ(DeviceClassFromStatus(disks_.Path("hda").c_str()), 0u);
  EXPECT_EQ(DeviceClassFromStatus(disks_.Path("missing").c_str()), 0u);
  EXPECT_EQ(DeviceClassFromStatus("/"), 0u);
  // Placed last so that the checks needing no device node run in either case.
  if (made == 0) GTEST_SKIP() << "device nodes cannot be made here";
}

// hdc is the FIFO from the setup. Its status shows no block device, so its class is 0, no IDE disk
// is noted and the engine gets nothing.
TEST_F(BootSectorsTest, PassOverAFifoDeviceDoesNotBlock) {
  CurrentSectorPassSettings().device_class = nullptr;  // the real classification
  UseMountTable(disks_.Path("hdc") + " /mnt ext2 rw 0 0\n" + " /empty ext2 rw 0 0\n");
  sys_test::PromptPipe console("");
  scripted_engine::Scope engine;
  EXPECT_EQ(CheckBootSectors(RunOptions{}), kResultClean);
  EXPECT_TRUE(engine.Names().empty());
}

}  // namespace
