/*
 * Checks the object walk against real trees built in a temporary folder, while a scripted engine
 * records the name, mode and bytes handed to it. The fixture prepares one location covering the
 * tree; a test then changes link, exclusion or action settings, calls ScanNamedObject,
 * ScanDirectory or ScanFile, and compares the recorded calls with the counters, the report and the
 * console text. Current location, walk settings, scan state and profile are shared by the whole
 * process, so cases reset what an earlier walk left before starting another. Later tests build
 * chains of folders whose paths outgrow the object name, and watch descriptors, working folder and
 * shortened names.
 */
#include "scandriver/object_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/host_runtime.h"
#include "reporting/workstat.h"
#include "scandriver/actions.h"
#include "scandriver/driver_test_support.h"
#include "scandriver/engine_callback.h"
#include "scandriver/scripted_engine_for_tests.h"
#include "scandriver/walk_handover.h"
#include "support/sys_test_prompt.h"
#include "testkit/temp_folder.h"

namespace {

using driver_test::SetText;

// The entry constant is not itself an index: ObjectCounterIndex maps it to its slot. Values run
// from the last StartObjectStatistics, so a test with several cases must restart the statistics to
// compare one case alone.
std::int32_t Counter(int entry) {
  return CurrentObjectStatistics().counters[ObjectCounterIndex(entry)];
}

// Uses lstat, so a link would give its own mode. The mask drops the file type and keeps the twelve
// permission bits. A missing file gives 0, the same as a file with no permissions, so an expected
// nonzero mode also proves that the file is still there.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Takes the permission-bypassing capabilities out of the effective set while it lives, so that
// a test running as root meets file modes as a user does. ok() is false when that is impossible.
class WithoutDacOverride {
 public:
  // A process not running as root already meets file modes as a user does, so it has nothing to
  // drop and counts as ok at once. For root, ok_ stays false until both system calls have
  // succeeded.
  WithoutDacOverride() {
    if (geteuid() != 0) {
      ok_ = true;
      return;
    }
    // Version 3 of the interface spreads the capability sets over two 32-bit words, hence the
    // arrays of two. A pid of 0 means the calling thread.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2];
    // Starts from the saved sets, so just the effective bits below change. The permitted set keeps
    // both capabilities, and that is what lets the destructor raise them again.
    std::memcpy(lowered, saved_, sizeof lowered);
    // Both capabilities are numbered below 32 (1 and 2), so they lie in the first word: (1 << 1) |
    // (1 << 2) is 6, and those two bits are cleared.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ok_ = syscall(SYS_capset, &header_, lowered) == 0;
    // Kept apart from ok_, because a process that is not root is ok without having lowered
    // anything, and the destructor must then restore nothing.
    dropped_ = ok_;
  }
  ~WithoutDacOverride() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }
  // A copy would restore the capabilities when it died, while the original was still meant to keep
  // them lowered.
  WithoutDacOverride(const WithoutDacOverride&) = delete;
  WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{};
  // The sets as they were before lowering, written back whole by the destructor.
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
  bool dropped_ = false;
};

class ObjectWalkTest : public driver_test::DriverTest {
 protected:
  // Leaves one location that scans all files and sub-folders, follows no links and excludes
  // nothing, so a test states just the settings it departs from. The report is opened before its
  // text is saved in header_.
  void SetUp() override {
    DriverTest::SetUp();
    Profile& profile = CurrentProfile();
    profile.ReportFlags = kReportOn;
    OpenReport(kReportStart);
    header_ = ReportText();
    StartObjectStatistics();
    // The location belongs to the profile's list; the fixture keeps a pointer to it for changing
    // settings between walks.
    group_ = profile.Groups;
    ASSERT_NE(group_, nullptr);
    group_->Files = 1;
    group_->SubDirectories = 1;
    group_->FileMask = 2;
    group_->ExcludeFiles = 0;
    group_->LinkFlags = 0;
    SetText(group_->ExcludeMask, "");
    root_ = folder_.Path("tree");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(AddObject(group_, root_.c_str(), kObjectSelected), 1);
    // With no current location, a walk started by name has to find the one that fits the path.
    CurrentScanState().CurrentLocation = nullptr;
    // Detection actions pass over files inside the temporary folder, so it is set to a path that
    // holds none of the test files.
    CurrentObjectWalkSettings().temp_folder = "/nonexistent-temp";
  }
  // Clears the pointer to a location and the message handler before the base fixture is torn down,
  // so neither carries over from this test.
  void TearDown() override {
    CurrentScanState().CurrentLocation = nullptr;
    CurrentObjectWalkSettings().cannot_open_folder = nullptr;
    DriverTest::TearDown();
  }

  // Cuts off what the report held at the end of SetUp, so tests can compare the lines written
  // since then exactly.
  std::string Reported() { return ReportText().substr(header_.size()); }

  // Builds the tree most tests walk: nested folders, links to a file and a folder, a link back to
  // the top (a loop), a FIFO, a device node (when it can be made) and an excluded folder.
  void MakeTree() {
    Write("a.com", "aaaa");
    Write("skip.txt", "t");
    Mkdir("sub");
    Write("sub/b.exe", "bb");
    Mkdir("sub/deep");
    Write("sub/deep/c.bin", "c");
    Mkdir("excl");
    Write("excl/e.com", "e");
    // The target is relative and is resolved from the folder holding the link, so this leads to
    // a.com in the tree whatever the working folder is.
    ASSERT_EQ(symlink("a.com", Path("link_file").c_str()), 0);
    ASSERT_EQ(symlink("sub", Path("link_dir").c_str()), 0);
    // Resolved from sub/deep, two steps up is the top of the tree. A walk that followed this
    // without remembering visited folders would go round for ever.
    ASSERT_EQ(symlink("../..", Path("sub/deep/loop").c_str()), 0);
    // Opening a FIFO for reading blocks until a writer comes, so a walk that tried to open this
    // one would hang the test.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    // A character device: the walk must pass it by without opening it.
    (void)mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3));
    // The entry has an effect when the 2 bit of ExcludeFiles is set; with 0 or 1 the walk still
    // goes into this folder.
    ASSERT_EQ(AddObject(group_, Path("excl").c_str(), kObjectExcluded), 1);
  }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  void Write(const std::string& relative, const std::string& text) {
    folder_.Write("tree/" + relative, text);
  }
  // A failed assertion returns from this helper alone; the test is marked failed but carries on
  // with its next line.
  void Mkdir(const std::string& relative) {
    ASSERT_EQ(mkdir(Path(relative).c_str(), 0755), 0) << relative;
  }

  // The scanned names below the tree, sorted, relative to it.
  std::vector<std::string> ScannedBelowRoot(const scripted_engine::Scope& engine) const {
    std::vector<std::string> names;
    for (const std::string& name : engine.Names()) {
      // The compared prefix includes the slash, so a sibling such as "tree2" is not taken for part
      // of the tree. Names outside the tree are kept whole and show up in the comparison instead
      // of being lost.
      if (name.compare(0, root_.size() + 1, root_ + "/") == 0) {
        names.push_back(name.substr(root_.size() + 1));
      } else {
        names.push_back(name);
      }
    }
    // A folder listing comes in no fixed order, so names are compared sorted.
    std::sort(names.begin(), names.end());
    return names;
  }

  ScanLocation* group_ = nullptr;
  std::string root_;
  std::string header_;
};

// Used for failure messages; each name is followed by a space, the last one too.
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

// Four answers are told apart: the folder holds the path, the path runs on inside the folder's
// last name, the path is shorter than the folder, or they differ.
TEST(ComparePathPrefixTest, WholeComponentsOfNormalisedPaths) {
  struct Case {
    const char* name;
    const char* path;
    const char* folder;
    int want;
  };
  // Both sides are normalised first. "/home/../etc" becomes "/etc", which has 4 characters against
  // the 5 of "/home", so the answer is shorter even though the letters differ; "/etc/passwd" is
  // long enough and is a mismatch. A star matches just itself, yet a folder ending in one also
  // holds a path whose name runs on after it, as "/home/us*x" does.
  const Case cases[] = {
      {"below", "/home/user", "/home", kPrefixHolds},
      {"same", "/home", "/home", kPrefixHolds},
      {"trailing slashes", "/home/", "/home/", kPrefixHolds},
      {"name continues", "/homework", "/home", kPrefixInsideName},
      {"dot-dot climbs out", "/home/../etc", "/home", kPrefixShorter},
      {"dot-dot climbs out and on", "/home/../etc/passwd", "/home", kPrefixMismatch},
      {"dot-dot stays inside", "/home/x/../user", "/home", kPrefixHolds},
      {"dot-dot in the folder", "/etc/x", "/home/../etc", kPrefixHolds},
      {"repeated slashes and dots", "//home/./user//x", "/home/user", kPrefixHolds},
      {"shorter", "/ho", "/home", kPrefixShorter},
      {"mismatch", "/etcetera", "/home", kPrefixMismatch},
      {"star is a character", "/home/user", "/home/us*", kPrefixMismatch},
      {"star ends inside a name", "/home/us*x", "/home/us*", kPrefixHolds},
      {"root holds absolute", "/anything/at/all", "/", kPrefixHolds},
      {"root holds relative", "relative/name", "/", kPrefixHolds},
      {"empty folder holds all", "/x/y", "", kPrefixHolds},
      {"root is not below a folder", "/", "/home", kPrefixShorter},
      {"relative below relative", "a/b", "a", kPrefixHolds},
      {"relative dot-dot leaves", "a/../b", "a", kPrefixMismatch},
      {"case matters", "/Home/x", "/home", kPrefixMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComparePathPrefix(c.path, c.folder), c.want) << c.path << " vs " << c.folder;
  }
}

TEST_F(ObjectWalkTest, ScanModeFromLocationBits) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*set)(ScanLocation&);
    std::uint32_t want;
  };
  // Brings the location back to a mode of 0 before each case. Embedded is set to 1 because it
  // works the other way round: its bit appears in the mode when the field is 0. A new case that
  // sets some other field needs that field reset here as well.
  auto base = [](ScanLocation& l) {
    l.FileMask = 0;
    l.ExcludeFiles = 0;
    l.Packed = l.Archives = l.CodeAnalyser = l.RedundantScan = l.Warnings = 0;
    l.MailBases = l.MailPlain = 0;
    l.Embedded = 1;
  };
  // Each case sets one field, so the wanted value is that field's share of the mode. FileMask goes
  // in as a number from 0 to 3, while the others give one bit. ExcludeFiles gives 0x10 for 1 and 3
  // but nothing for 2, so just its lowest bit counts.
  const Case cases[] = {
      {"nothing", [](ScanLocation&) {}, 0},
      {"strict programs", [](ScanLocation& l) { l.FileMask = 1; }, 1},
      {"all files", [](ScanLocation& l) { l.FileMask = 2; }, 2},
      {"user masks", [](ScanLocation& l) { l.FileMask = 3; }, 3},
      {"exclude 1", [](ScanLocation& l) { l.ExcludeFiles = 1; }, 0x10},
      {"exclude 2 has no mask bit", [](ScanLocation& l) { l.ExcludeFiles = 2; }, 0},
      {"exclude 3", [](ScanLocation& l) { l.ExcludeFiles = 3; }, 0x10},
      {"packed", [](ScanLocation& l) { l.Packed = 1; }, 0x10000},
      {"archives", [](ScanLocation& l) { l.Archives = 1; }, 0x20000},
      {"code analyser", [](ScanLocation& l) { l.CodeAnalyser = 1; }, 0x40000},
      {"redundant", [](ScanLocation& l) { l.RedundantScan = 1; }, 0x80000},
      {"warnings", [](ScanLocation& l) { l.Warnings = 1; }, 0x100000},
      {"mail bases", [](ScanLocation& l) { l.MailBases = 1; }, 0x400000},
      {"plain mail", [](ScanLocation& l) { l.MailPlain = 1; }, 0x800000},
      {"no embedded", [](ScanLocation& l) { l.Embedded = 0; }, 0x8000000},
      {"self-extracting not used", [](ScanLocation& l) { l.SelfExtArchives = 1; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base(*group_);
    c.set(*group_);
    CurrentScanState().CurrentLocation = group_;
    EXPECT_EQ(ScanModeFromLocation(), c.want);
  }
  // Without a current location the mode is 0 and no location is read.
  CurrentScanState().CurrentLocation = nullptr;
  EXPECT_EQ(ScanModeFromLocation(), 0u);
}

// Three sources of exclusion are covered: /proc, the folder set for an action, and the excluded
// objects of the locations. The first two hold whatever ExcludeFiles is; the third needs its 2
// bit.
TEST_F(ObjectWalkTest, ExcludedPaths) {
  Profile& profile = CurrentProfile();
  // This folder is not created, so a match cannot depend on its being on disk. The path
  // "tree/../infected" must come out as the same folder after normalising.
  SetText(profile.Actions[kActionInfected].Folder, folder_.Path("infected").c_str());
  ASSERT_EQ(AddObject(group_, "/var/spool", kObjectExcluded), 1);
  ScanLocation* second = InitLocation(nullptr);
  ASSERT_NE(second, nullptr);
  // Excluded in a second location while group_ stays the current one: the cases expect the
  // excluded folders of all listed locations to count, not just those of the current location.
  ASSERT_EQ(AddObject(second, "/srv/skip", kObjectExcluded), 1);
  AppendLocation(&profile.Groups, second);
  struct Case {
    const char* name;
    std::string path;
    int exclude_files;
    int want;
  };
  // The same path under /var/spool gives 0 with ExcludeFiles 1 and 1 with 2. "/var/spooler" is a
  // different name, and "/var/spool/../log" becomes "/var/log", so both stay in the scan even with
  // 3.
  const Case cases[] = {
      {"proc with exclude 0", "/proc", 0, 1},
      {"below proc with exclude 1", "/proc/1/fd", 1, 1},
      {"proc-like name", "/process", 0, 0},
      {"quarantine folder", folder_.Path("infected/x"), 0, 1},
      {"quarantine by dot-dot", folder_.Path("tree/../infected"), 1, 1},
      {"excluded folder, exclude 1", "/var/spool/mail", 1, 0},
      {"excluded folder, exclude 2", "/var/spool/mail", 2, 1},
      {"excluded folder of another group", "/srv/skip", 3, 1},
      {"name continues", "/var/spooler", 3, 0},
      {"climbs out of the excluded folder", "/var/spool/../log", 3, 0},
      {"plain path", "/usr/bin", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    group_->ExcludeFiles = static_cast<std::uint8_t>(c.exclude_files);
    CurrentScanState().CurrentLocation = group_;
    EXPECT_EQ(IsExcludedPath(c.path.c_str()), c.want) << c.path;
  }
}

TEST_F(ObjectWalkTest, ExcludeMasks) {
  // Holds four masks parted by a semicolon, a comma with a space, and a colon, so each of these
  // separators is exercised in one text.
  SetText(group_->ExcludeMask, "*.txt;*.log, core:x?");
  CurrentScanState().CurrentLocation = group_;
  struct Case {
    const char* name;
    const char* path;
    int exclude_files;
    int want;
  };
  // Masks apply when the 1 bit of ExcludeFiles is set, so 1 and 3 match while 0 and 2 do not. Just
  // the last component is compared: "/a/core/prog" is tried as "prog" and misses the mask "core".
  // The mask "x?" takes "xy", a name of exactly two characters.
  const Case cases[] = {
      {"txt", "/a/b/readme.txt", 1, 1},
      {"log with exclude 3", "/a/b/x.log", 3, 1},
      {"no masks with exclude 2", "/a/b/x.log", 2, 0},
      {"no masks with exclude 0", "/a/b/x.log", 0, 0},
      {"only the name is matched", "/a/core/prog", 1, 0},
      {"bare name", "core", 1, 1},
      {"question mark", "/x/xy", 1, 1},
      {"other", "/a/b/prog.com", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    group_->ExcludeFiles = static_cast<std::uint8_t>(c.exclude_files);
    EXPECT_EQ(MatchExcludeMasks(c.path), c.want) << c.path;
  }
}

TEST_F(ObjectWalkTest, SelectLocationSetsUserMasks) {
  // Selecting a location fills the mask list inside the engine object, so the engine has to exist
  // before the first selection and is ended after the last look at it.
  ASSERT_EQ(EngineInit(), 1);
  ScanLocation* second = InitLocation(nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(AddObject(second, "/data", kObjectSelected), 1);
  // Listed with no flags, so it is known to the location but not selected, and a path below it
  // must find no location.
  ASSERT_EQ(AddObject(second, "/unselected", 0), 1);
  // 3 is the mode that goes by the user's masks.
  second->FileMask = 3;
  SetText(second->UserMask, "*.doc;*.xls,*.abcdefghij:*.abcdefghijk *.mdb");
  AppendLocation(&CurrentProfile().Groups, second);

  EXPECT_EQ(SelectLocationForPath("/data/x/y"), 1);
  EXPECT_EQ(CurrentScanState().CurrentLocation, second);
  // "*.abcdefghijk" has 13 characters and is left out; "*.abcdefghij" has 12.
  EXPECT_EQ(g_scan_engine->user_masks->Count(), 4);
  // The location is chosen by the path's text, as no file "x" exists in the tree.
  EXPECT_EQ(SelectLocationForPath(Path("x").c_str()), 1);
  EXPECT_EQ(CurrentScanState().CurrentLocation, group_);
  EXPECT_EQ(SelectLocationForPath("/unselected/x"), 0);
  // "/database" starts with the letters of "/data" but is another name, so nothing is selected. A
  // failed selection leaves the current location as the last success set it.
  EXPECT_EQ(SelectLocationForPath("/database"), 0);
  EXPECT_EQ(CurrentScanState().CurrentLocation, group_);
  EngineDone();
}

TEST_F(ObjectWalkTest, WalksTheTreeUnderTheLocationRules) {
  MakeTree();
  struct Case {
    const char* name;
    int symlinks;
    int exclude_files;
    int sub_directories;
    std::vector<std::string> want;
    int folders;
  };
  // The folder count includes the top: tree, sub, sub/deep and excl make 4, leaving out excl makes
  // 3, and without sub-folders just the top remains. In that last case the links are followed, so
  // a.com still comes twice, once by itself and once through link_file, but link_dir is not
  // entered.
  const Case cases[] = {
      {"links not followed",
       0,
       0,
       1,
       {"a.com", "excl/e.com", "skip.txt", "sub/b.exe", "sub/deep/c.bin"},
       4},
      {"mode 1 does not follow either",
       1,
       0,
       1,
       {"a.com", "excl/e.com", "skip.txt", "sub/b.exe", "sub/deep/c.bin"},
       4},
      // The linked file is scanned once more by its target's name; the linked folder and the
      // loop lead to folders already walked.
      {"links followed",
       2,
       0,
       1,
       {"a.com", "a.com", "excl/e.com", "skip.txt", "sub/b.exe", "sub/deep/c.bin"},
       4},
      {"exclude masks", 0, 1, 1, {"a.com", "excl/e.com", "sub/b.exe", "sub/deep/c.bin"}, 4},
      {"excluded folders", 0, 2, 1, {"a.com", "skip.txt", "sub/b.exe", "sub/deep/c.bin"}, 3},
      {"both", 0, 3, 1, {"a.com", "sub/b.exe", "sub/deep/c.bin"}, 3},
      {"no sub-folders", 2, 0, 0, {"a.com", "a.com", "skip.txt"}, 1},
  };
  // The mask is in place for all cases and takes effect in those whose ExcludeFiles has the 1 bit,
  // namely 1 and 3.
  SetText(group_->ExcludeMask, "*.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scripted engine per case, so names recorded by one walk do not count towards the next.
    scripted_engine::Scope engine;
    StartObjectStatistics();
    CurrentScanState().CurrentLocation = nullptr;
    group_->LinkFlags = static_cast<std::uint8_t>(c.symlinks);
    group_->ExcludeFiles = static_cast<std::uint8_t>(c.exclude_files);
    group_->SubDirectories = static_cast<std::uint8_t>(c.sub_directories);
    EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
    std::vector<std::string> got = ScannedBelowRoot(engine);
    EXPECT_EQ(got, c.want) << "got " << Joined(got) << "want " << Joined(c.want);
    EXPECT_EQ(Counter(kEntryFolders), c.folders);
    // The FIFO, the device, the loop and the unfollowed links are passed over quietly; none of
    // them may count as an I/O error.
    EXPECT_EQ(Counter(kEntryIoErrors), 0);
    for (const scripted_engine::Call& call : scripted_engine::Current().calls) {
      EXPECT_EQ(call.type, kObjectFile);
      // The mode handed to the engine must be the one worked out from this location's settings as
      // the case has just set them.
      EXPECT_EQ(call.mode, ScanModeFromLocation(*group_)) << call.name;
    }
  }
}

TEST_F(ObjectWalkTest, FolderWithTrailingSlashIsWalkedTheSame) {
  Write("one.com", "1");
  std::vector<std::string> plain;
  {
    scripted_engine::Scope engine;
    EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
    plain = engine.Names();
  }
  scripted_engine::Scope engine;
  CurrentScanState().CurrentLocation = nullptr;
  // Joining "tree/" and a name carelessly would give a double slash. The names must match those of
  // the plain walk to the letter.
  EXPECT_EQ(ScanNamedObject((root_ + "/").c_str()), kNamedFolder);
  EXPECT_EQ(engine.Names(), plain);
  EXPECT_EQ(plain, std::vector<std::string>{Path("one.com")});
}

TEST_F(ObjectWalkTest, SubFoldersAtTheEnd) {
  CurrentProfile().ScanSubDirAtEnd = 1;
  Mkdir("d1");
  Mkdir("d2");
  Write("d1/x", "x");
  Write("d2/y", "y");
  Write("f1", "1");
  Write("f2", "2");
  Write("f3", "3");
  scripted_engine::Scope engine;
  EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
  std::vector<std::string> names = engine.Names();
  ASSERT_EQ(names.size(), 5u) << Joined(names);
  // Only the position of the three files is checked: they must come before anything from d1 or d2.
  // The order within either group depends on the folder listing and is left open.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(names[i].find("/d"), std::string::npos) << "call " << i << ": " << names[i];
  }
}

TEST_F(ObjectWalkTest, LinkedFolderOnAnotherFileSystem) {
  struct stat tree_st;
  struct stat shm_st;
  ASSERT_EQ(stat(root_.c_str(), &tree_st), 0);
  // The test needs two folders with different device numbers; where /dev/shm is missing or shares
  // the tree's file system there is nothing to compare.
  if (stat("/dev/shm", &shm_st) != 0 || shm_st.st_dev == tree_st.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  testkit::TempFolder other_folder("/dev/shm");
  ASSERT_TRUE(other_folder.ok());
  const std::string& other = other_folder.path();
  std::string file = other + "/far.com";
  ASSERT_EQ(std::system(("echo x > " + file).c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), Path("far").c_str()), 0);
  Write("near.com", "n");
  // The link's target must itself be covered by a location, otherwise the walk reports it as not
  // included and does not scan it.
  ASSERT_EQ(AddObject(group_, other.c_str(), kObjectSelected), 1);
  struct Case {
    const char* name;
    std::uint8_t link_flags;
    std::vector<std::string> want;
  };
  // A followed link leads to a folder that is walked on its own file system, whether or not the
  // walk crosses file systems.
  const Case cases[] = {
      {"does not cross file systems", 2, {file, Path("near.com")}},
      {"crosses", 2 | kLinkCrossFs, {file, Path("near.com")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_engine::Scope engine;
    CurrentScanState().CurrentLocation = nullptr;
    group_->LinkFlags = c.link_flags;
    EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
    std::vector<std::string> got = engine.Names();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << Joined(got);
  }
  std::filesystem::remove_all(other);
}

TEST_F(ObjectWalkTest, LinkedFolderOutsideEveryLocationIsReported) {
  std::string outside = folder_.Path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  folder_.Write("outside/o.com", "o");
  // The link lies inside the tree but its target lies beside it, where no location reaches. Being
  // reached through a selected folder is not enough to have it scanned.
  ASSERT_EQ(symlink(outside.c_str(), Path("out").c_str()), 0);
  group_->LinkFlags = 2;
  // Gives the program an empty input and collects what it prints, so the same line can be checked
  // on the console and in the report.
  sys_test::PromptPipe console("");
  scripted_engine::Scope engine;
  EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
  EXPECT_TRUE(engine.Names().empty()) << Joined(engine.Names());
  std::string line = "Directory " + outside + " wasn't included in enabled paths.\n";
  EXPECT_EQ(Reported(), line);
  EXPECT_EQ(console.Printed(), line);
}

// Covers a file and a folder without permissions in one walk. The walk must note both and still
// reach the readable file beside them.
TEST_F(ObjectWalkTest, UnreadableObjectsAreIoErrors) {
  Write("locked.com", "secret");
  Write("open.com", "o");
  Mkdir("closed");
  Write("closed/inner.com", "i");
  ASSERT_EQ(chmod(Path("locked.com").c_str(), 0), 0);
  ASSERT_EQ(chmod(Path("closed").c_str(), 0), 0);
  sys_test::PromptPipe console("");
  {
    // The inner block ends the lowered state before the clean-up and the checks that follow.
    WithoutDacOverride lowered;
    if (!lowered.ok()) GTEST_SKIP() << "cannot give up the permission override";
    scripted_engine::Scope engine;
    EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
    EXPECT_EQ(engine.Names(), std::vector<std::string>{Path("open.com")});
  }
  // Mode 0 would keep a user who is not root from emptying the folder when the temporary tree is
  // removed.
  chmod(Path("closed").c_str(), 0755);
  // One error for the file and one for the folder. The folder count is 2 because the closed folder
  // is counted along with the top, although it could not be opened.
  EXPECT_EQ(Counter(kEntryIoErrors), 2);
  EXPECT_EQ(Counter(kEntryFolders), 2);
  std::string report = Reported();
  // The two outputs differ in form: the console line begins with a carriage return to overwrite
  // what stands on the current line, while the report puts a tab after the name and a space before
  // the line end.
  EXPECT_NE(console.Printed().find("\r" + Path("locked.com") + " read access denied.\n"),
            std::string::npos)
      << console.Printed();
  EXPECT_NE(report.find(Path("locked.com") + "\tread access denied. \n"), std::string::npos)
      << report;
  EXPECT_NE(report.find(Path("closed") + "\tread access denied. \n"), std::string::npos) << report;
}

// Filled by the handler below, which captures nothing and so needs a place outside the test to
// collect its folders.
std::vector<std::string> g_folders_not_opened;

TEST_F(ObjectWalkTest, FolderThatCannotBeOpenedGoesToTheProgramsOwnMessage) {
  Mkdir("closed");
  Write("closed/inner.com", "i");
  ASSERT_EQ(chmod(Path("closed").c_str(), 0), 0);
  g_folders_not_opened.clear();
  sys_test::PromptPipe console("");
  {
    WithoutDacOverride lowered;
    if (!lowered.ok()) GTEST_SKIP() << "cannot give up the permission override";
    scripted_engine::Scope engine;
    // When this handler is set, it receives the folder's path in place of the usual line. The I/O
    // error is still counted, as the checks after the walk show.
    CurrentObjectWalkSettings().cannot_open_folder = [](const char* folder) {
      g_folders_not_opened.push_back(folder);
    };
    EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
    EXPECT_TRUE(engine.Names().empty());
  }
  chmod(Path("closed").c_str(), 0755);
  EXPECT_EQ(g_folders_not_opened, std::vector<std::string>{Path("closed")});
  EXPECT_EQ(Counter(kEntryIoErrors), 1);
  EXPECT_EQ(Reported().find("read access denied."), std::string::npos) << Reported();
}

TEST_F(ObjectWalkTest, UnreadableFileLineGoesToTheReplyLines) {
  Write("locked.com", "secret");
  ASSERT_EQ(chmod(Path("locked.com").c_str(), 0), 0);
  PointerArray replies;
  sys_test::PromptPipe console("");
  {
    WithoutDacOverride lowered;
    if (!lowered.ok()) GTEST_SKIP() << "cannot give up the permission override";
    // Points at an array local to this test, so it is set after the skip check and cleared right
    // after the block; no way out leaves it pointing at a dead object.
    CurrentScanState().ReplyLines = &replies;
    scripted_engine::Scope engine;
    // An unreadable file gives 0, the same as a scanned one. The failure shows in the error
    // counter and in the line, not in the returned value.
    EXPECT_EQ(ScanNamedObject(Path("locked.com").c_str()), 0);
    EXPECT_TRUE(engine.Names().empty());
  }
  CurrentScanState().ReplyLines = nullptr;
  ASSERT_EQ(replies.Count(), 1);
  EXPECT_EQ(std::string(static_cast<char*>(replies[0])),
            Path("locked.com") + "\tread access denied. \n");
  // The array holds plain C strings, which whoever takes them releases with free, after the last
  // use of the text.
  std::free(replies[0]);
  // The file counts as met even though the engine was not handed its name.
  EXPECT_EQ(Counter(kEntryFiles), 1);
  EXPECT_EQ(Counter(kEntryIoErrors), 1);
}

TEST_F(ObjectWalkTest, ScannerCallsAnUnreadableFileAnIoError) {
  Write("locked.com", "secret");
  ASSERT_EQ(chmod(Path("locked.com").c_str(), 0), 0);
  // With this variant the line for an unreadable file reads "I/O error." instead of "read access
  // denied.". The setting is global, so both the skip and the normal way out put the default back.
  SetCallbackVariant(CallbackVariant{true, nullptr, nullptr});
  sys_test::PromptPipe console("");
  {
    WithoutDacOverride lowered;
    if (!lowered.ok()) {
      SetCallbackVariant(CallbackVariant{});
      GTEST_SKIP() << "cannot give up the permission override";
    }
    scripted_engine::Scope engine;
    EXPECT_EQ(ScanNamedObject(Path("locked.com").c_str()), 0);
  }
  SetCallbackVariant(CallbackVariant{});
  EXPECT_EQ(Reported(), Path("locked.com") + "\tI/O error. \n");
  EXPECT_EQ(Counter(kEntryIoErrors), 1);
}

TEST_F(ObjectWalkTest, NamedObjects) {
  Write("f.com", "ffff");
  Mkdir("d");
  Write("d/g.com", "g");
  ASSERT_EQ(symlink("d", Path("ld").c_str()), 0);
  ASSERT_EQ(symlink("f.com", Path("lf").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  // Lies beside the tree and not in it, so no location covers it. The folder "away" below is
  // placed likewise.
  std::string elsewhere = folder_.Write("elsewhere.com", "e");
  ASSERT_EQ(mkdir(folder_.Path("away").c_str(), 0755), 0);
  std::string away = folder_.Write("away/away.com", "a");
  struct Case {
    const char* name;
    std::string object;
    int symlinks;
    int files;
    int want;
    std::vector<std::string> scanned;
  };
  // A scanned file gives 0, a folder its own value, and a folder reached by a link a third one.
  // LinkFlags 0 and 3 pass a named link over, while 1 and 2 follow it; in a walk, 1 does not
  // follow the links it meets. What is reached by a link is recorded under the target's name, so
  // "ld" yields "d/g.com".
  const Case cases[] = {
      {"file", Path("f.com"), 0, 1, 0, {Path("f.com")}},
      {"folder", Path("d"), 0, 1, kNamedFolder, {Path("d/g.com")}},
      {"files off", Path("f.com"), 0, 0, kNamedNothing, {}},
      {"link not followed", Path("lf"), 0, 1, kNamedNothing, {}},
      {"linked file", Path("lf"), 2, 1, 0, {Path("f.com")}},
      {"linked file, links named on the command line followed",
       Path("lf"),
       1,
       1,
       0,
       {Path("f.com")}},
      {"linked folder, links named on the command line followed",
       Path("ld"),
       1,
       1,
       kNamedLinkedFolder,
       {Path("d/g.com")}},
      {"link not followed with -LP", Path("lf"), 3, 1, kNamedNothing, {}},
      {"linked folder", Path("ld"), 2, 1, kNamedLinkedFolder, {Path("d/g.com")}},
      {"fifo", Path("fifo"), 0, 1, kNamedNothing, {}},
      // Objects named in a request are scanned even when no location lists them.
      {"outside every location", elsewhere, 0, 1, 0, {elsewhere}},
      {"folder outside every location", folder_.Path("away"), 0, 1, kNamedFolder, {away}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_engine::Scope engine;
    CurrentScanState().CurrentLocation = nullptr;
    group_->LinkFlags = static_cast<std::uint8_t>(c.symlinks);
    // With Files at 0 a named file is passed over and the answer is that nothing was scanned, not
    // that an error occurred.
    group_->Files = static_cast<std::uint8_t>(c.files);
    EXPECT_EQ(ScanNamedObject(c.object.c_str()), c.want);
    EXPECT_EQ(engine.Names(), c.scanned) << Joined(engine.Names());
  }
}

// A named object that the exclusions pass over is not scanned, and the line says why.
TEST_F(ObjectWalkTest, NamedObjectsPassedOverByExclusionsTellWhy) {
  Mkdir("ex");
  Write("ex/v.com", "v");
  Write("x.skip", "s");
  Write("ok.com", "o");
  ASSERT_EQ(mkdir(folder_.Path("infected").c_str(), 0755), 0);
  // Beside the tree, so the folder of copies is the one exclusion that can apply to this file.
  const std::string copy = folder_.Write("infected/i.com", "i");
  SetText(CurrentProfile().Actions[kActionInfected].Folder, folder_.Path("infected").c_str());
  ASSERT_EQ(AddObject(group_, Path("ex").c_str(), kObjectExcluded), 1);
  SetText(group_->ExcludeMask, "*.skip");
  // Sets both bits, so exclusion by mask and by folder are in force together and the reason must
  // name the one that applied.
  group_->ExcludeFiles = 3;
  struct Case {
    const char* name;
    std::string object;
    int want;
    std::string want_reason;  // empty: scanned, no line
  };
  const Case cases[] = {
      {"excluded folder", Path("ex"), kNamedExcluded, "it lies in an excluded folder (-XD)"},
      {"file in an excluded folder", Path("ex/v.com"), kNamedExcluded,
       "it lies in an excluded folder (-XD)"},
      {"file by an exclude mask", Path("x.skip"), kNamedExcluded,
       "its name matches an exclude mask (-XF)"},
      {"file in a copy folder", copy, kNamedExcluded,
       "it lies in a folder of infected, suspicious or corrupted copies"},
      {"below /proc", "/proc/self/status", kNamedExcluded, "/proc is never scanned"},
      {"scanned", Path("ok.com"), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_engine::Scope engine;
    CurrentScanState().CurrentLocation = nullptr;
    std::string line;
    // The second argument receives the explanation. It must stay empty for an object that was
    // scanned, which the last case checks.
    EXPECT_EQ(ScanNamedObject(c.object.c_str(), &line), c.want);
    const std::string want =
        c.want_reason.empty() ? ""
                              : "Object " + c.object + " was not scanned: " + c.want_reason + ".\n";
    EXPECT_EQ(line, want);
    EXPECT_EQ(engine.Names().size(), c.want_reason.empty() ? 1u : 0u) << Joined(engine.Names());
  }
  // The folder is a profile setting, so it is emptied again once the cases are done.
  SetText(CurrentProfile().Actions[kActionInfected].Folder, "");
}

TEST_F(ObjectWalkTest, MissingObjectIsReported) {
  scripted_engine::Scope engine;
  std::string missing = Path("missing");
  EXPECT_EQ(ScanNamedObject(missing.c_str()), kNamedNotFound);
  // The text in brackets is the system's own wording for a path that does not exist, so the error
  // has to be read before another call can change it.
  EXPECT_EQ(Reported(),
            "I cant find object " + missing + " (error string: No such file or directory).\n");
  EXPECT_TRUE(engine.Names().empty());
}

TEST_F(ObjectWalkTest, ListTextDecidesForTheFirstLocation) {
  std::string listed = folder_.Write("tree/listed.com", "l");
  std::string other = folder_.Write("tree/other.com", "o");
  // The wanted name is neither the first nor the last line, and it ends in CR LF, so the carriage
  // return must not become part of the name compared.
  std::string list = "x\r\n" + listed + "\r\n" + root_ + "\n";
  scripted_engine::Scope engine;
  CurrentObjectWalkSettings().list_text = list.c_str();
  CurrentScanState().CurrentLocation = group_;
  EXPECT_EQ(ScanNamedObject(listed.c_str()), 0);
  // This file lies in a selected folder, but with a list in place that no longer suffices: its own
  // name has to be on a line.
  EXPECT_EQ(ScanNamedObject(other.c_str()), kNamedNothing);
  EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedNothing);  // a folder line is not walked
  EXPECT_EQ(engine.Names(), std::vector<std::string>{listed});
}

TEST_F(ObjectWalkTest, MemoryFilesOffForLargeFiles) {
  std::string big = folder_.Write("tree/big", std::string(2048, 'b'));
  std::string small = folder_.Write("tree/small", "s");
  std::string exact = folder_.Write("tree/exact", std::string(1024, 'e'));
  // These settings are shared by the process, so a copy is taken now and written back at the end.
  HostSettings saved = HostConfig();
  HostConfig().use_memory_files = true;
  // The limit is in units of 1024 bytes. With 1, the file of 1024 bytes still uses memory files
  // and the one of 2048 does not, so the limit itself is allowed.
  CurrentProfile().LimitForMemFiles = 1;
  scripted_engine::Scope engine;
  CurrentScanState().CurrentLocation = group_;
  for (const std::string& file : {big, small, exact}) {
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(ScanFile(file.c_str(), st.st_size, 0), 0);
  }
  // Bound by reference, so the call made further down appears in it and can be read with back().
  const auto& calls = scripted_engine::Current().calls;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[0].memory_files);
  EXPECT_TRUE(calls[1].memory_files);
  EXPECT_TRUE(calls[2].memory_files);
  // The large file turned the setting off for its own scan; afterwards it must be on again, or the
  // files that follow would lose it too.
  EXPECT_TRUE(HostConfig().use_memory_files);
  EXPECT_EQ(calls[0].size, 2048u);
  // -1 stands for no limit, so the same file of 2048 bytes now keeps memory files on.
  CurrentProfile().LimitForMemFiles = -1;
  EXPECT_EQ(ScanFile(big.c_str(), 2048, 0), 0);
  EXPECT_TRUE(calls.back().memory_files);
  HostConfig() = saved;
}

TEST_F(ObjectWalkTest, TopLevelNameAndIdentityWhileTheEngineRuns) {
  std::string file = folder_.Write("tree/x.com", "x");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  scripted_engine::Scope engine;
  std::size_t length = 0;
  FileIdentity identity;
  // The name length and identity are there just for the duration of the engine's run, so they have
  // to be copied from inside the call.
  scripted_engine::Current().on_call = [&](ScanObject&) {
    length = CurrentScanState().TopLevelNameLength;
    identity = CurrentScanState().TopLevelIdentity;
  };
  scripted_engine::Current().answer = 1;
  CurrentScanState().CurrentLocation = group_;
  EXPECT_EQ(ScanFile(file.c_str(), 1, 0), 1);  // the engine's stop flag comes back
  EXPECT_EQ(length, file.size());
  EXPECT_TRUE(identity.known);
  EXPECT_EQ(identity.inode, static_cast<std::uint64_t>(st.st_ino));
  // Both must be cleared when the scan returns, or a later file could be taken for this one.
  EXPECT_EQ(CurrentScanState().TopLevelNameLength, 0u);
  EXPECT_FALSE(CurrentScanState().TopLevelIdentity.known);
}

TEST_F(ObjectWalkTest, ActionBlocksAfterDetections) {
  Profile& profile = CurrentProfile();
  profile.Actions[kActionInfected].ChModTo = 0600;
  profile.Actions[kActionSuspicious].ChModTo = 0640;
  profile.Actions[kActionCorrupted].ChModTo = 0400;
  std::string temp = folder_.Path("tmp");
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  CurrentObjectWalkSettings().temp_folder = temp.c_str();
  sys_test::PromptPipe console("");
  using namespace ScanResultFlags;
  struct Case {
    const char* name;
    std::string file;
    std::uint32_t result;
    std::uint16_t nesting;
    mode_t want;
  };
  // Files start at 0644, so that value means no action was taken. A detection already disinfected
  // or deleted, one inside an archive and one in the temporary folder are all left alone. A
  // warning takes the block for suspicious files and ends at 0640. The scripted engine merely
  // claims the deletion, so that file is still there to be looked at.
  const Case cases[] = {
      {"clean", Path("clean"), 0, 0, 0644},
      {"infected", Path("infected"), kInfected, 0, 0600},
      {"infected and disinfected", Path("cured"), kInfected | kDisinfected, 0, 0644},
      {"infected and deleted", Path("deleted"), kInfected | kDeleted, 0, 0644},
      {"suspicious", Path("suspicious"), kSuspicious, 0, 0640},
      {"warning", Path("warning"), kWarning, 0, 0640},
      {"corrupted", Path("corrupted"), kCorrupted, 0, 0400},
      {"inside an archive", Path("nested"), kInfected, 1, 0644},
      {"service's temporary file", temp + "/TEZ00000001.tmp", kInfected, 0, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The explicit chmod makes the starting mode 0644 whatever the umask is.
    ASSERT_EQ(std::system(("printf x > '" + c.file + "' && chmod 644 '" + c.file + "'").c_str()),
              0);
    scripted_engine::Scope engine;
    CurrentObjectWalkSettings().temp_folder = temp.c_str();
    scripted_engine::Current().results[c.file] = c.result;
    const std::uint16_t nesting = c.nesting;
    // Raises the nesting on the object during the engine's call, as if the detection came from
    // inside an archive. The number is captured by value.
    scripted_engine::Current().on_call = [nesting](ScanObject& o) { o.archive_nesting = nesting; };
    CurrentScanState().CurrentLocation = group_;
    EXPECT_EQ(ScanFile(c.file.c_str(), 1, 0), 0);
    EXPECT_EQ(ModeOf(c.file), c.want) << std::oct << ModeOf(c.file);
  }
}

TEST_F(ObjectWalkTest, StopEndsTheWalk) {
  for (const char* name : {"a", "b", "c", "d"}) Write(name, "x");
  scripted_engine::Scope engine;
  // Clears the go-on flag during the first file. One name must be recorded, so the walk has to
  // look at the flag before it hands over another file.
  scripted_engine::Current().on_call = [](ScanObject&) { CurrentScanState().GoOn = 0; };
  EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
  EXPECT_EQ(engine.Names().size(), 1u);
  // The flag is shared state and would stop any walk that came after.
  CurrentScanState().GoOn = 1;
}

// Makes `depth` nested folders named `folder_name` below `top`, through descriptors (the chain
// outgrows the longest path the system takes), each with a file "f" when `with_files`, and the
// file "x.com" holding `bottom_text` in the deepest. Returns the path of that file.
std::string MakeChain(const std::string& top, int depth, const std::string& folder_name,
                      bool with_files, const std::string& bottom_text) {
  // O_EXCL makes an existing file a failure, and so is a write that comes up short, so a chain
  // reported as made holds exactly the intended files.
  auto put = [](int folder, const char* name, const std::string& text) {
    int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    return ok;
  };
  std::string path = top;
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A file "f" goes into the top and into each level but the deepest, which gives `depth` of them;
  // with "x.com" the chain holds depth + 1 files.
  for (int level = 0; level < depth && fd >= 0; ++level) {
    if (with_files && !put(fd, "f", "f")) return std::string();
    if (mkdirat(fd, folder_name.c_str(), 0755) != 0) return std::string();
    int next = openat(fd, folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The next folder is opened before its parent is closed, so just one or two descriptors are in
    // use however deep the chain goes.
    close(fd);
    fd = next;
    path += "/" + folder_name;
  }
  // Failure is told by an empty string, which callers must check before they use the path.
  if (fd < 0 || !put(fd, "x.com", bottom_text)) return std::string();
  close(fd);
  return path + "/x.com";
}

// The listing itself holds a descriptor open and is counted too. That adds the same amount each
// time, so differences between two results are sound.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Gives an empty string when getcwd fails, for example when the path does not fit the buffer.
std::string WorkingFolder() {
  std::vector<char> buffer(PATH_MAX);
  return getcwd(buffer.data(), buffer.size()) != nullptr ? buffer.data() : "";
}

TEST(ShortenedObjectNameTest, FitsTheObjectName) {
  const std::string name(200, 'n');
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  };
  // 1 + 504 + 6 characters make 511, the longest path here that must come back unchanged; one more
  // "a" below makes 512 and forces shortening.
  const std::string fits = "/" + std::string(504, 'a') + "/b.com";
  const std::string over = "/" + std::string(505, 'a') + "/b.com";
  const std::string deep = "/top/" + name + "/" + name + "/" + name + "/" + name + "/x.com";
  // For 512 characters the first 120 are kept, cut inside the long folder name, then "/.../" and
  // the file name. The deep path has 814 characters and keeps whole names: "/top", then the last
  // two folders and the file, 416 in all. A third folder of 201 more would make 617, which is too
  // long.
  const Case cases[] = {
      {"short", "/a/b.com", "/a/b.com"},
      {"511 characters", fits, fits},
      {"512 characters: the start and the file name", over,
       "/" + std::string(119, 'a') + "/.../b.com"},
      {"folders whole at both ends", deep, "/top/.../" + name + "/" + name + "/x.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = ShortenedObjectName(c.path);
    EXPECT_LE(got.size(), kMaxWalkPath);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(ObjectWalkTest, FileWithALongPathIsScannedInItsFolder) {
  const std::string whole = MakeChain(root_, 20, std::string(200, 'p'), false, "bottom");
  ASSERT_FALSE(whole.empty());
  ASSERT_GE(whole.size(), 4000u);
  const std::string before = WorkingFolder();
  scripted_engine::Scope engine;
  std::string whole_seen;
  // Asks for the whole path while the file is being scanned, giving the shortened name as the
  // engine sees it. An empty name is passed if no top-level file is set, so the comparison below
  // would then fail.
  scripted_engine::Current().on_call = [&](ScanObject&) {
    whole_seen = WholeObjectPath(CurrentScanState().TopLevelNameLength > 0
                                     ? std::string(ShortenedObjectName(whole)).c_str()
                                     : "");
  };
  EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
  const auto& calls = scripted_engine::Current().calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, ShortenedObjectName(whole));
  EXPECT_EQ(calls[0].name.compare(0, root_.size(), root_), 0) << calls[0].name;
  // The file is opened by its bare name, so its folder has to be the place names are resolved from
  // at that moment. The working folder must be back where it was once the walk ends.
  EXPECT_EQ(calls[0].opened, "x.com");
  EXPECT_EQ(calls[0].data, "bottom");
  EXPECT_EQ(whole_seen, whole);
  // The top and the 20 folders of the chain.
  EXPECT_EQ(Counter(kEntryFolders), 21);
  EXPECT_EQ(Counter(kEntryIoErrors), 0);
  EXPECT_EQ(WorkingFolder(), before);
  // State for the top-level file must be empty after the walk, with its descriptor marked as
  // absent, or the next file would inherit a path that is not its own.
  EXPECT_EQ(CurrentScanState().TopLevelPath, "");
  EXPECT_FALSE(CurrentScanState().TopLevelShortened);
  EXPECT_EQ(CurrentScanState().TopLevelFd, -1);
}

TEST_F(ObjectWalkTest, UnreadableFileWithALongPathIsAnIoError) {
  // Three names of 200 characters and their slashes come to 603, past the 511 that fit, so the
  // line in the report has to use the shortened name.
  const std::string whole = MakeChain(root_, 3, std::string(200, 'q'), false, "secret");
  ASSERT_FALSE(whole.empty());
  ASSERT_EQ(chmod(whole.c_str(), 0), 0);
  sys_test::PromptPipe console("");
  {
    WithoutDacOverride lowered;
    if (!lowered.ok()) GTEST_SKIP() << "cannot give up the permission override";
    scripted_engine::Scope engine;
    EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
    EXPECT_TRUE(engine.Names().empty());
  }
  EXPECT_EQ(Counter(kEntryIoErrors), 1);
  EXPECT_EQ(Reported(), ShortenedObjectName(whole) + "\tread access denied. \n");
  // What could not be scanned keeps the scan from ending clean.
  EXPECT_EQ(CurrentScanState().ForcedResult, kResultStopped);
  EXPECT_EQ(ResultFromCounters(CurrentScanState().ForcedResult), kResultStopped);
}

TEST_F(ObjectWalkTest, TreeThousandsOfFoldersDeep) {
  constexpr int kDepth = 3000;
  // Each level adds two characters, so the deepest path passes 6000 and is beyond the 4096 that
  // Linux takes in one call. The walk has to go down step by step.
  ASSERT_FALSE(MakeChain(root_, kDepth, "d", true, "bottom").empty());
  struct Case {
    const char* name;
    std::uint8_t at_end;
  };
  const Case cases[] = {{"sub-folders at once", 0}, {"sub-folders at the end", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurrentProfile().ScanSubDirAtEnd = c.at_end;
    StartObjectStatistics();
    scripted_engine::Scope engine;
    const int before = OpenDescriptors();
    int most = before;
    // Samples the open descriptors at each file, which catches the highest number in the middle of
    // the walk and not just what is left at its end.
    scripted_engine::Current().on_call = [&](ScanObject&) {
      most = std::max(most, OpenDescriptors());
    };
    EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
    const auto& calls = scripted_engine::Current().calls;
    // 3000 files named "f" and the one at the bottom. That one is counted separately, which shows
    // that the walk reached the deepest folder and did so once.
    EXPECT_EQ(calls.size(), static_cast<std::size_t>(kDepth + 1));
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(),
                      [](const scripted_engine::Call& call) { return call.data == "bottom"; }),
        1);
    EXPECT_EQ(Counter(kEntryFolders), kDepth + 1);
    EXPECT_EQ(Counter(kEntryIoErrors), 0);
    // The walk holds a few dozen folders open, not one per level.
    EXPECT_LT(most - before, 40) << "descriptors: got " << most - before;
    // All the folders opened on the way have to be closed again.
    EXPECT_EQ(OpenDescriptors(), before);
  }
  CurrentProfile().ScanSubDirAtEnd = 0;
  // Whole paths in this tree are too long for the system, so removing it also has to go down
  // folder by folder, as rm does.
  EXPECT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
}

TEST_F(ObjectWalkTest, WalkWithoutLocationTestKeepsItsLocation) {
  std::string outside = folder_.Path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  folder_.Write("outside/o.com", "o");
  ASSERT_EQ(symlink(outside.c_str(), Path("out").c_str()), 0);
  Mkdir("sub");
  Write("sub/s.com", "s");
  // A location listed first that holds the sub-folder: a walk that tests locations switches to it.
  ScanLocation* first = InitLocation(nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(AddObject(first, Path("sub").c_str(), kObjectSelected), 1);
  first->Files = 1;
  first->FileMask = 2;
  // Put at the head of the list by hand, since the first location that holds a path wins. The
  // tree's own location also covers "sub" and would be found first if this one were appended.
  first->Next = CurrentProfile().Groups;
  CurrentProfile().Groups = first;
  group_->LinkFlags = 2;
  struct Case {
    const char* name;
    bool location_test;
    std::vector<std::string> want;
    std::string reported;
    ScanLocation* sub_location;
  };
  // With the test on, the walk refuses the linked folder outside and switches to the new location
  // inside "sub". With it off, the linked folder is scanned without a line, and the location set
  // at the start stays in force throughout.
  const Case cases[] = {
      {"location test",
       true,
       {Path("sub/s.com")},
       "Directory " + outside + " wasn't included in enabled paths.\n",
       first},
      {"no location test", false, {outside + "/o.com", Path("sub/s.com")}, "", group_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The report grows from case to case, so each case reads on from the length found here.
    const std::size_t reported_before = ReportText().size();
    sys_test::PromptPipe console("");
    scripted_engine::Scope engine;
    CurrentObjectWalkSettings().location_test = c.location_test;
    ScanLocation* sub_location = nullptr;
    scripted_engine::Current().on_call = [&](ScanObject& object) {
      if (std::string(object.name) == Path("sub/s.com")) {
        sub_location = CurrentScanState().CurrentLocation;
      }
    };
    // ScanDirectory is called directly, without the selection that ScanNamedObject makes, so the
    // starting location must be set by hand. The call is also given the device number of the
    // starting folder.
    CurrentScanState().CurrentLocation = group_;
    struct stat st;
    ASSERT_EQ(stat(root_.c_str(), &st), 0);
    ScanDirectory(root_.c_str(), 0, static_cast<std::uint64_t>(st.st_dev));
    std::vector<std::string> got = engine.Names();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << Joined(got);
    EXPECT_EQ(ReportText().substr(reported_before), c.reported);
    EXPECT_EQ(sub_location, c.sub_location);
  }
}

TEST_F(ObjectWalkTest, LinkedChainDeeperThanTheOpenFolders) {
  // Coming back out of a linked folder far below, the folder that holds the link has given up its
  // descriptor and is found again from the first folder down.
  ASSERT_FALSE(MakeChain(root_, 5, "d", true, "top").empty());
  const std::string outside = folder_.Path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_FALSE(MakeChain(outside, 40, "o", false, "bottom").empty());
  // Hangs a chain of 40 folders on the deepest of 5, so the walk has to return from far down to
  // the folder that holds the link and go on there.
  ASSERT_EQ(symlink(outside.c_str(), Path("d/d/d/d/d/l").c_str()), 0);
  group_->LinkFlags = 2;
  sys_test::PromptPipe console("");
  scripted_engine::Scope engine;
  // The linked chain lies outside every location and would be refused if locations were tested.
  CurrentObjectWalkSettings().location_test = false;
  CurrentScanState().CurrentLocation = group_;
  struct stat st;
  ASSERT_EQ(stat(root_.c_str(), &st), 0);
  ScanDirectory(root_.c_str(), 0, static_cast<std::uint64_t>(st.st_dev));
  std::vector<std::string> data;
  for (const scripted_engine::Call& call : scripted_engine::Current().calls) {
    data.push_back(call.data);
  }
  std::sort(data.begin(), data.end());
  // Five files "f" come from the top and the levels above the deepest, then "top" and "bottom"
  // from the ends of the two chains. Each comes once, so nothing was lost or repeated on the way
  // back.
  EXPECT_EQ(data, (std::vector<std::string>{"bottom", "f", "f", "f", "f", "f", "top"}))
      << Joined(data);
  // The first chain gives 1 + 5 folders and the linked one 1 + 40, together 47.
  EXPECT_EQ(Counter(kEntryFolders), 47);
  EXPECT_EQ(Counter(kEntryIoErrors), 0);
}

TEST_F(ObjectWalkTest, ActionsOnAFileWithALongPathAreTakenInItsFolder) {
  const std::string whole = MakeChain(root_, 20, std::string(200, 'r'), false, "infected");
  ASSERT_FALSE(whole.empty());
  const std::string folder = whole.substr(0, whole.rfind('/'));
  Profile& profile = CurrentProfile();
  profile.Actions[kActionInfected].ChModTo = 0600;
  profile.Actions[kActionInfected].ChangeExt = 1;
  SetText(profile.Actions[kActionInfected].NewExtension, "vir");
  sys_test::PromptPipe console("");
  scripted_engine::Scope engine;
  CurrentObjectWalkSettings().temp_folder = "/nonexistent-temp";
  const std::string shown = ShortenedObjectName(whole);
  // Results are looked up by the name the engine is given, which for this path is the shortened
  // one.
  scripted_engine::Current().results[shown] = ScanResultFlags::kInfected;
  EXPECT_EQ(ScanNamedObject(root_.c_str()), kNamedFolder);
  auto entries = [&folder] {
    std::vector<std::string> names;
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Looks for both names, so a copy left behind under the old name would be seen as well as a
    // rename that did not happen.
    for (const char* name : {"x.com", "x.vir"}) {
      struct stat st;
      if (fd >= 0 && fstatat(fd, name, &st, 0) == 0) {
        names.push_back(std::string(name) + " " + std::to_string(st.st_mode & 07777));
      }
    }
    if (fd >= 0) close(fd);
    return names;
  };
  // to_string writes the mode in decimal: 0600 is 6 * 64, so 384. One entry shows that both
  // actions reached the real file, although the shortened name leads to nothing on disk.
  EXPECT_EQ(entries(), std::vector<std::string>{"x.vir 384"});
  // Messages use the shortened name for the old and the new file name, while the actions
  // themselves work in the file's own folder.
  const std::string sentence = "File " + shown +
                               " contains a virus. Its access rights were reset to 600.. Filename "
                               "changed from " +
                               shown + " to " + NewExtensionPath(shown.c_str(), "vir") + ".\n";
  EXPECT_NE(console.Printed().find(sentence), std::string::npos) << console.Printed();
}

TEST_F(ObjectWalkTest, NamedFileWithALongPathIsReadInItsFolder) {
  const std::string whole = MakeChain(root_, 3, std::string(200, 'n'), false, "named");
  ASSERT_FALSE(whole.empty());
  // Makes sure the path really is too long for an object name; a shorter one would pass without
  // touching the case under test.
  ASSERT_GT(whole.size(), kMaxWalkPath);
  scripted_engine::Scope engine;
  EXPECT_EQ(ScanNamedObject(whole.c_str()), 0);
  const auto& calls = scripted_engine::Current().calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, ShortenedObjectName(whole));
  // Naming the file directly must take the same way as meeting it in a walk: shown by the
  // shortened name, opened by its bare name in its folder.
  EXPECT_EQ(calls[0].opened, "x.com");
  EXPECT_EQ(calls[0].data, "named");
}

}  // namespace
