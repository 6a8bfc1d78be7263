// Scenarios of the object walk and the sector passes with the real engine, the engine callback and
// the sample bases: a tree of sample objects, a cure, and boot sectors and master boot records of
// disk images named in a test mount table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/disk_image_for_tests.h"
#include "engine/engine.h"
#include "engine/host_disk.h"
#include "engine/host_message.h"
#include "engine/partition_table.h"
#include "reporting/workstat.h"
#include "scandriver/boot_sectors.h"
#include "scandriver/driver_test_support.h"
#include "scandriver/engine_callback.h"
#include "scandriver/mount_table.h"
#include "scandriver/object_walk.h"
#include "scandriver/scan_options.h"
#include "support/sys_test_prompt.h"
#include "testkit/samples/sample_objects.h"

namespace {

std::string Sample(const std::string& name) { return std::string(TEZ_SAMPLES_DIR) + "/" + name; }

std::int32_t Counter(int entry) {
  return CurrentObjectStatistics().counters[ObjectCounterIndex(entry)];
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The walk and the passes as the programs run them: the real engine with the sample bases and
// the engine callback, a report file, every status shown.
class WalkScenarioTest : public driver_test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    CurrentObjectWalkSettings() = ObjectWalkSettings{};
    // The engine loads the sample set before the callback is bound, so that no progress is
    // shown; the set's signatures are checked by BaseLoadingTest.BuiltSampleSetLoads.
    HostSetEngineCallback(nullptr);
    ASSERT_EQ(EngineInit(), 1);
    ASSERT_EQ(EngineLoadBases(TEZ_SAMPLE_SET), 1);
    ASSERT_GT(g_scan_engine->base_list->Count(), 0) << "the sample bases did not load";
    HostSetEngineCallback(EngineCallback);

    Profile& profile = CurrentProfile();
    profile.ReportFlags = kReportOn;
    profile.ShowBits = kShowOk | kShowPack | kShowPassworded | kShowSuspicion | kShowWarning |
                       kShowCorrupted | kShowUnknown;
    OpenReport(kReportStart);
    header_ = ReportText();
    StartObjectStatistics();
    group_ = profile.Groups;
    group_->Files = 1;
    group_->FileMask = 2;
    group_->Archives = 1;
    group_->Packed = 1;
    group_->CodeAnalyser = 1;
    group_->Warnings = 1;
    group_->InfectedAction = 0;
    group_->ExcludeFiles = 0;
    group_->LinkFlags = 2;
    root_ = folder_.Path("tree");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(AddObject(group_, root_.c_str(), kObjectSelected), 1);
    CurrentScanState().CurrentLocation = nullptr;
    CurrentScanState().NoQuestions = 1;
    temp_ = folder_.Path("tmp");
    ASSERT_EQ(mkdir(temp_.c_str(), 0700), 0);
    CurrentObjectWalkSettings().temp_folder = temp_.c_str();
  }
  void TearDown() override {
    HostSetEngineCallback(nullptr);
    EngineDone();
    CurrentObjectWalkSettings() = ObjectWalkSettings{};
    CurrentScanState().CurrentLocation = nullptr;
    DriverTest::TearDown();
  }

  std::string Copy(const std::string& sample, const std::string& name) {
    std::string path = root_ + "/" + name;
    std::filesystem::copy_file(Sample(sample), path);
    chmod(path.c_str(), 0644);
    return path;
  }
  std::string Reported() { return ReportText().substr(header_.size()); }

  ScanLocation* group_ = nullptr;
  std::string root_;
  std::string temp_;
  std::string header_;
};

TEST_F(WalkScenarioTest, TreeOfSampleObjects) {
  const std::string clean = Copy("clean.txt", "clean.txt");
  const std::string eicar = Copy("eicar.com", "eicar.com");
  ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
  const std::string zip = Copy("eicar_stored.zip", "sub/eicar_stored.zip");
  const std::string packed = Copy("eicar.vxp", "sub/eicar.vxp");
  const std::string warning = Copy("warning.txt", "warning.txt");
  const std::string suspect = Copy("suspect.txt", "sub/suspect.txt");
  ASSERT_EQ(symlink("..", (root_ + "/sub/up").c_str()), 0);
  ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0644), 0);

  sys_test::PromptPipe console("");
  EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);

  const std::string report = Reported();
  EXPECT_TRUE(Contains(report, clean + "\tok. \n")) << report;
  EXPECT_TRUE(Contains(report, eicar + "\tinfected: EICAR-Test-File")) << report;
  EXPECT_TRUE(Contains(report, zip + "\tarchive: ")) << report;
  EXPECT_TRUE(Contains(report, packed + "\tpacked: ")) << report;
  EXPECT_TRUE(Contains(report, warning + "\twarning: ")) << report;
  EXPECT_TRUE(Contains(report, suspect + "\tsuspicion: ")) << report;
  EXPECT_FALSE(Contains(report, "fifo")) << report;
  EXPECT_EQ(Counter(kEntryFolders), 2);
  EXPECT_EQ(Counter(kEntryVirusBodies), 3);
  EXPECT_EQ(Counter(kEntryWarnings), 1);
  EXPECT_EQ(Counter(kEntrySuspicious), 1);
  EXPECT_EQ(Counter(kEntryIoErrors), 0);
  EXPECT_EQ(ResultFromCounters(0), kResultInfected);
}

TEST_F(WalkScenarioTest, CuredFileGetsNoInfectedActions) {
  group_->InfectedAction = 2;  // disinfect
  CurrentProfile().Actions[kActionInfected].ChModTo = 0600;
  const std::string cure = Copy("cure.com", "cure.com");
  const std::string eicar = Copy("eicar.com", "eicar.com");

  sys_test::PromptPipe console("");
  EXPECT_EQ(ScanNamedObject(cure.c_str()), 0);
  EXPECT_EQ(disk_test::ReadWholeFile(cure), disk_test::ReadWholeFile(Sample("cure_original.com")));
  struct stat st;
  ASSERT_EQ(stat(cure.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << std::oct << (st.st_mode & 07777);
  EXPECT_TRUE(Contains(Reported(), cure + "\tdisinfected: ")) << Reported();
  EXPECT_EQ(ResultFromCounters(0), kResultAllDisinfected);

  // The test file cannot be cured: kept (automatic answers keep it), it gets the new mode.
  CurrentScanState().RememberedDeleteAnswer = kDeleteAnswerKeep;
  EXPECT_EQ(ScanNamedObject(eicar.c_str()), 0);
  ASSERT_EQ(stat(eicar.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
}

// A name on the path of a file, swapped for a link as the engine begins the file: the move of a
// local user racing a scan.
struct NameSwap {
  std::string name;  // moved away to `moved`
  std::string moved;
  std::string link_target;  // what the link put in its place leads to
  bool done = false;
};
NameSwap g_swap;

std::int32_t SwappingCallback(std::int32_t code, std::intptr_t argument) {
  if (code == kMsgObjectBegins && !g_swap.done) {
    g_swap.done = rename(g_swap.name.c_str(), g_swap.moved.c_str()) == 0 &&
                  symlink(g_swap.link_target.c_str(), g_swap.name.c_str()) == 0;
  }
  return EngineCallback(code, argument);
}

// What the engine reads, deletes and cures, and what the actions afterwards change, is the file the
// walk opened, never the file of the same name that the path leads to once the file's folder, or
// the file itself, was swapped for a link to another folder.
TEST_F(WalkScenarioTest, NameSwappedDuringTheScanSendsNoActionElsewhere) {
  struct Case {
    const char* name;
    bool swap_file;                // the file itself, else its folder
    std::uint8_t infected_action;  // the location's: 0 report only, 2 disinfect, 3 delete
    const char* sample;
    std::int32_t chmod_to;
    const char* new_extension;      // null: the name stays
    const char* want_path;          // the scanned file afterwards, below the case's folder
    const char* want_bytes_sample;  // what it then holds; null: it is gone
    mode_t want_mode;
    const char* want_line;  // a status the report holds
  };
  const Case cases[] = {
      {"folder swapped, deleted", false, 3, "eicar.com", -1, nullptr, "a.old/x.com", nullptr, 0,
       "deleted: EICAR-Test-File"},
      {"folder swapped, cured", false, 2, "cure.com", -1, nullptr, "a.old/x.com",
       "cure_original.com", 0644, "disinfected: "},
      {"folder swapped, new mode and extension", false, 0, "eicar.com", 0600, "vir", "a.old/x.vir",
       "eicar.com", 0600, "infected: EICAR-Test-File"},
      {"file swapped, delete refused", true, 3, "eicar.com", -1, nullptr, "a/x.old", "eicar.com",
       0644, "read access denied."},
      {"file swapped, cure refused", true, 2, "cure.com", -1, nullptr, "a/x.old", "cure.com", 0644,
       "read access denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = root_ + "/" + c.name;
    const std::string folder = base + "/a";
    const std::string elsewhere = base + "/elsewhere";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    ASSERT_TRUE(std::filesystem::create_directories(elsewhere));
    for (const std::string& to : {folder + "/x.com", elsewhere + "/x.com"}) {
      std::filesystem::copy_file(Sample(c.sample), to);
      chmod(to.c_str(), 0644);
    }
    group_->InfectedAction = c.infected_action;
    ActionBlock& actions = CurrentProfile().Actions[kActionInfected];
    actions.ChModTo = c.chmod_to;
    actions.ChangeExt = c.new_extension != nullptr ? 1 : 0;
    std::free(actions.NewExtension);
    actions.NewExtension = c.new_extension != nullptr ? strdup(c.new_extension) : nullptr;
    g_swap = c.swap_file ? NameSwap{folder + "/x.com", folder + "/x.old", "../elsewhere/x.com"}
                         : NameSwap{folder, base + "/a.old", "elsewhere"};
    const std::size_t before = ReportText().size();
    HostSetEngineCallback(SwappingCallback);
    sys_test::PromptPipe console("");
    (void)ScanNamedObject((folder + "/x.com").c_str());
    HostSetEngineCallback(EngineCallback);
    ASSERT_TRUE(g_swap.done);
    const std::string report = ReportText().substr(before);
    EXPECT_TRUE(Contains(report, c.want_line)) << "got:\n" << report << "want: " << c.want_line;

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"x.com"}) << "the other folder was acted on";
    const std::string other = elsewhere + "/x.com";
    EXPECT_EQ(disk_test::ReadWholeFile(other), disk_test::ReadWholeFile(Sample(c.sample)));
    struct stat st;
    if (stat(other.c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 07777, 0644u) << "other file's mode: " << std::oct << st.st_mode;
    }

    const std::string scanned = base + "/" + c.want_path;
    if (c.want_bytes_sample == nullptr) {
      EXPECT_NE(lstat(scanned.c_str(), &st), 0) << scanned << " is still there";
      continue;
    }
    EXPECT_EQ(disk_test::ReadWholeFile(scanned),
              disk_test::ReadWholeFile(Sample(c.want_bytes_sample)))
        << scanned;
    ASSERT_EQ(stat(scanned.c_str(), &st), 0) << scanned;
    EXPECT_EQ(st.st_mode & 07777, c.want_mode) << "got " << std::oct << (st.st_mode & 07777);
  }
  CurrentProfile().Actions[kActionInfected].ChModTo = -1;
  CurrentProfile().Actions[kActionInfected].ChangeExt = 0;
}

std::string g_notice_folder;

void RecordNoticeFolder(const char*, const char*, const char*, const char*) {
  char folder[4096];
  g_notice_folder = getcwd(folder, sizeof folder) != nullptr ? folder : "";
}

// A notice sent while a file is scanned starts its mailer in the program's working folder, not in
// the folder of the scanned file (which another user may own, and fill).
TEST_F(WalkScenarioTest, NoticeOfAFileIsSentFromTheProgramsFolder) {
  Profile& profile = CurrentProfile();
  profile.SendMail = 1;
  profile.SendOnEach = 1;
  CurrentScanState().MailNoticeHook = RecordNoticeFolder;
  ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
  const std::string eicar = Copy("eicar.com", "sub/eicar.com");
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  g_notice_folder = "(none sent)";
  sys_test::PromptPipe console("");
  (void)ScanNamedObject(eicar.c_str());
  EXPECT_EQ(g_notice_folder, here);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, here);
  CurrentScanState().MailNoticeHook = nullptr;
  profile.SendMail = 0;
  profile.SendOnEach = 0;
}

// Objects the host hands to the engine itself (named on a command line or in a request, a list
// entry, the program's own executable) are scanned wherever they lie, archives with their
// entries; in a walk, a link's target in a folder no location holds is still passed over.
TEST_F(WalkScenarioTest, NamedFilesOutsideEveryLocationAreScanned) {
  const std::string elsewhere = folder_.Path("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  auto copy_elsewhere = [&](const std::string& sample, const std::string& name) {
    std::string path = elsewhere + "/" + name;
    std::filesystem::copy_file(Sample(sample), path);
    chmod(path.c_str(), 0644);
    return path;
  };
  struct Case {
    const char* name;
    std::string path;
    bool by_name;  // ScanNamedObject, else ScanFile as the scanner and the service call it
    std::string want;
    std::int32_t want_bodies;
  };
  const std::string eicar = copy_elsewhere("eicar.com", "eicar.com");
  const std::string named = copy_elsewhere("eicar.com", "named.com");
  const std::string zip = copy_elsewhere("eicar_stored.zip", "eicar_stored.zip");
  const std::string clean = copy_elsewhere("clean.txt", "clean.txt");
  const Case cases[] = {
      {"file handed to the engine", eicar, false, eicar + "\tinfected: EICAR-Test-File", 1},
      {"file named for a walk", named, true, named + "\tinfected: EICAR-Test-File", 1},
      {"archive and its entries", zip, false, zip + "/eicar.com\tinfected: EICAR-Test-File", 1},
      {"clean file", clean, false, clean + "\tok. \n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartObjectStatistics();
    const std::size_t before = ReportText().size();
    CurrentScanState().CurrentLocation = group_;
    struct stat st;
    ASSERT_EQ(stat(c.path.c_str(), &st), 0);
    sys_test::PromptPipe console("");
    if (c.by_name) {
      EXPECT_EQ(ScanNamedObject(c.path.c_str()), 0);
    } else {
      EXPECT_EQ(
          ScanFile(c.path.c_str(), static_cast<std::uint64_t>(st.st_size), ScanModeFromLocation()),
          0);
    }
    const std::string report = ReportText().substr(before);
    EXPECT_TRUE(Contains(report, c.want)) << "got:\n" << report << "want a line:\n" << c.want;
    EXPECT_EQ(Counter(kEntryVirusBodies), c.want_bodies);
    EXPECT_EQ(CurrentScanState().CurrentLocation, group_) << "scanned under the host's location";
  }

  // The program's own executable: an infected one stops the run with class 7.
  CurrentScanState().SelfCheck = 1;
  CurrentScanState().CurrentLocation = group_;
  struct stat st;
  ASSERT_EQ(stat(eicar.c_str(), &st), 0);
  {
    sys_test::PromptPipe console("");
    (void)ScanFile(eicar.c_str(), static_cast<std::uint64_t>(st.st_size), ScanModeFromLocation());
  }
  CurrentScanState().SelfCheck = 0;
  EXPECT_EQ(CurrentScanState().ForcedResult, kResultSelfInfected);
  EXPECT_EQ(CurrentScanState().GoOn, 0);
  EngineSetStop(0);
  CurrentScanState().GoOn = 1;
  CurrentScanState().ForcedResult = 0;

  // A walk does not scan a link's target that lies outside every location.
  ASSERT_EQ(symlink(named.c_str(), (root_ + "/link.com").c_str()), 0);
  StartObjectStatistics();
  const std::size_t before = ReportText().size();
  sys_test::PromptPipe console("");
  EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
  const std::string report = ReportText().substr(before);
  EXPECT_FALSE(Contains(report, named)) << report;
  EXPECT_EQ(Counter(kEntryVirusBodies), 0);
}

// Disk images of a small IDE disk and its first partition, under a short folder name.
class SectorScenarioTest : public WalkScenarioTest {
 protected:
  static constexpr std::uint32_t kHeads = 16;
  static constexpr std::uint32_t kSectors = 63;
  static constexpr std::uint32_t kDiskSectors = kHeads * kSectors * 4;
  static constexpr std::uint32_t kStart = kSectors;
  static constexpr std::uint32_t kSize = kDiskSectors - kStart;

  static bool FixedGeometry(const DiskDevice&, const std::uint8_t*, DiskGeometry* geometry) {
    *geometry = {kHeads, kSectors, 4};
    return true;
  }
  static std::uint32_t ImageClass(const char* device) {
    const std::string path = device;
    return path.size() > 4 && path.compare(path.size() - 4, 4, "hda1") == 0 ? 80 : 0;
  }

  void SetUp() override {
    WalkScenarioTest::SetUp();
    ASSERT_TRUE(disks_.ok());
    while (CurrentDriveTable().count > 0) DriveTablePop();
    sink_ = std::tmpfile();
    CurrentPartitionReader().SetStreams(sink_, sink_);
    previous_query_ = SetDiskGeometryQuery(FixedGeometry);
    group_->Sectors = 1;
    CurrentScanState().CurrentLocation = group_;
    CurrentSectorPassSettings() = SectorPassSettings{};
    CurrentSectorPassSettings().master_boot_prefix = disks_.Path("hd");
    CurrentSectorPassSettings().device_class = ImageClass;
    MountTablePaths paths;
    paths.mtab = folder_.Write("mtab", disks_.Path("hda1") + " / ext2 rw 0 0\n");
    paths.proc_mounts = folder_.Path("none");
    paths.fstab = folder_.Path("none");
    SetMountTablePaths(paths);

    disk_test::DiskImage disk(kDiskSectors);
    disk.At(0) = sample_objects::CleanMbr(kStart, kSize);
    disk.SetEntry(0, 0, 6, kStart, kSize, kHeads, kSectors);
    ASSERT_TRUE(disk.WriteTo(disks_.Path("hda")));
    disk_test::DiskImage partition(kSize);
    clean_boot_ = sample_objects::CleanBootSector(kSize, kStart);
    partition.At(2) = clean_boot_;
    partition.At(0) = sample_objects::InfectSector(clean_boot_, 2);
    ASSERT_TRUE(partition.WriteTo(disks_.Path("hda1")));
  }
  void TearDown() override {
    SetMountTablePaths(MountTablePaths{});
    CurrentSectorPassSettings() = SectorPassSettings{};
    SetDiskGeometryQuery(previous_query_);
    (void)CurrentPartitionReader().Read(kPartitionReadQuiet, "");
    CurrentPartitionReader().SetStreams(nullptr, nullptr);
    if (sink_ != nullptr) std::fclose(sink_);
    while (CurrentDriveTable().count > 0) DriveTablePop();
    WalkScenarioTest::TearDown();
  }

  std::vector<std::uint8_t> BootSector() {
    std::vector<std::uint8_t> bytes = disk_test::ReadWholeFile(disks_.Path("hda1"));
    bytes.resize(512);
    return bytes;
  }

  testkit::TempFolder disks_ = testkit::TempFolder::Short();
  std::FILE* sink_ = nullptr;
  DiskGeometryQuery previous_query_ = nullptr;
  std::vector<std::uint8_t> clean_boot_;
};

TEST_F(SectorScenarioTest, InfectedBootSectorReported) {
  sys_test::PromptPipe console("");
  EXPECT_EQ(CheckBootSectors(RunOptions{}), kResultInfected);
  const std::string report = Reported();
  EXPECT_TRUE(Contains(report, "Boot sector of drive " + disks_.Path("hda1") + "\tinfected: "))
      << report;
  EXPECT_TRUE(Contains(report, "Master Boot Record of hda\tok. \n")) << report;
  EXPECT_NE(BootSector(), clean_boot_);
  EXPECT_EQ(CurrentDriveTable().count, 0);
}

TEST_F(SectorScenarioTest, InfectedBootSectorCured) {
  group_->InfectedAction = 2;
  sys_test::PromptPipe console("");
  EXPECT_EQ(CheckBootSectors(RunOptions{}), kResultAllDisinfected);
  EXPECT_TRUE(
      Contains(Reported(), "Boot sector of drive " + disks_.Path("hda1") + "\tdisinfected: "))
      << Reported();
  EXPECT_EQ(BootSector(), clean_boot_);
}

}  // namespace
