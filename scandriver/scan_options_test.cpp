/*
 * These table-driven GoogleTest cases hand option words and object names to ParseScanOptions and
 * compare the resulting profile, run options and object list with expected values. Most cases
 * start from a fresh TestProfile and a fresh TestContext, whose constructor also resets the
 * file-level variables that the fake callbacks write to. The preset values must therefore be put
 * in place after both are built and before Parse runs. Checks that concern the location groups
 * walk the linked list, because some words reach both groups and others change just the first.
 * Folder and list tests work on real files in a temporary folder, and a few tests call
 * UseProfileTempPath, AppendObjectListEntry and SplitOptionWords directly.
 */
#include "scandriver/scan_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/host_temp.h"
#include "reporting/scan_state.h"
#include "support/location.h"
#include "support/sys_test_prompt.h"
#include "testkit/temp_folder.h"

namespace {

// A profile with defaults and two groups, freed at the end of the test.
struct TestProfile {
  Profile p{};
  TestProfile() {
    // The defaults bring one group and the constructor appends another. With two groups, a word
    // that stops after the first one is caught by the loops over the list.
    EXPECT_EQ(SetProfileDefaults(p, ""), 0);
    ScanLocation* second = InitLocation(nullptr);
    EXPECT_NE(second, nullptr);
    AppendLocation(&p.Groups, second);
  }
  ~TestProfile() { FreeProfile(p); }
  // The destructor frees what p points to, so a copied fixture would free the same groups and
  // strings twice.
  TestProfile(const TestProfile&) = delete;
  TestProfile& operator=(const TestProfile&) = delete;
};

// Writes the objects in list order as "name:flags " with a space after each, so one string
// comparison covers names, flags and order. The flag is 1 for a selected object, 2 for an excluded
// one and 0 for one that is neither; a selected /home followed by an excluded /tmp gives "/home:1
// /tmp:2 ".
std::string Objects(const ScanLocation* g) {
  std::string out;
  for (const LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
    out += std::string(o->Name) + ":" + std::to_string(o->Flags) + " ";
  }
  return out;
}

// The context takes plain function pointers, which cannot carry a test's own data, so the
// callbacks leave their results in variables at file level.
std::string g_reported;
void CaptureReport(const char* text) { g_reported += text; }

int g_restarts = 0;
void CountRestart() { ++g_restarts; }

std::string g_asked;
int g_answer = 0;
// The question is appended rather than assigned, so asking twice shows up as a doubled text in the
// comparison.
int Answer(const char* question) {
  g_asked += question;
  return g_answer;
}

// A context that touches nothing of the machine: output to a scratch stream, no questions.
struct TestContext {
  // Declared before c and closed in the destructor, so the stream stays open as long as the
  // context that refers to it. tmpfile can return null, which is why the destructor tests it
  // before fclose.
  std::FILE* console = std::tmpfile();
  ScanOptionContext c;
  TestContext() {
    c.reinit_report = CountRestart;
    c.ask_yes_no = Answer;
    c.start_dir = "/";
    // A fixed 0 keeps the result independent of the scan state: with -1 the process-wide
    // DaemonMode would decide, and another test in this program changes that value.
    c.daemon_mode = 0;
    c.load.program_folder = "/opt/tez/";
    c.load.home_folder = "/root";
    // The words "B-" and "P-" can switch sectors on just when this is not a set-user-id run, so
    // the value is fixed here instead of depending on how the test program was started.
    c.load.set_user_id_run = 0;
    c.load.console = console;
    c.load.report = CaptureReport;
    g_reported.clear();
    g_restarts = 0;
    g_asked.clear();
    g_answer = 0;
  }
  ~TestContext() {
    if (console != nullptr) std::fclose(console);
  }
  // A copy would hold the same stream and close it a second time.
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;
};

int Parse(RunOptions& run, TestProfile& tp, const char* options, const char* objects,
          std::string& list, const ScanOptionContext& context) {
  return ParseScanOptions(run, tp.p, options, objects, list, context);
}

// Each row names one byte of the location through a pointer to member, so a single loop serves
// switches and bit fields alike. InfectedAction keeps the action in its low bits and the rule for
// incurable objects above them: "I2" turns 0x43 into 0x42 and leaves the rule, while "I2D" turns
// 0x41 into 0x22, replacing 0x40 with 0x20 as well.
TEST(ScanOptionsTest, LocationWords) {
  using Field = std::uint8_t ScanLocation::*;
  // The initial value differs from the wanted one where a word must act and equals it where the
  // word must leave the field alone, so a word that does nothing cannot pass by luck. LinkFlags
  // shows two independent parts: "LL" turns 0x05 into 0x06, changing the low two bits and keeping
  // 0x04, while "C" turns 0x05 into 0x01, clearing 0x04 and keeping the low bits.
  struct Case {
    const char* name;
    const char* options;
    Field field;
    std::uint8_t initial;
    std::uint8_t mask;
    std::uint8_t want;
  } const cases[] = {
      {"* scans all files", "*", &ScanLocation::Files, 0, 0xFF, 1},
      {"* sets the all-files mask", "*", &ScanLocation::FileMask, 0, 0xFF, 2},
      {"*- scans no files", "*-", &ScanLocation::Files, 1, 0xFF, 0},
      {"*- keeps the mask", "*-", &ScanLocation::FileMask, 3, 0xFF, 3},
      {"-- disinfects, high bits kept", "-", &ScanLocation::InfectedAction, 0x13, 0xFF, 0x12},
      {"E deletes", "E", &ScanLocation::InfectedAction, 0x40, 0xFF, 0x43},
      {"I0 reports", "I0", &ScanLocation::InfectedAction, 0x23, 0xFF, 0x20},
      {"I1 asks", "I1", &ScanLocation::InfectedAction, 0x00, 0xFF, 0x01},
      {"I2 disinfects", "I2", &ScanLocation::InfectedAction, 0x43, 0xFF, 0x42},
      {"I3 deletes", "I3", &ScanLocation::InfectedAction, 0x00, 0xFF, 0x03},
      {"I2D deletes what cannot be cured", "I2D", &ScanLocation::InfectedAction, 0x41, 0xFF, 0x22},
      {"I2S keeps what cannot be cured", "I2S", &ScanLocation::InfectedAction, 0x41, 0xFF, 0x12},
      {"I2d: the rule letter is case-sensitive", "I2d", &ScanLocation::InfectedAction, 0x41, 0xFF,
       0x42},
      {"I3D takes no rule", "I3D", &ScanLocation::InfectedAction, 0x40, 0xFF, 0x43},
      {"I4 is no action", "I4", &ScanLocation::InfectedAction, 0x41, 0xFF, 0x41},
      {"i2 is not a letter", "i2", &ScanLocation::InfectedAction, 0x41, 0xFF, 0x41},
      {"A: no archives", "A", &ScanLocation::Archives, 1, 0xFF, 0},
      {"A-: archives", "A-", &ScanLocation::Archives, 0, 0xFF, 1},
      {"a is skipped", "a", &ScanLocation::Archives, 1, 0xFF, 1},
      {"U: no unpacking", "U", &ScanLocation::Packed, 1, 0xFF, 0},
      {"U-: unpacking", "U-", &ScanLocation::Packed, 0, 0xFF, 1},
      {"H: no code analyser", "H", &ScanLocation::CodeAnalyser, 1, 0xFF, 0},
      {"H-: code analyser", "H-", &ScanLocation::CodeAnalyser, 0, 0xFF, 1},
      {"R: no sub-folders", "R", &ScanLocation::SubDirectories, 1, 0xFF, 0},
      {"R-: sub-folders", "R-", &ScanLocation::SubDirectories, 0, 0xFF, 1},
      {"V: redundant", "V", &ScanLocation::RedundantScan, 0, 0xFF, 1},
      {"V-: not redundant", "V-", &ScanLocation::RedundantScan, 1, 0xFF, 0},
      {"C: stay on one file system", "C", &ScanLocation::LinkFlags, 0x05, 0xFF, 0x01},
      {"C-: cross file systems", "C-", &ScanLocation::LinkFlags, 0x01, 0xFF, 0x05},
      {"MD: mail bases", "MD", &ScanLocation::MailBases, 0, 0xFF, 1},
      {"Md: second letter in any case", "Md", &ScanLocation::MailBases, 0, 0xFF, 1},
      {"MD-: no mail bases", "MD-", &ScanLocation::MailBases, 1, 0xFF, 0},
      {"md is skipped", "md", &ScanLocation::MailBases, 0, 0xFF, 0},
      {"MP: plain mail", "MP", &ScanLocation::MailPlain, 0, 0xFF, 1},
      {"mP is skipped", "mP", &ScanLocation::MailPlain, 0, 0xFF, 0},
      {"MP-: no plain mail", "Mp-", &ScanLocation::MailPlain, 1, 0xFF, 0},
      {"MD keeps the memory switch", "MD", &ScanLocation::Memory, 1, 0xFF, 1},
      {"M alone: no memory", "M", &ScanLocation::Memory, 1, 0xFF, 0},
      {"MX: no memory", "MX", &ScanLocation::Memory, 1, 0xFF, 0},
      {"LL follows every link", "LL", &ScanLocation::LinkFlags, 0x05, 0xFF, 0x06},
      {"Ll: second letter in any case", "Ll", &ScanLocation::LinkFlags, 0x00, 0xFF, 0x02},
      {"LP follows none", "LP", &ScanLocation::LinkFlags, 0x07, 0xFF, 0x04},
      {"LH: command-line links", "LH", &ScanLocation::LinkFlags, 0x02, 0xFF, 0x01},
      {"L alone", "L", &ScanLocation::LinkFlags, 0x03, 0xFF, 0x01},
      {"l is skipped", "l", &ScanLocation::LinkFlags, 0x03, 0xFF, 0x03},
      {"B- scans sectors", "B-", &ScanLocation::Sectors, 0, 0xFF, 1},
      {"P- scans sectors", "P-", &ScanLocation::Sectors, 0, 0xFF, 1},
      {"B leaves the sectors switch", "B", &ScanLocation::Sectors, 1, 0xFF, 1},
      {"the last word wins", "A|A-|A", &ScanLocation::Archives, 1, 0xFF, 0},
      {"empty words are skipped", "||A||", &ScanLocation::Archives, 1, 0xFF, 0},
      {"unknown letters are skipped", "Q|h|v|k|q|dlp|m", &ScanLocation::Archives, 1, 0xFF, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    TestContext ctx;
    for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) g->*c.field = c.initial;
    RunOptions run;
    // The list starts non-empty to show that ParseScanOptions clears it on entry, even when no
    // word or object fills it.
    std::string list = "old";
    EXPECT_EQ(Parse(run, tp, c.options, "", list, ctx.c), 0);
    int index = 0;
    for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next, ++index) {
      // The member access binds tighter than "&", so the mask applies to the field's value. The
      // int casts in the message are needed because a uint8_t would be streamed as a character.
      EXPECT_EQ(g->*c.field & c.mask, c.want) << "group " << index << ": got 0x" << std::hex
                                              << int(g->*c.field) << ", want 0x" << int(c.want);
    }
    // Without this count the loop above would also pass on an empty or shortened group list.
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list, "");
  }
}

// The settings here lie in different records and have different widths, so each row brings a small
// getter. The explicit uint32_t return type on the uint8_t fields is required: a lambda converts
// to the function pointer only when its return type matches exactly.
TEST(ScanOptionsTest, ProfileAndRunWords) {
  struct Case {
    const char* name;
    const char* options;
    std::uint32_t (*get)(const Profile&, const RunOptions&);
    std::uint32_t want;
  } const cases[] = {
      {"K hides pack info", "K",
       [](const Profile& p, const RunOptions&) { return p.ShowBits & kShowPack; }, 0},
      {"K- shows it", "K|K-",
       [](const Profile& p, const RunOptions&) { return p.ShowBits & kShowPack; }, kShowPack},
      {"O shows ok", "O", [](const Profile& p, const RunOptions&) { return p.ShowBits & kShowOk; },
       kShowOk},
      {"O- hides ok", "O|O-",
       [](const Profile& p, const RunOptions&) { return p.ShowBits & kShowOk; }, 0},
      {"o is not O", "o", [](const Profile& p, const RunOptions&) { return p.ShowBits & kShowOk; },
       0},
      {"S silences", "S",
       [](const Profile& p, const RunOptions&) -> std::uint32_t { return p.Sound; }, 0},
      {"S- sounds", "S|S-",
       [](const Profile& p, const RunOptions&) -> std::uint32_t { return p.Sound; }, 1},
      {"r is verbose", "r",
       [](const Profile& p, const RunOptions&) -> std::uint32_t { return p.Verbose; }, 1},
      {"r- is quiet", "r|r-",
       [](const Profile& p, const RunOptions&) -> std::uint32_t { return p.Verbose; }, 0},
      {"R is not r", "R",
       [](const Profile& p, const RunOptions&) -> std::uint32_t { return p.Verbose; }, 0},
      {"B skips boot sectors", "B",
       [](const Profile&, const RunOptions& r) -> std::uint32_t { return r.SkipBootSectors; }, 1},
      {"B- does not", "B|B-",
       [](const Profile&, const RunOptions& r) -> std::uint32_t { return r.SkipBootSectors; }, 0},
      {"P skips master boot records", "P",
       [](const Profile&, const RunOptions& r) -> std::uint32_t { return r.SkipMasterBootRecords; },
       1},
      {"P- does not", "P|P-",
       [](const Profile&, const RunOptions& r) -> std::uint32_t { return r.SkipMasterBootRecords; },
       0},
      {"P leaves boot sectors", "P",
       [](const Profile&, const RunOptions& r) -> std::uint32_t { return r.SkipBootSectors; }, 0},
      {"Y answers at once", "Y",
       [](const Profile&, const RunOptions& r) -> std::uint32_t { return r.NoQuestions; }, 1},
      {"Y- asks", "Y|Y-",
       [](const Profile&, const RunOptions& r) -> std::uint32_t { return r.NoQuestions; }, 0},
      {"y is skipped", "y",
       [](const Profile&, const RunOptions& r) -> std::uint32_t { return r.NoQuestions; }, 0},
      {"Z", "Z", [](const Profile&, const RunOptions& r) -> std::uint32_t { return r.NoAbort; }, 1},
      {"Z-", "Z|Z-", [](const Profile&, const RunOptions& r) -> std::uint32_t { return r.NoAbort; },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    // These starting values are the opposite of what "K", "S" and "r" produce. The rows for the
    // "-" forms send a pair such as "K|K-": the first word moves the setting away from its start
    // and the second has to bring it back, which also shows that words are applied from left to
    // right.
    tp.p.ShowBits = kShowPack;
    tp.p.Sound = 1;
    tp.p.Verbose = 0;
    TestContext ctx;
    RunOptions run;
    std::string list;
    EXPECT_EQ(Parse(run, tp, c.options, nullptr, list, ctx.c), 0);
    EXPECT_EQ(c.get(tp.p, run), c.want);
    // Show, sound and run words must not restart the report; that is reserved for words that
    // change the report's own settings.
    EXPECT_EQ(g_restarts, 0);
  }
}

// Three words for different fields travel in one text, and none may disturb another. "I2D" must
// also leave the location's separate settings in agreement with the action byte, because
// DeriveInfectedAction computes the byte again from them; if they still described the old rule,
// that rebuild would bring back a different action.
TEST(ScanOptionsTest, ArchivesPackedAndDeleteUncurable) {
  TestProfile tp;
  TestContext ctx;
  for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) {
    g->Archives = 1;
    g->Packed = 0;
    g->InfectedAction = 0x40;
    g->IfDisinfImpossible = 2;
  }
  RunOptions run;
  std::string list;
  ASSERT_EQ(Parse(run, tp, "A|U-|I2D", nullptr, list, ctx.c), 0);
  for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) {
    EXPECT_EQ(g->Archives, 0);
    EXPECT_EQ(g->Packed, 1);
    EXPECT_EQ(g->InfectedAction, 0x22);
    // Rebuilding the action from the location's settings gives the same byte.
    DeriveInfectedAction(g);
    EXPECT_EQ(g->InfectedAction, 0x22);
  }
}

// "B-" has two effects that are judged apart. The run's SkipBootSectors goes from 1 to 0 in any
// case, while the groups' Sectors switch stays 0 because a set-user-id run may not turn sector
// scanning on.
TEST(ScanOptionsTest, SectorsStayOffInSetUserIdRuns) {
  TestProfile tp;
  TestContext ctx;
  ctx.c.load.set_user_id_run = 1;
  RunOptions run;
  run.SkipBootSectors = 1;
  std::string list;
  ASSERT_EQ(Parse(run, tp, "B-|P-", nullptr, list, ctx.c), 0);
  for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) EXPECT_EQ(g->Sectors, 0);
  EXPECT_EQ(run.SkipBootSectors, 0);
}

// The letters after "W" can switch the report, choose appending or extended form, and name a file
// with "=". "WU=" names the user report and leaves the main report alone, so it causes no restart.
// "W=name" changes the name without touching the flags but does restart. An empty name or letters
// without a meaning change nothing and restart nothing.
TEST(ScanOptionsTest, ReportWords) {
  struct Case {
    const char* name;
    const char* options;
    std::uint8_t want_flags;
    std::uint8_t want_append;
    std::uint8_t want_ext;
    std::uint8_t want_user;
    const char* want_report_name;
    const char* want_user_name;
    int want_restarts;
  } const cases[] = {
      {"WA=name appends to the file", "WA=scan.log", kReportOn, 1, 0, 0, "scan.log", "user.old", 1},
      {"WU=name names the user report", "WU=user.log", kReportSysLog, 0, 0, 1, "report.old",
       "user.log", 0},
      {"W+ extended", "W+", kReportOn, 0, 1, 0, "report.old", "user.old", 1},
      {"W- off", "W-", 0, 0, 0, 0, "report.old", "user.old", 1},
      {"WT truncates", "WT", kReportOn, 0, 0, 0, "report.old", "user.old", 1},
      {"wa: the second letters in any case", "Wa+", kReportOn, 1, 1, 0, "report.old", "user.old",
       1},
      {"w is skipped", "wA", kReportSysLog, 0, 0, 0, "report.old", "user.old", 0},
      {"other letters are ignored", "WXQ", kReportSysLog, 0, 0, 0, "report.old", "user.old", 0},
      {"W=name alone", "W=r.log|X", kReportSysLog, 0, 0, 0, "r.log", "user.old", 1},
      {"an empty name keeps the old one", "W=", kReportSysLog, 0, 0, 0, "report.old", "user.old",
       0},
      {"the name runs to the end of the word", "WT=a=b|O", kReportOn, 0, 0, 0, "a=b", "user.old",
       1},
      {"two words restart twice", "WA|W=x.log", kReportOn, 1, 0, 0, "x.log", "user.old", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    // Starting from the system log flag separates the outcomes: "WA" and "WT" replace it with
    // kReportOn, "W-" clears it, and words that must not touch the flags leave it standing.
    tp.p.ReportFlags = kReportSysLog;
    tp.p.Append = 0;
    tp.p.ExtReport = 0;
    tp.p.UserReport = 0;
    // The profile owns these names as malloc memory, so the old one is freed first and the new one
    // is made with strdup. A string literal here could not be freed when the name is replaced or
    // the profile is released.
    std::free(tp.p.ReportFileName);
    tp.p.ReportFileName = strdup("report.old");
    std::free(tp.p.UserReportName);
    tp.p.UserReportName = strdup("user.old");
    TestContext ctx;
    RunOptions run;
    std::string list;
    ASSERT_EQ(Parse(run, tp, c.options, nullptr, list, ctx.c), 0);
    EXPECT_EQ(tp.p.ReportFlags, c.want_flags);
    EXPECT_EQ(tp.p.Append, c.want_append);
    EXPECT_EQ(tp.p.ExtReport, c.want_ext);
    EXPECT_EQ(tp.p.UserReport, c.want_user);
    EXPECT_STREQ(tp.p.ReportFileName, c.want_report_name);
    EXPECT_STREQ(tp.p.UserReportName, c.want_user_name);
    // Restarts are counted per word, not per text: "WA|W=x.log" changes the report twice and gives
    // 2.
    EXPECT_EQ(g_restarts, c.want_restarts);
  }
}

TEST(ScanOptionsTest, ExcludeMasks) {
  struct Case {
    const char* name;
    const char* options;
    const char* want_mask;
    std::uint8_t want_exclude;
  } const cases[] = {
      {"braces removed", "XF={*.log;*.tmp}", "*.log;*.tmp", 3},
      {"plain masks", "Xf=*.bak", "*.bak", 3},
      {"xF is skipped", "xF=*.bak", "old", 2},
      {"XF without = is skipped", "XF", "old", 2},
      {"an overlong value is refused", nullptr, "old", 2},
  };
  // The limit applies to the value after "XF=", so this is one character too many, and the word
  // must leave both the old mask and the old switch as they were. The row with null options stands
  // for this text.
  const std::string overlong = "XF=" + std::string(kMaxOptionValue + 1, 'm');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) {
      // File and folder exclusion share this field as separate bits. Starting at 2, "XF=" must end
      // at 3; a word that stored just its own bit would leave 1 and switch folder exclusion off.
      g->ExcludeFiles = 2;
      std::free(g->ExcludeMask);
      g->ExcludeMask = strdup("old");
    }
    TestContext ctx;
    RunOptions run;
    std::string list;
    const char* options = c.options != nullptr ? c.options : overlong.c_str();
    ASSERT_EQ(Parse(run, tp, options, nullptr, list, ctx.c), 0);
    for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) {
      EXPECT_STREQ(g->ExcludeMask, c.want_mask);
      EXPECT_EQ(g->ExcludeFiles, c.want_exclude);
    }
  }
  // The longest value is taken.
  TestProfile tp;
  TestContext ctx;
  RunOptions run;
  std::string list;
  // Exactly kMaxOptionValue characters still pass, which together with the refused row pins the
  // limit to the character.
  const std::string longest = "XF=" + std::string(kMaxOptionValue, 'm');
  ASSERT_EQ(Parse(run, tp, longest.c_str(), nullptr, list, ctx.c), 0);
  EXPECT_EQ(std::strlen(tp.p.Groups->ExcludeMask), kMaxOptionValue);
}

// "XD=" drops the excluded objects of the first group, keeps the selected ones and appends the new
// folders in their given order, split at ";", ",", ":" or a space. A trailing slash is removed, so
// "/var/spool/" becomes "/var/spool", but "/" stays because nothing would be left of it.
TEST(ScanOptionsTest, ExcludeFolders) {
  struct Case {
    const char* name;
    const char* options;
    const char* want_first;
    std::uint8_t want_exclude;
  } const cases[] = {
      {"folders replace the excluded objects; /proc stays", "XD=/tmp;/var/spool/",
       "/home:1 /tmp:2 /var/spool:2 /proc:2 ", 3},
      {"every separator", "XD={/a,/b:/c /d}", "/home:1 /a:2 /b:2 /c:2 /d:2 /proc:2 ", 3},
      {"the root folder keeps its slash", "XD=/", "/home:1 /:2 /proc:2 ", 3},
      {"an empty value leaves /proc", "XD=", "/home:1 /proc:2 ", 3},
      {"xD is skipped", "xD=/tmp", "/proc:2 /home:1 /old:2 ", 1},
      {"an overlong value is refused", nullptr, "/proc:2 /home:1 /old:2 ", 1},
  };
  const std::string overlong = "XD=/" + std::string(kMaxOptionValue, 'd');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    // /proc is placed first on purpose: after an accepted word it appears last, which shows that
    // it was removed with the other excluded objects and added again. AddObject reports success
    // with 1, unlike SetProfileDefaults, which returns 0.
    ASSERT_EQ(AddObject(tp.p.Groups, "/proc", kObjectExcluded), 1);
    ASSERT_EQ(AddObject(tp.p.Groups, "/home", kObjectSelected), 1);
    ASSERT_EQ(AddObject(tp.p.Groups, "/old", kObjectExcluded), 1);
    ASSERT_EQ(AddObject(tp.p.Groups->Next, "/second", kObjectExcluded), 1);
    // The mirror image of the file mask test: from 1, adding the folder bit gives 3, and file
    // exclusion stays on.
    for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) g->ExcludeFiles = 1;
    TestContext ctx;
    RunOptions run;
    std::string list;
    const char* options = c.options != nullptr ? c.options : overlong.c_str();
    ASSERT_EQ(Parse(run, tp, options, nullptr, list, ctx.c), 0);
    EXPECT_EQ(Objects(tp.p.Groups), c.want_first);
    // The folders go to the first group alone, while the ExcludeFiles switch checked below changes
    // in both groups.
    EXPECT_EQ(Objects(tp.p.Groups->Next), "/second:2 ");
    for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) {
      EXPECT_EQ(g->ExcludeFiles, c.want_exclude);
    }
  }
}

// The text of the "o" word is taken as it stands, with no check that the objects exist and no
// escaping. The options are split at "|" before the braces are looked at, so "o{/a|b}" falls into
// "o{/a" and "b}", and the first has no closing brace and is dropped. A later "o" word replaces
// the text instead of adding to it.
TEST(ScanOptionsTest, ObjectListWord) {
  struct Case {
    const char* name;
    const char* options;
    const char* want;
  } const cases[] = {
      {"braces", "o{/a;/b}", "/a;/b"},
      {"colon", "o:/x:/y|A", "/x:/y"},
      {"no closing brace takes nothing", "o{/a|b}", ""},
      {"other forms take nothing", "ox|o|o=/a", ""},
      {"the last word wins", "o{/a}|o:/b", "/b"},
      {"O is not o", "O:/a", ""},
      {"text after the brace is ignored", "o{/a}tail", "/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    TestContext ctx;
    RunOptions run;
    std::string list = "stale";
    ASSERT_EQ(Parse(run, tp, c.options, nullptr, list, ctx.c), 0);
    EXPECT_EQ(list, c.want);
  }
}

// "F=" takes effect at its place in the text. In "A-|F=...|U-" the file's Archives=No overrides
// the earlier "A-" and gives 0, while the later "U-" overrides the file's Packed=No and gives 1.
TEST(ScanOptionsTest, AlternateProfile) {
  testkit::TempFolder folder;
  // One [Object] section makes one group, and the "*" before /alt marks it as selected. Both
  // switches are No, the opposite of the 1 preset below, so a load that did not happen is visible.
  std::string path = folder.Write("alt.prf", "[Object]\nNames=*/alt\nArchives=No\nPacked=No\n");
  struct Case {
    const char* name;
    std::string options;
    const char* want_objects;
    std::uint8_t want_archives;
    std::uint8_t want_packed;
    int want_groups;
  } const cases[] = {
      {"loaded, later words on top", "A-|F=" + path + "|U-", "/proc:2 /alt:1 ", 0, 1, 1},
      {"without the extension", "F=" + folder.Path("alt"), "/proc:2 /alt:1 ", 0, 0, 1},
      {"a missing profile changes nothing", "F=" + folder.Path("none.prf"), "/keep:1 /proc:2 ", 1,
       1, 2},
      {"an overlong name is refused", "F=/" + std::string(kMaxOptionValue, 'p'), "/keep:1 ", 1, 1,
       2},
      {"f is skipped", "f=" + path, "/keep:1 ", 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    ASSERT_EQ(AddObject(tp.p.Groups, "/keep", kObjectSelected), 1);
    for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) {
      g->Archives = 1;
      g->Packed = 1;
    }
    TestContext ctx;
    RunOptions run;
    std::string list;
    ASSERT_EQ(Parse(run, tp, c.options.c_str(), nullptr, list, ctx.c), 0);
    // The groups are read from the profile again because a successful load replaces the list.
    // After a load that fails, the old groups and their switches remain, but /proc has been added
    // as excluded; a refused or skipped word does not get that far, so its row shows /keep alone.
    EXPECT_EQ(Objects(tp.p.Groups), c.want_objects);
    EXPECT_EQ(tp.p.Groups->Archives, c.want_archives);
    EXPECT_EQ(tp.p.Groups->Packed, c.want_packed);
    int groups = 0;
    for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) ++groups;
    // Loading replaces the two groups with the single one from the file; merging would give 3.
    EXPECT_EQ(groups, c.want_groups);
  }
}

TEST(ScanOptionsTest, TempFolder) {
  testkit::TempFolder folder;
  struct Case {
    const char* name;
    std::string word;  // "T=" + this
    bool daemon;
    bool no_questions;
    int answer;
    bool want_created;
    bool want_asked;
  } const cases[] = {
      {"existing folder: no question", folder.path(), false, false, 0, true, false},
      {"asked, yes", folder.Path("yes/deep"), false, false, 1, true, true},
      {"asked, no", folder.Path("no"), false, false, 0, false, true},
      {"daemon mode creates at once", folder.Path("daemon"), true, false, 0, true, false},
      {"Y creates at once", folder.Path("quiet"), false, true, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    TestContext ctx;
    ctx.c.daemon_mode = c.daemon;
    // Set after the context is built, because its constructor puts g_answer back to 0.
    g_answer = c.answer;
    RunOptions run;
    std::string list;
    // "Y" has to stand before "T=": words act in order, and the question is decided by NoQuestions
    // as it is when "T=" is reached.
    std::string options = (c.no_questions ? "Y|T=" : "T=") + c.word;
    ASSERT_EQ(Parse(run, tp, options.c_str(), nullptr, list, ctx.c), 0);
    // The setting is taken even when the answer is no and the folder is still missing; the answer
    // decides about creating the folder, not about the path.
    EXPECT_STREQ(tp.p.TempPath, c.word.c_str());
    struct stat st;
    // The "yes/deep" row lacks two levels, so creation has to make the parent folder as well.
    EXPECT_EQ(stat(c.word.c_str(), &st) == 0 && S_ISDIR(st.st_mode), c.want_created);
    if (c.want_asked) {
      EXPECT_EQ(g_asked, "Directory " + c.word + " doesn't exist. Create directory?");
    } else {
      EXPECT_EQ(g_asked, "");
    }
  }
  // An overlong folder is refused: the old setting stays.
  TestProfile tp;
  TestContext ctx;
  std::string old = tp.p.TempPath;
  RunOptions run;
  std::string list;
  std::string overlong = "T=/" + std::string(kTempPathSize, 't');
  ASSERT_EQ(Parse(run, tp, overlong.c_str(), nullptr, list, ctx.c), 0);
  EXPECT_EQ(tp.p.TempPath, old);
  // The length is checked before anything else happens, so a refused folder never leads to a
  // question.
  EXPECT_EQ(g_asked, "");
}

// The profile's TempPath holds the engine's temporary folder; one that is not a folder is told (not
// by the service) and the folder used so far stays.
TEST(ScanOptionsTest, UseProfileTempPath) {
  testkit::TempFolder folder;
  const std::string good = folder.Path("temp");
  ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string temp_path;
    std::int32_t daemon_mode = 0;
    int want = 0;
    std::string want_parent;
    std::string want_printed = "";
  };
  // The order of the rows matters. The first makes the good folder the engine's parent folder, and
  // the two failing rows expect exactly that folder to remain; the service row differs from the
  // one before it just by printing nothing.
  const Case cases[] = {
      {.name = "a folder", .temp_path = good, .want_parent = good},
      {.name = "missing",
       .temp_path = folder.Path("missing"),
       .want = 1,
       .want_parent = good,
       .want_printed = "Temporary folder " + folder.Path("missing") + " cannot be used, " + good +
                       " is used instead.\n"},
      {.name = "missing in the service",
       .temp_path = folder.Path("missing"),
       .daemon_mode = 1,
       .want = 1,
       .want_parent = good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    std::snprintf(tp.p.TempPath, kTempPathSize, "%s", c.temp_path.c_str());
    // UseProfileTempPath takes no context, so daemon mode has to be set in the process-wide scan
    // state.
    CurrentScanState().DaemonMode = c.daemon_mode;
    sys_test::PromptPipe console("");
    ASSERT_TRUE(console.ok());
    EXPECT_EQ(UseProfileTempPath(tp.p), c.want);
    EXPECT_EQ(console.Printed(), c.want_printed);
    EXPECT_EQ(std::string(HostTempFolderParent()), c.want_parent);
  }
  // Both values are global to the process and are put back so that later tests do not inherit
  // daemon mode or this test's folder.
  CurrentScanState().DaemonMode = 0;
  ASSERT_TRUE(HostSetTempFolder("/tmp"));
}

// The list file is kept as raw text, so the "\r\n" of the second file comes back unchanged. A new
// list replaces the old text once it has been read; a missing file leaves the earlier text in
// place.
TEST(ScanOptionsTest, ListFile) {
  testkit::TempFolder folder;
  std::string first = folder.Write("first.lst", "/a\n/b\n");
  std::string second = folder.Write("second.lst", "/c\r\n");
  struct Case {
    const char* name;
    std::string options;
    const char* want;
  } const cases[] = {
      {"read whole", "@=" + first, "/a\n/b\n"},
      {"a later list replaces it", "@=" + first + "|@=" + second, "/c\r\n"},
      {"a missing list keeps the old text", "@=" + first + "|@=" + folder.Path("none"), "/a\n/b\n"},
      {"no = takes nothing", "@" + first, nullptr},
      {"an overlong name is refused", "@=/" + std::string(kMaxOptionValue, 'l'), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    TestContext ctx;
    RunOptions run;
    std::string list;
    ASSERT_EQ(Parse(run, tp, c.options.c_str(), nullptr, list, ctx.c), 0);
    if (c.want == nullptr) {
      EXPECT_EQ(run.ListText, nullptr);
    } else {
      ASSERT_NE(run.ListText, nullptr);
      EXPECT_STREQ(run.ListText.get(), c.want);
    }
  }
}

// Named objects replace the profile's selection: /profile goes from 1 to 0 but stays in the list,
// and the excluded /proc keeps its 2. The last row names /profile itself, which is not on the
// disk, so it is first deselected and then dropped, and nothing is selected. A name such as "a,b"
// is stored plainly in the group and escaped just in the object list, where a comma would split
// it.
TEST(ScanOptionsTest, NamedObjects) {
  testkit::TempFolder folder;
  ASSERT_EQ(mkdir(folder.Path("home").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.Path("start").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.Path("a,b").c_str(), 0700), 0);
  const std::string home = folder.Path("home");
  const std::string start = folder.Path("start");
  // The start folder is given with a trailing slash to show that "." and "./" yield it without
  // one, in the group and in the list.
  const std::string start_slash = start + "/";
  const std::string odd = folder.Path("a,b");
  struct Case {
    const char* name;
    std::string objects;
    std::string want_first;
    std::string want_list;
  } const cases[] = {
      {"existing objects and the start folder; missing ones dropped",
       home + ";" + folder.Path("nonexistent") + ";.",
       "/profile:0 /proc:2 " + home + ":1 " + start + ":1 ", home + ":" + start},
      {"colons separate too; trailing slashes go", home + "/:./",
       "/profile:0 /proc:2 " + home + ":1 " + start + ":1 ", home + ":" + start},
      {"list separators in names are escaped", odd, "/profile:0 /proc:2 " + odd + ":1 ",
       folder.path() + "/a\\,b"},
      {"a name that does not exist is dropped, even one the profile holds", "/profile",
       "/profile:0 /proc:2 ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    ASSERT_EQ(AddObject(tp.p.Groups, "/profile", kObjectSelected), 1);
    ASSERT_EQ(AddObject(tp.p.Groups, "/proc", kObjectExcluded), 1);
    TestContext ctx;
    ctx.c.start_dir = start_slash.c_str();
    RunOptions run;
    std::string list;
    ASSERT_EQ(Parse(run, tp, "", c.objects.c_str(), list, ctx.c), 0);
    EXPECT_EQ(Objects(tp.p.Groups), c.want_first);
    EXPECT_EQ(Objects(tp.p.Groups->Next), "");
    EXPECT_EQ(list, c.want_list);
  }
  // The object list of the "o" word comes first.
  TestProfile tp;
  TestContext ctx;
  RunOptions run;
  std::string list;
  ASSERT_EQ(Parse(run, tp, "o{/x}", home.c_str(), list, ctx.c), 0);
  // The text of the "o" word is in place before the named objects are handled, so they follow it
  // after a ":". /x is kept although nothing checked that it exists.
  EXPECT_EQ(list, "/x:" + home);
}

// A caller that asks is told which named objects were dropped: the service answers for them.
TEST(ScanOptionsTest, DroppedObjectsAreListed) {
  testkit::TempFolder folder;
  const std::string here = folder.Path("here");
  ASSERT_EQ(mkdir(here.c_str(), 0700), 0);
  const std::string missing = folder.Path("missing");
  // With the slash this is two characters over the limit, so it has to be dropped, and it is
  // reported in full rather than cut.
  const std::string too_long = "/" + std::string(kMaxOptionValue + 1, 'x');
  // Dropped names are reported as the caller wrote them. The ";" at the end of a text produces no
  // empty object, and "*" is not looked up as a name, so neither adds an entry.
  struct Case {
    const char* name;
    std::string objects;
    std::vector<std::string> want;
  } const cases[] = {
      {"existing object", here + ";", {}},
      {"missing object", here + ";" + missing + ";", {missing}},
      {"relative name missing here", "no-such-object-here;", {"no-such-object-here"}},
      {"too long for the walk", too_long, {too_long}},
      {"all disks", "*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    TestContext ctx;
    std::vector<std::string> dropped;
    ctx.c.dropped_objects = &dropped;
    RunOptions run;
    std::string list;
    ASSERT_EQ(Parse(run, tp, "", c.objects.c_str(), list, ctx.c), 0);
    EXPECT_EQ(dropped, c.want);
  }
}

// "*" picks objects by device type, not by name. /plain starts selected and ends at 0, since the
// old selection is cleared first and a plain folder is no disk. Removable and network objects join
// just when ScanRemovable is 1. The object list stays empty, so the selection is recorded in the
// profile alone.
TEST(ScanOptionsTest, AllDisksObject) {
  struct Case {
    const char* name;
    std::uint8_t removable;
    const char* want;
  } const cases[] = {
      {"disks and CDs", 0, "/fd:0 /hd:1 /cd:1 /net:0 /plain:0 "},
      {"with removable and network objects", 1, "/fd:1 /hd:1 /cd:1 /net:1 /plain:0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    tp.p.ScanRemovable = c.removable;
    ASSERT_EQ(AddTypedObject(tp.p.Groups, "/fd", kDeviceFloppy, 0), 1);
    ASSERT_EQ(AddTypedObject(tp.p.Groups, "/hd", kDeviceHardDisk, 0), 1);
    ASSERT_EQ(AddTypedObject(tp.p.Groups, "/cd", kDeviceCd, 0), 1);
    ASSERT_EQ(AddTypedObject(tp.p.Groups, "/net", kDeviceNetwork, 0), 1);
    ASSERT_EQ(AddTypedObject(tp.p.Groups, "/plain", kDevicePlain, 1), 1);
    TestContext ctx;
    RunOptions run;
    std::string list;
    ASSERT_EQ(Parse(run, tp, nullptr, "*", list, ctx.c), 0);
    EXPECT_EQ(Objects(tp.p.Groups), c.want);
    EXPECT_EQ(list, "");
  }
}

// Deselection depends on objects being named. With null texts the profile's own selection
// survives, while the stale list is still cleared.
TEST(ScanOptionsTest, NoObjectsKeepsTheProfileSelection) {
  TestProfile tp;
  ASSERT_EQ(AddObject(tp.p.Groups, "/profile", kObjectSelected), 1);
  TestContext ctx;
  RunOptions run;
  std::string list = "stale";
  ASSERT_EQ(Parse(run, tp, nullptr, nullptr, list, ctx.c), 0);
  EXPECT_EQ(Objects(tp.p.Groups), "/profile:1 ");
  EXPECT_EQ(list, "");
}

TEST(ScanOptionsTest, LongOptionTexts) {
  // Many words, one of them far longer than any value may be: each is taken or refused alone.
  std::string options;
  for (int i = 0; i < 500; ++i) options += "A-|";
  // "U" follows the refused word to prove that the refusal ends with that word and the rest of the
  // text is still applied.
  options += "W=" + std::string(4000, 'w') + "|U|";
  options += "o{" + std::string(3000, 'x') + "}";
  TestProfile tp;
  for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) g->Archives = 0;
  // Copied into a string, because the profile's own buffer would be replaced if the name were
  // wrongly accepted.
  std::string old_report = tp.p.ReportFileName;
  TestContext ctx;
  RunOptions run;
  std::string list;
  ASSERT_EQ(Parse(run, tp, options.c_str(), nullptr, list, ctx.c), 0);
  EXPECT_EQ(tp.p.ReportFileName, old_report);
  EXPECT_EQ(g_restarts, 0);
  for (ScanLocation* g = tp.p.Groups; g != nullptr; g = g->Next) {
    EXPECT_EQ(g->Archives, 1);
    EXPECT_EQ(g->Packed, 0);
  }
  // The "o" word has no length limit like that of the "=" words, so its text arrives whole.
  EXPECT_EQ(list, std::string(3000, 'x'));
}

// Each ";", ":", "," and "\" inside a name gets a "\" in front, so "/x;y:z,w\v" grows by four
// characters. The ":" placed between two entries stays bare, which is how a reader of the list
// tells a separator from a character of a name. An empty name must add no separator either, or the
// list would end in an empty entry.
TEST(ScanOptionsTest, AppendObjectListEntry) {
  struct Case {
    const char* name;
    const char* list;
    const char* entry;
    const char* want;
  } const cases[] = {
      {"first entry", "", "/a", "/a"},
      {"separated", "/a", "/b", "/a:/b"},
      {"escapes", "", "/x;y:z,w\\v", "/x\\;y\\:z\\,w\\\\v"},
      {"empty entries are not added", "/a", "", "/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list = c.list;
    AppendObjectListEntry(list, c.entry);
    EXPECT_EQ(list, c.want);
  }
}

}  // namespace

namespace {

// The split is at "|" alone, so ";" and "=" stay inside a word, as in "XF=a;b". Empty pieces are
// dropped, which makes leading, doubled and trailing bars harmless.
TEST(SplitOptionWordsTest, Table) {
  struct Case {
    const char* name;
    const char* options;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"words", "R|O|", {"R", "O"}},
      {"no last bar", "E|XF=a;b", {"E", "XF=a;b"}},
      {"empty words skipped", "||W=/r.log||", {"W=/r.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitOptionWords(c.options), c.want);
  }
}

}  // namespace
