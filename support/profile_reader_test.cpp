/*
 * Checks the profile readers, the key table's written forms and the defaults, mostly through
 * tables of named cases. A TestProfile starts from the defaults and reads a text given as a
 * string, so a key that was not taken shows as an unchanged default. Many cases therefore use
 * values that differ from the default. One long text per layout goes through the same list of
 * expected settings, which ties the two layouts together. The later tests turn to single rules:
 * groups, status, limits, service keys, files, Names items and writing.
 */
#include "support/profile_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/key_parsers.h"
#include "support/profile.h"
#include "support/profile_keys.h"
#include "testkit/temp_folder.h"

namespace {

// A profile with defaults, freed at the end of the test.
struct TestProfile {
  // Must start zeroed, because setting the defaults frees the texts it replaces.
  Profile p{};
  // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be used in
  // a constructor.
  TestProfile() { EXPECT_EQ(SetProfileDefaults(p, ""), 0); }
  ~TestProfile() { FreeProfile(p); }
  // ReadProfileText cuts the text in place, so it gets a writable, terminated copy. The copy is
  // gone when Read returns, so the checks that follow also depend on the profile holding its own
  // texts.
  int Read(const std::string& text, ProfileReadOptions options = {}) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return ReadProfileText(buffer.data(), p, options);
  }
  int GroupCount() const {
    int n = 0;
    for (const ScanLocation* g = p.Groups; g != nullptr; g = g->Next) ++n;
    return n;
  }
};

// CRLF line ends throughout. "Sectors = yes" has blanks around the sign and a lower-case value,
// and "UserMask= *.exe" has a blank that must not become part of the mask. Embedded, ScanRemovable
// and the corrupted folder are left out on purpose of the checks below, which expect their
// defaults.
const char kNewLayout[] =
    "[Object]\r\n"
    "Names=*/mnt/data;.proc\r\n"
    "Memory=Yes\r\n"
    "Sectors = yes\r\n"
    "Files=No\r\n"
    "FileMask=2\r\n"
    "UserMask= *.exe;*.com\r\n"
    "ExcludeFiles=1\r\n"
    "ExcludeMask=*.log\r\n"
    "ExcludeDir=/tmp\r\n"
    "Packed=No\r\n"
    "Archives=No\r\n"
    "MailBases=No\r\n"
    "MailPlain=Yes\r\n"
    "InfectedAction=2\r\n"
    "SubDirectories=No\r\n"
    "Warnings=No\r\n"
    "CodeAnalyser=No\r\n"
    "RedundantScan=Yes\r\n"
    "CrossFs=No\r\n"
    "\r\n"
    "[Options]\r\n"
    "ScanSubDirAtEnd=Yes\r\n"
    "Symlinks=2\r\n"
    "\r\n"
    "[Report]\r\n"
    "Report=Yes\r\n"
    "UseSysLog=Yes\r\n"
    "ReportFileName=/var/log/scan.log\r\n"
    "Append=Yes\r\n"
    "ReportFileLimit=Yes\r\n"
    "ReportFileSize=300\r\n"
    "ExtReport=No\r\n"
    "RepCreateFlag=600\r\n"
    "UseCR=Yes\r\n"
    "RepForEachDisk=No\r\n"
    "LongStrings=Yes\r\n"
    "UserReport=Yes\r\n"
    "UserReportName=/tmp/user.log\r\n"
    "ShowOK=Yes\r\n"
    "ShowPack=No\r\n"
    "\r\n"
    "[ActionWithInfected]\r\n"
    "InfectedCopy=Yes\r\n"
    "InfectedFolder=/var/infected\r\n"
    "CopyWithPath=Yes\r\n"
    "ChownTo=nobody\r\n"
    "ChModTo=400\r\n"
    "\r\n"
    "[ActionWithSuspicion]\r\n"
    "SuspiciousCopy=Yes\r\n"
    "SuspiciousFolder=/var/suspicious\r\n"
    "\r\n"
    "[TempFiles]\r\n"
    "UseMemoryFiles=Yes\r\n"
    "LimitForMemFiles=1000\r\n"
    "MemFilesMaxSize=5000\r\n"
    "\r\n"
    "[Priority]\r\n"
    "Father=5\r\n"
    "Child=10\r\n"
    "\r\n"

    "[Mail]\r\n"
    "SendMail=Yes\r\n"
    "SendOnEach=No\r\n"
    "SendAtEnd=No\r\n"
    "SendTo=admin\r\n"
    "CC=boss\r\n"
    "\r\n"
    "[Customize]\r\n"
    "Sound=No\r\n"
    "OtherMessages=No\r\n"
    "ExitOnBadBases=No\r\n"
    "UseExtendedExitCode=Yes\r\n"
    "Verbose=Yes\r\n";

// The same settings in the old layout, LF line ends and some leading blanks.
const char kOldLayout[] =
    "[Location]\n"
    "List=*/mnt/data;.proc\n"
    "SubDirectories=No\n"
    "ScanSubDirAtEnd=Yes\n"
    "[Objects]\n"
    "  Memory=Yes\n"
    "Sectors = yes\n"
    "Files=No\n"
    "FileMask=2\n"
    "UserMask= *.exe;*.com\n"
    "ExcludeFiles=1\n"
    "ExcludeMask=*.log\n"
    "ExcludeDir=/tmp\n"
    "Packed=No\n"
    "Archives=No\n"
    "MailBases=No\n"
    "MailPlain=Yes\n"
    "[Actions]\n"
    "InfectedFolder=/var/infected\n"
    "SuspiciousFolder=/var/suspicious\n"
    "InfectedAction=2\n"
    "ChownTo=nobody\n"
    "ChModTo=400\n"
    "InfectedCopy=Yes\n"
    "SuspiciousCopy=Yes\n"
    "CopyWithPath=Yes\n"
    "[Options]\n"
    "ReportFileSize=300\n"
    "Warnings=No\n"
    "CodeAnalyser=No\n"
    "RedundantScan=Yes\n"
    "ShowOk=Yes\n"
    "ShowPack=No\n"
    "Sound=No\n"
    "Symlinks=2\n"
    "CrossFs=No\n"
    "UseMemoryFiles=Yes\n"
    "LimitForMemFiles=1000\n"
    "MemFilesMaxSize=5000\n"
    "Report=Yes\n"
    "UseSysLog=Yes\n"
    "ReportFileName=/var/log/scan.log\n"
    "ExtReport=No\n"
    "RepForEachDisk=No\n"
    "LongStrings=Yes\n"
    "Append=Yes\n"
    "ReportFileLimit=Yes\n"
    "UserReport=Yes\n"
    "UserReportName=/tmp/user.log\n"
    "UseCR=Yes\n"
    "RepCreateFlag=600\n"
    "[Customize]\n"
    "OtherMessages=No\n"
    "ExitOnBadBases=No\n"
    "UseExtendedExitCode=Yes\n"
    "Verbose=Yes\n"
    "Father=5\n"
    "[Priority]\n"
    "Child=10\n"
    "[Mail]\n"
    "SendMail=Yes\n"
    "SendOnEach=No\n"
    "SendAtEnd=No\n"
    "SendTo=admin\n"
    "CC=boss\n"
    "Color=Yes\n";

// The numbers are widened to long long so that bytes, flags and 32-bit fields fit one table.
// EveryDefault uses the same type.
struct Field {
  const char* name;
  long long got;
  long long want;
};

// Holds what both long texts must give. Color is not in the list because only the old layout reads
// it, so the caller checks it. A fatal assertion here ends this function only, and the caller goes
// on with its own checks.
void ExpectCommonSettings(const Profile& p) {
  ASSERT_NE(p.Groups, nullptr);
  const ScanLocation& g = *p.Groups;
  // Several values are sums of bits. ReportFlags is 3 from Report (1) and UseSysLog (2). ShowBits
  // starts at 126, loses 2 for ShowPack=No and gains 1 for ShowOK=Yes, which gives 125. LinkFlags
  // is 2 because CrossFs=No clears the default 4 and Symlinks=2 adds 2. RepCreateFlag=600 is read
  // as octal. MessageBits falls from 1 to 0 through OtherMessages=No.
  const Field fields[] = {
      {"Memory", g.Memory, 1},
      {"Sectors", g.Sectors, 1},
      {"Files", g.Files, 0},
      {"FileMask", g.FileMask, 2},
      {"ExcludeFiles", g.ExcludeFiles, 1},
      {"Packed", g.Packed, 0},
      {"Archives", g.Archives, 0},
      {"MailBases", g.MailBases, 0},
      {"MailPlain", g.MailPlain, 1},
      {"Embedded (default)", g.Embedded, 1},
      {"InfectedAction", g.InfectedAction, 2},
      {"SubDirectories", g.SubDirectories, 0},
      {"Warnings", g.Warnings, 0},
      {"CodeAnalyser", g.CodeAnalyser, 0},
      {"RedundantScan", g.RedundantScan, 1},
      {"LinkFlags (Symlinks 2, CrossFs off)", g.LinkFlags, 2},
      {"ScanSubDirAtEnd", p.ScanSubDirAtEnd, 1},
      {"ScanRemovable (default)", p.ScanRemovable, 1},
      {"ReportFlags", p.ReportFlags, 3},
      {"Append", p.Append, 1},
      {"ReportFileLimit", p.ReportFileLimit, 1},
      {"ReportFileSize", p.ReportFileSize, 300},
      {"ExtReport", p.ExtReport, 0},
      {"RepCreateFlag", p.RepCreateFlag, 0600},
      {"UseCR", p.UseCR, 1},
      {"RepForEachDisk", p.RepForEachDisk, 0},
      {"LongStrings", p.LongStrings, 1},
      {"UserReport", p.UserReport, 1},
      {"ShowBits", p.ShowBits, 126 - 2 + 1},
      {"UseMemoryFiles", p.UseMemoryFiles, 1},
      {"LimitForMemFiles", p.LimitForMemFiles, 1000},
      {"MemFilesMaxSize", p.MemFilesMaxSize, 5000},
      {"Father", p.Father, 5},
      {"Child", p.Child, 10},
      {"SendMail", p.SendMail, 1},
      {"SendOnEach", p.SendOnEach, 0},
      {"SendAtEnd", p.SendAtEnd, 0},
      {"Sound", p.Sound, 0},
      {"MessageBits", p.MessageBits, 0},
      {"ExitOnBadBases", p.ExitOnBadBases, 0},
      {"UseExtendedExitCode", p.UseExtendedExitCode, 1},
      {"Verbose", p.Verbose, 1},
      {"InfectedCopy", p.Actions[kActionInfected].Copy, 1},
      {"CopyWithPath", p.Actions[kActionInfected].CopyWithPath, 1},
      {"ChModTo", p.Actions[kActionInfected].ChModTo, 0400},
      {"SuspiciousCopy", p.Actions[kActionSuspicious].Copy, 1},
      {"suspicious ChModTo (default)", p.Actions[kActionSuspicious].ChModTo, -1},
  };
  // Non-fatal checks with the field's name, so one run lists every number that is wrong.
  for (const Field& f : fields) {
    EXPECT_EQ(f.got, f.want) << f.name;
  }
  struct TextField {
    const char* name;
    const char* got;
    const char* want;
  } const texts[] = {
      {"Names", g.Names, "*/mnt/data;.proc"},
      {"UserMask", g.UserMask, "*.exe;*.com"},
      {"ExcludeMask", g.ExcludeMask, "*.log"},
      {"ExcludeDir", g.ExcludeDir, "/tmp"},
      {"ReportFileName", p.ReportFileName, "/var/log/scan.log"},
      {"UserReportName", p.UserReportName, "/tmp/user.log"},
      {"InfectedFolder", p.Actions[kActionInfected].Folder, "/var/infected"},
      {"ChownTo", p.Actions[kActionInfected].ChownTo, "nobody"},
      {"SuspiciousFolder", p.Actions[kActionSuspicious].Folder, "/var/suspicious"},
      {"CorruptedFolder (default)", p.Actions[kActionCorrupted].Folder, "Corrupted"},
      {"SendTo", p.SendTo, "admin"},
      {"CC", p.CC, "boss"},
  };
  for (const TextField& t : texts) {
    // A null text ends the list here, so the entries after it go unchecked until it is set.
    ASSERT_NE(t.got, nullptr) << t.name;
    EXPECT_STREQ(t.got, t.want) << t.name;
  }
}

// A change to the key table that moves a key in one layout only makes one of the two cases fail.
// Color must stay 0 in the first case and become 1 in the second.
TEST(ProfileReaderTest, BothLayoutsFillTheSameProfile) {
  struct Case {
    const char* name;
    const char* text;
    ProfileLayout want_layout;
    int want_color;
  } const cases[] = {
      {"new layout", kNewLayout, ProfileLayout::kNew, 0},
      {"old layout", kOldLayout, ProfileLayout::kOld, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectProfileLayout(c.text), c.want_layout);
    // A new profile per case, so that the old layout cannot pass on values left by the new one.
    TestProfile t;
    EXPECT_EQ(t.Read(c.text), 0);
    ExpectCommonSettings(t.p);
    EXPECT_EQ(t.p.Color, c.want_color);
    EXPECT_EQ(t.GroupCount(), 1);
  }
}

// The old layout needs both of its marker headers, and their order does not matter: "[Actions]"
// stands before "[Location]" in one refused case. One header of the new layout beside the pair is
// enough to refuse. "[Location]" with "[Objects]" but without "[Actions]" stays new.
TEST(ProfileReaderTest, LayoutDetection) {
  struct Case {
    const char* name;
    const char* text;
    ProfileLayout want;
  } const cases[] = {
      {"empty", "", ProfileLayout::kNew},
      {"location and actions", "[Location]\n[Actions]\n", ProfileLayout::kOld},
      {"with report", "[Location]\n[Actions]\n[Report]\n", ProfileLayout::kRefused},
      {"with infected", "[Actions]\n[ActionWithInfected]\n[Location]\n", ProfileLayout::kRefused},
      {"with suspicion", "[Location]\n[Actions]\n[ActionWithSuspicion]\n", ProfileLayout::kRefused},
      {"with temp files", "[Location]\n[Actions]\n[TempFiles]\n", ProfileLayout::kRefused},
      {"location and objects only", "[Location]\n[Objects]\n", ProfileLayout::kNew},
      {"case-sensitive search", "[location]\n[actions]\n", ProfileLayout::kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectProfileLayout(c.text), c.want);
  }
}

TEST(ProfileReaderTest, MixedLayoutRefused) {
  TestProfile t;
  // The text sets something under an old header, under a new one and under [Options], which both
  // layouts have. Had either layout been chosen, at least one of the fields checked below would
  // have changed.
  EXPECT_EQ(t.Read("[Location]\nList=*/x\n[Actions]\nInfectedAction=2\n[Report]\nReport=Yes\n"
                   "[Options]\nSymlinks=1\n"),
            kProfileRefused);
  EXPECT_EQ(t.p.ReportFlags, 0);
  EXPECT_EQ(t.p.Groups->Names, nullptr);
  EXPECT_EQ(t.p.Groups->InfectedAction, 0);
  // The groups are still finished after a refusal. With no Symlinks bits set, the OR leaves the
  // default link flags at 4.
  EXPECT_EQ(t.p.Groups->LinkFlags, kLinkCrossFs);
  char message[256];
  std::snprintf(message, sizeof message, kProfileRefusedFormat, "/etc/x.prf");
  EXPECT_STREQ(message,
               "I dont know type of this profile(/etc/x.prf)! Program will be use with default "
               "parameters.\n");
}

// A line that no key of its section takes is skipped in silence: the status stays 0, unlike for a
// rejected value. "[Location]" without "[Actions]" leaves the layout new, where it is no section
// at all. "[Object] " with a blank after the bracket is no header either, so the Memory line below
// it is dropped too.
TEST(ProfileReaderTest, KeysOutsideTheirLayoutAreIgnored) {
  struct Case {
    const char* name;
    const char* text;
  } const cases[] = {
      {"old keys in a new-layout file",
       "[Location]\nList=*/x\nScanSubDirAtEnd=Yes\n[Objects]\nMemory=Yes\n"},
      {"keys in the wrong section", "[Options]\nMemory=Yes\n[Report]\nScanSubDirAtEnd=Yes\n"},
      {"new key in an old section",
       "[Location]\n[Actions]\nInfectedCopy=No\n[Options]\nScanRemovable=No\nMemory=Yes\n"
       "[Objects]\nEmbedded=No\n"},
      {"unknown section", "[Other]\nMemory=Yes\n[Object] \nMemory=Yes\n"},
      {"keys before any section", "Memory=Yes\nScanSubDirAtEnd=Yes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile t;
    EXPECT_EQ(t.Read(c.text), 0);
    EXPECT_EQ(t.p.Groups->Names, nullptr);
    EXPECT_EQ(t.p.Groups->Memory, 0);
    // Embedded and ScanRemovable are on by default and the texts say No, so a 1 shows that the old
    // layout did not take them.
    EXPECT_EQ(t.p.Groups->Embedded, 1);
    EXPECT_EQ(t.p.ScanSubDirAtEnd, 0);
    EXPECT_EQ(t.p.ScanRemovable, 1);
  }
}

TEST(ProfileReaderTest, ObjectSectionsMakeGroups) {
  TestProfile t;
  // The lower-case "[object]" selects the section too. It fills the group that the defaults made,
  // and the two later sections append one group each, which gives three.
  EXPECT_EQ(t.Read("[object]\nNames=*/a\nMemory=Yes\nIfDisinfImpossible=3\nInfectedAction=1\n"
                   "[Options]\nSymlinks=3\n"
                   "[Object]\nNames=*/b\nCrossFs=No\nIfDisinfImpossible=2\nInfectedAction=2\n"
                   "[Object]\nNames=*/c\nIfDisinfImpossible=0\n"),
            0);
  // Fatal, because the next lines follow the Next pointers of the first two groups.
  ASSERT_EQ(t.GroupCount(), 3);
  const ScanLocation* g1 = t.p.Groups;
  const ScanLocation* g2 = g1->Next;
  const ScanLocation* g3 = g2->Next;
  // Link flags: the first group has CrossFs 4 and Symlinks 3, so 7. The second turns CrossFs off
  // and gets the first group's 3, so 3. The third has the default 4 and gets the 3, so 7.
  // InfectedAction: the low nibble is the key's own value, and IfDisinfImpossible 3, 2 and 0 give
  // the high nibbles 0x20, 0x40 and 0x10, hence 0x21, 0x42 and 0x10.
  struct Case {
    const char* name;
    const ScanLocation* g;
    const char* names;
    int memory;
    int link_flags;
    int infected_action;
  } const cases[] = {
      {"first", g1, "*/a", 1, 7, 0x21},
      {"second starts from defaults", g2, "*/b", 0, 3, 0x42},
      {"third", g3, "*/c", 0, 7, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.g->Names, c.names);
    EXPECT_EQ(c.g->Memory, c.memory);
    EXPECT_EQ(c.g->LinkFlags, c.link_flags);
    EXPECT_EQ(c.g->InfectedAction, c.infected_action);
  }
  // Reading again keeps the first group only, without its objects.
  ASSERT_EQ(AddObject(t.p.Groups, "/a", kObjectSelected), 1);
  // This read frees the second and third groups, so g2 and g3 must not be used from here on.
  EXPECT_EQ(t.Read("[Object]\nNames=*/d\n"), 0);
  EXPECT_EQ(t.GroupCount(), 1);
  // Reading stores the Names text but makes no objects from it. That step belongs to the caller,
  // through ForEachNamesItem.
  EXPECT_EQ(t.p.Groups->FirstObject, nullptr);
  EXPECT_STREQ(t.p.Groups->Names, "*/d");
  // ReadProfileText sets no defaults. A caller that wants a fresh start has to call
  // SetProfileDefaults before it reads.
  EXPECT_EQ(t.p.Groups->Memory, 1) << "settings the file does not name stay";
}

// Two kinds of bad value behave differently. A switch or flag with an unknown word gives status
// 16, while a mode out of range or not octal keeps the old value with status 0. Every case checks
// all five results, so a key that disturbs a neighbour's bits is caught as well.
TEST(ProfileReaderTest, StatusAndFaultLines) {
  struct Case {
    const char* name;
    const char* text;
    int want_status;
    int want_report_flags;
    int want_link_flags;
    int want_chmod;
    int want_rep_create;
  } const cases[] = {
      {"rejected switch", "[Report]\nExtReport=maybe\n", 16, 0, 4, -1, 0644},
      {"rejected flag", "[Report]\nReport=maybe\n", 16, 0, 4, -1, 0644},
      {"Report = Yes", "[Report]\nReport = Yes\n", 0, 1, 4, -1, 0644},
      {"UseSysLog=1 leaves Report", "[Report]\nUseSysLog=1\n", 0, 2, 4, -1, 0644},
      {"CrossFs=1 leaves Symlinks", "[Options]\nSymlinks=3\n[Object]\nCrossFs=0\nCrossFs=1\n", 0, 0,
       7, -1, 0644},
      {"ChModTo=789", "[ActionWithInfected]\nChModTo=789\n", 0, 0, 4, -1, 0644},
      {"ChModTo=-5", "[ActionWithInfected]\nChModTo=-5\n", 0, 0, 4, -1, 0644},
      {"ChModTo=4755", "[ActionWithInfected]\nChModTo=4755\n", 0, 0, 4, -1, 0644},
      {"ChModTo=755", "[ActionWithInfected]\nChModTo=755\n", 0, 0, 4, 0755, 0644},
      {"RepCreateFlag=6644", "[Report]\nRepCreateFlag=6644\n", 0, 0, 4, -1, 0644},
      {"RepCreateFlag=No", "[Report]\nRepCreateFlag=No\n", 0, 0, 4, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile t;
    EXPECT_EQ(t.Read(c.text), c.want_status);
    EXPECT_EQ(t.p.ReportFlags, c.want_report_flags);
    EXPECT_EQ(t.p.Groups->LinkFlags, c.want_link_flags);
    EXPECT_EQ(t.p.Actions[kActionInfected].ChModTo, c.want_chmod);
    EXPECT_EQ(t.p.RepCreateFlag, c.want_rep_create);
  }
}

TEST(ProfileReaderTest, BoundedFields) {
  // SendTo gets 41 characters and CC gets 40, which puts them on both sides of the limit. The
  // other two texts are far too long for their fields.
  std::string text = "[Mail]\nSendTo=" + std::string(41, 'a') + "\nCC=" + std::string(40, 'b') +
                     "\n[ActionWithCorrupted]\nChownTo=" + std::string(200, 'c') +
                     "\n[Report]\nUserReportName=" + std::string(512, 'd') + "\n";
  TestProfile t;
  // A text that is too long does not count as rejected, so the status is 0. The fields keep their
  // defaults and no shortened text is stored.
  EXPECT_EQ(t.Read(text), 0);
  EXPECT_STREQ(t.p.SendTo, "root");
  EXPECT_EQ(std::string(t.p.CC), std::string(40, 'b'));
  EXPECT_STREQ(t.p.Actions[kActionCorrupted].ChownTo, "");
  EXPECT_STREQ(t.p.UserReportName, "userreport.log");
}

// With skip_service_keys the lines are passed over as if the keys were unknown. The status stays 0
// and the defaults remain, although the text names values for all of them.
TEST(ProfileReaderTest, ScannerLeavesServiceKeys) {
  const char text[] =
      "[Priority]\nFather=3\nChild=4\n[Report]\nUserReport=Yes\nUserReportName=/u\n";
  struct Case {
    const char* name;
    bool skip;
    int want_father;
    int want_user_report;
    const char* want_name;
  } const cases[] = {
      {"service", false, 3, 1, "/u"},
      {"scanner", true, 0, 0, "userreport.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile t;
    ProfileReadOptions options;
    options.skip_service_keys = c.skip;
    EXPECT_EQ(t.Read(text, options), 0);
    EXPECT_EQ(t.p.Father, c.want_father);
    EXPECT_EQ(t.p.UserReport, c.want_user_report);
    EXPECT_STREQ(t.p.UserReportName, c.want_name);
  }
}

TEST(ProfileReaderTest, SharedMemoryLimitIsAServiceKey) {
  struct Case {
    const char* name;
    const char* text;
    // These members have defaults so that a case names only what matters to it. A case without
    // skip_service_keys reads as the service does.
    bool skip_service_keys = false;
    std::int32_t want = 0;
  };
  // -1 lies inside the key's accepted range and is stored as it is. The same line under
  // [TempFiles] is ignored, and so is the one in [Socket] when service keys are skipped. Both then
  // expect the constant rather than a number, so they follow a change of the default.
  const Case cases[] = {
      {.name = "kilobytes", .text = "[Socket]\nLimitForSharedMemory=1024\n", .want = 1024},
      {.name = "no limit", .text = "[Socket]\nLimitForSharedMemory=-1\n", .want = -1},
      {.name = "other section",
       .text = "[TempFiles]\nLimitForSharedMemory=1024\n",
       .want = kDefaultSharedMemoryLimitKb},
      {.name = "scanner",
       .text = "[Socket]\nLimitForSharedMemory=1024\n",
       .skip_service_keys = true,
       .want = kDefaultSharedMemoryLimitKb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile t;
    ProfileReadOptions options;
    options.skip_service_keys = c.skip_service_keys;
    EXPECT_EQ(t.Read(c.text, options), 0);
    EXPECT_EQ(t.p.LimitForSharedMemory, c.want)
        << "got " << t.p.LimitForSharedMemory << ", want " << c.want;
  }
}

TEST(ProfileReaderTest, ReadProfileFile) {
  testkit::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  std::string path = folder.Path("p.prf");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << "[Report]\nReport=Yes\n";
  TestProfile t;
  EXPECT_EQ(ReadProfileFile(path.c_str(), t.p, {}), 0);
  EXPECT_EQ(t.p.ReportFlags, kReportOn);
  EXPECT_EQ(ReadProfileFile(folder.Path("missing.prf").c_str(), t.p, {}), 4);
  EXPECT_EQ(ReadProfileFile(folder.path().c_str(), t.p, {}), 4) << "a folder is not a profile";
  // Makes the file 17 MiB long, padded with zero bytes, without writing them. The loader must
  // refuse that size with the code for a lack of memory.
  ASSERT_EQ(truncate(path.c_str(), 17 * 1024 * 1024), 0);
  EXPECT_EQ(ReadProfileFile(path.c_str(), t.p, {}), 2) << "too large to load";
}

struct Item {
  // A copy of the name and not a pointer, because the names passed to the callback lie in a buffer
  // that ForEachNamesItem frees before it returns.
  std::string name;
  int flags;
  // Lets whole vectors of items be compared, so order and number of items count too.
  bool operator==(const Item&) const = default;
};

// Returns 0 for each item, so the walk runs to the end and the result is the number of items.
int Collect(const char* name, std::uint8_t flags, void* context) {
  static_cast<std::vector<Item>*>(context)->push_back({name, flags});
  return 0;
}

TEST(ProfileReaderTest, NamesItems) {
  struct Case {
    const char* name;
    const char* names;
    std::vector<Item> want;
  } const cases[] = {
      {"prefixes and slashes", "*/home/;*/;.tmp", {{"/home", 1}, {"/", 1}, {"tmp", 2}}},
      {"star and dot", "*/mnt/data;./proc", {{"/mnt/data", 1}, {"/proc", 2}}},
      {"no prefix, longer than three", "/home/", {{"/home", 0}}},
      {"no prefix, three characters", "ab/", {{"ab/", 0}}},
      {"prefix, four characters", "*/a/", {{"/a/", 1}}},
      {"prefix, five characters", "*/ab/", {{"/ab", 1}}},
      {"blanks separate", " */a  .b ;; c", {{"/a", 1}, {"b", 2}, {"c", 0}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Item> got;
    EXPECT_EQ(ForEachNamesItem(c.names, Collect, &got), static_cast<int>(c.want.size()));
    EXPECT_EQ(got, c.want);
  }
}

TEST(ProfileKeysTest, WrittenForms) {
  TestProfile t;
  ScanLocation* g = t.p.Groups;
  ASSERT_EQ(AddObject(g, "/mnt/data", kObjectSelected), 1);
  ASSERT_EQ(AddObject(g, "/proc", kObjectExcluded), 1);
  ASSERT_EQ(AddObject(g, "C:", 0), 1);
  // One byte feeds two keys: the low nibble 2 is written for InfectedAction, and the high nibble
  // 0x20 becomes "3" for IfDisinfImpossible.
  g->InfectedAction = 0x22;
  t.p.RepCreateFlag = 420;
  // 6 is CrossFs (4) plus Symlinks (2), so the same field must give "Yes" for one key and "2" for
  // the other.
  t.p.Groups->LinkFlags = 6;
  // Names comes from the objects, since the group's Names text is not set here. "C:" has neither
  // flag and does not appear. RepCreateFlag 420 is 0644 and is written as octal digits, and
  // ChModTo at its default -1 is written as "No". The default ShowBits 126 lacks bit 1, so ShowOK
  // is "No", but it holds bit 2, so ShowPack is "Yes".
  struct Case {
    const char* key;
    ProfileSection section;
    const char* want;  // null: not written
  } const cases[] = {
      {"Names", kSectionObject, "*/mnt/data;./proc"},
      {"InfectedAction", kSectionObject, "2"},
      {"IfDisinfImpossible", kSectionObject, "3"},
      {"CrossFs", kSectionObject, "Yes"},
      {"Symlinks", kSectionOptions, "2"},
      {"Memory", kSectionObject, "No"},
      {"ChModTo", kSectionActionWithInfected, "No"},
      {"RepCreateFlag", kSectionReport, "644"},
      {"ShowOK", kSectionReport, "No"},
      {"ShowPack", kSectionReport, "Yes"},
      {"UpdateInterval", kSectionCustomize, "90"},
      {"NewExtension", kSectionActionWithInfected, ""},
      {"SendTo", kSectionMail, "root"},
      {"SelfExtArchives", kSectionObject, "Yes"},
      {"Verbose", kSectionCustomize, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const ProfileKey* key = FindProfileKey(c.key, c.section);
    ASSERT_NE(key, nullptr);
    char buffer[128];
    int n = FormatProfileKeyValue(*key, t.p, g, buffer, sizeof buffer);
    if (c.want == nullptr) {
      EXPECT_EQ(n, -1);
      continue;
    }
    // A length of 0 is a valid result: NewExtension is null by default and is written as an empty
    // text.
    ASSERT_GE(n, 0);
    EXPECT_STREQ(buffer, c.want);
  }
  // A value that does not fit is refused, not cut.
  char small[4];
  // The Names text has 17 characters and cannot fit in four bytes.
  EXPECT_EQ(
      FormatProfileKeyValue(*FindProfileKey("Names", kSectionObject), t.p, g, small, sizeof small),
      -1);
}

// Covers the two modes that have a special form: -1 goes out as "No" and 420 as "644", and each
// must come back as the same number.
TEST(ProfileKeysTest, WrittenValuesReadBack) {
  TestProfile t;
  t.p.Actions[kActionInfected].ChModTo = -1;
  t.p.RepCreateFlag = 420;
  for (const char* name : {"ChModTo", "RepCreateFlag"}) {
    SCOPED_TRACE(name);
    // The lookup needs the section as well as the name.
    const ProfileKey* key = FindProfileKey(
        name, std::strcmp(name, "ChModTo") == 0 ? kSectionActionWithInfected : kSectionReport);
    ASSERT_NE(key, nullptr);
    char value[32];
    ASSERT_GT(FormatProfileKeyValue(*key, t.p, t.p.Groups, value, sizeof value), 0);
    TestProfile back;
    // The values under test are also the defaults of these keys. Without the zeros the comparison
    // would pass even if the line were never read.
    back.p.Actions[kActionInfected].ChModTo = 0;
    back.p.RepCreateFlag = 0;
    std::string text = std::string(ProfileSectionHeader(key->section)) + "\n" + name + "=" + value;
    EXPECT_EQ(back.Read(text), 0);
    const void* got = ProfileKeyField(*key, back.p, back.p.Groups);
    const void* want = ProfileKeyField(*key, t.p, t.p.Groups);
    // The field comes back as an untyped pointer. The cast fits because number keys are signed
    // 32-bit, so a key of another kind added to the loop would need its own comparison.
    EXPECT_EQ(*static_cast<const std::int32_t*>(got), *static_cast<const std::int32_t*>(want))
        << "written as " << value;
  }
}

// Pins the defaults that programs rely on when a profile leaves a key out. A changed default in
// the key table has to be changed here too.
TEST(ProfileDefaultsTest, EveryDefault) {
  Profile p{};
  ASSERT_EQ(SetProfileDefaults(p, ""), 0);
  ASSERT_NE(p.Groups, nullptr);
  EXPECT_EQ(p.Groups->Next, nullptr);
  // 420 is the mode 0644 in decimal. ShowBits 126 has the bits 2 to 64 set and leaves bit 1,
  // ShowOK, clear.
  const Field fields[] = {
      {"ScanSubDirAtEnd", p.ScanSubDirAtEnd, 0},
      {"ScanRemovable", p.ScanRemovable, 1},
      {"ReportFlags", p.ReportFlags, 0},
      {"Append", p.Append, 0},
      {"ReportFileLimit", p.ReportFileLimit, 0},
      {"ReportFileSize", p.ReportFileSize, 0},
      {"ExtReport", p.ExtReport, 1},
      {"UseCR", p.UseCR, 0},
      {"RepForEachDisk", p.RepForEachDisk, 1},
      {"LongStrings", p.LongStrings, 0},
      {"RepCreateFlag", p.RepCreateFlag, 420},
      {"UserReport", p.UserReport, 0},
      {"ShowBits", p.ShowBits, 126},
      {"UseMemoryFiles", p.UseMemoryFiles, 0},
      {"LimitForMemFiles", p.LimitForMemFiles, -1},
      {"MemFilesMaxSize", p.MemFilesMaxSize, -1},
      {"Father", p.Father, 0},
      {"Child", p.Child, 0},
      {"LimitForSharedMemory", p.LimitForSharedMemory, kDefaultSharedMemoryLimitKb},
      {"SendMail", p.SendMail, 0},
      {"SendOnEach", p.SendOnEach, 1},
      {"SendAtEnd", p.SendAtEnd, 1},
      {"Sound", p.Sound, 1},
      {"UpdateCheck", p.UpdateCheck, 0},
      {"UpdateInterval", p.UpdateInterval, 90},
      {"MessageBits", p.MessageBits, 1},
      {"ExitOnBadBases", p.ExitOnBadBases, 1},
      {"UseExtendedExitCode", p.UseExtendedExitCode, 0},
      {"Verbose", p.Verbose, 0},
      {"Color", p.Color, 0},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(f.got, f.want) << f.name;
  }
  EXPECT_STREQ(p.ReportFileName, "report.txt");
  EXPECT_STREQ(p.UserReportName, "userreport.log");
  EXPECT_STREQ(p.SocketPath, "/var/run/TezCtl");
  EXPECT_STREQ(p.SendTo, "root");
  EXPECT_STREQ(p.CC, "");
  ASSERT_NE(p.TempPath, nullptr);
  EXPECT_STREQ(p.TempPath, "/tmp");
  // The order must follow the action blocks, because one index is used for both. Another block
  // would need another name here, or the loop would run past the array.
  const char* folders[] = {"Infected", "Suspicious", "Corrupted"};
  for (int i = 0; i < kActionBlocks; ++i) {
    SCOPED_TRACE(folders[i]);
    const ActionBlock& a = p.Actions[i];
    EXPECT_EQ(a.Copy, 0);
    EXPECT_EQ(a.CopyWithPath, 0);
    EXPECT_STREQ(a.ChownTo, "");
    EXPECT_EQ(a.ChangeExt, 0);
    // Unlike ChownTo, which starts as an empty text, this one starts as null, so code that uses it
    // has to allow for that.
    EXPECT_EQ(a.NewExtension, nullptr);
    EXPECT_EQ(a.ChModTo, -1);
    EXPECT_STREQ(a.Folder, folders[i]);
  }
  // Setting the defaults again replaces (and frees) what was there.
  p.ReportFlags = 3;
  // Gives the second call something to undo: an extra group, next to the changed ReportFlags. Only
  // one group with default values may be left afterwards.
  ASSERT_EQ(AppendLocation(&p.Groups, InitLocation(nullptr)), 0);
  ASSERT_NE(p.Groups->Next, nullptr);
  ASSERT_EQ(SetProfileDefaults(p, ""), 0);
  EXPECT_EQ(p.ReportFlags, 0);
  EXPECT_EQ(p.Groups->Next, nullptr);
  FreeProfile(p);
}

}  // namespace
