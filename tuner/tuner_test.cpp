/*
 * Drives the editor with Google Test, from the parsing of its arguments to whole runs of its event
 * loop, mostly through tables of cases whose names SCOPED_TRACE adds to a failure. The switch and
 * argument tests change a TestProfile and read its fields back; the window tests add a TestScreen
 * and compare the cells drawn. Keys are fed before a window or dialog runs, because the call
 * returns only when it is over. PendingMessages() and Tuner() outlive a single test, so tests that
 * count messages clear them first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/location.h"
#include "support/profile_keys.h"
#include "support/test_profile.h"
#include "testkit/temp_folder.h"
#include "tuner/application.h"
#include "tuner/command_line.h"
#include "tuner/file_dialogs.h"
#include "tuner/list_views.h"
#include "tuner/log_viewer.h"
#include "tuner/pages.h"
#include "tuner/property_window.h"
#include "tuner/scan_switches.h"
#include "tuner/tuner_state.h"
#include "tuner/tv/program.h"

namespace {

// A program on an in-memory screen, as the editor's windows need one.
struct TestScreen {
  // The screen must stay declared before the program, which takes it in its constructor: members
  // are built in the order of their declaration and destroyed in reverse.
  MemoryScreen screen{80, 25};
  TProgram program{screen, {}};
};

// Each switch stands without its leading minus and ends in '|', so "-|" is what "--" on the
// command line becomes. Two locations are there to show that a switch reaches all of them and not
// just the first.
TEST(ScanSwitchesTest, ChangeEveryLocation) {
  // The direction differs between letters: A and B give 0 and their minus forms give 1, while MD
  // gives 1 and MD- gives 0. Rows such as "MD-|MD|" and "LL|LP|" set another value first, so that
  // the last switch has something to change. I2D and I2S share the low hex digit 2 of the action
  // and differ in the high one, 0x22 against 0x12.
  struct Case {
    const char* name;
    const char* switches;
    const char* want;  // "field=value" checked on both locations
  } const cases[] = {
      {.name = "double minus", .switches = "-|", .want = "action=2"},
      {.name = "double minus H", .switches = "-H|", .want = "action=0"},
      {.name = "I2D", .switches = "I2D|", .want = "action=0x22"},
      {.name = "I2S", .switches = "I2S|", .want = "action=0x12"},
      {.name = "E", .switches = "E|", .want = "action=3"},
      {.name = "MD-", .switches = "MD-|", .want = "mailbases=0"},
      {.name = "MD", .switches = "MD-|MD|", .want = "mailbases=1"},
      {.name = "LP", .switches = "LL|LP|", .want = "links=0"},
      {.name = "L", .switches = "L|", .want = "links=1"},
      {.name = "LL", .switches = "LL|", .want = "links=2"},
      {.name = "AU reads A only", .switches = "AU|", .want = "archives=0 packed=1"},
      {.name = "A-", .switches = "A|A-|", .want = "archives=1"},
      {.name = "star", .switches = "*|", .want = "filemask=2"},
      {.name = "C", .switches = "C|", .want = "crossfs=0"},
      {.name = "B- sectors", .switches = "B-|", .want = "sectors=1"},
      {.name = "B alone", .switches = "B|", .want = "sectors=0"},
      {.name = "XF braces", .switches = "XF={*.a *.b}|", .want = "mask=*.a *.b exclude=1"},
      {.name = "unknown letter", .switches = "Q|", .want = "action=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile t;
    t.Add("/a", 0);
    t.Add("/b", 0);
    ApplyScanSwitches(c.switches, t.p, {});
    for (ScanLocation* g = t.p.Groups; g != nullptr; g = g->Next) {
      char got[160];
      std::string want = c.want;
      // The prefix of `want` picks the field to read, which is then printed in the same spelling
      // so that the whole texts can be compared. A "0x" in `want` switches to hexadecimal: the
      // action 34 prints as 0x22 for I2D, while 2 stays "action=2" for the double minus.
      if (want.rfind("action=", 0) == 0) {
        std::snprintf(got, sizeof got,
                      want.find("0x") != std::string::npos ? "action=0x%x" : "action=%d",
                      g->InfectedAction);
      } else if (want.rfind("mailbases=", 0) == 0) {
        std::snprintf(got, sizeof got, "mailbases=%d", g->MailBases);
      } else if (want.rfind("links=", 0) == 0) {
        // The link mode shares LinkFlags with the bit for crossing file systems, so it is masked
        // out before printing; otherwise that bit would alter the number.
        std::snprintf(got, sizeof got, "links=%d", g->LinkFlags & kLinkSymlinksMask);
      } else if (want.rfind("archives=", 0) == 0 && want.find("packed") != std::string::npos) {
        // This branch has to come before the plain archives one, which matches the same prefix and
        // would print only the first half of "archives=0 packed=1".
        std::snprintf(got, sizeof got, "archives=%d packed=%d", g->Archives, g->Packed);
      } else if (want.rfind("archives=", 0) == 0) {
        std::snprintf(got, sizeof got, "archives=%d", g->Archives);
      } else if (want.rfind("filemask=", 0) == 0) {
        std::snprintf(got, sizeof got, "filemask=%d", g->FileMask);
      } else if (want.rfind("crossfs=", 0) == 0) {
        std::snprintf(got, sizeof got, "crossfs=%d", (g->LinkFlags & kLinkCrossFs) != 0);
      } else if (want.rfind("sectors=", 0) == 0) {
        std::snprintf(got, sizeof got, "sectors=%d", g->Sectors);
      } else {
        // All that no prefix matched is compared as an exclusion mask, so a row with a misspelt
        // field name fails here instead of passing unnoticed.
        std::snprintf(got, sizeof got, "mask=%s exclude=%d", g->ExcludeMask, g->ExcludeFiles);
      }
      EXPECT_EQ(std::string(got), want);
    }
  }
}

// The on/off switches the editor shares with the scanner, as the editor reads them: letters in
// either case, and "VL" leaving the redundant-scan setting alone.
TEST(ScanSwitchesTest, SharedOnOffSwitches) {
  // The field is a pointer to member, so one loop can seed and check a different byte in each row.
  // `before` is the opposite of `want` except for VL, which has to leave the byte alone. Bytes are
  // compared whole: the C- row also proves that the link mode in LinkFlags stays 0.
  struct Case {
    const char* name;
    const char* switches;
    std::uint8_t ScanLocation::*field;
    std::uint8_t before;
    std::uint8_t want;
  } const cases[] = {
      {"lower-case a is A", "a|", &ScanLocation::Archives, 1, 0},
      {"r is R here", "r|", &ScanLocation::SubDirectories, 1, 0},
      {"H- turns the analyser on", "H-|", &ScanLocation::CodeAnalyser, 0, 1},
      {"U turns unpacking off", "U|", &ScanLocation::Packed, 1, 0},
      {"V- turns redundant off", "V-|", &ScanLocation::RedundantScan, 1, 0},
      {"VL changes nothing", "VL|", &ScanLocation::RedundantScan, 0, 0},
      {"C- crosses file systems", "C-|", &ScanLocation::LinkFlags, 0, kLinkCrossFs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile t;
    t.Add("/a", 0);
    t.Add("/b", 0);
    // Seeding both locations makes the outcome independent of the defaults TestProfile gives them.
    for (ScanLocation* g = t.p.Groups; g != nullptr; g = g->Next) g->*c.field = c.before;
    ApplyScanSwitches(c.switches, t.p, {});
    for (ScanLocation* g = t.p.Groups; g != nullptr; g = g->Next) {
      // int{} widens the bytes because a stream prints a std::uint8_t as a character, which would
      // make a failure with 0 or 1 unreadable.
      EXPECT_EQ(int{g->*c.field}, int{c.want})
          << "got " << int{g->*c.field} << ", want " << int{c.want};
    }
  }
}

TEST(ScanSwitchesTest, ProfileWideSwitches) {
  TestProfile t;
  t.Add("/a", 0);
  bool yes = false;
  // The Y switch has no place in the profile checked here; its result comes back through this
  // pointer, so `yes` must outlive the call.
  ScanSwitchContext context{.assume_yes = &yes};
  // The W switch packs several settings into one: the report is turned on, appended to and
  // extended, and the text after '=' becomes its file name. A bare S gives Sound 0, so like A it
  // turns something off.
  ApplyScanSwitches("Wa+=/var/log/r.txt|O|K|S|T=/scratch|Y|", t.p, context);
  EXPECT_EQ(t.p.ReportFlags, kReportOn);
  EXPECT_EQ(t.p.Append, 1);
  EXPECT_EQ(t.p.ExtReport, 1);
  EXPECT_STREQ(t.p.ReportFileName, "/var/log/r.txt");
  EXPECT_NE(t.p.ShowBits & kShowOk, 0u);
  EXPECT_EQ(t.p.ShowBits & kShowPack, 0u);
  EXPECT_EQ(t.p.Sound, 0);
  EXPECT_STREQ(t.p.TempPath, "/scratch");
  EXPECT_TRUE(yes);
}

TEST(ScanSwitchesTest, ExcludedFolders) {
  TestProfile t;
  t.Add("/a", kObjectExcluded);
  // The list in braces is split at blanks and at semicolons, and a trailing slash is dropped: "/x/
  // /y;/z" gives /x, /y and /z. The excluded /a that was there before is gone afterwards, so XD
  // replaces the exclusions and does not add to them.
  ApplyScanSwitches("XD={/x/ /y;/z}|", t.p, {});
  std::vector<std::string> got;
  for (LocationObject* o = t.p.Groups->FirstObject; o != nullptr; o = o->Next) {
    got.push_back(std::string(o->Name) + ":" + std::to_string(o->Flags));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"/x:2", "/y:2", "/z:2"}));
  // Only the bit of value 2, the folder bit, is tested, so the mask bit beside it may have either
  // value.
  EXPECT_EQ(t.p.Groups->ExcludeFiles & 2, 2);
}

TEST(ObjectArgumentsTest, SelectsAndAdds) {
  TestProfile t;
  t.Add("/old", kObjectSelected);
  ScanLocation* disk = t.Add("/dev/hda", 0);
  // The device class is set by hand because "*" picks objects by their kind, not by their name;
  // this disk starts unmarked and is named nowhere in the arguments.
  disk->FirstObject->DeviceClass = kDeviceHardDisk;
  std::string refused;
  // Traced through the list: "*" marks the hard disk, "." becomes the start directory /start,
  // /data gets a new location, "/my files" is refused for its blank, and /old is found again and
  // gets no second location.
  ApplyObjectArguments("*;.;/data;/my files;/old;", t.p, "/start", &refused);
  std::vector<std::string> got;
  for (ScanLocation* g = t.p.Groups; g != nullptr; g = g->Next) {
    for (LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
      got.push_back(std::string(o->Name) + ":" + std::to_string(o->Flags));
    }
  }
  // The order matters too: the added folders stand before the disk, although the disk was in the
  // profile first.
  EXPECT_EQ(got, (std::vector<std::string>{"/old:1", "/start:1", "/data:1", "/dev/hda:1"}));
  // Refused names come back one to a line, each closed by a newline, ready to be shown as one
  // message.
  EXPECT_EQ(refused, "/my files\n");
}

TEST(CommandLineTest, Options) {
  // The empty defaults are expectations as well: every row checks all seven results, so an option
  // that leaks into a field it should not touch fails even when the row does not mention that
  // field.
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::string want_switches = "";
    std::string want_arguments = "";
    std::string want_scan = "";
    bool want_scan_error = false;
    std::uint32_t want_flags = 0;
    std::string want_notes = "";
    std::string want_unknown = "";
  } const cases[] = {
      {.name = "long option", .args = {"--version"}, .want_unknown = "--version"},
      {.name = "double minus and h with more letters is that switch",
       .args = {"--help"},
       .want_switches = "-help|"},
      {.name = "long option of one letter",
       .args = {"--x", "-A"},
       .want_switches = "A|",
       .want_unknown = "--x"},
      {.name = "first long option is told",
       .args = {"--verbose", "--dry-run"},
       .want_unknown = "--verbose"},
      {.name = "letters of no switch are handed on",
       .args = {"-A", "-J", "-N"},
       .want_switches = "A|J|N|"},
      {.name = "digit one", .args = {"-1"}, .want_switches = "1|"},
      {.name = "double minus is the disinfect switch", .args = {"--"}, .want_switches = "-|"},
      {.name = "double minus and h", .args = {"--h", "--H"}, .want_switches = "-h|-H|"},
      {.name = "scanner switches are known",
       .args = {"-Z", "-D", "-@=list"},
       .want_switches = "Z|D|@=list|"},
      {.name = "scan profile relative",
       .args = {"-SS=sub/my-scan"},
       .want_scan = "/start/sub/my-scan.prf"},
      {.name = "scan profile with extension", .args = {"-Ss=/p/a.prf"}, .want_scan = "/p/a.prf"},
      {.name = "second letter is not the scan's", .args = {"-sS=x"}, .want_switches = "sS=x|"},
      {.name = "scan without name", .args = {"-SS"}, .want_scan_error = true},
      {.name = "switches and arguments",
       .args = {"-A", "-XF={*.a *.b}", "x/../y", "."},
       .want_switches = "A|XF={*.a *.b}|",
       .want_arguments = "/start/y;.;"},
      {.name = "capitals are switches", .args = {"-H", "-V"}, .want_switches = "H|V|"},
      {.name = "user files", .args = {"-ua", "-ud=bob"}, .want_flags = 0x3000},
      {.name = "bad u option", .args = {"-uq"}, .want_notes = "Bad option -uq\n"},
      {.name = "sound switch", .args = {"-S"}, .want_switches = "S|"},
  };
  // Some rules the rows pin down: "--help" is a switch because it begins like "--h", while
  // "--version" and "--x" are unknown and only the first unknown one is reported. The scan option
  // needs a capital first S, but its second letter may be in either case. A scan profile name gets
  // ".prf" only when it lacks it, and a relative one is put under the start directory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // argv[0] holds the program's name, as in main; the parser passes over it, since it turns up
    // in no expected result.
    std::vector<const char*> argv = {"TezTuner"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The start directory is handed over with its trailing slash. "x/../y" is made absolute and
    // folded to /start/y at once, whereas "." stays as it is and is resolved later by
    // ApplyObjectArguments.
    TunerCommandLine got =
        ParseTunerCommandLine(static_cast<int>(argv.size()), argv.data(), "/start/");
    EXPECT_EQ(got.switches, c.want_switches);
    EXPECT_EQ(got.arguments, c.want_arguments);
    EXPECT_EQ(got.scan_profile, c.want_scan);
    EXPECT_EQ(got.scan_without_name, c.want_scan_error);
    EXPECT_EQ(got.user_file_flags, c.want_flags);
    // The notes are joined so that one string comparison covers their number, order and text; a
    // note that was not expected makes the result non-empty and fails the row.
    std::string notes;
    for (const auto& n : got.notes) notes += n;
    EXPECT_EQ(notes, c.want_notes);
    EXPECT_EQ(got.unknown, c.want_unknown);
  }
}

TEST(MessageBoxPrintfTest, CutsAndShowsOnlyWhenAsked) {
  std::string long_text(600, 'x');
  // Without bit 0 the return value is the full length of 600, not the 511 characters that fit, and
  // no box is made.
  EXPECT_EQ(MessageBoxPrintf(0, "%s", long_text.c_str()), 600);
  // The queue is shared by the whole process, so whatever earlier tests left there must go before
  // the count of one below means anything.
  PendingMessages().clear();
  (void)MessageBoxPrintf(1, "%s", long_text.c_str());
  ASSERT_EQ(PendingMessages().size(), 1u);
  EXPECT_EQ(PendingMessages()[0].size(), kMaxMessageLength);
  PendingMessages().clear();
  // The text is never a format.
  (void)MessageBoxText("100%s done %n");
  ASSERT_EQ(PendingMessages().size(), 1u);
  // Read as a format, "% d" would take an argument and %n would write through a pointer, neither
  // of which is passed; equality shows that the text went through untouched.
  EXPECT_EQ(PendingMessages()[0], "100%s done %n");
  PendingMessages().clear();
}

// Every profile key: which control of the editor edits it, or that it passes through unchanged.
// A key added to the table without a row here fails the completeness check.
struct KeyUse {
  // A key name alone does not identify a row: CopyWithPath, for one, occurs in three sections. The
  // pair of key and section does.
  const char* key;
  ProfileSection section;
  // For the reader only: no test compares this text, so it has to be corrected by hand when a key
  // moves to another control.
  const char* edited_by;
};
const KeyUse kKeyUses[] = {
    {"Names", kSectionObject, "location list"},
    {"Memory", kSectionObject, "passed through (command line M)"},
    {"Sectors", kSectionObject, "property: objects"},
    {"Files", kSectionObject, "property: objects"},
    {"FileMask", kSectionObject, "property: file mask"},
    {"UserMask", kSectionObject, "property: user mask"},
    {"ExcludeFiles", kSectionObject, "property: exclude files"},
    {"ExcludeMask", kSectionObject, "property: exclude mask"},
    {"ExcludeDir", kSectionObject, "property: exclude folders"},
    {"Packed", kSectionObject, "property: objects"},
    {"Archives", kSectionObject, "property: objects"},
    {"MailBases", kSectionObject, "property: objects"},
    {"MailPlain", kSectionObject, "property: objects"},
    {"Embedded", kSectionObject, "property: objects"},
    {"InfectedAction", kSectionObject, "property: infected action"},
    {"BackupInfected", kSectionObject, "property: backup"},
    {"IfDisinfImpossible", kSectionObject, "property: if impossible"},
    {"Warnings", kSectionObject, "property: options"},
    {"CodeAnalyser", kSectionObject, "property: options"},
    {"RedundantScan", kSectionObject, "property: options"},
    {"SubDirectories", kSectionObject, "property: options"},
    {"CrossFs", kSectionObject, "property: options"},
    {"SelfExtArchives", kSectionObject, "passed through"},
    {"ScanRemovable", kSectionOptions, "options page"},
    {"ScanSubDirAtEnd", kSectionOptions, "options page"},
    {"Symlinks", kSectionOptions, "options page: links"},
    {"Report", kSectionReport, "report page"},
    {"UseSysLog", kSectionReport, "report page"},
    {"ReportFileName", kSectionReport, "report page"},
    {"Append", kSectionReport, "report page"},
    {"ReportFileLimit", kSectionReport, "report page"},
    {"ReportFileSize", kSectionReport, "report page"},
    {"ExtReport", kSectionReport, "report page"},
    {"RepCreateFlag", kSectionReport, "report page"},
    {"UseCR", kSectionReport, "report page"},
    {"RepForEachDisk", kSectionReport, "report page"},
    {"LongStrings", kSectionReport, "report page"},
    {"UserReport", kSectionReport, "report page"},
    {"UserReportName", kSectionReport, "report page"},
    {"ShowOK", kSectionReport, "showing dialog"},
    {"ShowPack", kSectionReport, "showing dialog"},
    {"ShowPassworded", kSectionReport, "showing dialog"},
    {"ShowSuspision", kSectionReport, "showing dialog"},
    {"ShowWarning", kSectionReport, "showing dialog"},
    {"ShowCorrupted", kSectionReport, "showing dialog"},
    {"ShowUnknown", kSectionReport, "showing dialog"},
    {"InfectedCopy", kSectionActionWithInfected, "action page"},
    {"InfectedFolder", kSectionActionWithInfected, "action page"},
    {"CopyWithPath", kSectionActionWithInfected, "action page"},
    {"ChangeExt", kSectionActionWithInfected, "action page"},
    {"NewExtension", kSectionActionWithInfected, "action page"},
    {"ChownTo", kSectionActionWithInfected, "action page"},
    {"ChModTo", kSectionActionWithInfected, "action page"},
    {"SuspiciousCopy", kSectionActionWithSuspicion, "action page"},
    {"SuspiciousFolder", kSectionActionWithSuspicion, "action page"},
    {"CopyWithPath", kSectionActionWithSuspicion, "action page"},
    {"ChangeExt", kSectionActionWithSuspicion, "action page"},
    {"NewExtension", kSectionActionWithSuspicion, "action page"},
    {"ChownTo", kSectionActionWithSuspicion, "action page"},
    {"ChModTo", kSectionActionWithSuspicion, "action page"},
    {"CorruptedCopy", kSectionActionWithCorrupted, "passed through"},
    {"CorruptedFolder", kSectionActionWithCorrupted, "passed through"},
    {"CopyWithPath", kSectionActionWithCorrupted, "passed through"},
    {"ChangeExt", kSectionActionWithCorrupted, "passed through"},
    {"NewExtension", kSectionActionWithCorrupted, "passed through"},
    {"ChownTo", kSectionActionWithCorrupted, "passed through"},
    {"ChModTo", kSectionActionWithCorrupted, "passed through"},
    {"UseMemoryFiles", kSectionTempFiles, "options page"},
    {"LimitForMemFiles", kSectionTempFiles, "options page"},
    {"MemFilesMaxSize", kSectionTempFiles, "options page"},
    {"TempPath", kSectionTempFiles, "options page"},
    {"Father", kSectionPriority, "passed through"},
    {"Child", kSectionPriority, "passed through"},
    {"LimitForSharedMemory", kSectionSocket, "passed through (updated where present)"},
    {"SendMail", kSectionMail, "mail page"},
    {"SendOnEach", kSectionMail, "mail page"},
    {"SendAtEnd", kSectionMail, "mail page"},
    {"SendTo", kSectionMail, "mail page"},
    {"CC", kSectionMail, "mail page"},
    {"Sound", kSectionCustomize, "customize page"},
    {"UpdateCheck", kSectionCustomize, "customize page"},
    {"UpdateInterval", kSectionCustomize, "customize page"},
    {"OtherMessages", kSectionCustomize, "customize page"},
    {"RedundantMessage", kSectionCustomize, "customize page"},
    {"DeleteAllMessage", kSectionCustomize, "customize page"},
    {"ExitOnBadBases", kSectionCustomize, "customize page"},
    {"UseExtendedExitCode", kSectionCustomize, "customize page"},
    {"Verbose", kSectionCustomize, "passed through (its line is kept)"},
    {"List", kSectionNone, "old layout: read into the location list"},
    {"Color", kSectionNone, "old layout: its line is kept"},
};

TEST(ProfileKeyUseTest, EveryKeyHasAUse) {
  // A set drops repeated pairs, so a row entered twice in kKeyUses is not noticed, while a missing
  // one is.
  std::set<std::pair<std::string, int>> listed;
  for (const KeyUse& u : kKeyUses) listed.insert({u.key, u.section});
  const ProfileKey* keys = ProfileKeys();
  for (std::size_t i = 0; i < ProfileKeyCount(); ++i) {
    SCOPED_TRACE(keys[i].name);
    EXPECT_EQ(listed.count({keys[i].name, keys[i].section}), 1u)
        << "the key " << keys[i].name << " has no row in kKeyUses: say which control edits it";
  }
  // The loop finds keys without a row; this comparison finds the reverse, a row whose key has left
  // the table or whose section is wrong.
  EXPECT_EQ(listed.size(), ProfileKeyCount());
}

TEST(PagesTest, ProfileThroughControlsAndBack) {
  TestScreen s;
  TestProfile t;
  t.Add("/a", kObjectSelected);
  // LP, L and LL give the link modes 0, 1 and 2, so 3 is a value no switch tested above produces.
  // It stands for a loaded value that a trip through the controls must not replace with a
  // neighbouring choice.
  t.p.Groups->LinkFlags = static_cast<std::uint8_t>(kLinkCrossFs | 3);
  t.p.Actions[kActionInfected].ChModTo = -1;
  // The copy setting for corrupted files has no control and is only passed through, so writing the
  // controls back must not reset it.
  t.p.Actions[kActionCorrupted].Copy = 1;
  t.p.RepCreateFlag = 0640;
  std::string long_mask(100, 'm');
  std::snprintf(t.p.SendTo, sizeof t.p.SendTo, "%s", "root");
  MainPages pages;
  int changes = 0;
  auto book = BuildMainNotebook(pages, &t.p, [&changes]() { ++changes; });
  // The desktop takes over the notebook, while `pages` keeps plain pointers to its controls.
  // Moving the unique_ptr does not move the controls, so those pointers stay valid for as long as
  // the desktop holds the book.
  s.program.desktop()->Insert(std::move(book));
  ProfileToControls(pages, t.p);
  // A mode of -1 means none and is shown as the word "No"; the check after ControlsToProfile
  // proves that the word turns back into -1. The creation mode is shown in octal, 0640 as "640".
  EXPECT_EQ(pages.actions[0].chmod.line->text(), "No");
  EXPECT_EQ(pages.create_flag.line->text(), "640");
  // Untouched controls leave every value as loaded, link mode 3 included.
  Profile before_copy = t.p;
  ControlsToProfile(pages, t.p);
  EXPECT_EQ(t.p.Groups->LinkFlags & kLinkSymlinksMask, 3);
  EXPECT_EQ(t.p.Actions[kActionInfected].ChModTo, -1);
  EXPECT_EQ(t.p.RepCreateFlag, 0640);
  EXPECT_EQ(t.p.Actions[kActionCorrupted].Copy, 1);
  EXPECT_EQ(t.p.ReportFlags, before_copy.ReportFlags);
  // Filling the controls and reading them back must not count as an edit, or a profile would be
  // taken as modified as soon as it was opened.
  EXPECT_EQ(changes, 0);

  // The two mode fields read octal: 4755 consists of octal digits and is refused for its size, 8
  // because it is no octal digit. The report size takes decimal digits only, so the unit in "12kb"
  // is refused.
  struct Case {
    const char* name;
    NumberField* field;
    const char* text;
    bool want_valid;
  } const cases[] = {
      {.name = "octal mode", .field = &pages.create_flag, .text = "600", .want_valid = true},
      {.name = "mode too large", .field = &pages.create_flag, .text = "4755", .want_valid = false},
      {.name = "not a number", .field = &pages.report_size, .text = "12kb", .want_valid = false},
      {.name = "chmod No", .field = &pages.actions[1].chmod, .text = "Nope", .want_valid = true},
      {.name = "chmod 8 is not octal",
       .field = &pages.actions[1].chmod,
       .text = "8",
       .want_valid = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.field->line->SetText("");
    // The field's page has to be in front before its line can be selected and take keys. The cast
    // relies on each of these lines sitting directly in its page's panel, whose index is the page
    // number.
    pages.notebook->SelectPage(static_cast<TPanel*>(c.field->line->owner())->index());
    c.field->line->Select();
    // The text is typed key by key, so it passes through the input line's own key handling just as
    // a person's typing does, which SetText would bypass.
    for (const char* ch = c.text; *ch != '\0'; ++ch) {
      TEvent e = KeyEvent(*ch);
      c.field->line->HandleEvent(e);
    }
    // CheckControls looks at all pages and returns an empty text when everything is valid;
    // otherwise its message has to contain the name of the field at fault.
    std::string problem = CheckControls(pages);
    EXPECT_EQ(problem.empty(), c.want_valid) << problem;
    if (!c.want_valid) {
      EXPECT_NE(problem.find(c.field->name), std::string::npos) << problem;
    }
    // A valid 0 is left behind because the check covers every field: the "4755" of one row would
    // otherwise make the rows after it fail.
    c.field->line->SetText("0");
  }
}

TEST(ListViewsTest, AddMarkDelete) {
  TestScreen s;
  TestProfile t;
  t.Add("/a", kObjectSelected);
  auto list = std::make_unique<TListViews>(TRect{1, 1, 40, 10}, nullptr, 0);
  TListViews* raw = s.program.desktop()->Insert(std::move(list));
  raw->SetProfile(&t.p);
  raw->Select();
  s.program.SetFocused(true);
  PendingMessages().clear();
  // An object some location holds gets the mark; no new location.
  EXPECT_EQ(raw->AddObjectToList(false, nullptr, "/a", kObjectExcluded), t.p.Groups);
  EXPECT_EQ(t.p.Groups->FirstObject->Flags, kObjectExcluded);
  EXPECT_EQ(t.p.Groups->Next, nullptr);
  EXPECT_NE(s.screen.Text().find("Object /a exists in the list"), std::string::npos)
      << s.screen.Text();
  // A name with a blank is refused here just as on the command line: null comes back and the list
  // keeps its single entry.
  EXPECT_EQ(raw->AddObjectToList(false, nullptr, "/with blank", kObjectSelected), nullptr);
  EXPECT_EQ(raw->count(), 1);
  ScanLocation* b = raw->AddObjectToList(false, nullptr, "/b", kObjectSelected);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(raw->count(), 2);
  // A new entry takes the focus, which the keys below depend on: they act on the focused line,
  // here /b.
  EXPECT_EQ(raw->focused_item(), 1);
  std::vector<int> marks;
  // The space bar walks through the marks in a circle. From selected, three presses give excluded,
  // then no mark, then selected again.
  for (int i = 0; i < 3; ++i) {
    TEvent e = KeyEvent(' ');
    raw->HandleEvent(e);
    marks.push_back(b->FirstObject->Flags);
  }
  EXPECT_EQ(marks, (std::vector<int>{kObjectExcluded, 0, kObjectSelected}));
  // Deleting the focused entry takes its location out of the profile, so `b` must not be used from
  // here on. The focus falls back to /a, as GetSelected shows.
  TEvent del = KeyEvent(kbDel);
  raw->HandleEvent(del);
  EXPECT_EQ(raw->count(), 1);
  EXPECT_EQ(t.p.Groups->Next, nullptr);
  std::string name;
  EXPECT_EQ(raw->GetSelected(&name), t.p.Groups);
  EXPECT_EQ(name, "/a");
  PendingMessages().clear();
}

TEST(PropertyTest, FromAndToLocation) {
  TestScreen s;
  TestProfile t;
  ScanLocation* g = t.Add("/a", 0);
  // ExcludeFiles holds two bits: 1 for the mask, which the check box edits, and 2 for folders,
  // which it does not. The value 3 sets both, so the test can tell whether one is lost while the
  // other is written.
  g->ExcludeFiles = 3;
  g->IfDisinfImpossible = 2;
  // InfectedAction has to agree with the fields it is derived from, so it is recomputed after the
  // direct change to IfDisinfImpossible.
  DeriveInfectedAction(g);
  PropertyControls c;
  TDialog dialog(TRect{0, 0, 70, 20}, "p");
  // The controls are put together by hand to test the copying without running the window. Their
  // rectangles overlap, which does not matter because values are read here and not the screen. The
  // dialog owns them; `c` only points to them.
  c.objects = dialog.Insert(std::make_unique<TCheckBox>(TRect{1, 1, 20, 14}, 2));
  for (int i = 0; i < 7; ++i) c.objects->AddItem("x");
  c.file_mask = dialog.Insert(std::make_unique<TRadioBattons>(TRect{1, 1, 20, 8}, 2));
  c.user_mask = dialog.Insert(std::make_unique<TInputLine>(TRect{1, 1, 20, 1}, 80));
  c.exclude = dialog.Insert(std::make_unique<TCheckBox>(TRect{1, 1, 20, 1}, 2));
  c.exclude_mask = dialog.Insert(std::make_unique<TInputLine>(TRect{1, 1, 20, 1}, 511));
  c.exclude_dir = dialog.Insert(std::make_unique<TInputLine>(TRect{1, 1, 20, 1}, 511));
  c.action = dialog.Insert(std::make_unique<TRadioBattons>(TRect{1, 1, 20, 8}, 2));
  c.backup = dialog.Insert(std::make_unique<TCheckBox>(TRect{1, 1, 20, 1}, 2));
  c.impossible = dialog.Insert(std::make_unique<TRadioBattons>(TRect{1, 1, 20, 4}, 2));
  c.options = dialog.Insert(std::make_unique<TCheckBox>(TRect{1, 1, 20, 10}, 2));
  PropertyFromLocation(c, *g);
  EXPECT_EQ(c.exclude->value(), 1);
  PropertyToLocation(c, *g);
  // Accept keeps the folder bit (the save sets it from the exclusions); an if-impossible value
  // the buttons cannot show stays.
  EXPECT_EQ(g->ExcludeFiles, 3);
  EXPECT_EQ(g->IfDisinfImpossible, 2);
  g->ExcludeFiles = 2;
  PropertyFromLocation(c, *g);
  EXPECT_EQ(c.exclude->value(), 0);
  // Setting the box adds 1 to the folder bit, 2 becoming 3, and clearing it takes 3 back to 2.
  c.exclude->SetValue(1);
  PropertyToLocation(c, *g);
  EXPECT_EQ(g->ExcludeFiles, 3);
  c.exclude->SetValue(0);
  PropertyToLocation(c, *g);
  EXPECT_EQ(g->ExcludeFiles, 2);
  EXPECT_EQ(g->InfectedAction & 0xF0, 0x40);
  c.impossible->Press(1);
  // This flag tells a button that was pressed from one that is merely shown. Without it the loaded
  // value 2 was kept above; with it button 1 is stored as 3, and the high digit of the derived
  // action goes from 4 to 2.
  c.impossible_pressed = true;
  PropertyToLocation(c, *g);
  EXPECT_EQ(g->IfDisinfImpossible, 3);
  EXPECT_EQ(g->InfectedAction & 0xF0, 0x20);
}

// The property window draws its controls in the program's colours: hot letters stand out from
// the text around them, and no cell shows the colour of a palette entry that does not exist.
TEST(PropertyTest, HotLettersAreHighlighted) {
  // The palette is set before the program exists, so everything drawn afterwards uses the editor's
  // own colours.
  SetProgramPalette(TunerPalette());
  TestScreen s;
  TestProfile t;
  ScanLocation* g = t.Add("/a", kObjectSelected);
  TListViews list(TRect{1, 1, 40, 1}, nullptr, 0);
  // The Esc has to be waiting before the call, since RunPropertyWindow returns only after the
  // window is closed. The memory screen still holds the last picture then, which is what the
  // checks read.
  s.screen.FeedKey(kbEsc);
  RunPropertyWindow(s.program, t.p, *g, "/a", list);
  const std::string shown = s.screen.Text();
  // `hot` counts characters from 0 in the text without its tildes: in "Save as..." the s after the
  // second a is number 6. No row has its hot letter at 0, so the first character can serve as the
  // plain colour.
  struct Case {
    const char* text;  // a control's text as shown
    std::size_t hot;   // its hot letter's place in it
  } const cases[] = {
      {"Sectors", 2},         // Se~c~tors
      {"Smart", 3},           // Sma~r~t
      {"Accept to all", 11},  // Accept to a~l~l
      {"Save as...", 6},      // Save a~s~...
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int found_x = -1;
    int found_y = -1;
    for (int y = 0; y < s.screen.Height() && found_x < 0; ++y) {
      // A match counts only when a vertical frame line stands somewhere to its left, so the same
      // words outside the window are passed over.
      std::size_t at = s.screen.RowText(y).find(c.text);
      if (at != std::string::npos &&
          s.screen.RowText(y).substr(0, at).find("\u2551") != std::string::npos) {
        // Every cell before it on the row is one character wide but the frame's (three bytes).
        int x = 0;
        for (std::size_t b = 0; b < at; ++b) {
          // UTF-8 continuation bytes have 10 as their top bits and are skipped, which turns a byte
          // offset into a column. The frame line is E2 95 91: only E2 is counted, so three bytes
          // give one cell.
          if ((static_cast<unsigned char>(s.screen.RowText(y)[b]) & 0xC0) != 0x80) ++x;
        }
        found_x = x;
        found_y = y;
      }
    }
    // A text that was not found leaves -1 here, so the row must stop before that is used as a
    // screen position; the picture goes into the failure message.
    ASSERT_GE(found_x, 0) << shown;
    const std::uint8_t hot = s.screen.At(found_x + static_cast<int>(c.hot), found_y).attr;
    const std::uint8_t plain = s.screen.At(found_x, found_y).attr;
    EXPECT_NE(hot, plain) << "row " << found_y << "\n" << shown;
    // A difference between the two colours is not enough, since the plain text could still be
    // drawn in the colour of a missing entry.
    EXPECT_NE(plain, 0xCF) << "row " << found_y << "\n" << shown;
  }
}

// SetExcludeFolderBits works the bit of value 2 out afresh and leaves the bit of value 1 alone, so
// 3 with nothing excluded becomes 1. A location's own ExcludeDir sets the bit in that location
// only, whereas an excluded object sets it in all of them: 1 becomes 3 and 0 becomes 2. A list
// made of separators alone counts as empty.
TEST(PagesTest, ExcludeFolderBitFollowsTheExclusions) {
  struct Case {
    const char* name;
    const char* first_dir = nullptr;  // ExcludeDir of the first location
    std::uint8_t second_flags = kObjectSelected;
    std::uint8_t first_before = 0;
    std::uint8_t second_before = 0;
    std::uint8_t want_first = 0;
    std::uint8_t want_second = 0;
  } const cases[] = {
      {.name = "nothing excluded clears it",
       .first_before = 3,
       .second_before = 2,
       .want_first = 1,
       .want_second = 0},
      {.name = "exclusion folders set it",
       .first_dir = "/data/skip",
       .first_before = 1,
       .want_first = 3,
       .want_second = 0},
      {.name = "separators alone are no folders",
       .first_dir = " ;, ",
       .first_before = 2,
       .want_first = 0},
      {.name = "an excluded object sets it in every location",
       .second_flags = kObjectExcluded,
       .first_before = 1,
       .want_first = 3,
       .want_second = 2},
      {.name = "an unmarked object sets nothing",
       .second_flags = 0,
       .second_before = 2,
       .want_second = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile t;
    ScanLocation* first = t.Add("/data", kObjectSelected);
    ScanLocation* second = t.Add("/data/skip", c.second_flags);
    first->ExcludeFiles = c.first_before;
    second->ExcludeFiles = c.second_before;
    if (c.first_dir != nullptr) {
      // ExcludeDir is a string on the C heap, so the old one is released with free and the new one
      // made with strdup; a literal or a new[] buffer would not match that way of freeing.
      std::free(first->ExcludeDir);
      first->ExcludeDir = strdup(c.first_dir);
    }
    SetExcludeFolderBits(t.p);
    EXPECT_EQ(first->ExcludeFiles, c.want_first) << "first location";
    EXPECT_EQ(second->ExcludeFiles, c.want_second) << "second location";
  }
}

TEST(LogViewerTest, Lines) {
  testkit::TempFolder dir;
  std::vector<std::string> lines;
  // The three lines cover three rules: a carriage return becomes a blank, a tab fills up to the
  // next multiple of eight, so seven blanks follow the b, and the escape byte becomes a dot and
  // cannot reach the terminal. The last line has no carriage return and so gets no blank at its
  // end.
  std::string log = dir.Write("r.log", "a\r\nb\tc\r\n\x1b[1m\n");
  EXPECT_EQ(LoadLogLines(log, &lines), "");
  EXPECT_EQ(lines, (std::vector<std::string>{"a ", "b       c ", ".[1m"}));
  std::string fifo = dir.Path("fifo");
  // Opening a FIFO for reading normally waits for a writer, and there is none here: a loader that
  // did not refuse it by its type would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(LoadLogLines(fifo, &lines), "Not a regular file: " + fifo);
  EXPECT_EQ(LoadLogLines(dir.Path("missing"), &lines),
            "Cannot open log file " + dir.Path("missing"));
}

// The report's start byte and bytes that are not UTF-8 take one cell each, wide characters two:
// the blanks after them stay, tabs stop at their columns, the frame and its scroll bar do not move.
TEST(LogViewerTest, BytesAsTheyAre) {
  testkit::TempFolder dir;
  // FE and E9 are not valid UTF-8 here and must take one cell each. The character before the tab
  // is two cells wide, so six blanks lead to column 8; counting characters would give seven,
  // counting its three bytes five.
  std::string log =
      dir.Write("r.log", "\xfe   Scan started\r\n\u540d\tx\r\n\u540d\u524d caf\xe9.txt ok\r\n");
  std::vector<std::string> lines;
  ASSERT_EQ(LoadLogLines(log, &lines), "");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "\u540d      x ");
  TestScreen s;
  // No key is fed, yet the call returns and the viewer stays on the desktop: the Redraw below
  // shows it again, and the later Run resizes it.
  RunLogViewer(s.program, log);
  s.program.Redraw();
  // The window's first text row is screen row 6, from column 3; its right side is column 77.
  struct Case {
    int row;
    std::string want;
  } const cases[] = {
      {6, "\uFFFD   Scan started "},
      {7, "\u540d      x "},
      {8, "\u540d\u524d caf\uFFFD.txt ok "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string row = s.screen.RowText(c.row);
    // The frame line takes three bytes in UTF-8, so adding 3 leads to the first byte of the text.
    // Comparing want.size() bytes includes the trailing blank that stands for the carriage return.
    EXPECT_EQ(row.substr(row.find("\u2551") + 3, c.want.size()), c.want) << s.screen.Text();
    // The right side, where the vertical scroll bar of the current viewer stands, is where it was.
    const char32_t side = s.screen.At(77, c.row).ch;
    EXPECT_TRUE(side == glyph::kArrowUp || side == glyph::kLightShade || side == U'\u25A0' ||
                side == glyph::kArrowDown)
        << s.screen.Text();
    EXPECT_EQ(s.screen.At(76, c.row).ch, U' ') << s.screen.Text();
  }
  // When the terminal grows the viewer grows with it, its margins kept.
  s.screen.FeedResize(132, 43);
  (void)s.program.Run();
  s.program.Redraw();
  // At 132 by 43 the viewer keeps its left edge at column 2 and its top at row 5. Two columns stay
  // free on the right and one row below, which gives a width of 132 - 4 = 128 and a height of 43 -
  // 6 = 37.
  EXPECT_EQ(s.screen.At(2 + 128 - 1, 5).ch, glyph::kDTopRight) << s.screen.Text();
  EXPECT_EQ(s.screen.At(2, 5 + 37 - 1).ch, glyph::kDBottomLeft) << s.screen.Text();
}

// A column of the location list is as wide as its widest name in screen cells.
TEST(ListViewsTest, WideNamesTakeTheirCells) {
  TestScreen s;
  TestProfile t;
  t.Add("/\u540d\u524d", kObjectSelected);
  t.Add("/b", kObjectSelected);
  // The list is one row high, so the second name cannot go below the first and has to open a
  // second column, whose place shows the width of the first.
  auto list = std::make_unique<TListViews>(TRect{1, 1, 40, 1}, nullptr, 0);
  TListViews* raw = s.program.desktop()->Insert(std::move(list));
  raw->SetProfile(&t.p);
  raw->Draw(s.screen);
  // "+ /名前" takes seven cells and the gap two: the second column starts nine cells in.
  EXPECT_EQ(s.screen.At(1 + 9, 2).ch, U'+') << s.screen.Text();
  EXPECT_EQ(s.screen.At(1 + 11, 2).ch, U'/') << s.screen.Text();
}

}  // namespace

namespace {

TEST(FileDialogTest, EntriesAndChoices) {
  testkit::TempFolder dir;
  dir.Write("b.prf", "");
  dir.Write(".hidden.prf", "");
  dir.Write("a.txt", "");
  ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0700), 0);
  dir.Write("sub/in.prf", "");
  std::vector<std::string> got;
  for (const FileEntry& e : ReadFileEntries(dir.path() + "/", "*.prf"))
    got.push_back(e.name + (e.directory ? "/" : ""));
  // The pattern filters files but not folders: a.txt is missing while "sub/" stays. Names
  // beginning with a dot are listed, the contents of sub are not, and the files come before the
  // folders, with the parent last.
  EXPECT_EQ(got, (std::vector<std::string>{".hidden.prf", "b.prf", "sub/", "../"}));

  // A name is accepted if its folder exists, whether or not the file does: new.prf is returned,
  // nowhere/x.prf is not. Blanks around the name are cut before it is joined to the folder.
  struct Case {
    const char* name;
    std::string typed;
    bool want_chosen;
    std::string want = "";
  } const cases[] = {
      {.name = "a file", .typed = "b.prf", .want_chosen = true, .want = dir.Path("b.prf")},
      {.name = "a new file", .typed = "new.prf", .want_chosen = true, .want = dir.Path("new.prf")},
      {.name = "a wildcard keeps it open", .typed = "*.txt", .want_chosen = false},
      {.name = "a folder keeps it open", .typed = "sub", .want_chosen = false},
      {.name = "a missing folder", .typed = "nowhere/x.prf", .want_chosen = false},
      {.name = "trimmed", .typed = "  b.prf  ", .want_chosen = true, .want = dir.Path("b.prf")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh screen for each row keeps unread keys of one case from reaching the next.
    TestScreen s;
    s.screen.FeedText(c.typed);
    s.screen.FeedKey(kbEnter);
    std::string chosen;
    // When the Enter does not close the dialog there are no more keys to read, which ends the run
    // with false; a dialog kept open therefore shows up as nothing chosen.
    bool ok = RunFileDialog(s.program, "*.prf", "Load profile...", "~P~rofile name",
                            kFileOpenButton, 100, dir.path(), &chosen);
    EXPECT_EQ(ok, c.want_chosen) << s.screen.Text();
    if (c.want_chosen) {
      EXPECT_EQ(chosen, c.want);
    }
  }
}

TEST(FolderDialogTest, TreeAndChoice) {
  testkit::TempFolder dir;
  ASSERT_EQ(mkdir(dir.Path("one").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.Path("two").c_str(), 0700), 0);
  TestScreen s;
  s.screen.FeedText("one");
  s.screen.FeedKey(kbEnter);
  std::string chosen;
  ASSERT_TRUE(RunFolderDialog(s.program, "Add folder", 102, dir.path(), &chosen));
  // Only "one" was typed; the result is its full path under the folder the dialog was opened with.
  EXPECT_EQ(chosen, dir.Path("one"));
  std::string shown = s.screen.Text();
  // The branch sign depends on the position: a folder with another one below it gets the tee, the
  // last one gets the corner.
  EXPECT_NE(shown.find("\u251C\u2500one"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\u2514\u2500two"), std::string::npos) << shown;
}

// The folder tree scrolls by line and keeps its rows filled; both dialogs have their scroll bars.
TEST(FolderDialogTest, ScrollsByLineWithScrollBars) {
  testkit::TempFolder dir;
  for (int i = 0; i < 15; ++i) {
    char name[8];
    // The numbers are padded to two digits so that the order by name is also the order by number,
    // s02 coming before s10.
    std::snprintf(name, sizeof name, "s%02d", i);
    ASSERT_EQ(mkdir(dir.Path(name).c_str(), 0700), 0);
  }
  TestScreen s;
  // Tab leaves the input line for the tree, End goes to its last folder and Esc closes the dialog
  // without a choice, hence the false below.
  s.screen.FeedKey(kbTab);
  s.screen.FeedKey(kbEnd);
  s.screen.FeedKey(kbEsc);
  std::string chosen;
  EXPECT_FALSE(RunFolderDialog(s.program, "Add folder", 102, dir.path(), &chosen));
  // The dialog is 50 columns wide at column 15, row 2; the tree's ten rows start at row 8.
  EXPECT_NE(s.screen.RowText(8).find("s05"), std::string::npos) << s.screen.Text();
  EXPECT_NE(s.screen.RowText(17).find("s14"), std::string::npos) << s.screen.Text();
  EXPECT_EQ(s.screen.At(47, 8).ch, glyph::kArrowUp) << s.screen.Text();
  EXPECT_EQ(s.screen.At(47, 17).ch, glyph::kArrowDown) << s.screen.Text();

  TestScreen files;
  files.screen.FeedKey(kbEsc);
  EXPECT_FALSE(RunFileDialog(files.program, "*", "Load profile...", "~P~rofile name",
                             kFileOpenButton, 100, dir.path(), &chosen));
  // The file list's scroll bar is the row under it: columns 17 to 47 of row 17.
  EXPECT_EQ(files.screen.At(17, 17).ch, glyph::kArrowLeft) << files.screen.Text();
  EXPECT_EQ(files.screen.At(47, 17).ch, glyph::kArrowRight) << files.screen.Text();
}

// The Customize page's number field stands between its label's colon and "days".
TEST(PagesTest, NumberFieldLeavesItsLabel) {
  TestScreen s;
  TestProfile t;
  t.Add("/a", 0);
  t.p.UpdateInterval = 90;
  MainPages pages;
  auto book = BuildMainNotebook(pages, &t.p, []() {});
  TNotebook* raw = s.program.desktop()->Insert(std::move(book));
  ProfileToControls(pages, t.p);
  raw->SelectPage(4);
  s.program.Redraw();
  // The four blanks are the unused rest of the number field. A field placed too far to the left
  // would cover the colon, and one that was too wide would cover "days".
  EXPECT_NE(s.screen.Text().find("Check updates via: 90    days"), std::string::npos)
      << s.screen.Text();
}

}  // namespace

namespace {

// Thousands of keys a person could press (no Alt keys and no menu, so nothing is written or
// started), on a normal and a too small screen: the editor never crashes and its list stays in
// step with the profile.
TEST(TypedKeysTest, NeverBreakTheEditor) {
  testkit::TempFolder dir;
  ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0700), 0);
  // Tuner() is shared by the whole process and this value stays set after the test. The slash
  // belongs to it, since StartDirectory always ends in one.
  Tuner().StartDirectory = dir.path() + "/";
  const int keys[] = {kbUp,  kbDown, kbLeft, kbRight, kbTab,  kbShiftTab,  kbEnter, kbEsc, ' ',
                      kbDel, kbHome, kbEnd,  kbPgUp,  kbPgDn, kbBackspace, 'a',     'd',   'p',
                      'c',   'k',    'x',    '1',     '/',    's',         'u',     'b',   'n'};
  for (auto [width, height] : {std::pair{80, 25}, std::pair{40, 12}}) {
    SCOPED_TRACE(width);
    TestProfile t;
    t.Add("/a", kObjectSelected);
    t.Add("/b", kObjectExcluded);
    MemoryScreen screen(width, height);
    // The seed is fixed, so each run presses the same keys and a failure can be repeated.
    unsigned seed = 12345;
    for (int i = 0; i < 1500; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The low bits of such a generator repeat after short periods, so the upper ones choose the
      // key. The first step gives 3554416254; shifted by 16 that is 54236, and modulo the 27 keys
      // 20, which is 'x'.
      screen.FeedKey(keys[(seed >> 16) % (sizeof keys / sizeof keys[0])]);
    }
    TunerApp app(screen, false, t.p, dir.Path("def.prf"));
    app.Run();
    int objects = 0;
    for (ScanLocation* g = t.p.Groups; g != nullptr; g = g->Next) {
      for (LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) ++objects;
    }
    // The list has a line for each object and not for each location, so the objects are counted
    // across all locations before the comparison.
    EXPECT_EQ(app.pages().list->count(), objects);
    // All 1500 keys must have been read: none of them, Esc included, may end the editor early, or
    // the rest would go untested.
    EXPECT_TRUE(screen.Exhausted());
  }
}

}  // namespace
