/*
 * Drives EngineCallback with engine message codes and checks what comes back: the answer, the
 * reply lines, the counters, and in some tests the report, the console or the mail hook. The
 * fixture keeps one scan object and passes its address as the message argument, so result bits set
 * by one message are still there for the next. Scan state, profile, rules and callback variant are
 * global, so table-driven tests restore what matters before each row and TearDown undoes the rest.
 * Daemon mode is on by default, which sends lines to the reply list; tests of console output turn
 * it off and read a pipe.
 */
#include "scandriver/engine_callback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/scan_object.h"
#include "reporting/questions.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/driver_test_support.h"
#include "scandriver/object_walk.h"
#include "scandriver/scripted_engine_for_tests.h"
#include "scandriver/sector_images.h"
#include "support/profile.h"
#include "support/sys_test_prompt.h"

namespace {

namespace R = ScanResultFlags;

// A names text as the engine keeps it: a leading '\n', entries ended by zero bytes.
const char kNames[] = "\nAlpha\0#note on Alpha\0Beta\0.Gamma\0";
// Returns a pointer into kNames, not a copy, so code given the entry can look at its neighbours in
// the table. For "Beta" the walk starts at offset 1, steps over "Alpha" (6 bytes with its zero)
// and "#note on Alpha" (15 bytes), and stops at offset 22. The entry must match one in the table
// exactly, because nothing stops the walk at the end of the array.
const char* NameEntry(const char* entry) {
  // Starts one past the leading '\n', which belongs to no entry; from offset 0 the first entry
  // would read as "\nAlpha" and never match.
  const char* at = kNames + 1;
  while (std::strcmp(at, entry) != 0) at += std::strlen(at) + 1;
  return at;
}

// The expected texts in the tables spell this path out, so changing it means changing them too.
// The tests here write no file of this name.
constexpr const char* kObjectName = "/data/x.com";

// Reads the statistics that StartObjectStatistics restarts, so a value covers only what was sent
// since the last Reset or SetUp.
std::int32_t Counter(int entry) {
  return CurrentObjectStatistics().counters[ObjectCounterIndex(entry)];
}

// Gives each test a started engine, a reply list wired into the scan state and a fresh object
// carrying one name of each kind. The base class runs first in SetUp and last in TearDown, so the
// engine lives inside its setup.
class EngineCallbackTest : public driver_test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // ASSERT rather than EXPECT: without a started engine the rest of the setup has nothing to
    // work on.
    ASSERT_EQ(EngineInit(), 1);
    ScanState& state = CurrentScanState();
    // Lines then go to the reply list and messages are answered without asking anybody.
    state.DaemonMode = 1;
    // The scan state only borrows this member's address, so TearDown has to take it out again
    // before the fixture is destroyed.
    state.ReplyLines = &reply_lines_;
    StartObjectStatistics();
    // No optional kind of line is shown until a test asks for it, so a line that appears with
    // these bits at zero is one that is shown regardless.
    CurrentProfile().ShowBits = 0;
    NewObject();
  }
  // Undoes the setup in reverse: the lines are freed while the list still holds them, then the
  // state lets go of the list, then rules and variant return to their defaults so that hooks
  // installed by one test cannot answer in the next.
  void TearDown() override {
    ClearReplyLines();
    CurrentScanState().ReplyLines = nullptr;
    // The list of viruses found outlives StartObjectStatistics, so it needs its own clearing;
    // otherwise a later test would not count the same names as new.
    CurrentScanState().FoundViruses.Clear();
    SetEntryNameRules(EntryNameRules{});
    SetCallbackVariant(CallbackVariant{});
    EngineDone();
    DriverTest::TearDown();
  }

  // Makes the object look new to the callback: value-initialisation clears result, entry_index and
  // packer_nesting, so a kReported mark from an earlier row cannot suppress a line. The three
  // names differ, so an expected text shows which name a message used; the suspicion line joins
  // two of them into "Beta.Gamma".
  void NewObject(const char* name = kObjectName) {
    object_ = ScanObject{};
    std::snprintf(object_.name, sizeof object_.name, "%s", name);
    object_.virus_name = NameEntry("Beta");
    object_.warning_name = NameEntry("Alpha");
    object_.suspicion_name = NameEntry(".Gamma");
    // Chosen so that kilobyte rounding is visible: (3000 >> 10) + 1 is 2 + 1 = 3.
    object_.size = 3000;
  }
  // The message argument is an integer wide enough for a pointer, and here it is the address of
  // object_. The callback changes the object in place, so successive calls without NewObject act
  // as events on one object.
  std::int32_t Send(std::int32_t code) {
    return EngineCallback(code, reinterpret_cast<std::intptr_t>(&object_));
  }
  // Joins the lines with nothing between them, since each brings its own line end. An empty string
  // therefore means no line was added, and two lines show up as one text with both endings.
  std::string Replies() const {
    std::string all;
    for (std::int32_t i = 0; i < reply_lines_.Count(); ++i) {
      all += static_cast<const char*>(reply_lines_.Get(i));
    }
    return all;
  }
  // The list holds plain pointers and the tests own the text, so each entry is freed before Clear
  // drops the pointers. Clearing first would lose them.
  void ClearReplyLines() {
    for (std::int32_t i = 0; i < reply_lines_.Count(); ++i) std::free(reply_lines_.Get(i));
    reply_lines_.Clear();
  }
  // Called between table rows. It leaves ShowBits, the location, the scan state and the list of
  // found viruses alone, so a row that depends on those must set them itself.
  void Reset() {
    ClearReplyLines();
    StartObjectStatistics();
    NewObject();
  }

  PointerArray reply_lines_;
  ScanObject object_{};
};

// Sends one message per row to a fresh object and checks line, mark and counters together. The
// rows show that they are independent: a hidden warning still counts and still marks the object,
// while a hidden archive counts but leaves it unmarked.
TEST_F(EngineCallbackTest, StatusLinePerMessage) {
  struct Case {
    const char* name;
    std::int32_t code;
    std::uint32_t show;
    std::uint32_t result;
    const char* want;
    int counter;  // entry counted once, or -1
    // Whether kReported is expected on the object afterwards; that mark is what later holds back
    // the ok line.
    bool marked;
  };
  const Case cases[] = {
      {"infected", kMsgVirusFound, 0, 0, "/data/x.com\tinfected: Beta \n", -1, true},
      {"disinfected", kMsgDisinfected, 0, 0, "/data/x.com\tdisinfected: Beta \n", kEntryDisinfected,
       true},
      {"warning", kMsgWarningFound, kShowWarning, 0, "/data/x.com\twarning: Alpha \n",
       kEntryWarnings, true},
      {"warning not shown", kMsgWarningFound, 0, 0, "", kEntryWarnings, true},
      {"suspicion", kMsgSuspicionFound, kShowSuspicion, 0, "/data/x.com\tsuspicion: Beta.Gamma \n",
       kEntrySuspicious, true},
      {"suspicion not shown", kMsgSuspicionFound, 0, 0, "", kEntrySuspicious, true},
      {"packed", kMsgPacked, kShowPack, 0, "/data/x.com\tpacked: Beta \n", kEntryPacked, false},
      {"encrypted", kMsgPacked, kShowPack, R::kEncrypted, "/data/x.com\tencrypted by: Beta \n",
       kEntryPacked, false},
      {"packed not shown", kMsgPacked, 0, 0, "", kEntryPacked, false},
      {"archive", kMsgArchive, kShowPack, 0, "/data/x.com\tarchive: Beta \n", kEntryArchives, true},
      {"archive not shown", kMsgArchive, 0, 0, "", kEntryArchives, false},
      {"deleted", kMsgDeleted, 0, 0, "/data/x.com\tdeleted: Beta \n", kEntryDeleted, true},
      {"unknown format", kMsgCannotHandle, kShowUnknown, 0, "/data/x.com\tBeta: unknown format. \n",
       -1, true},
      {"unknown format not shown", kMsgCannotHandle, 0, 0, "", -1, true},
      {"disinfection failed", kMsgCureFailed, 0, 0, "/data/x.com\tdisinfection failed: Beta \n", -1,
       true},
  };
  // Warnings are neither counted nor shown unless the location asks for them, so the two warning
  // rows depend on this.
  location_->Warnings = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    CurrentProfile().ShowBits = c.show;
    object_.result = c.result;
    EXPECT_EQ(Send(c.code), 0);
    EXPECT_EQ(Replies(), c.want);
    EXPECT_EQ((object_.result & R::kReported) != 0, c.marked);
    // The encrypted bit is used up by the message. In the "encrypted" row it is set beforehand,
    // turns "packed" into "encrypted by", and has to be off again so that it does not colour the
    // next packed message for the same object.
    EXPECT_EQ(object_.result & R::kEncrypted, 0u);
    // Checks all six counters in each row, so counting under a wrong entry fails too. A row with
    // counter -1 matches none of them and expects six zeros.
    for (int entry : {kEntryDisinfected, kEntryWarnings, kEntrySuspicious, kEntryPacked,
                      kEntryArchives, kEntryDeleted}) {
      EXPECT_EQ(Counter(entry), entry == c.counter ? 1 : 0) << "entry " << entry;
    }
  }
}

// Even with warning lines switched on in the profile, a location without Warnings makes the
// message a no-op: no line, no count and no mark, so the object can still get its ok line later.
TEST_F(EngineCallbackTest, WarningNeedsTheLocationsWarnings) {
  CurrentProfile().ShowBits = kShowWarning;
  location_->Warnings = 0;
  EXPECT_EQ(Send(kMsgWarningFound), 0);
  EXPECT_EQ(Replies(), "");
  EXPECT_EQ(Counter(kEntryWarnings), 0);
  EXPECT_EQ(object_.result & R::kReported, 0u);
}

// A nesting level above zero means an outer packed layer has already been counted for the same
// object.
TEST_F(EngineCallbackTest, NestedPackedObjectIsNotCountedAgain) {
  object_.packer_nesting = 1;
  EXPECT_EQ(Send(kMsgPacked), 0);
  EXPECT_EQ(Counter(kEntryPacked), 0);
}

// Covers how the final message turns the result bits into an answer, a line and counts. One object
// can give several lines but at most one I/O error: kDiskFull with kIoError writes both texts and
// still counts 1.
TEST_F(EngineCallbackTest, ObjectFinished) {
  struct Case {
    const char* name;
    std::uint32_t show;
    std::uint32_t result;
    // In these rows the answer goes with the file count: 0 when the object was not scanned and
    // nothing went wrong with it, 1 otherwise. kNotScanned alone gives 0, but kNotScanned with
    // kIoError gives 1, because the failure has to be told.
    std::int32_t want_answer;
    const char* want;
    int want_files;
    int want_io_errors;
    int want_corrupted;
  };
  const Case cases[] = {
      {"clean", kShowOk, 0, 1, "/data/x.com\tok. \n", 1, 0, 0},
      {"clean, ok not shown", 0, 0, 1, "", 1, 0, 0},
      {"already reported", kShowOk, R::kReported, 1, "", 1, 0, 0},
      {"not scanned", kShowOk, R::kNotScanned, 0, "", 0, 0, 0},
      {"not a program, members not unpacked", kShowOk, R::kNotScanned | R::kIoError, 1,
       "/data/x.com\tI/O error. \n", 1, 1, 0},
      {"cannot open", 0, R::kCannotOpen, 1, "/data/x.com\tread access denied. \n", 1, 1, 0},
      {"cannot open, infected", 0, R::kCannotOpen | R::kInfected, 1, "/data/x.com\tI/O error. \n",
       1, 1, 0},
      {"deletion pending", kShowOk, R::kDeleteRequested, 1, "/data/x.com\tread access denied. \n",
       1, 0, 0},
      {"deletion pending, ok not shown", 0, R::kDeleteRequested, 1, "", 1, 0, 0},
      {"deleted", kShowOk, R::kDeleteRequested | R::kDeleted | R::kReported, 1, "", 1, 0, 0},
      {"corrupted", kShowOk | kShowCorrupted, R::kCorrupted, 1, "/data/x.com\tcorrupted. \n", 1, 0,
       1},
      {"corrupted not shown", kShowOk, R::kCorrupted, 1, "", 1, 0, 1},
      {"I/O error", kShowOk, R::kIoError, 1, "/data/x.com\tI/O error. \n", 1, 1, 0},
      {"disk full", kShowOk, R::kDiskFull, 1, "/data/x.com\tdisk out of space. \n", 1, 1, 0},
      {"disk full and I/O error", kShowOk, R::kDiskFull | R::kIoError, 1,
       "/data/x.com\tdisk out of space. \n/data/x.com\tI/O error. \n", 1, 1, 0},
      {"password protected", kShowOk | kShowPassworded, R::kPasswordProtected, 1,
       "/data/x.com\tpassword protected. \n", 1, 1, 0},
      // A member that could not be unpacked is never passed as clean, its kind of line shown or
      // not.
      {"password protected not shown", kShowOk, R::kPasswordProtected, 1,
       "/data/x.com\tnot scanned whole: password protected. \n", 1, 1, 0},
      {"a part not unpacked", 0, R::kNotWhole, 1,
       "/data/x.com\tnot scanned whole: a part could not be unpacked. \n", 1, 1, 0},
      {"not a program, a part not unpacked", 0, R::kNotScanned | R::kNotWhole, 1,
       "/data/x.com\tnot scanned whole: a part could not be unpacked. \n", 1, 1, 0},
      {"a part not unpacked, infected elsewhere", 0, R::kNotWhole | R::kInfected | R::kReported, 1,
       "/data/x.com\tnot scanned whole: a part could not be unpacked. \n", 1, 1, 0},
      {"kernel fault", kShowOk, R::kUnknownType | R::kNotScanned, 0,
       "/data/x.com\tkernel fault. \n", 0, 0, 0},
      {"interface fault", kShowOk, 0x100000, 1, "/data/x.com\tintrface fault. \n", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    CurrentProfile().ShowBits = c.show;
    object_.result = c.result;
    EXPECT_EQ(Send(kMsgObjectDone), c.want_answer);
    EXPECT_EQ(Replies(), c.want);
    EXPECT_EQ(Counter(kEntryFiles), c.want_files);
    EXPECT_EQ(Counter(kEntryIoErrors), c.want_io_errors);
    EXPECT_EQ(Counter(kEntryCorrupted), c.want_corrupted);
    // Holds in each row, including those that count no file: kilobytes do not depend on the result
    // bits.
    EXPECT_EQ(Counter(kEntrySpeed), 3) << "3000 bytes count as (3000 >> 10) + 1 kilobytes";
  }
}

// Separates three kinds of object. A boot sector counts as a sector object and not as a file. An
// archive member counts as a file but adds no kilobytes, as its bytes belong to the archive. A
// nested packed layer adds no file.
TEST_F(EngineCallbackTest, ObjectFinishedCountsSectorsAndKilobytesOfTopLevelObjectsOnly) {
  object_.object_type = kObjectBootSector;
  EXPECT_EQ(Send(kMsgObjectDone), 1);
  EXPECT_EQ(Counter(kEntrySectorObjects), 1);
  EXPECT_EQ(Counter(kEntryFiles), 0);
  // Counters add up over messages, so without a restart the file count of the next part would
  // include earlier ones.
  Reset();
  object_.entry_index = 2;
  EXPECT_EQ(Send(kMsgObjectDone), 1);
  EXPECT_EQ(Counter(kEntrySpeed), 0);
  EXPECT_EQ(Counter(kEntryFiles), 1);
  Reset();
  object_.packer_nesting = 1;
  EXPECT_EQ(Send(kMsgObjectDone), 1);
  EXPECT_EQ(Counter(kEntryFiles), 0);
}

// An archive whose members could not be unpacked (no usable temporary folder, a full disk) or a
// file that could not be read was not scanned whole: it is counted as an I/O error, told, and
// the scan's class is not clean, in the service and in the scanner.
TEST_F(EngineCallbackTest, ObjectNotScannedWholeIsNeverClean) {
  // The scripted engine looks up results by path, and ScanFile is given this same path, so the
  // file has to exist under the name used as the key.
  const std::string zip = folder_.Write("members.zip", "PK\3\4 members");
  ScanLocation* group = CurrentProfile().Groups;
  ASSERT_NE(group, nullptr);
  group->Files = 1;
  group->FileMask = 2;
  struct Case {
    const char* name;
    // The defaults let a row name only what differs; "scanned whole" relies on them for result 0,
    // no I/O error and the clean class.
    bool scanner = false;
    std::uint32_t result = 0;
    const char* want_status;
    int want_io_errors = 0;
    std::int32_t want_class = kResultClean;
  };
  const Case cases[] = {
      {.name = "members not unpacked",
       .result = R::kIoError,
       .want_status = "I/O error.",
       .want_io_errors = 1,
       .want_class = kResultStopped},
      {.name = "scanner: members not unpacked",
       .scanner = true,
       .result = R::kIoError,
       .want_status = "I/O error.",
       .want_io_errors = 1,
       .want_class = kResultStopped},
      {.name = "not a program, members not unpacked",
       .result = R::kNotScanned | R::kIoError,
       .want_status = "I/O error.",
       .want_io_errors = 1,
       .want_class = kResultStopped},
      {.name = "disk full while unpacking",
       .result = R::kDiskFull,
       .want_status = "disk out of space.",
       .want_io_errors = 1,
       .want_class = kResultStopped},
      {.name = "cannot open",
       .result = R::kCannotOpen,
       .want_status = "read access denied.",
       .want_io_errors = 1,
       .want_class = kResultStopped},
      {.name = "a part the reader could not unpack",
       .result = R::kNotWhole,
       .want_status = "not scanned whole: a part could not be unpacked.",
       .want_io_errors = 1,
       .want_class = kResultStopped},
      {.name = "scanner: a part the reader could not unpack",
       .scanner = true,
       .result = R::kNotWhole,
       .want_status = "not scanned whole: a part could not be unpacked.",
       .want_io_errors = 1,
       .want_class = kResultStopped},
      {.name = "scanned whole", .want_status = "ok."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    CurrentProfile().ShowBits = kShowOk;
    // Set for each row, since the variant is global and a scanner row would otherwise carry over
    // to the service row after it.
    SetCallbackVariant(CallbackVariant{.scanner = c.scanner});
    // A new scope per row, so that Names() below holds only this row's call.
    scripted_engine::Scope engine;
    scripted_engine::Current().results[zip] = c.result;
    // Stands in for the engine's own reporting: once ScanFile reaches the scripted engine, the
    // finished object is handed back through the real callback with the result bits set above.
    // That runs the whole path from file to class, where the other tests call the callback
    // directly.
    scripted_engine::Current().on_call = [](ScanObject& object) {
      (void)EngineCallback(kMsgObjectDone, reinterpret_cast<std::intptr_t>(&object));
    };
    CurrentScanState().CurrentLocation = group;
    (void)ScanFile(zip.c_str(), 14, 0);
    // Exactly one call, for this path. It is an ASSERT because with no call the line and counts
    // below would say nothing about the callback.
    ASSERT_EQ(engine.Names(), std::vector<std::string>{zip});
    EXPECT_EQ(Replies(), zip + "\t" + c.want_status + " \n");
    EXPECT_EQ(Counter(kEntryIoErrors), c.want_io_errors);
    // The argument is the forced result, and 0 is its value when nothing forces one, so the class
    // follows from the counters. One I/O error is enough to move it from kResultClean to
    // kResultStopped.
    EXPECT_EQ(ResultFromCounters(0), c.want_class)
        << "got class " << ResultFromCounters(0) << ", want " << c.want_class;
  }
  // The location was set by hand, so it is taken out by hand once the loop is over.
  CurrentScanState().CurrentLocation = nullptr;
}

// Sends several messages to one object without renewing it, so the mark left by an earlier message
// decides whether the last one writes ok. Packed leaves no mark, so ok follows. An unknown format
// marks the object even when its line is hidden, so no ok appears although nothing was written.
TEST_F(EngineCallbackTest, EventSequencesAndTheOkLine) {
  struct Case {
    const char* name;
    std::uint32_t show;
    std::vector<std::int32_t> codes;
    const char* want;
  };
  const Case cases[] = {
      {"packed only: still ok",
       kShowOk | kShowPack,
       {kMsgPacked, kMsgObjectDone},
       "/data/x.com\tpacked: Beta \n/data/x.com\tok. \n"},
      {"archive: no ok",
       kShowOk | kShowPack,
       {kMsgArchive, kMsgObjectDone},
       "/data/x.com\tarchive: Beta \n"},
      {"unknown format not shown: no ok", kShowOk, {kMsgCannotHandle, kMsgObjectDone}, ""},
      {"infected then packed: no ok",
       kShowOk | kShowPack,
       {kMsgVirusFound, kMsgPacked, kMsgObjectDone},
       "/data/x.com\tinfected: Beta \n/data/x.com\tpacked: Beta \n"},
      {"disinfected: no ok",
       kShowOk,
       {kMsgVirusFound, kMsgDisinfected, kMsgObjectDone},
       "/data/x.com\tinfected: Beta \n/data/x.com\tdisinfected: Beta \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    CurrentProfile().ShowBits = c.show;
    for (std::int32_t code : c.codes) (void)Send(code);
    EXPECT_EQ(Replies(), c.want);
  }
}

// Shows how profile settings shape one line. UseCR replaces the space before '\n' with '\r'.
// Syslog form overrides UseCR, drops that space and puts four spaces in place of the tab. An entry
// number goes between name and tab, and without an object the line starts at the tab.
TEST_F(EngineCallbackTest, ReportTextForms) {
  struct Case {
    const char* name;
    std::uint8_t use_cr;
    std::uint8_t flags;
    bool with_object;
    std::uint32_t entry;
    const char* want;
  };
  const Case cases[] = {
      {"plain", 0, kReportOn, true, 0, "/data/x.com\tok. \n"},
      {"UseCR", 1, kReportOn, true, 0, "/data/x.com\tok.\r\n"},
      {"syslog", 1, kReportOn | kReportSysLog, true, 0, "/data/x.com    ok.\n"},
      {"archive entry", 0, kReportOn, true, 3, "/data/x.com  Entry #3\tok. \n"},
      {"no object", 0, kReportOn, false, 0, "\tok. \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    CurrentProfile().UseCR = c.use_cr;
    CurrentProfile().ReportFlags = c.flags;
    object_.entry_index = c.entry;
    // The last argument marks the object as reported; a null object is allowed and leaves the name
    // empty.
    ReportObjectLine(c.with_object ? &object_ : nullptr, "ok.", 1);
    EXPECT_EQ(Replies(), c.want);
  }
}

// The report and the reply must get the same text. The escape byte in the name comes out as the
// four visible characters \x1B, so a file name cannot send control sequences to a terminal showing
// the line.
TEST_F(EngineCallbackTest, ReportLinesGoToTheReportFileAsToTheReply) {
  CurrentProfile().ReportFlags = kReportOn;
  OpenReport(kReportStart);
  // Opening the report already writes to it, so this length is cut off below and only the new
  // lines are compared.
  std::string header = ReportText();
  CurrentProfile().ShowBits = kShowOk;
  std::snprintf(object_.name, sizeof object_.name, "/data/bad\x1b[2Jname");
  (void)Send(kMsgVirusFound);
  (void)Send(kMsgObjectDone);
  // One line for two messages: the infected line marked the object, so the final message adds no
  // ok even with kShowOk set.
  std::string want = "/data/bad\\x1B[2Jname\tinfected: Beta \n";
  EXPECT_EQ(ReportText().substr(header.size()), want);
  EXPECT_EQ(Replies(), want);
}

// With mark 0 a line is written only if the object is not marked yet, which suits the ok line.
// With mark 1 it is written regardless, so a second finding on the same object is not lost.
TEST_F(EngineCallbackTest, MarkZeroOnAMarkedObjectWritesNothing) {
  object_.result = R::kReported;
  ReportObjectLine(&object_, "ok.", 0);
  EXPECT_EQ(Replies(), "");
  ReportObjectLine(&object_, "corrupted.", 1);
  EXPECT_EQ(Replies(), "/data/x.com\tcorrupted. \n");
}

TEST_F(EngineCallbackTest, ConsoleLines) {
  // The limit is 53 characters: 1 + 52 here, and 1 + 28 + 25 = 54 for the next name. In name54 the
  // letters change where the kept tail begins, so a cut in the wrong place shows in the text.
  const std::string name53 = "/" + std::string(52, 'a');
  const std::string name54 = "/" + std::string(28, 'b') + std::string(25, 'c');
  struct Case {
    const char* name;
    std::string object_name;
    std::uint32_t entry;
    std::uint8_t long_strings;
    std::string want;
  };
  // A shortened name keeps the first 24 characters ('/' and 23 times 'b') and the last 25, joined
  // by " ... ", which makes 24 + 5 + 25 = 54. The leading '\r' returns to the start of the line so
  // that the text overwrites a progress line.
  const Case cases[] = {
      {"53 characters shown whole", name53, 0, 0, "\r" + name53 + " ok.\n"},
      {"54 characters shortened", name54, 0, 0,
       "\r/" + std::string(23, 'b') + " ... " + std::string(25, 'c') + " ok.\n"},
      {"LongStrings shows it whole", name54, 0, 1, "\r" + name54 + " ok.\n"},
      {"archive entry", "/data/a.zip", 4, 0, "\r/data/a.zip  Entry #4 ok.\n"},
  };
  // Lines go to the console only outside daemon mode.
  CurrentScanState().DaemonMode = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One pipe per row, so Printed() holds only this row's line; the input is empty because
    // nothing is asked.
    sys_test::PromptPipe pipe("");
    ASSERT_TRUE(pipe.ok());
    NewObject(c.object_name.c_str());
    object_.entry_index = c.entry;
    CurrentProfile().LongStrings = c.long_strings;
    ReportObjectLine(&object_, "ok.", 1);
    EXPECT_EQ(pipe.Printed(), c.want);
  }
}

// The same messages that print on a console must print nothing here, while the object's line still
// reaches the reply list.
TEST_F(EngineCallbackTest, NothingOnTheConsoleInDaemonMode) {
  sys_test::PromptPipe pipe("");
  ASSERT_TRUE(pipe.ok());
  CurrentProfile().ShowBits = kShowOk;
  (void)Send(kMsgObjectDone);
  (void)EngineCallback(kMsgSymbolUnresolved, reinterpret_cast<std::intptr_t>("_Foo"));
  (void)EngineCallback(kMsgBaseSignatureFailed, reinterpret_cast<std::intptr_t>("b.tzb"));
  EXPECT_EQ(pipe.Printed(), "");
  EXPECT_EQ(Replies(), "/data/x.com\tok. \n");
}

// Three questions about two viruses: each question adds a virus body, giving 3, but only a name
// not yet in FoundViruses adds a known virus, giving 2.
TEST_F(EngineCallbackTest, CuringQuestionCountsDistinctViruses) {
  location_->InfectedAction = 0;  // report only
  object_.virus_name = NameEntry("Alpha");
  // With an action of 0 the answer is 0, yet the virus is still counted.
  EXPECT_EQ(Send(kMsgAskCure), 0);
  // A comment entry stands for the virus above it: the same virus again.
  object_.virus_name = NameEntry("#note on Alpha");
  EXPECT_EQ(Send(kMsgAskCure), 0);
  object_.virus_name = NameEntry("Beta");
  EXPECT_EQ(Send(kMsgAskCure), 0);
  EXPECT_EQ(CurrentScanState().FoundViruses.Count(), 2);
  EXPECT_EQ(Counter(kEntryKnownViruses), 2);
  EXPECT_EQ(Counter(kEntryVirusBodies), 3);
}

// Adding up the counters of each object would give 1 + 2 = 3 known viruses, because Alpha turns up
// again after the restart. The run's table must say 2, while virus bodies do add up to 3.
TEST_F(EngineCallbackTest, KnownVirusesTotalCountsEachVirusOnceOverObjects) {
  // The command-line scanner keeps the viruses found for the whole run while it restarts the
  // current counters for each object it names.
  WorkStat table{};
  // The table is a local variable and the setter keeps its address, so it is detached at the end
  // of the test.
  SetWorkStat(&table);
  InitStatistics();
  location_->InfectedAction = 0;
  object_.virus_name = NameEntry("Alpha");
  EXPECT_EQ(Send(kMsgAskCure), 0);
  // Restarts the current counters only; the run's table and FoundViruses go on.
  StartObjectStatistics();
  object_.virus_name = NameEntry("Beta");
  EXPECT_EQ(Send(kMsgAskCure), 0);
  object_.virus_name = NameEntry("Alpha");
  EXPECT_EQ(Send(kMsgAskCure), 0);
  EXPECT_EQ(WorkStatValue(&table, kEntryKnownViruses), 2) << "distinct viruses of the run";
  EXPECT_EQ(WorkStatValue(&table, kEntryVirusBodies), 3);
  EXPECT_EQ(Counter(kEntryKnownViruses), 2);
  SetWorkStat(nullptr);
}

// One action byte answers two questions. Its low part decides the first: 2 gives answer 1 and 3
// gives answer 2. When a virus cannot be disinfected, the bits 0x10 and 0x20 decide instead: 2 |
// 0x10 gives 1 and 2 | 0x20 gives 2.
TEST_F(EngineCallbackTest, CuringAndDeletionRepliesFromTheLocation) {
  struct Case {
    const char* name;
    std::uint8_t action;
    std::int32_t code;
    std::int32_t want;
  };
  const Case cases[] = {
      {"disinfect", 2, kMsgAskCure, 1},
      {"delete", 3, kMsgAskCure, 2},
      {"keep what cannot be disinfected", 2 | 0x10, kMsgCannotCure, 1},
      {"delete what cannot be disinfected", 2 | 0x20, kMsgCannotCure, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Cleared so that a delete answer kept from an earlier row cannot decide this one.
    CurrentScanState().RememberedDeleteAnswer = kDeleteAnswerNone;
    location_->InfectedAction = c.action;
    location_->BackupInfected = 0;
    EXPECT_EQ(Send(c.code), c.want);
  }
}

// Checks the program's own file as the scanned object: a clean one passes silently even with
// kShowOk, and an infected one ends the whole run.
TEST_F(EngineCallbackTest, SelfCheck) {
  ScanState& state = CurrentScanState();
  state.SelfCheck = 1;
  CurrentProfile().ShowBits = kShowOk;
  EXPECT_EQ(Send(kMsgObjectDone), 1);
  EXPECT_EQ(Replies(), "") << "a clean self-check writes no ok line";
  EXPECT_EQ(state.ForcedResult, 0);

  // A new object is needed for the second half; SelfCheck stays on because Reset does not touch
  // the scan state.
  Reset();
  object_.result = R::kInfected;
  EXPECT_EQ(Send(kMsgObjectDone), 0);
  // The run is halted in two places, GoOn in the scan state and stop in the engine, so neither the
  // driver loop nor the engine carries on.
  EXPECT_EQ(state.GoOn, 0);
  EXPECT_EQ(state.ForcedResult, kResultSelfInfected);
  EXPECT_EQ(g_scan_engine->stop, 1);
  // The forced result wins over the class the counters would give.
  EXPECT_EQ(ResultFromCounters(state.ForcedResult), kResultSelfInfected);
}

// Holds the texts as strings rather than pointers, so they can be compared after the callback has
// returned.
struct MailCall {
  std::string to, cc, subject, text;
  int count = 0;
};
// Global because the hook is a plain function with no argument through which a test object could
// be passed.
MailCall g_mail;
// Assigning to std::string needs non-null pointers, so the caller must pass all four texts. The
// count shows a notice sent twice, which the texts alone would not.
void RecordMail(const char* to, const char* cc, const char* subject, const char* text) {
  g_mail.to = to;
  g_mail.cc = cc;
  g_mail.subject = subject;
  g_mail.text = text;
  ++g_mail.count;
}

// A notice needs SendMail, SendOnEach and an installed hook together; each of the last three rows
// takes one away. The mail text has a space where the status line has a tab, and no line end.
TEST_F(EngineCallbackTest, MailNotice) {
  struct Case {
    const char* name;
    std::uint8_t send_mail;
    std::uint8_t send_on_each;
    bool hook;
    std::int32_t code;
    const char* subject;
    const char* text;
  };
  const Case cases[] = {
      {"infected", 1, 1, true, kMsgVirusFound, "TEZ found infected object",
       "/data/x.com infected: Beta"},
      {"suspicion", 1, 1, true, kMsgSuspicionFound, "TEZ found suspicion object",
       "/data/x.com suspicion: Beta.Gamma"},
      {"no SendOnEach", 1, 0, true, kMsgVirusFound, nullptr, nullptr},
      {"no SendMail", 0, 1, true, kMsgVirusFound, nullptr, nullptr},
      {"no hook", 1, 1, false, kMsgVirusFound, nullptr, nullptr},
  };
  Profile& profile = CurrentProfile();
  std::snprintf(profile.SendTo, sizeof profile.SendTo, "admin@example.org");
  std::snprintf(profile.CC, sizeof profile.CC, "ops@example.org");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    g_mail = MailCall{};
    // Cleared before each row, so the row without a hook is not served by one installed earlier.
    // That row is the last, which leaves the hook empty at the end.
    CurrentScanState().MailNoticeHook = nullptr;
    if (c.hook) InstallMailNotifier(&RecordMail);
    profile.SendMail = c.send_mail;
    profile.SendOnEach = c.send_on_each;
    (void)Send(c.code);
    if (c.subject == nullptr) {
      EXPECT_EQ(g_mail.count, 0);
      // No mail was sent, so the record is empty and there are no texts to compare.
      continue;
    }
    EXPECT_EQ(g_mail.count, 1);
    EXPECT_EQ(g_mail.to, "admin@example.org");
    EXPECT_EQ(g_mail.cc, "ops@example.org");
    EXPECT_EQ(g_mail.subject, c.subject);
    EXPECT_EQ(g_mail.text, c.text);
  }
}

// The three rules are lambdas without captures, so their log and the answers they give have to be
// global.
std::vector<std::string> g_rule_calls;
int g_select_answer = 1;
int g_excluded_answer = 0;
int g_mask_answer = 0;

// Checks which rules are asked, with what, and in what order. The path is split at the last '/':
// the folder goes to the location rule and then to the exclusion rule, the bare name to the masks.
// The first refusal ends the questions, so "no location" logs a single call. For "x.com" the
// folder rules would both refuse, but with no folder they are never asked and the answer is 0.
TEST_F(EngineCallbackTest, EntryNames) {
  // The initialiser is positional: location rule, folder exclusion, name masks. Swapping two would
  // still compile, but the logged words would no longer match.
  SetEntryNameRules(EntryNameRules{[](const char* path) {
                                     g_rule_calls.push_back(std::string("select ") + path);
                                     return g_select_answer;
                                   },
                                   [](const char* path) {
                                     g_rule_calls.push_back(std::string("excluded ") + path);
                                     return g_excluded_answer;
                                   },
                                   [](const char* path) {
                                     g_rule_calls.push_back(std::string("masks ") + path);
                                     return g_mask_answer;
                                   }});
  struct Case {
    const char* name;
    const char* text;
    int select, excluded, masks;
    std::int32_t want;
    std::vector<std::string> want_calls;
  };
  const Case cases[] = {
      {"scanned",
       "/home/a/b.zip/x.com",
       1,
       0,
       0,
       0,
       {"select /home/a/b.zip", "excluded /home/a/b.zip", "masks x.com"}},
      {"no location", "/home/a/x.com", 0, 0, 0, kSkipEntry, {"select /home/a"}},
      {"excluded folder",
       "/home/a/x.com",
       1,
       1,
       0,
       kSkipEntry,
       {"select /home/a", "excluded /home/a"}},
      {"exclude mask",
       "/home/a/x.tmp",
       1,
       0,
       1,
       kSkipEntry,
       {"select /home/a", "excluded /home/a", "masks x.tmp"}},
      {"no folder: masks only", "x.com", 0, 1, 0, 0, {"masks x.com"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_rule_calls.clear();
    g_select_answer = c.select;
    g_excluded_answer = c.excluded;
    g_mask_answer = c.masks;
    // This message carries a path string, not a ScanObject, so Send cannot be used.
    EXPECT_EQ(EngineCallback(kMsgBeforeObject, reinterpret_cast<std::intptr_t>(c.text)), c.want);
    EXPECT_EQ(g_rule_calls, c.want_calls);
  }
}

TEST_F(EngineCallbackTest, EntryNameProgressLine) {
  CurrentScanState().DaemonMode = 0;
  // Wipes the previous name: back to the start, 54 spaces, back again. 54 is the widest a
  // shortened name can be (24 + 5 + 25), so no remains are left.
  const std::string blank = "\r" + std::string(54, ' ') + "\r";
  // 1 + 40 + 1 + 20 = 62 characters. Keeping the last 25 means starting at 62 - 25 = 37, which is
  // the substr(37) in the table.
  const std::string long_name = "/" + std::string(40, 'd') + "/" + std::string(20, 'e');
  struct Case {
    const char* name;
    std::string text;
    std::uint8_t self_check;
    std::string want;
  };
  const Case cases[] = {
      {"short", "/a/b.zip/c.com", 0, blank + "/a/b.zip/c.com"},
      {"long", long_name, 0, blank + long_name.substr(0, 24) + " ... " + long_name.substr(37)},
      {"self-check shows nothing", "/a/b", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys_test::PromptPipe pipe("");
    ASSERT_TRUE(pipe.ok());
    CurrentScanState().SelfCheck = c.self_check;
    // No entry name rules are installed here, so each name is accepted with 0 and only the printed
    // text varies.
    EXPECT_EQ(EngineCallback(kMsgBeforeObject, reinterpret_cast<std::intptr_t>(c.text.c_str())), 0);
    EXPECT_EQ(pipe.Printed(), c.want);
  }
}

// The callback copies the counts into the scan state, where they remain after the progress
// structure is gone, and prints a percentage ending in '\r' so that the next one overwrites it.
TEST_F(EngineCallbackTest, LoadProgressKeepsTheCountsAndShowsThePercentage) {
  CurrentScanState().DaemonMode = 0;
  sys_test::PromptPipe pipe("");
  ASSERT_TRUE(pipe.ok());
  BaseLoadProgress progress{};
  // Large on purpose: 100 << 20 times 100 is 10,485,760,000, which does not fit in 32 bits, so a
  // percentage worked out in that width would not give 50.
  progress.current_size = 200u << 20;
  progress.current_done = 100u << 20;
  progress.names = 12;
  progress.records = 345;
  progress.current_path = "/bases/kernel.tzb";
  progress.records_per_type[4] = 300;
  progress.newest_date = BaseDate{2026, 3, 1};
  EXPECT_EQ(EngineCallback(kMsgLoadProgress, reinterpret_cast<std::intptr_t>(&progress)), 0);
  const BaseLoadCounts& counts = CurrentScanState().BaseStatistics;
  EXPECT_EQ(counts.names, 12u);
  EXPECT_EQ(counts.records, 345u);
  EXPECT_EQ(counts.records_per_type[4], 300u);
  EXPECT_EQ(counts.newest_year, 2026);
  EXPECT_EQ(counts.newest_month, 3);
  EXPECT_EQ(counts.newest_day, 1);
  EXPECT_EQ(pipe.Printed(), " Loading /bases/kernel.tzb 50%\r");
}

// A console that is not a terminal gets no moving progress (loading percentage, spinner, the
// name being scanned), while the counts are kept and the status lines still come.
TEST_F(EngineCallbackTest, NoMovingProgressWithoutAnimation) {
  CurrentScanState().DaemonMode = 0;
  CurrentScanState().SelfCheck = 0;
  // A global switch that the fixture's TearDown does not reset, so the test turns it on again at
  // the end.
  SetConsoleAnimation(false);
  BaseLoadProgress progress{};
  progress.current_size = 200;
  progress.current_done = 100;
  progress.names = 7;
  progress.current_path = "/bases/kernel.tzb";
  struct Case {
    const char* name;
    std::int32_t code;
    std::intptr_t argument;
  };
  const Case cases[] = {
      {"loading percentage", kMsgLoadProgress, reinterpret_cast<std::intptr_t>(&progress)},
      {"name being scanned", kMsgBeforeObject, reinterpret_cast<std::intptr_t>("/a/b.zip/c.com")},
      {"spinner", kMsgProgress, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys_test::PromptPipe pipe("");
    ASSERT_TRUE(pipe.ok());
    ::testing::internal::CaptureStdout();
    // Repeated because a spinner may draw only on some calls; a single silent call would prove
    // little.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(EngineCallback(c.code, c.argument), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(pipe.Printed(), "");
  }
  EXPECT_EQ(CurrentScanState().BaseStatistics.names, 7u);
  SetConsoleAnimation(true);
}

// In daemon mode there is nobody to ask, so each message is answered kAskOk at once, and the
// report is where its text is kept. The link failure has no argument and its text names no file.
TEST_F(EngineCallbackTest, BaseErrorsAnsweredAutomaticallyAreStillReported) {
  CurrentProfile().ReportFlags = kReportOn;
  OpenReport(kReportStart);
  std::string header = ReportText();
  struct Case {
    std::int32_t code;
    const char* argument;
    const char* want;
  };
  const Case cases[] = {
      {kMsgCannotOpen, "/b/x.tzb", "Can't open file: /b/x.tzb \n"},
      {kMsgBaseCorrupted, "/b/y.tzb", "Old or corrupted antiviral base: /b/y.tzb \n"},
      {kMsgKernelMissing, "_DoStdJump", "Base kernel proc absent: _DoStdJump \n"},
      {kMsgLinkFailed, nullptr, "Object code not linked. \n"},
  };
  std::string want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EngineCallback(c.code, reinterpret_cast<std::intptr_t>(c.argument)), kAskOk);
    // The report is opened once and grows over the rows, so the expected text grows with it and is
    // compared after the loop.
    want += c.want;
  }
  EXPECT_EQ(ReportText().substr(header.size()), want);
}

// Separates messages that may go unseen from those that may not. When answered automatically, a
// plain question leaves just a line feed on the console and nothing in the report, while a base
// error keeps its text in both. Only the report's copy has a space before the line feed.
TEST_F(EngineCallbackTest, MessagesAnsweredAutomaticallyShowOnlyALineFeed) {
  constexpr const char* kNothing =
      "Nothing to scan.\r\nYou should select at least one directory to scan.";
  struct Case {
    const char* name = "";
    bool scanner = false;
    int daemon = 0;
    std::int32_t code = 0;
    const char* argument = nullptr;
    const char* printed = "";
    const char* reported = "";
  };
  const Case cases[] = {
      {.name = "service, -Y: nothing to scan",
       .code = kMsgQuestion,
       .argument = kNothing,
       .printed = "\n",
       .reported = ""},
      {.name = "service, daemon: nothing to scan",
       .daemon = 1,
       .code = kMsgQuestion,
       .argument = kNothing,
       .printed = "",
       .reported = ""},
      {.name = "scanner, -Y: nothing to scan",
       .scanner = true,
       .code = kMsgQuestion,
       .argument = kNothing,
       .printed = "\n",
       .reported = ""},
      {.name = "scanner, -Y: a base error keeps its text",
       .scanner = true,
       .code = kMsgKernelMissing,
       .argument = "_IsProgram",
       .printed = "\nBase kernel proc absent: _IsProgram\n",
       .reported = "Base kernel proc absent: _IsProgram \n"},
      {.name = "service, -Y: a base error keeps its text",
       .code = kMsgCannotOpen,
       .argument = "/b/x.tzb",
       .printed = "\nCan't open file: /b/x.tzb\n",
       .reported = "Can't open file: /b/x.tzb \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetCallbackVariant(c.scanner ? CallbackVariant{true, nullptr, nullptr} : CallbackVariant{});
    ScanState& state = CurrentScanState();
    state.DaemonMode = c.daemon;
    state.NoQuestions = 1;
    CurrentProfile().ReportFlags = kReportOn;
    // Starts the report over for each row, and the header is read again afterwards, so the
    // comparison sees this row's text only.
    OpenReport(kReportRestart);
    const std::string header = ReportText();
    // The "n" is bait: Rest() must still return it, which shows that the message was answered
    // without reading a key.
    sys_test::PromptPipe pipe("n\n");
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(EngineCallback(c.code, reinterpret_cast<std::intptr_t>(c.argument)), kAskOk);
    EXPECT_EQ(pipe.Printed(), c.printed);
    EXPECT_EQ(ReportText().substr(header.size()), c.reported);
    EXPECT_EQ(pipe.Rest(), "n\n") << "no key is read";
    CloseReport();
  }
}

// These messages tell and do not ask, so the answer is 0 and the console gets the line outside
// daemon mode.
TEST_F(EngineCallbackTest, LinkErrorsAndCorruptedBasesOnTheConsole) {
  CurrentScanState().DaemonMode = 0;
  struct Case {
    std::int32_t code;
    const char* argument;
    const char* want;
  };
  const Case cases[] = {
      {kMsgSymbolRedefined, "_Foo", "Error in link: Duplicate public name _Foo\n"},
      {kMsgSymbolUnresolved, "_Bar", "Error in symbol _Bar\n"},
      {kMsgBadRelocation, "_Baz", "FIXUPP error _Baz\n"},
      {kMsgBaseSignatureFailed, "/b/z.tzb", "File /b/z.tzb was corrupted\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    sys_test::PromptPipe pipe("");
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(EngineCallback(c.code, reinterpret_cast<std::intptr_t>(c.argument)), 0);
    EXPECT_EQ(pipe.Printed(), c.want);
  }
  // Checked once after the loop, whose last row is the failed base signature.
  EXPECT_EQ(CurrentScanState().LoadStatus, kLoadStatusBaseCorrupted);
}

// This message returns a pointer as its answer: kMbrImageKind selects the master boot record and 0
// the boot sector. Both must be the buffers that the Host functions give out.
TEST_F(EngineCallbackTest, StandardSectorImages) {
  auto* mbr = reinterpret_cast<std::uint8_t*>(EngineCallback(kMsgSectorImage, kMbrImageKind));
  auto* boot = reinterpret_cast<std::uint8_t*>(EngineCallback(kMsgSectorImage, 0));
  ASSERT_EQ(mbr, HostMbrImage());
  ASSERT_EQ(boot, HostBootSectorImage());
  // The length is given explicitly because the images contain zero bytes, at which a plain C
  // string would end.
  auto contains = [](const std::uint8_t* image, const std::string& text) {
    std::string bytes(reinterpret_cast<const char*>(image), kSectorImageSize);
    return bytes.find(text) != std::string::npos;
  };
  // The PC firmware takes a sector as bootable only with 0x55 0xAA in its last two bytes, 510 and
  // 511 of 512.
  for (const std::uint8_t* image : {mbr, boot}) {
    EXPECT_EQ(image[510], 0x55);
    EXPECT_EQ(image[511], 0xAA);
  }
  EXPECT_TRUE(contains(mbr, "Invalid Partition Table"));
  EXPECT_TRUE(contains(mbr, "Error Loading Operating System"));
  EXPECT_TRUE(contains(mbr, "Missing Operating System"));
  // Four partition entries of 16 bytes fill 446 to 509. They must be zero because a standard image
  // knows nothing about the partitions of a real disk.
  for (int i = 446; i < 510; ++i) EXPECT_EQ(mbr[i], 0) << "partition table byte " << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot) + 3, 8), "MSDOS5.0");
  // An 11-character volume label followed by the 8-character file system name, both padded with
  // spaces: 11 + 8 = 19.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot) + 43, 19), "NO NAME    FAT16   ");
  EXPECT_TRUE(contains(boot, "Non-System disk or disk error"));
  EXPECT_TRUE(contains(boot, "Replace and press any key when ready"));
  EXPECT_TRUE(contains(boot, "IO      SYS"));
  EXPECT_TRUE(contains(boot, "MSDOS   SYS"));
  // What a caller wrote into an image does not last.
  mbr[0] = 0;
  // The address stays the same but the contents are written anew on each request, so a change such
  // as the zeroed first byte is gone. It also means that a pointer obtained earlier sees its bytes
  // replaced.
  EXPECT_EQ(HostMbrImage()[0], 0xFA);
}

// A line is kept only if its second argument is nonzero and the scan state has a list. "one" fails
// the first condition and "three" the second, so only "two" remains.
TEST_F(EngineCallbackTest, ReplyLinesOnlyWhenKeptAndListed) {
  AddReplyLine("one", 0);
  AddReplyLine("two", 1);
  CurrentScanState().ReplyLines = nullptr;
  AddReplyLine("three", 1);
  CurrentScanState().ReplyLines = &reply_lines_;
  EXPECT_EQ(Replies(), "two");
}

// A zero argument means there is no object, and the callback must answer 0 without reading through
// it. The last two codes are unknown ones and get the same answer.
TEST_F(EngineCallbackTest, ObjectMessagesWithoutAnObjectAndUnknownCodes) {
  for (std::int32_t code : std::vector<std::int32_t>{kMsgAskCure, kMsgCannotCure, kMsgObjectDone,
                                                     kMsgVirusFound, kMsgPacked, kMsgPrintf,
                                                     kMsgSourceFile, kMsgStepDone, 4113, 9999}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(EngineCallback(code, 0), 0);
  }
  EXPECT_EQ(Replies(), "");
}

std::vector<std::string> g_listed;
std::vector<std::string> g_retried;

// The scanner variant hands some messages to hooks that the service answers itself. Both retry
// messages go to one hook, which tells them apart by code, and its return value becomes the
// answer.
TEST_F(EngineCallbackTest, ScannerVariantMessages) {
  SetCallbackVariant(CallbackVariant{true,
                                     [](std::int32_t code, const char* path) {
                                       g_retried.push_back(std::to_string(code) + " " + path);
                                       return 1;
                                     },
                                     [](const char* name) { g_listed.push_back(name); }});
  ScanState& state = CurrentScanState();
  state.DaemonMode = 0;
  // Questions are allowed here, so the damaged base is really asked about and the "y" from the
  // pipe becomes kAskYes.
  state.NoQuestions = 0;
  {
    sys_test::PromptPipe pipe("y\n");
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(EngineCallback(kMsgBaseCorrupted, reinterpret_cast<std::intptr_t>("/b/x.tzb")),
              kAskYes);
    EXPECT_EQ(pipe.Printed(), "\nOld or corrupted antiviral base: /b/x.tzb. Load it? - Yes/No \n");
  }
  EXPECT_EQ(EngineCallback(kMsgRetrySetOpen, reinterpret_cast<std::intptr_t>("/b/tez.set")), 1);
  EXPECT_EQ(EngineCallback(kMsgRetryBaseOpen, reinterpret_cast<std::intptr_t>("/b/k.tzb")), 1);
  EXPECT_EQ(g_retried, (std::vector<std::string>{"2055 /b/tez.set", "2054 /b/k.tzb"}));
  EXPECT_EQ(EngineCallback(kMsgVirusName, reinterpret_cast<std::intptr_t>("Alpha")), 0);
  EXPECT_EQ(g_listed, std::vector<std::string>{"Alpha"});
  {
    sys_test::PromptPipe pipe("");
    ASSERT_TRUE(pipe.ok());
    BaseLoadProgress progress{};
    progress.current_size = 4;
    progress.current_done = 1;
    progress.current_path = "k.tzb";
    EXPECT_EQ(EngineCallback(kMsgLoadProgress, reinterpret_cast<std::intptr_t>(&progress)), 0);
    // The scanner's line has two spaces before '\r' where the service's has none.
    EXPECT_EQ(pipe.Printed(), " Loading k.tzb 25%  \r");
  }
  // The service answers these itself.
  SetCallbackVariant(CallbackVariant{});
  // Back in the service variant the answer is 0 and the hooks are not called: the sizes below stay
  // at the 2 and 1 reached before.
  EXPECT_EQ(EngineCallback(kMsgRetrySetOpen, reinterpret_cast<std::intptr_t>("/b/tez.set")), 0);
  EXPECT_EQ(EngineCallback(kMsgVirusName, reinterpret_cast<std::intptr_t>("Beta")), 0);
  EXPECT_EQ(g_retried.size(), 2u);
  EXPECT_EQ(g_listed.size(), 1u);
}

// Without questions the scanner loads the damaged base, answering kAskYes where the service
// answers kAskOk. Nobody is asked, so the console text lacks the "Load it?" part, but the damage
// is still told there and in the report.
TEST_F(EngineCallbackTest, ScannerDamagedBaseAnsweredAutomaticallyIsStillTold) {
  SetCallbackVariant(CallbackVariant{true, nullptr, nullptr});
  ScanState& state = CurrentScanState();
  state.DaemonMode = 0;
  state.NoQuestions = 1;
  CurrentProfile().ReportFlags = kReportOn;
  OpenReport(kReportStart);
  const std::string header = ReportText();
  sys_test::PromptPipe pipe("");
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(EngineCallback(kMsgBaseCorrupted, reinterpret_cast<std::intptr_t>("/b/x.tzb")),
            kAskYes);
  EXPECT_EQ(pipe.Printed(), "\nOld or corrupted antiviral base: /b/x.tzb\n");
  EXPECT_EQ(ReportText().substr(header.size()), "Old or corrupted antiviral base: /b/x.tzb \n");
}

// Lists where the scanner's final message departs from the service's. A file that cannot be opened
// is told as an I/O error, not as read access denied. A pending deletion on an object that is not
// infected still gets ok, while on an infected one it is told as an I/O error even with no
// optional lines shown.
TEST_F(EngineCallbackTest, ScannerVariantObjectFinished) {
  SetCallbackVariant(CallbackVariant{true, nullptr, nullptr});
  struct Case {
    const char* name;
    std::uint32_t show;
    std::uint32_t result;
    const char* want;
  };
  const Case cases[] = {
      {"cannot open", 0, R::kCannotOpen, "/data/x.com\tI/O error. \n"},
      {"deletion pending, not infected: no test", kShowOk, R::kDeleteRequested,
       "/data/x.com\tok. \n"},
      {"deletion of an infected file refused", 0, R::kInfected | R::kDeleteRequested,
       "/data/x.com\tI/O error. \n"},
      {"password protected, not shown: told all the same, no ok", kShowOk, R::kPasswordProtected,
       "/data/x.com\tnot scanned whole: password protected. \n"},
      {"corrupted, not shown: no ok", kShowOk, R::kCorrupted, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    CurrentProfile().ShowBits = c.show;
    object_.result = c.result;
    // None of these rows has kNotScanned, so the answer is 1 throughout, whether or not a line is
    // written.
    EXPECT_EQ(Send(kMsgObjectDone), 1);
    EXPECT_EQ(Replies(), c.want);
  }
}

}  // namespace
