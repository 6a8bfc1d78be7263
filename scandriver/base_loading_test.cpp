/*
 * Runs the loader against real set files and bases written to scratch folders, signed with
 * development keys, and checks results, console text, report text and the engine left in use. The
 * fixture's SetUp gives each test an initialised engine, a bound callback, a fixed clock and no
 * remembered folder, because the loader keeps its state in process-wide objects. A typical test
 * writes a set, opens the report if it reads it, creates a PromptPipe if it reads the console, and
 * then calls the loader. Table tests call EngineInit again or rewrite the files between rows where
 * one row could affect the next.
 */
#include "scandriver/base_loading.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/host_message.h"
#include "engine/record_match.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/driver_test_support.h"
#include "scandriver/engine_callback.h"
#include "signature/vendor_keys.h"
#include "support/config_search.h"
#include "support/ini_file.h"
#include "support/lock_file.h"
#include "support/profile.h"
#include "support/sys_test_prompt.h"
#include "testkit/bases/base_record.h"
#include "testkit/bases/base_writer.h"
#include "testkit/sign/sign_kit.h"
#include "testkit/sign/tree_writer.h"

namespace {

// A base of `records` file records, dated as given.
Bytes MakeBase(int records, std::uint16_t year = 2026, std::uint16_t month = 1,
               std::uint16_t day = 15) {
  // The records share one name and differ by value (0x1000, 0x1001 and so on), so the record count
  // tells one base from another. The result carries no signature; a caller that wants it accepted
  // passes it through Signed.
  BaseWriter writer;
  writer.SetDate(year, month, day);
  std::uint32_t name = writer.AddName("Sample");
  for (int i = 0; i < records; ++i) {
    const auto value = static_cast<std::uint16_t>(0x1000 + i);
    writer.AddRecord(4,
                     EncodeRecord(4, {.method = 10, .value = value, .length2 = 4, .name = name}));
  }
  return writer.Build();
}

// The time that TestClock hands to the loader's age check; a test moves "today" by assigning it
// before a load.
std::int64_t g_now = 0;
std::int64_t TestClock() { return g_now; }

// Built as local time because the loader turns the clock back into a date with localtime_r. Noon
// keeps the date well away from midnight, and tm_isdst of -1 lets mktime work out whether summer
// time applies.
std::int64_t LocalTime(int year, int month, int day) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

// Holds what the tests share: the signing keys, the bases_ folder and the helpers that write sets
// and read results. What SetUp installs in process-wide state, such as the clock and the callback,
// TearDown takes out again.
class BaseLoadingTest : public driver_test::DriverTest {
 protected:
  // The keys are read once for the whole suite, which is why they are static members; the tests
  // use them without changing them.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(testkit::LoadDevKey(&dev_, &error)) << error;
    ASSERT_TRUE(testkit::LoadDevVendorKey(&vendor_, &error)) << error;
  }
  // The base class comes first, since folder_ is used below.
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(EngineInit(), 1);
    // The loader's messages, signature checks among them, are answered through this callback, so
    // it has to be bound before a load. The one it replaces is kept for TearDown.
    previous_callback_ = HostSetEngineCallback(&EngineCallback);
    // As a detached service the loader shows no start-up console messages and waits for no key.
    // Tests that read the console set this back to 0.
    CurrentScanState().DaemonMode = 1;
    // A folder remembered from an earlier test would be one more place to search, and a set could
    // then be found where a test expects none.
    ForgetBaseFolder();
    FreeVendorKeys();
    // Kept for the comparison in TearDown, which holds every test to the promise that loading does
    // not change the working folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    bases_ = folder_.Path("bases");
    ASSERT_EQ(mkdir(bases_.c_str(), 0700), 0);
    // 17 days after the default date of MakeBase, so a base with that date is within the default
    // 90-day interval.
    g_now = LocalTime(2026, 2, 1);
    SetStatisticsClock(&TestClock);
  }
  void TearDown() override {
    SetStatisticsClock(nullptr);
    // CandidatePlaces sets this folder; left in place, it would be searched by the tests that
    // follow.
    CurrentProgramFolders().link_target.clear();
    HostSetEngineCallback(previous_callback_);
    EngineDone();
    FreeVendorKeys();
    ForgetBaseFolder();
    char cwd[4096];
    EXPECT_EQ(std::string(getcwd(cwd, sizeof cwd)), cwd_) << "the working folder changed";
    DriverTest::TearDown();
  }

  // Takes the bytes by value, so the caller's unsigned copy stays as it was. A signing failure is
  // recorded as a test failure, but the bytes are still returned.
  static Bytes Signed(Bytes bytes, const testkit::SigningKey& key) {
    std::string error;
    EXPECT_TRUE(testkit::SignBytes(&bytes, {&key}, &error)) << error;
    return bytes;
  }
  void Write(const std::string& folder, const std::string& name, const Bytes& bytes) {
    EXPECT_TRUE(WriteFileBytes(folder + "/" + name, bytes));
  }
  void WriteText(const std::string& folder, const std::string& name, const std::string& text) {
    Write(folder, name, Bytes(text.begin(), text.end()));
  }
  // A signed set file naming kernel.tzb (signed, `records` records) and the extra bases.
  void WriteGoodSet(const std::string& folder, int records = 3,
                    const std::vector<std::string>& extra = {}) {
    // The kernel base has to come first, because CheckSetFile looks at the first line alone. The
    // extra names are listed but not written, so the caller supplies those files or leaves them
    // missing on purpose.
    std::string set = "kernel.tzb\r\n";
    for (const std::string& name : extra) set += name + "\r\n";
    Write(folder, "tez.set", Signed(Bytes(set.begin(), set.end()), dev_));
    Write(folder, "kernel.tzb", Signed(MakeBase(records), dev_));
  }
  // -1 means there is no engine at all, so a test that expects 0 also proves that an engine
  // without bases is still in place.
  std::int32_t BaseCount() const {
    return g_scan_engine != nullptr ? g_scan_engine->base_list->Count() : -1;
  }
  // Keeps the text present right after opening, so that Reported can cut it off and return just
  // what was added since. Call it before the load under test.
  void OpenTheReport() {
    CurrentProfile().ReportFlags = kReportOn;
    OpenReport(kReportStart);
    header_ = ReportText();
  }
  // Cuts by length, which relies on the report growing at its end after OpenTheReport. Tests that
  // load several times take the size of this text first and look at what follows it.
  std::string Reported() const { return ReportText().substr(header_.size()); }

  static testkit::SigningKey dev_;
  static testkit::SigningKey vendor_;
  EngineCallbackFn previous_callback_ = nullptr;
  std::string cwd_;
  std::string bases_;
  std::string header_;
};

testkit::SigningKey BaseLoadingTest::dev_;
testkit::SigningKey BaseLoadingTest::vendor_;

// The plain successful path with report 1: the count and date lines go to the report, and the
// count line to the console as well. One base holds all three records, hence a base count of 1
// beside a record count of 3.
TEST_F(BaseLoadingTest, SignedSetLoadsAndReports) {
  WriteGoodSet(bases_, 3);
  OpenTheReport();
  sys_test::PromptPipe pipe("");
  ASSERT_TRUE(pipe.ok());
  CurrentScanState().DaemonMode = 0;
  EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 1), kBasesLoadedOk);
  EXPECT_EQ(BaseCount(), 1);
  EXPECT_EQ(CurrentScanState().BaseStatistics.records, 3u);
  EXPECT_EQ(CurrentScanState().LoadStatus, 0);
  EXPECT_EQ(RememberedBaseFolder(), bases_);
  EXPECT_EQ(Reported(),
            "Antiviral databases were loaded. Known records: 3\nLast update:  15.01.2026.\n");
  EXPECT_NE(pipe.Printed().find("Antiviral databases were loaded. Known records: 3\n"),
            std::string::npos)
      << pipe.Printed();
}

// While the base updater holds the base folder's lock, a load waits for it: the set read is the
// old one or the new one, never a mix.
TEST_F(BaseLoadingTest, LoadWaitsForTheUpdatersLock) {
  // A separate process plays the updater. It reports through the pipe once it has the lock, so the
  // load below cannot start before the lock is held.
  WriteGoodSet(bases_, 3);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    LockFile updater;
    // _exit leaves the child without running the exit handlers and buffered output it inherited
    // from the test program.
    if (updater.Acquire(bases_, kBaseLockName, LockMode::kExclusive, 0) != kLockOk) _exit(1);
    (void)!write(ready[1], "x", 1);
    // The lock is held for 300 ms and goes when the process ends. That is the time the load has to
    // wait out.
    usleep(300 * 1000);
    _exit(0);
  }
  // With the parent's write end closed, a child that dies before writing makes the read below
  // return 0 and fail the test; otherwise the read would block for good.
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  timespec start;
  timespec end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesLoadedOk);
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double waited = static_cast<double>(end.tv_sec - start.tv_sec) +
                        static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  // The bound is below 300 ms because the child's sleep may have begun a little before the parent
  // read the byte and started its clock.
  EXPECT_GE(waited, 0.2) << "the load did not wait for the lock";
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A lock on the base folder itself, which any user who can open the folder may take, never holds
// a load up; and a commit that an interrupted update left is finished before the load, so that
// the whole new set is loaded.
TEST_F(BaseLoadingTest, FolderFlockAndPendingCommit) {
  WriteGoodSet(bases_, 3);
  // This exclusive lock is on the folder, whereas the loader locks a file inside it, so the two do
  // not meet. The descriptor stays open until after the load, since closing it would drop the
  // lock.
  const int fd = open(bases_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  // The update was stopped after its record was written and before its one rename.
  ASSERT_EQ(mkdir((bases_ + "/.tzstage.t").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((bases_ + "/.tzstage.t/new").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((bases_ + "/.tzstage.t/old").c_str(), 0700), 0);
  // Five records against the three in place: the count after the load shows whether the staged
  // base or the old one was read.
  Write(bases_ + "/.tzstage.t/new", "kernel.tzb", Signed(MakeBase(5), dev_));
  // A hard link, so the old copy in the stage folder and the live base are the same file until the
  // commit replaces the live name.
  ASSERT_EQ(link((bases_ + "/kernel.tzb").c_str(), (bases_ + "/.tzstage.t/old/kernel.tzb").c_str()),
            0);
  // On seeing this record the loader gives up its shared lock, takes the exclusive one, finishes
  // the commit and takes the shared lock again before it reads the set.
  WriteText(bases_, ".tzcommit", "TZCOMMIT1\nforward\n.tzstage.t\n1 kernel.tzb\n");
  sys_test::PromptPipe pipe("");
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesLoadedOk);
  EXPECT_EQ(CurrentScanState().BaseStatistics.records, 5u) << pipe.Printed();
  // The record must be gone afterwards; while it exists, HoldBaseFolder refuses to load the
  // folder.
  struct stat st;
  EXPECT_NE(stat((bases_ + "/.tzcommit").c_str(), &st), 0) << "the commit was not finished";
  close(fd);
}

// The sample set the build makes is what the loader takes: a signed set file naming the kernel
// base first, and the base signed with the development key.
TEST_F(BaseLoadingTest, BuiltSampleSetLoads) {
  // The path comes from the build as one string and is split at its last slash, because LoadBases
  // takes the folder and the set file name separately.
  const std::string set = TEZ_SAMPLE_SET;
  const std::string folder = set.substr(0, set.rfind('/'));
  const std::string name = set.substr(set.rfind('/') + 1);
  EXPECT_EQ(CheckSetFile(set.c_str()), 1);
  EXPECT_EQ(LoadBases(folder.c_str(), name.c_str(), 0), kBasesLoadedOk);
  EXPECT_EQ(BaseCount(), 1);
  EXPECT_EQ(CurrentScanState().BaseStatistics.records, 11u);
  EXPECT_EQ(CurrentScanState().LoadStatus, 0) << "a base or the set file failed its check";
}

// With report 0 a successful load still prints its count on the console, but neither the count nor
// the date goes to the report.
TEST_F(BaseLoadingTest, ReportFlagZeroWritesNoResultLines) {
  WriteGoodSet(bases_);
  OpenTheReport();
  EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesLoadedOk);
  EXPECT_EQ(Reported().find("Antiviral databases"), std::string::npos) << Reported();
  EXPECT_EQ(Reported().find("Last update"), std::string::npos) << Reported();
}

// Separates the result code from what is in use. In the third row the bad kernel base is skipped
// and good.tzb loads, which counts as success. In the last row the same load takes place and its
// engine stays in use with one base, but ExitOnBadBases turns the result into a failure.
TEST_F(BaseLoadingTest, RefusedBases) {
  struct Case {
    const char* name;
    bool sign_base;
    bool tamper;
    bool second_good_base;
    std::uint8_t exit_on_bad_bases;
    int want;
    std::int32_t want_bases;
  };
  const Case cases[] = {
      {"unsigned base", false, false, false, 0, kBasesNotLoadedOk, 0},
      {"tampered base", true, true, false, 0, kBasesNotLoadedOk, 0},
      {"a damaged base is skipped", false, false, true, 0, kBasesLoadedOk, 1},
      {"ExitOnBadBases", false, false, true, 1, kBasesNotLoadedOk, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(EngineInit(), 1);
    // LoadBases adds bits to LoadStatus without clearing it (ReloadBases is what clears it), so
    // each row resets it to see just its own.
    CurrentScanState().LoadStatus = 0;
    CurrentProfile().ExitOnBadBases = c.exit_on_bad_bases;
    std::string set = "kernel.tzb\n";
    if (c.second_good_base) set += "good.tzb\n";
    Write(bases_, "tez.set", Signed(Bytes(set.begin(), set.end()), dev_));
    Bytes kernel = MakeBase(2);
    if (c.sign_base) kernel = Signed(kernel, dev_);
    // Flipped after signing, so the signature no longer matches the bytes. Done before signing,
    // the change would simply be signed along with the rest.
    if (c.tamper) kernel[70] ^= 0x01;
    Write(bases_, "kernel.tzb", kernel);
    // Written for every row, but it takes part only where the set file lists it.
    Write(bases_, "good.tzb", Signed(MakeBase(5), dev_));
    EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 1), c.want);
    EXPECT_EQ(BaseCount(), c.want_bases);
    EXPECT_EQ(CurrentScanState().LoadStatus, kLoadStatusBaseCorrupted);
  }
}

// A failed load is told in the report even with report 0, unlike the result lines of a good one.
// The set file here has no line end, so its first line ends with the data.
TEST_F(BaseLoadingTest, FailedLoadIsToldOnConsoleAndInReport) {
  Write(bases_, "tez.set", Signed(Bytes{'k', 'e', 'r', 'n', 'e', 'l', '.', 't', 'z', 'b'}, dev_));
  Write(bases_, "kernel.tzb", MakeBase(1));
  OpenTheReport();
  sys_test::PromptPipe pipe("");
  ASSERT_TRUE(pipe.ok());
  CurrentScanState().DaemonMode = 0;
  // Keeps the loader from waiting for answers that the empty pipe cannot give.
  CurrentScanState().NoQuestions = 1;
  EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesNotLoadedOk);
  std::string printed = pipe.Printed();
  std::size_t corrupted = printed.find("File " + bases_ + "/kernel.tzb was corrupted\r\n");
  std::size_t failed = printed.find("Loading of bases was not completed.\n");
  EXPECT_NE(corrupted, std::string::npos) << printed;
  EXPECT_NE(failed, std::string::npos) << printed;
  // The message about the damaged file comes from the engine during the load, and the summary from
  // LoadBases once the engine has returned.
  EXPECT_LT(corrupted, failed);
  std::string reported = Reported();
  // 36 is the length of the expected line with its newline, so this checks that the failure is the
  // last thing in the report.
  EXPECT_EQ(reported.substr(reported.size() - 36), "Loading of bases was not completed.\n");
}

// Overwrites the signed set file with plain text and leaves the signed kernel base: the signatures
// of the bases decide whether they load, not that of the list.
TEST_F(BaseLoadingTest, UnsignedSetFileStillLoadsSignedBases) {
  WriteGoodSet(bases_);
  WriteText(bases_, "tez.set", "kernel.tzb\n");
  EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesLoadedOk);
  EXPECT_EQ(BaseCount(), 1);
}

// A set file that fails its signature check, or carries none, still has its signed bases loaded;
// the failure is told on the console (not by the service) and in the report (after the header when
// the report opens later), and it marks the load.
TEST_F(BaseLoadingTest, SetFileSignatureFailureIsTold) {
  struct Case {
    const char* name;
    bool sign = false;
    bool tamper = false;
    bool daemon = false;
    bool report_open = true;
    bool want_console = true;
  };
  const Case cases[] = {
      {.name = "unsigned"},
      {.name = "tampered", .sign = true, .tamper = true},
      {.name = "unsigned in the service", .daemon = true, .want_console = false},
      {.name = "report opened after the load", .report_open = false},
  };
  // Kept without a line end because the two outputs differ there: the console line ends in CR LF,
  // the report line in a space and LF.
  const std::string want = "File " + bases_ + "/tez.set was corrupted";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(EngineInit(), 1);
    // Closed for each row, so that the row which opens the report late really loads with no report
    // open.
    CloseReport();
    CurrentScanState().LoadStatus = 0;
    CurrentScanState().DaemonMode = c.daemon ? 1 : 0;
    WriteGoodSet(bases_);
    const std::string text = "kernel.tzb\r\n; sample set\r\n";
    Bytes set(text.begin(), text.end());
    if (c.sign) set = Signed(set, dev_);
    // Byte 15 is the "a" of "sample" in the second line (10 bytes of name, CR, LF, then "; s").
    // The kernel base is still named correctly, so the signature is all that fails.
    if (c.tamper) set[15] ^= 0x01;
    Write(bases_, "tez.set", set);
    CurrentProfile().ReportFlags = kReportOn;
    if (c.report_open) OpenTheReport();
    sys_test::PromptPipe pipe("");
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesLoadedOk);
    EXPECT_EQ(BaseCount(), 1);
    EXPECT_EQ(CurrentScanState().LoadStatus, kLoadStatusSetFileRejected);
    const std::string printed = pipe.Printed();
    EXPECT_EQ(printed.find(want + "\r\n") != std::string::npos, c.want_console)
        << "got console: " << printed;
    if (!c.report_open) OpenTheReport();
    // Takes the whole text instead of Reported: when the report is opened after the load, the
    // awaited line is already there when OpenTheReport records the header, and Reported would cut
    // it off.
    const std::string report = ReportText();
    const std::size_t line = report.find(want + " \n");
    EXPECT_NE(line, std::string::npos) << "got report: " << report;
    EXPECT_LT(report.find("TEZ for Linux start"), line) << "the line comes before the header";
  }
}

// A base signed with the vendor key is accepted only while that key is in the list beside the set
// file. The list itself is signed with the development key.
TEST_F(BaseLoadingTest, VendorSignedBaseNeedsTheVendorKeyList) {
  struct Case {
    const char* name;
    bool vendor_list;
    int want;
  };
  const Case cases[] = {
      {"with TEZ.VND", true, kBasesLoadedOk},
      {"without TEZ.VND", false, kBasesNotLoadedOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(EngineInit(), 1);
    CurrentScanState().LoadStatus = 0;
    WriteText(bases_, "tez.set", "kernel.tzb\n");
    Write(bases_, "kernel.tzb", Signed(MakeBase(4), vendor_));
    std::string list = bases_ + "/" + kVendorKeyFileName;
    // Removes the list of the previous row; on the first row there is none and the failed unlink
    // does no harm.
    unlink(list.c_str());
    if (c.vendor_list) {
      Write(bases_, kVendorKeyFileName, Signed(testkit::MakeVendorKeyFile({vendor_.record}), dev_));
    }
    EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), c.want);
    EXPECT_EQ(BaseCount(), c.vendor_list ? 1 : 0);
    // In the second row this also shows that the key loaded by the first does not stay in force
    // once its list is gone.
    EXPECT_EQ(ProgramVendorKeys().count, c.vendor_list ? 1 : 0);
  }
}

// The folder exists but is empty. Both outputs are compared whole, so an extra message would fail
// the test; the loader prints the request for Enter but leaves the waiting to its caller.
TEST_F(BaseLoadingTest, MissingSetFile) {
  OpenTheReport();
  sys_test::PromptPipe pipe("");
  ASSERT_TRUE(pipe.ok());
  CurrentScanState().DaemonMode = 0;
  EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 1), kBasesSetFileMissing);
  EXPECT_EQ(pipe.Printed(), "\nAntiviral bases not found. Press <Enter> to exit\n");
  EXPECT_EQ(Reported(), "Antiviral bases not found.\n");
}

// Goes through the loader's three differences when it runs for the command-line scanner, each with
// its own pipe so that the console texts do not mix.
TEST_F(BaseLoadingTest, ScannerLoaderMessages) {
  SetCallbackVariant(CallbackVariant{true, nullptr, nullptr});
  CurrentScanState().DaemonMode = 0;
  OpenTheReport();
  {
    // No set file: nothing said yet, the scanner offers the diskette first.
    sys_test::PromptPipe pipe("");
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesSetFileMissing);
    EXPECT_EQ(pipe.Printed(), "");
    EXPECT_EQ(Reported(), "");
  }
  {
    sys_test::PromptPipe pipe("");
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(CheckSetFile((bases_ + "/none.set").c_str()), 0);
    // Printed without the blank lines that ShowConsoleMessage puts around the other loader's text.
    EXPECT_EQ(pipe.Printed(), "I cannot open set-file. Program will be closed\n");
    EXPECT_EQ(Reported(), "I cannot open set-file. Program will be closed\n");
    EXPECT_EQ(CurrentScanState().LoadStatus, kLoadStatusSetFileRejected);
  }
  {
    // Bases out of date: the warning goes to the report only, and nobody waits for Enter.
    Write(bases_, "tez.set", Signed(Bytes{'k', 'e', 'r', 'n', 'e', 'l', '.', 't', 'z', 'b'}, dev_));
    // Dated 396 days before the test clock, far beyond the default interval of 90.
    Write(bases_, "kernel.tzb", Signed(MakeBase(1, 2025, 1, 1), dev_));
    CurrentProfile().UpdateCheck = 1;
    CurrentScanState().NoQuestions = 1;
    sys_test::PromptPipe pipe("rest\n");
    ASSERT_TRUE(pipe.ok());
    // The report already holds the message of the block above, so only the text after this point
    // is searched.
    const std::string before = Reported();
    EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesLoadedOk);
    EXPECT_EQ(pipe.Printed().find("out of date"), std::string::npos) << pipe.Printed();
    EXPECT_NE(Reported()
                  .substr(before.size())
                  .find("The set of TEZ antiviral bases is out of date.\nPlease take updates.\n"),
              std::string::npos)
        << Reported();
    // The input line is still unread, which proves that the load took nothing from the console.
    EXPECT_EQ(pipe.Rest(), "rest\n");
  }
  // The variant is process-wide, so the ordinary loader is put back for later tests.
  SetCallbackVariant(CallbackVariant{});
}

// The check before the load concerns the first line of the set file, so a missing later base is
// left to the engine, which reports it and goes on with the rest.
TEST_F(BaseLoadingTest, MissingListedBaseIsToldAndTheOthersLoad) {
  WriteGoodSet(bases_, 2, {"missing.tzb"});
  OpenTheReport();
  EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesLoadedOk);
  EXPECT_EQ(BaseCount(), 1);
  EXPECT_NE(Reported().find("Can't open file: " + bases_ + "/missing.tzb \n"), std::string::npos)
      << Reported();
}

// Stopped by CheckSetFile before a new engine is made, so the count of 0 is that of the empty
// engine from SetUp.
TEST_F(BaseLoadingTest, SetFileWithoutItsKernelBaseIsRefused) {
  WriteText(bases_, "tez.set", "kernel.tzb\n");
  EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesNotLoadedOk);
  EXPECT_EQ(BaseCount(), 0);
}

// The comparison covers the nine characters "KERNEL.TZ" in any case, which is why TZ2 passes. The
// file is then opened under the exact spelling of the line, so each accepted row writes it in that
// spelling.
TEST_F(BaseLoadingTest, SetFileCheck) {
  struct Case {
    const char* name;
    const char* first_line;
    const char* kernel_file;  // written next to the set file, or null
    int want;
  };
  const Case cases[] = {
      {"kernel.tzb present", "kernel.tzb\r\nother.tzb\r\n", "kernel.tzb", 1},
      {"any case", "KERNEL.TZB\n", "KERNEL.TZB", 1},
      {"kernel.tz2", "Kernel.TZ2\n", "Kernel.TZ2", 1},
      {"other base first", "other.tzb\nkernel.tzb\n", "other.tzb", 0},
      {"kernel named but absent", "kernel.tzb\n", nullptr, 0},
      {"empty set file", "", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a folder of its own, named by its index, so a kernel file from an earlier row
    // cannot satisfy a later one.
    std::string folder = folder_.Path(std::string("case") + std::to_string(&c - cases));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    WriteText(folder, "tez.set", c.first_line);
    // Any content will do, since CheckSetFile opens the kernel base without reading it.
    if (c.kernel_file != nullptr) WriteText(folder, c.kernel_file, "base");
    sys_test::PromptPipe pipe("");
    ASSERT_TRUE(pipe.ok());
    CurrentScanState().DaemonMode = 0;
    EXPECT_EQ(CheckSetFile((folder + "/tez.set").c_str()), c.want);
    EXPECT_EQ(pipe.Printed(),
              c.want == 1 ? "" : "kernel.tzb is absent in the first string of tez.set file.\n");
    // Even the refusals leave this at 0: the bit is set when the set file cannot be opened, not
    // when its first line is wrong.
    EXPECT_EQ(CurrentScanState().LoadStatus, 0);
  }
}

// The ordinary loader's counterpart of the scanner message. The console text has a blank line on
// each side and asks for no key, while the report gets the bare line.
TEST_F(BaseLoadingTest, SetFileThatDoesNotOpen) {
  OpenTheReport();
  sys_test::PromptPipe pipe("");
  ASSERT_TRUE(pipe.ok());
  CurrentScanState().DaemonMode = 0;
  EXPECT_EQ(CheckSetFile((bases_ + "/none.set").c_str()), 0);
  EXPECT_EQ(pipe.Printed(), "\nSet-file cannot open. Program will be closed\n\n");
  EXPECT_EQ(Reported(), "Set-file cannot open. Program will be closed\n");
  EXPECT_EQ(CurrentScanState().LoadStatus, kLoadStatusSetFileRejected);
}

TEST_F(BaseLoadingTest, FailedReloadKeepsTheOldBases) {
  WriteGoodSet(bases_, 3);
  ASSERT_EQ(LoadBases(bases_.c_str(), "tez.set", 1), kBasesLoadedOk);
  // Kept to tell whether a reload replaced the engine or left it alone.
  ScanEngine* first = g_scan_engine;
  // Masks belong to the engine, so they show whether settings are carried over to the engine that
  // replaces it.
  ASSERT_EQ(EngineSetExcludeMasks("*.tmp"), 1);
  ASSERT_EQ(BaseCount(), 1);

  // The new base does not check out: the engine in use and its counts stay.
  Write(bases_, "kernel.tzb", MakeBase(7));
  CurrentIniSettings().BasePath[0] = '\0';
  // ReloadBases takes no arguments and reads the folder and name from these settings, so they must
  // point at the test set.
  std::snprintf(CurrentIniSettings().BasePath, sizeof CurrentIniSettings().BasePath, "%s",
                bases_.c_str());
  std::snprintf(CurrentIniSettings().SetFile, sizeof CurrentIniSettings().SetFile, "tez.set");
  EXPECT_EQ(ReloadBases(), kBasesNotLoadedOk);
  EXPECT_EQ(g_scan_engine, first);
  EXPECT_EQ(BaseCount(), 1);
  // The counts are shared by the old and the new engine, so LoadIntoNewEngine saves them before a
  // load and puts them back when it fails; without that, figures from the rejected base could
  // remain.
  EXPECT_EQ(CurrentScanState().BaseStatistics.records, 3u);
  EXPECT_EQ(CurrentScanState().LoadStatus, kLoadStatusBaseCorrupted);

  // A good set replaces it; the masks stay in force.
  Write(bases_, "kernel.tzb", Signed(MakeBase(7), dev_));
  EXPECT_EQ(ReloadBases(), kBasesLoadedOk);
  // The new engine is created while the first still exists, so the two addresses cannot coincide
  // and the comparison is reliable.
  EXPECT_NE(g_scan_engine, first);
  EXPECT_EQ(BaseCount(), 1);
  EXPECT_EQ(CurrentScanState().BaseStatistics.records, 7u);
  EXPECT_EQ(CurrentScanState().LoadStatus, 0) << "a reload starts from a clear status";
  EXPECT_EQ(g_scan_engine->exclude_masks->Count(), 1);
  // The global pointer into the engine must follow the switch; otherwise it would point into the
  // engine that was destroyed.
  EXPECT_EQ(g_work_area, &g_scan_engine->work_area);
}

// Each row puts the set in one place and names a base path that should lead there. In the last row
// the program folder has no "missing" folder, so the search goes on to the link-target folder.
TEST_F(BaseLoadingTest, CandidatePlaces) {
  std::string program = folder_.Path("program");
  std::string link = folder_.Path("link");
  ASSERT_EQ(mkdir(program.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(link.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((program + "/sub").c_str(), 0700), 0);
  CurrentProgramFolders().program = program;
  CurrentProgramFolders().link_target = link;
  struct Case {
    const char* name;
    std::string set_folder;
    const char* base_path;
  };
  const Case cases[] = {
      {"absolute base path", bases_, bases_.c_str()},
      {"base path below the program folder", program + "/sub", "sub"},
      {"program folder", program, ""},
      {"link-target folder", link, "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetBaseFolder();
    WriteGoodSet(c.set_folder);
    EXPECT_EQ(LoadBases(c.base_path, "tez.set", 0), kBasesLoadedOk);
    // The remembered folder shows which place was used, which the result code alone cannot tell.
    EXPECT_EQ(RememberedBaseFolder(), c.set_folder);
    for (const char* name : {"tez.set", "kernel.tzb"}) {
      // Cleared after each row, so that one place at a time holds a set.
      unlink((c.set_folder + "/" + name).c_str());
    }
  }
}

TEST_F(BaseLoadingTest, ReloadFindsTheRememberedFolder) {
  WriteGoodSet(bases_, 2);
  ASSERT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesLoadedOk);
  // Neither the base path nor the program folder hold the set any more.
  std::string elsewhere = folder_.Path("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  CurrentProgramFolders().program = elsewhere;
  // With an empty base path the search first looks in the new program folder, finds nothing, and
  // reaches the remembered folder last. Once that is forgotten, the same call finds no set.
  EXPECT_EQ(LoadBases("", "tez.set", 0), kBasesLoadedOk);
  EXPECT_EQ(RememberedBaseFolder(), bases_);
  ForgetBaseFolder();
  EXPECT_EQ(LoadBases("", "tez.set", 0), kBasesSetFileMissing);
}

// For 28 March 2001 the formula gives 730365 + 500 + 60 + 1 + 28 - 2 = 730952. The two differences
// below are the ones on which the 90-day limit turns in OutOfDateWarning.
TEST_F(BaseLoadingTest, DayNumbers) {
  struct Case {
    std::uint16_t year;
    std::uint8_t month, day;
    std::uint32_t want;
  };
  const Case cases[] = {
      {2001, 3, 28, 730952},
      {2000, 1, 1, 730500},
      {2026, 5, 31, 740147},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(DateToDayNumber(c.year, c.month, c.day), c.want);
  }
  EXPECT_EQ(DateToDayNumber(2026, 5, 31) - DateToDayNumber(2026, 3, 1), 91u);
  EXPECT_EQ(DateToDayNumber(2026, 5, 30) - DateToDayNumber(2026, 3, 1), 90u);
}

// Tests both sides of the limit for a base of 1 March 2026, day 740056. With 90 days the last good
// day is 740146, which is 30 May; with 10 days it is 740066, which is 11 March. An interval of 0
// selects the default of 90.
TEST_F(BaseLoadingTest, OutOfDateWarning) {
  struct Case {
    const char* name;
    std::int32_t interval;
    int today_month, today_day;
    bool want_warning;
  };
  const Case cases[] = {
      {"90 days: 30 May", 0, 5, 30, false},
      {"90 days: 31 May", 0, 5, 31, true},
      {"interval 10", 10, 3, 12, true},
      {"interval 10, in time", 10, 3, 11, false},
  };
  Write(bases_, "tez.set", Signed(Bytes{'k', 'e', 'r', 'n', 'e', 'l', '.', 't', 'z', 'b'}, dev_));
  Write(bases_, "kernel.tzb", Signed(MakeBase(1, 2026, 3, 1), dev_));
  CurrentProfile().UpdateCheck = 1;
  OpenTheReport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The report grows from row to row, so each row looks only at what its own load added.
    std::string before = Reported();
    CurrentProfile().UpdateInterval = c.interval;
    g_now = LocalTime(2026, c.today_month, c.today_day);
    EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 1), kBasesLoadedOk);
    std::string added = Reported().substr(before.size());
    EXPECT_EQ(
        added.find("The set of TEZ antiviral bases is out of date.\nPlease take updates.\n") !=
            std::string::npos,
        c.want_warning)
        << added;
  }
  // Without UpdateCheck nothing is said.
  CurrentProfile().UpdateCheck = 0;
  std::string before = Reported();
  EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 1), kBasesLoadedOk);
  EXPECT_EQ(Reported().substr(before.size()).find("out of date"), std::string::npos);
}

// With report 0 and the ordinary loader, the warning goes to the console and waits for a key.
TEST_F(BaseLoadingTest, OutOfDateWarningOnTheConsoleWaitsForEnter) {
  Write(bases_, "tez.set", Signed(Bytes{'k', 'e', 'r', 'n', 'e', 'l', '.', 't', 'z', 'b'}, dev_));
  Write(bases_, "kernel.tzb", Signed(MakeBase(1, 2025, 1, 1), dev_));
  CurrentProfile().UpdateCheck = 1;
  CurrentScanState().DaemonMode = 0;
  // The six questions about the kernel procedures the sample base lacks take one line each.
  sys_test::PromptPipe pipe(std::string(6, '\n') + "\nrest\n");
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), kBasesLoadedOk);
  const std::string tail =
      "Antiviral databases were loaded. Known records: 1\n"
      "\nThe set of TEZ antiviral bases is out of date.\nPlease take updates.\n\n"
      "Press <Enter> to continue\n";
  std::string printed = pipe.Printed();
  ASSERT_GE(printed.size(), tail.size());
  // Only the end is compared, because the questions asked during the load are printed before it.
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
  // Six lines answer the questions and the seventh is the Enter for the warning; "rest" left over
  // shows that nothing more was read.
  EXPECT_EQ(pipe.Rest(), "rest\n");
}

// Globals, because the engine callback is a plain function and has no other way to receive the
// path and the replacement bytes.
std::string g_swap_path;
Bytes g_swap_bytes;
// Replaces the base on disk while its signature is being checked, then answers as the program
// does: the check must be of the bytes the loader read, not of the file read again.
std::int32_t SwappingCallback(std::int32_t code, std::intptr_t argument) {
  // Acts on the signature check of this one path; the check of the set file and all other messages
  // pass straight through.
  if (code == kMsgCheckSignature && g_swap_path == reinterpret_cast<const char*>(argument)) {
    EXPECT_TRUE(WriteFileBytes(g_swap_path, g_swap_bytes));
  }
  return EngineCallback(code, argument);
}

// The swap happens after the loader has read the base. If the check read the file again, both rows
// would come out the other way round.
TEST_F(BaseLoadingTest, SignatureIsCheckedOnTheBytesTheLoaderRead) {
  struct Case {
    const char* name;
    bool signed_first;
    bool signed_swap;
    int want;
  };
  const Case cases[] = {
      {"signed, then replaced by an unsigned file", true, false, kBasesLoadedOk},
      {"unsigned, then replaced by a signed file", false, true, kBasesNotLoadedOk},
  };
  HostSetEngineCallback(&SwappingCallback);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(EngineInit(), 1);
    // Supplies the signed set file; the kernel base it writes is replaced below by the one the row
    // calls for.
    WriteGoodSet(bases_, 2);
    g_swap_path = bases_ + "/kernel.tzb";
    Bytes first = MakeBase(2);
    g_swap_bytes = MakeBase(2);
    if (c.signed_first) first = Signed(first, dev_);
    if (c.signed_swap) g_swap_bytes = Signed(g_swap_bytes, dev_);
    Write(bases_, "kernel.tzb", first);
    EXPECT_EQ(LoadBases(bases_.c_str(), "tez.set", 0), c.want);
  }
  HostSetEngineCallback(&EngineCallback);
}

// With no load in progress there are no loader bytes to check, so the callback goes by the file at
// the given path. It answers 0 for a good signature and another value for a missing one.
TEST_F(BaseLoadingTest, SignatureCheckOutsideALoadReadsTheFile) {
  Write(bases_, "signed", Signed(MakeBase(1), dev_));
  Write(bases_, "plain", MakeBase(1));
  std::string signed_path = bases_ + "/signed";
  std::string plain_path = bases_ + "/plain";
  EXPECT_EQ(
      EngineCallback(kMsgCheckSignature, reinterpret_cast<std::intptr_t>(signed_path.c_str())), 0);
  EXPECT_NE(EngineCallback(kMsgCheckSignature, reinterpret_cast<std::intptr_t>(plain_path.c_str())),
            0);
}

}  // namespace
