/*
 * Checks the scanner's run against fake driver services, so no virus bases are loaded and no file
 * content is scanned. The fakes write what they are called with into one shared record and raise
 * the scan counters by words in the file's path. From these counters the run derives its result
 * code and its statistics table. A test selects objects in the first location, feeds the console
 * answers it needs, calls the whole run or one stage of it, then looks at the record, the scanner
 * state and the printed text. The record and the counters outlive a single run, so the fixture's
 * set-up has to come before each fresh case that depends on them.
 */
#include "scanner/scan_run.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "reporting/scan_state.h"
#include "scandriver/mount_table.h"
#include "scanner/scan_results.h"
#include "scanner/scanner_test_support.h"
#include "support/location.h"

namespace {

using scanner_test::ScannerTest;

// What the fake services saw.
struct Calls {
  // Paths in the order they were handed over, the self-check's own file included, so tests can
  // check order as well as number.
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<std::string> masks_at_walk;  // the location's user mask while a folder was walked
  std::vector<std::string> questions;
  // What the fake loader answers: 0 lets the run go on, any other value makes
  // StartEngineAndSelfCheck return before the self-check.
  int load_result = 0;
  int loads = 0;
  std::vector<std::int32_t> list_names_at_load;  // the engine's name-listing switch at each load
  // The two interrupt switches are apart because the self-check and the walk both reach the same
  // fake; SelfCheck in the scan state tells which one is calling.
  bool interrupt_on_file = false;
  bool interrupt_on_self_check = false;
  std::vector<int> engine_stop_at_file;  // the engine's stop flag when each file was scanned
  // The names of the current location's objects while each file was scanned: a file is handed
  // to the scan as it is, under its own location, which is left as it was.
  std::vector<std::string> objects_at_file;
};
// Global because the services are plain function pointers, which can carry no state of their own.
Calls g_calls;

// The names of the objects of the current location, each followed by ";".
std::string CurrentObjectNames() {
  const ScanLocation* location = CurrentScanState().CurrentLocation;
  // A marker text keeps a missing location apart from a location without objects, which gives an
  // empty string.
  if (location == nullptr) return "no location";
  std::string names;
  for (const LocationObject* o = location->FirstObject; o != nullptr; o = o->Next) {
    names += std::string(o->Name != nullptr ? o->Name : "(null)") + ";";
  }
  return names;
}

// Stands for the scan of one file and picks the finding from the path. The whole path is searched,
// folders included, so a test folder whose name held one of these words would change the result.
std::int32_t FakeScanFile(const char* path, std::uint64_t /*size*/, std::uint32_t /*mode*/) {
  g_calls.files.push_back(path);
  g_calls.objects_at_file.push_back(CurrentObjectNames());
  // ScanNamedFile compares the file counter before and after this call; without the count it would
  // take a non-empty file as passed over by the file masks.
  CountScanEvent(kStatFiles);
  const std::string name = path;
  if (name.find("eicar") != std::string::npos) {
    CountScanEvent(kStatVirusBodies);
    CountScanEvent(kStatKnownViruses);
  }
  if (name.find("cured") != std::string::npos) {
    // One body found and one disinfected leave nothing infected behind, which is what separates
    // result 5 from the 4 of a known virus.
    CountScanEvent(kStatVirusBodies);
    CountScanEvent(kStatDisinfected);
  }
  if (name.find("broken") != std::string::npos) CountScanEvent(kStatCorrupted);
  if (name.find("odd") != std::string::npos) CountScanEvent(kStatSuspicious);
  if (name.find("warn") != std::string::npos) CountScanEvent(kStatWarnings);
  // raise returns only after the handler has run, so the stop is already in force when the fake
  // returns. RunScan has to have set its SIGINT handler by then: the default action would end the
  // test program.
  if (g_calls.interrupt_on_file && !CurrentScanState().SelfCheck) raise(SIGINT);
  if (g_calls.interrupt_on_self_check && CurrentScanState().SelfCheck) raise(SIGINT);
  // Read after the signals above, so a stop they caused would show here; -1 means that no engine
  // was started.
  g_calls.engine_stop_at_file.push_back(g_scan_engine != nullptr ? g_scan_engine->stop : -1);
  return 0;
}

// Records the folder without going into it, so files inside a walked folder never reach the record
// by this way. Since no file is counted either, ScanObjectStep takes a mask object as one that
// matched nothing.
void FakeScanDirectory(const char* path, std::uint32_t, std::uint64_t, std::uint64_t) {
  g_calls.folders.push_back(path);
  const ScanLocation* location = CurrentScanState().CurrentLocation;
  // Copied as text, because ScanObjectStep frees an object's own mask and puts the location's back
  // once the walk returns.
  g_calls.masks_at_walk.push_back(
      location != nullptr && location->UserMask != nullptr ? location->UserMask : "");
  CountScanEvent(kStatFolders);
}

int FakeLoadBases(const char*, const char*, int) {
  ++g_calls.loads;
  // Taken during the load, since ListVirusNames switches listing off again as soon as the loader
  // returns.
  g_calls.list_names_at_load.push_back(g_list_names);
  return g_calls.load_result;
}

std::int32_t FakeCallback(std::int32_t code, std::intptr_t argument) {
  if (code == kShowQuestionMessage) {
    // The argument is the address of the text; the string made from it keeps the words after the
    // call.
    g_calls.questions.push_back(reinterpret_cast<const char*>(argument));
  }
  return 0;
}

// The members not set here stay null: the scan mode is then 0 and the boot sector checks are left
// out. A test that needs another service sets it on its own copy.
ScanRunServices Fakes() {
  ScanRunServices services;
  services.load_bases = FakeLoadBases;
  services.scan_file = FakeScanFile;
  services.scan_directory = FakeScanDirectory;
  services.callback = FakeCallback;
  return services;
}

// Gives each test a verified scanner with one location to select objects in. Tests with several
// cases call SetUp and TearDown themselves to start each case afresh.
class ScanRunTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    g_calls = Calls{};
    InitRunStatistics();
    ScannerState& state = CurrentScannerState();
    // With all three flags set RunScan gives no start-up warnings and does not ask whether to
    // cancel, so a test needs to feed no answer for that.
    state.StartFlags = kStartIniRead | kStartProfileRead | kStartSelfVerified;
    // Ends in a slash on purpose: the self-check test expects the run to cut it.
    state.ProgramDir = folder_.path() + "/";
    // The self-check scans a file only in tests that write one of this name to the folder;
    // elsewhere the record holds just the selected objects.
    state.SelfCheckName = "TezLinux";
    Profile& profile = CurrentProfile();
    profile.MessageBits = kOtherMessages;
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    // Kept so that TearDown can go back to it, whatever folder the test or the run moved to.
    start_ = buffer;
  }
  void TearDown() override {
    (void)chdir(start_.c_str());
    ScannerTest::TearDown();
  }
  ScanLocation& First() { return *CurrentProfile().Groups; }
  // Adds to the first location only. A walk clears the selected flag of each object it steps
  // through, so a second walk needs a new selection.
  void Select(const std::string& name) {
    ASSERT_GE(AddObject(CurrentProfile().Groups, name.c_str(), kObjectSelected), 0);
  }
  std::string start_;
};

TEST_F(ScanRunTest, BaseNameOf) {
  EXPECT_EQ(BaseNameOf("/home/user/x.com"), "x.com");
  EXPECT_EQ(BaseNameOf("x.com"), "x.com");
  // Nothing follows the last slash, so the name is empty rather than "home".
  EXPECT_EQ(BaseNameOf("/home/"), "");
}

TEST_F(ScanRunTest, ObjectTargets) {
  const std::string f = folder_.path();
  char cwd[4096];
  // A bare mask has no folder part and is resolved against the working folder, so the expected
  // path has to be read at run time.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    const char* name;
    std::string object;
    std::string path, masks;
    bool has_mask;
  };
  const Case cases[] = {
      {"existing folder", f, f, "", false},
      {"one mask", f + "/*.com", f, "*.com", true},
      {"mask list", f + "/{*.com;*.exe}", f, "*.com;*.exe", true},
      {"bare mask", "*.com", cwd, "*.com", true},
      {"mask at the root", "/*.nothing-here", "/", "*.nothing-here", true},
      {"question mark", f + "/a?.com", f, "a?.com", true},
      // A missing name without a wildcard is that name, never a mask that walks its folder.
      {"missing name", f + "/tpyo", f + "/tpyo", "", false},
      {"missing relative name", "tpyo-here", "tpyo-here", "", false},
      {"missing folder at the root", "/data-not-here", "/data-not-here", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectTarget t = ObjectTargetOf(c.object);
    EXPECT_EQ(t.path, c.path);
    EXPECT_EQ(t.masks, c.masks);
    EXPECT_EQ(t.has_mask, c.has_mask);
  }
}

TEST_F(ScanRunTest, WalkOfFolderFileAndMaskObjects) {
  const std::string file = folder_.Write("a.com", "x");
  std::filesystem::create_directories(folder_.Path("dir"));
  Select(folder_.Path("dir"));
  Select(file);
  // No file has this name, so it is read as two masks on the test folder, and the folder itself is
  // what gets walked.
  Select(folder_.Path("{*.com;*.exe}"));
  // Differs from the object's own masks, so the record shows which of the two was in force at each
  // walk.
  scanner_test::SetText(First().UserMask, "*.txt");
  First().FileMask = 1;
  EXPECT_EQ(EnumerateObjects(Fakes()), 0);
  // The mask object comes last in the list and is walked as its bare folder; the named file goes
  // to the file scan and is no walk.
  EXPECT_EQ(g_calls.folders, (std::vector<std::string>{folder_.Path("dir"), folder_.path()}));
  EXPECT_EQ(g_calls.masks_at_walk, (std::vector<std::string>{"*.txt", "*.com;*.exe"}));
  EXPECT_EQ(g_calls.files, (std::vector<std::string>{file}));
  const std::string objects =
      folder_.Path("dir") + ";" + file + ";" + folder_.Path("{*.com;*.exe}") + ";";
  EXPECT_EQ(g_calls.objects_at_file, (std::vector<std::string>{objects}))
      << "a named file is scanned with its location as it is";
  EXPECT_STREQ(First().UserMask, "*.txt") << "the location's masks come back";
  EXPECT_STREQ(First().FirstObject->Name, folder_.Path("dir").c_str());
  EXPECT_EQ(First().FileMask, 1);
  EXPECT_EQ(CountLocationObjects(&First(), kObjectSelected), 0);
  // The mask object counted as skipped, since the fake walk scans no file, yet the result stays 0:
  // skipped objects change it only when ObjectArguments is not empty.
  EXPECT_EQ(CurrentScannerState().ResultCode, 0);
  const std::string printed = Printed();
  EXPECT_NE(printed.find("\rCurrent object:\t" + folder_.Path("dir") + "\n"), std::string::npos)
      << printed;
}

TEST_F(ScanRunTest, ResultCodesFromWhatWasFound) {
  struct Case {
    const char* name;
    const char* file;
    std::int32_t want;
  };
  // The words in the file names steer FakeScanFile: "odd.txt" counts one suspicious file, for
  // example, and the run has to turn that into 3.
  const Case cases[] = {
      {"clean", "clean.txt", 0},    {"warning", "warn.txt", 2},      {"suspicious", "odd.txt", 3},
      {"infected", "eicar.com", 4}, {"disinfected", "cured.com", 5}, {"corrupted", "broken.com", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the counters and the location, so that a finding of one case cannot raise the result
    // of the next.
    SetUp();
    Select(folder_.Write(c.file, "x"));
    EXPECT_EQ(EnumerateObjects(Fakes()), 0);
    EXPECT_EQ(CurrentScannerState().ResultCode, c.want);
    TearDown();
  }
}

TEST_F(ScanRunTest, DeclinedConfirmationIsNotClean) {
  struct Case {
    const char* name;
    const char* input;
  };
  // Input that ends without an answer has to count as a refusal, because the question is about
  // deleting files.
  const Case cases[] = {{"answered no", "n\n"}, {"input ended", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CurrentProfile().MessageBits = kOtherMessages | kDeleteAllMessage;
    First().InfectedAction = 3;
    Select(folder_.Write("eicar.com", "x"));
    Feed(c.input);
    EXPECT_EQ(EnumerateObjects(Fakes()), 0);
    EXPECT_TRUE(g_calls.files.empty());
    // The run sets kResultStopped before it returns; a plain 0 would report objects as clean that
    // were never looked at.
    EXPECT_EQ(CurrentScannerState().ResultCode, 1);
    EXPECT_NE(Printed().find("Are you shure you want to delete all infected objects? - Yes/No "),
              std::string::npos);
    TearDown();
  }
}

TEST_F(ScanRunTest, DeclinedConfirmationTableShowsNothingScanned) {
  (void)folder_.Write("TezLinux", "x");  // the self-check scans one file before the walk
  CurrentProfile().MessageBits = kOtherMessages | kDeleteAllMessage;
  First().InfectedAction = 3;
  Select(folder_.Write("eicar.com", "x"));
  Feed("n\n");
  // The self-check has counted one file by the time the question is refused; ResetRunTotals has to
  // drop it, or the table would show 1 file.
  EXPECT_EQ(RunScan(Fakes()), 1);
  const std::string printed = Printed();
  EXPECT_NE(printed.find("Scan process incompleted.\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("                  Files :      0               Virus bodies :      0\n"),
            std::string::npos)
      << printed;
  // The text stops before the last digit, so any elapsed time below ten seconds matches.
  EXPECT_NE(printed.find("              Scan time :  00:00:0"), std::string::npos)
      << "the elapsed time, not the clock time: " << printed;
}

TEST_F(ScanRunTest, ConfirmationAnsweredYesScans) {
  CurrentProfile().MessageBits = kOtherMessages | kRedundantMessage;
  First().RedundantScan = 1;
  Select(folder_.Write("clean.txt", "x"));
  Feed("y\n");
  EXPECT_EQ(EnumerateObjects(Fakes()), 0);
  EXPECT_EQ(g_calls.files.size(), 1u);
  EXPECT_EQ(CurrentScannerState().ResultCode, 0);
}

TEST_F(ScanRunTest, NothingToScan) {
  EXPECT_EQ(EnumerateObjects(Fakes()), 0);
  EXPECT_EQ(g_calls.questions,
            (std::vector<std::string>{
                "Nothing to scan.\r\nYou should select at least one directory to scan."}));
  EXPECT_EQ(CurrentScannerState().HelpAsked, 1);
  // The result alone does not tell this case from a clean scan; HelpAsked does.
  EXPECT_EQ(CurrentScannerState().ResultCode, 0);

  SetUp();
  Select(folder_.path());
  First().Memory = 0;
  First().Sectors = 0;
  // With an object selected but memory, sectors and files all off, EnumerateObjects clears GoOn
  // and gives the second message instead of the first.
  First().Files = 0;
  EXPECT_EQ(EnumerateObjects(Fakes()), 0);
  EXPECT_EQ(g_calls.questions,
            (std::vector<std::string>{
                "Nothing to scan.\r\nYou should select Files and/or Sectors in *.prf file."}));
  EXPECT_TRUE(g_calls.folders.empty());
  EXPECT_EQ(CurrentScannerState().HelpAsked, 1);
}

TEST_F(ScanRunTest, ListFileEntries) {
  const std::string file = folder_.Write("listed.com", "x");
  std::filesystem::create_directories(folder_.Path("dir"));
  const std::string link = folder_.Path("link.com");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const std::string missing = folder_.Path("missing.com");
  // Mixes both line endings. The folder is passed over silently, while the missing name is
  // reported, and neither stops the entries after it.
  const std::string list =
      file + "\n" + folder_.Path("dir") + "\r\n" + link + "\n" + missing + "\n";
  struct Case {
    const char* name;
    std::uint8_t links;
    std::vector<std::string> want;
  };
  // A followed link is scanned under its target's path, so the same file appears twice in the
  // second case.
  const Case cases[] = {
      {"links not followed", 0, {file}},
      {"links on the command line followed", 1, {file, file}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls = Calls{};
    Feed("");
    // A list replaces the walk over the objects, so this selected file must not show up among the
    // scanned ones.
    Select(folder_.Write("not-walked.com", "x"));
    First().LinkFlags = c.links;
    First().FileMask = 1;
    // The text is handed over to the scanner state, which drops it once the list is done; each
    // case therefore needs its own copy.
    CurrentScannerState().Run.ListText.reset(strdup(list.c_str()));
    EXPECT_EQ(EnumerateObjects(Fakes()), 0);
    EXPECT_EQ(g_calls.files, c.want);
    for (const std::string& objects : g_calls.objects_at_file) {
      EXPECT_EQ(objects, folder_.Path("not-walked.com") + ";")
          << "a listed file is scanned with its location as it is";
    }
    EXPECT_EQ(CurrentScannerState().Run.ListText, nullptr);
    // The count stays 1 in the second case too, although the same name has been selected again.
    EXPECT_EQ(CountLocationObjects(&First(), 0xFF), 1) << "no object was added to the location";
    // ScanListText sets the mask to 2 while it works through the entries and has to put the old
    // value back.
    EXPECT_EQ(First().FileMask, 1);
    EXPECT_NE(Printed().find("Object " + missing + " not found.\n"), std::string::npos)
        << Printed();
  }
}

TEST_F(ScanRunTest, RunPrintsCompletionAndTable) {
  Select(folder_.Write("eicar.com", "x"));
  EXPECT_EQ(RunScan(Fakes()), 4);
  const std::string printed = Printed();
  EXPECT_NE(printed.find("|                   Vexilor for Linux                   |\r\n"),
            std::string::npos)
      << printed;
  // The 54 blanks between two carriage returns wipe the line of the progress display before the
  // completion text is written over it.
  EXPECT_NE(printed.find("\r" + std::string(54, ' ') + "\rScan process completed.\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("                  Files :      1               Virus bodies :      1\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(g_calls.loads, 1);
}

TEST_F(ScanRunTest, SelfCheckScansTheProgram) {
  const std::string program = folder_.Write("TezLinux", "x");
  Select(folder_.Write("clean.txt", "x"));
  EXPECT_EQ(RunScan(Fakes()), 0);
  // Has to hold before the elements are read below, so it ends the test when it fails.
  ASSERT_EQ(g_calls.files.size(), 2u);
  EXPECT_EQ(g_calls.files[0], program);
  EXPECT_EQ(g_calls.objects_at_file[0], folder_.Path("clean.txt") + ";")
      << "the program is checked with the first location as it is";
  EXPECT_EQ(CurrentScannerState().ProgramDir, folder_.path()) << "the trailing / is cut";
}

TEST_F(ScanRunTest, InterruptedRun) {
  Select(folder_.Write("clean1.txt", "x"));
  Select(folder_.Write("clean2.txt", "x"));
  g_calls.interrupt_on_file = true;
  // The signal comes within the first file and clears GoOn, so the object loop ends before the
  // second. RunIncomplete is cleared only while GoOn is still 1, hence the "incompleted" line.
  EXPECT_EQ(RunScan(Fakes()), 1);
  EXPECT_EQ(g_calls.files.size(), 1u) << "the walk stops after SIGINT";
  EXPECT_NE(Printed().find("Scan process incompleted.\n"), std::string::npos) << Printed();
}

TEST_F(ScanRunTest, InterruptDuringTheSelfCheckEndsTheRun) {
  const std::string program = folder_.Write("TezLinux", "x");
  Select(folder_.Write("clean1.txt", "x"));
  g_calls.interrupt_on_self_check = true;
  EXPECT_EQ(RunScan(Fakes()), 1);
  EXPECT_EQ(g_calls.files, std::vector<std::string>{program}) << "nothing after the self-check";
  const std::string printed = Printed();
  EXPECT_NE(printed.find("Scan process incompleted.\n"), std::string::npos) << printed;
  // The program's own file was scanned, but the totals are reset when the run stops ahead of its
  // walk.
  EXPECT_NE(printed.find("                  Files :      0               Virus bodies :      0\n"),
            std::string::npos)
      << printed;
  // No walk ran, so the time word is set to 0, which the table shows as one second.
  EXPECT_NE(printed.find("              Scan time :  00:00:01"), std::string::npos) << printed;
}

TEST_F(ScanRunTest, WalkStartsWithTheEnginesStopFlagClear) {
  // As a self-check that found the program infected leaves it.
  ASSERT_EQ(EngineInit(), 1);
  (void)EngineSetStop(1);
  // Both switches start out as stopped; EnumerateObjects has to turn on GoOn and clear the
  // engine's flag, as doing only one would leave the walk without scans.
  CurrentScanState().GoOn = 0;
  Select(folder_.Write("clean1.txt", "x"));
  EXPECT_EQ(EnumerateObjects(Fakes()), 0);
  // A 0 also proves that an engine was there, since the fake records -1 without one.
  EXPECT_EQ(g_calls.engine_stop_at_file, std::vector<int>{0});
  // EnumerateObjects neither starts nor ends the engine, so the test that started it ends it.
  EngineDone();
}

// Counted in globals because the services below are lambdas without captures, the only kind that
// turns into a plain function pointer.
int g_boot_sectors = 0;
int g_master_boot_passes = 0;

TEST_F(ScanRunTest, SkippingBootSectorsStillChecksMasterBootRecords) {
  const std::string node = folder_.Path("hda1");
  // Major number 3 is the first IDE controller on Linux, so the node passes for a partition of a
  // hard disk. Making it takes rights that an ordinary user lacks, hence the skip.
  if (mknod(node.c_str(), S_IFBLK | 0600, makedev(3, 1)) != 0) {
    GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
  }
  const std::string disk = folder_.Path("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
  MountTablePaths paths;
  // Names the test folder as the mount point of that node; this is how a plain folder comes to lie
  // on a hard disk for ScanSectors.
  paths.mtab = folder_.Write("mtab", node + " " + disk + " ext2 rw 0 0\n");
  paths.proc_mounts = folder_.Path("no-proc-mounts");
  paths.fstab = folder_.Write("fstab", "");
  struct Case {
    const char* name;
    std::uint8_t skip_boot, skip_master;
    int want_boot, want_master;
  };
  // The boot sector is checked once for each selected object on a hard disk, the master boot
  // records once for the location. With skip_boot set the disk is still counted, so the master
  // pass still runs.
  const Case cases[] = {
      {"both", 0, 0, 1, 1},
      {"-B skips the boot sector only", 1, 0, 0, 1},
      {"-P skips the master boot records", 0, 1, 1, 0},
      {"-B -P", 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetMountTablePaths(paths);
    g_boot_sectors = 0;
    g_master_boot_passes = 0;
    Select(disk);
    // Sectors has to be on with Files off: the folder is then not walked, and the location still
    // has something enabled to scan.
    First().Sectors = 1;
    First().Files = 0;
    CurrentScannerState().Run.SkipBootSectors = c.skip_boot;
    CurrentScannerState().Run.SkipMasterBootRecords = c.skip_master;
    ScanRunServices services = Fakes();
    services.scan_boot_sector = [](const char*, int, const char*) -> std::int32_t {
      ++g_boot_sectors;
      return 0;
    };
    services.scan_master_boot_records = []() -> std::int32_t {
      ++g_master_boot_passes;
      return 0;
    };
    EXPECT_EQ(EnumerateObjects(services), 0);
    EXPECT_EQ(g_boot_sectors, c.want_boot);
    EXPECT_EQ(g_master_boot_passes, c.want_master);
    TearDown();
  }
}

TEST_F(ScanRunTest, BaseLoadFailureEndsTheRun) {
  Select(folder_.Write("clean.txt", "x"));
  g_calls.load_result = 1;
  // RunScan returns the result code of the state and not the loader's answer; the code still holds
  // its starting value because no walk has reset it to 0.
  EXPECT_EQ(RunScan(Fakes()), 1);
  EXPECT_TRUE(g_calls.files.empty());
  EXPECT_EQ(Printed().find("Scan process"), std::string::npos);
}

TEST_F(ScanRunTest, HelpShowsTheUsage) {
  CurrentScannerState().HelpAsked = 1;
  Feed("\n");
  EXPECT_EQ(RunScan(Fakes()), 1);
  const std::string printed = Printed();
  // A search from the end limited to position 0 is a test for the beginning: the usage must come
  // first, with no banner before it.
  EXPECT_EQ(printed.rfind("\nUsage: TezLinux [options] path[/name][...]\n", 0), 0u) << printed;
  EXPECT_NE(printed.find("Press Enter to finish...\n"), std::string::npos);
  EXPECT_EQ(g_calls.loads, 0);
}

TEST_F(ScanRunTest, DamagedProgramQuestion) {
  CurrentScannerState().StartFlags = kStartIniRead | kStartProfileRead;
  Select(folder_.Write("clean.txt", "x"));
  // The "y" cancels before the signal handlers are set and the engine is started, so the bases are
  // never loaded.
  Feed("y\n");
  EXPECT_EQ(RunScan(Fakes()), 1);
  EXPECT_NE(Printed().find("TezLinux has been damaged or infected by unknown virus!\n\nCancel scan "
                           "process? (Yes/No)\r\n"),
            std::string::npos)
      << Printed();
  EXPECT_EQ(g_calls.loads, 0);
  SetUp();
  CurrentScannerState().StartFlags = 0;
  Select(folder_.Write("clean.txt", "x"));
  Feed("n\n");
  EXPECT_EQ(RunScan(Fakes()), 0);
  // The first two texts have no line end, so all three messages stand on one line, in this order.
  EXPECT_NE(
      Printed().find("+\r\nIni-file is not loaded.Profile is not loaded.TezLinux has been damaged"),
      std::string::npos)
      << Printed();
}

TEST_F(ScanRunTest, ListVirusNamesLoadsWithListingOn) {
  struct Case {
    const char* name;
    bool with_loader;
    int load_result;
    int want_loads;
  };
  const Case cases[] = {
      {.name = "bases loaded", .with_loader = true, .load_result = 0, .want_loads = 1},
      {.name = "bases not loaded", .with_loader = true, .load_result = 1, .want_loads = 1},
      {.name = "no set file", .with_loader = true, .load_result = 2, .want_loads = 1},
      {.name = "no loader", .with_loader = false, .load_result = 0, .want_loads = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls = Calls{};
    g_calls.load_result = c.load_result;
    ScanRunServices services = Fakes();
    // Without a loader the call has to do nothing and still switch listing off.
    if (!c.with_loader) services.load_bases = nullptr;
    EngineSetListNames(0);
    // Always 0, whatever the loader answers: the listing passes no load failure on.
    EXPECT_EQ(ListVirusNames(services), 0);
    EXPECT_EQ(g_calls.loads, c.want_loads);
    // Expects one entry of 1 for each load, so the list is empty in the case without a loader.
    EXPECT_EQ(g_calls.list_names_at_load, std::vector<std::int32_t>(c.want_loads, 1))
        << "the names are listed while the bases load";
    EXPECT_EQ(g_list_names, 0) << "listing is off afterwards";
    EXPECT_TRUE(g_calls.files.empty()) << "nothing is scanned";
  }
}

TEST_F(ScanRunTest, VirusListMode) {
  CurrentScannerState().ListMode = 1;
  Select(folder_.Write("clean.txt", "x"));
  // StartEngineAndSelfCheck answers kListedNames, which is not 0, so RunScan skips the walk and
  // the table and returns the result code it started with.
  EXPECT_EQ(RunScan(Fakes()), 1);
  // One load only: the names are listed while the bases load, and no second load for scanning
  // follows.
  EXPECT_EQ(g_calls.loads, 1);
  EXPECT_TRUE(g_calls.files.empty());
  EXPECT_EQ(Printed().find("Scan process"), std::string::npos);
}

}  // namespace
