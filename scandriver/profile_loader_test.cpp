/*
 * Runs the loader on small profile texts written to temporary folders and compares the groups,
 * objects, paths, statuses and messages that result. TestProfile owns the profile under test,
 * Capture collects console output, and CaptureReport collects refusal messages in a global string
 * that a test has to clear before relying on it. TestSettings replaces the process's folders, user
 * ids and output, so results do not depend on who runs the tests. The last test is different: it
 * works on the process-wide ini settings and CurrentProfile(), and puts the settings back at its
 * end.
 */
#include "scandriver/profile_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "support/ini_file.h"
#include "support/location.h"
#include "support/profile_reader.h"
#include "testkit/temp_folder.h"

namespace {

// A profile with defaults, freed at the end of the test.
struct TestProfile {
  Profile p{};
  TestProfile() { EXPECT_EQ(SetProfileDefaults(p, ""), 0); }
  ~TestProfile() { FreeProfile(p); }
  // A copy would share the group list, and both destructors would free it.
  TestProfile(const TestProfile&) = delete;
  TestProfile& operator=(const TestProfile&) = delete;
  // Returns null when the index lies past the last group, so callers check GroupCount() before
  // they dereference the result.
  ScanLocation* Group(int index) const {
    ScanLocation* g = p.Groups;
    for (int i = 0; i < index && g != nullptr; ++i) g = g->Next;
    return g;
  }
  int GroupCount() const {
    int n = 0;
    for (const ScanLocation* g = p.Groups; g != nullptr; g = g->Next) ++n;
    return n;
  }
};

// "name:flags " for each object of the group.
std::string Objects(const ScanLocation* g) {
  // List order is kept, so comparisons also check the order in which objects were added. A
  // selected object shows flag 1 and an excluded one flag 2, as in "/proc:2 /home:1 ".
  std::string out;
  if (g == nullptr) return "(no group)";
  for (const LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
    out += std::string(o->Name) + ":" + std::to_string(o->Flags) + " ";
  }
  return out;
}

// Captures what goes to a FILE stream.
struct Capture {
  std::FILE* file = std::tmpfile();
  // Has to be spelled out, because declaring the copy constructor, even as deleted, suppresses the
  // implicit default one.
  Capture() = default;
  ~Capture() {
    if (file != nullptr) std::fclose(file);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string Text() const {
    // The stream was last written to, so it is flushed and repositioned before it may be read. The
    // whole file is read from its start, so a second call returns the earlier output again.
    std::fflush(file);
    std::string out;
    std::rewind(file);
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) out.append(buffer, n);
    return out;
  }
};

// ProfileReportFn is a plain function pointer without a context argument, so the captured text has
// to live in a global.
std::string g_reported;
// Appends instead of assigning, so a message reported twice would show up as a mismatch.
void CaptureReport(const char* text) { g_reported += text; }

// Settings that touch nothing of the machine: fixed folders, a plain-user run, captured output.
ProfileLoadSettings TestSettings(std::FILE* console) {
  ProfileLoadSettings s;
  s.program_folder = "/usr/local/bin/";
  s.home_folder = "/root";
  s.set_user_id_run = 0;
  s.console = console;
  s.report = CaptureReport;
  return s;
}

// Loads `text` written into a test folder as "test.prf".
struct LoadResult {
  // The name is the buffer as the loader left it: the path of the opened file, which the refusal
  // message also contains.
  int status;
  std::string name;
};
// The temporary folder lives only during this call, so the profile must hold all it needs
// afterwards. The null title also covers a load without any title note.
LoadResult LoadText(TestProfile& tp, const std::string& text, const ProfileLoadSettings& settings) {
  testkit::TempFolder folder;
  std::string path = folder.Write("test.prf", text);
  char name[kProfileNameSize];
  std::snprintf(name, sizeof(name), "%s", path.c_str());
  int status = LoadProfileWith(tp.p, name, sizeof(name), nullptr, 0, settings);
  return {status, name};
}

TEST(ProfileLoaderTest, LayoutsAndObjects) {
  struct Case {
    const char* name;
    const char* text;
    int want_status;
    int want_groups;
    // One string per group, so a case can describe at most three groups.
    const char* want_objects[3];
    const char* want_reported;
  } const cases[] = {
      {"new layout, prefixed items become objects, others are dropped",
       "[Object]\r\nNames=*/home/;*/;.tmp plain\r\n",
       0,
       1,
       {"/proc:2 /home:1 /:1 tmp:2 "},
       ""},
      {"a bare prefix names nothing", "[Object]\nNames=* . */usr\n", 0, 1, {"/proc:2 /usr:1 "}, ""},
      {"three object sections make three groups with their own objects",
       "[Object]\nNames=*/a\n[Object]\nNames=*/b;.c\n[Object]\nNames=*/d/e/\n",
       0,
       3,
       {"/proc:2 /a:1 ", "/b:1 c:2 ", "/d/e:1 "},
       ""},
      {"excluded folders of each group",
       "[Object]\nNames=*/\nExcludeDir=/tmp/;/var/spool/ /a/,*/x\n[Object]\nExcludeDir=/srv\n",
       0,
       2,
       {"/proc:2 /:1 /tmp:2 /var/spool:2 /a/:2 /x:2 ", "/srv:2 "},
       ""},
      {"old layout: the list of the location section",
       "[Location]\nList=*/mnt/data/;.proc\n[Actions]\nInfectedAction=2\n",
       0,
       1,
       {"/proc:2 /mnt/data:1 proc:2 "},
       ""},
      {"a text in both layouts is refused and read as empty",
       "[Location]\nList=*/x\n[Actions]\n[Report]\nReport=Yes\n",
       0,
       1,
       {"/proc:2 "},
       "I dont know type of this profile(%s)! Program will be use with default parameters.\n"},
      {"a rejected value is read past",
       "[Object]\nNames=*/a\nMemory=Maybe\nFiles=No\n",
       16,
       1,
       {"/proc:2 /a:1 "},
       ""},
      {"an empty file", "", 0, 1, {"/proc:2 "}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    Capture console;
    // The string is shared by all cases; without this, the refusal text of one case would appear
    // in the next.
    g_reported.clear();
    LoadResult r = LoadText(tp, c.text, TestSettings(console.file));
    EXPECT_EQ(r.status, c.want_status);
    // Stops the test on a wrong count, because the loop below dereferences that many groups.
    ASSERT_EQ(tp.GroupCount(), c.want_groups);
    for (int i = 0; i < c.want_groups; ++i) {
      EXPECT_EQ(Objects(tp.Group(i)), c.want_objects[i]) << "group " << i;
      // Both texts must be gone after the load, since their contents now live in the object list.
      EXPECT_EQ(tp.Group(i)->Names, nullptr) << "group " << i;
      EXPECT_EQ(tp.Group(i)->ExcludeDir, nullptr) << "group " << i;
    }
    std::string want_reported = c.want_reported;
    // The expected refusal is written as a format. Its "%s" is replaced by the path of this run,
    // which is known only after the load.
    std::size_t at = want_reported.find("%s");
    if (at != std::string::npos) want_reported.replace(at, 2, r.name);
    EXPECT_EQ(g_reported, want_reported);
    EXPECT_EQ(console.Text(), "");
  }
}

// The first group switches off Packed and Archives and sets FileMask to 2; the later sections do
// not mention these keys and must show 1, 1 and 0 instead of inheriting. Symlinks is the
// exception: it is set once, after the third section, and still reaches all later groups.
TEST(ProfileLoaderTest, LaterGroupsStartFromDefaults) {
  TestProfile tp;
  Capture console;
  LoadResult r = LoadText(tp,
                          "[Object]\nNames=*/a\nPacked=No\nArchives=No\nFileMask=2\n"
                          "[Object]\nNames=*/b\n[Object]\nNames=*/c\nMemory=Yes\n"
                          "[Options]\nSymlinks=2\n",
                          TestSettings(console.file));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(tp.GroupCount(), 3);
  EXPECT_EQ(tp.Group(0)->Packed, 0);
  EXPECT_EQ(tp.Group(0)->FileMask, 2);
  for (int i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tp.Group(i)->Packed, 1);
    EXPECT_EQ(tp.Group(i)->Archives, 1);
    EXPECT_EQ(tp.Group(i)->FileMask, 0);
    // The first group's Symlinks mode holds for every group.
    EXPECT_EQ(tp.Group(i)->LinkFlags & kLinkSymlinksMask, 2);
  }
  // Memory was set only in the third section, which shows that a later group still takes its own
  // keys.
  EXPECT_EQ(tp.Group(2)->Memory, 1);
}

// Two keys share one field. InfectedAction=2 fills the low four bits in every case, and
// IfDisinfImpossible fills the high ones: 0 gives 1, 1 gives 0, 2 gives 4 and 3 gives 2. So "ask"
// expects 0x42.
TEST(ProfileLoaderTest, InfectedActionHighNibble) {
  struct Case {
    const char* name;
    const char* impossible;
    int want;
  } const cases[] = {
      {"keep", "0", 0x12}, {"nothing", "1", 0x02}, {"ask", "2", 0x42}, {"delete", "3", 0x22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    Capture console;
    std::string text =
        std::string("[Object]\nInfectedAction=2\nIfDisinfImpossible=") + c.impossible + "\n";
    ASSERT_EQ(LoadText(tp, text, TestSettings(console.file)).status, 0);
    EXPECT_EQ(tp.p.Groups->InfectedAction, c.want);
  }
}

TEST(ProfileLoaderTest, SectorsOnlyForRealRootRuns) {
  // Two groups ask for sectors, so a message printed per group would appear twice. The third never
  // asks and must read 0 in both cases.
  const char* text = "[Object]\nSectors=Yes\n[Object]\nSectors=Yes\n[Object]\nSectors=No\n";
  struct Case {
    const char* name;
    int set_user_id;
    int want_sectors;
    const char* want_console;
  } const cases[] = {
      {"equal ids keep sectors", 0, 1, ""},
      {"a set-user-id run loses them, told once", 1, 0,
       "Only root can scan sectors. I disabled sectors scan\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    Capture console;
    ProfileLoadSettings settings = TestSettings(console.file);
    // Overrides the plain-user value of TestSettings, so the set-user-id branch runs without a
    // process whose ids really differ.
    settings.set_user_id_run = c.set_user_id;
    ASSERT_EQ(LoadText(tp, text, settings).status, 0);
    ASSERT_EQ(tp.GroupCount(), 3);
    EXPECT_EQ(tp.Group(0)->Sectors, c.want_sectors);
    EXPECT_EQ(tp.Group(1)->Sectors, c.want_sectors);
    EXPECT_EQ(tp.Group(2)->Sectors, 0);
    EXPECT_EQ(console.Text(), c.want_console);
  }
}

// The slash handling differs between the two kinds of path. A folder loses a leading "./" before
// it is joined, while a report name loses only its "~", which is why "/root" and "~/scan.log" give
// a double slash.
TEST(ProfileLoaderTest, PathsCompleted) {
  struct Case {
    const char* name;
    const char* program;
    const char* home;
    const char* folder;
    const char* report;
    const char* want_folder;
    const char* want_report;
  } const cases[] = {
      {"relative folder", "/usr/local/bin/", "/root", "infected", "~/scan.log",
       "/usr/local/bin/infected", "/root//scan.log"},
      {"dot-slash folder", "/usr/local/bin", "/root/", "./infected", "~scan.log",
       "/usr/local/bin/infected", "/root/scan.log"},
      {"absolute names stay", "/usr/local/bin/", "/root", "/var/q", "/var/log/r.log", "/var/q",
       "/var/log/r.log"},
      {"unknown folders leave the names", "", "", "infected", "~/scan.log", "infected",
       "~/scan.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    Capture console;
    ProfileLoadSettings settings = TestSettings(console.file);
    // The empty strings of the last case must not be null: null would bring in the folders of the
    // running process, and the names would be completed after all.
    settings.program_folder = c.program;
    settings.home_folder = c.home;
    // The same two values go into both report names and both folders, so one pair of expectations
    // checks that each field is completed.
    std::string text = std::string("[Report]\nReportFileName=") + c.report +
                       "\nUserReportName=" + c.report +
                       "\n[ActionWithInfected]\nInfectedFolder=" + c.folder +
                       "\n[ActionWithCorrupted]\nCorruptedFolder=" + c.folder + "\n";
    ASSERT_EQ(LoadText(tp, text, settings).status, 0);
    EXPECT_STREQ(tp.p.Actions[kActionInfected].Folder, c.want_folder);
    EXPECT_STREQ(tp.p.Actions[kActionCorrupted].Folder, c.want_folder);
    EXPECT_STREQ(tp.p.ReportFileName, c.want_report);
    EXPECT_STREQ(tp.p.UserReportName, c.want_report);
    // The default suspicious folder is relative too.
    if (c.program[0] != '\0') {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(std::string(tp.p.Actions[kActionSuspicious].Folder).rfind(c.program, 0), 0u)
          << tp.p.Actions[kActionSuspicious].Folder;
    }
  }
}

// The same text is read with and without the service's keys. Skipped keys are not errors: the
// status stays 0 and the fields keep their value of 0.
TEST(ProfileLoaderTest, ServiceKeys) {
  const char* text = "[Priority]\nFather=5\nChild=7\n[Report]\nUserReport=Yes\n";
  for (bool service : {true, false}) {
    SCOPED_TRACE(service ? "service" : "scanner");
    TestProfile tp;
    Capture console;
    ProfileLoadSettings settings = TestSettings(console.file);
    settings.service_keys = service;
    ASSERT_EQ(LoadText(tp, text, settings).status, 0);
    EXPECT_EQ(tp.p.Father, service ? 5 : 0);
    EXPECT_EQ(tp.p.Child, service ? 7 : 0);
    EXPECT_EQ(tp.p.UserReport, service ? 1 : 0);
  }
}

TEST(ProfileLoaderTest, NameTitleAndExtension) {
  testkit::TempFolder folder;
  // The file carries the extension while the name passed below does not, so the load works only if
  // ".prf" is added, and the buffer must come back with the full path.
  std::string path = folder.Write("mine.prf", "[Object]\nNames=*/x\n");
  TestProfile tp;
  Capture console;
  ProfileLoadSettings settings = TestSettings(console.file);
  settings.now = 1797508800;  // a fixed moment; its local form is checked by pattern
  char name[kProfileNameSize];
  std::snprintf(name, sizeof(name), "%s", folder.Path("mine").c_str());
  char title[64] = "Profile ";
  ASSERT_EQ(LoadProfileWith(tp.p, name, sizeof(name), title, sizeof(title), settings), 0);
  EXPECT_EQ(std::string(name), path);
  EXPECT_TRUE(
      std::regex_match(title, std::regex(R"(Profile \(from \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\) )")))
      << title;
  // The expected year goes through the same local conversion as the title, so the check holds in
  // whatever time zone the test runs.
  std::tm local{};
  std::time_t now = settings.now;
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  EXPECT_NE(std::string(title).find(std::to_string(local.tm_year + 1900)), std::string::npos);

  // A title buffer too small for the note keeps what fits, terminated.
  char small[16] = "Profile ";
  // The small title holds 8 characters at first, which leaves room for 7 more and the terminator.
  // It therefore ends as "Profile (from " plus one digit, 15 characters in all.
  std::snprintf(name, sizeof(name), "%s", path.c_str());
  ASSERT_EQ(LoadProfileWith(tp.p, name, sizeof(name), small, sizeof(small), settings), 0);
  EXPECT_EQ(std::strlen(small), sizeof(small) - 1);
  EXPECT_EQ(std::string(small).rfind("Profile (from ", 0), 0u) << small;
}

// These failures come before any text is read, so the prepared group must survive, with /proc as
// the only addition.
TEST(ProfileLoaderTest, FailuresChangeNothing) {
  testkit::TempFolder folder;
  // A folder with a profile's extension matches the name but is no readable profile, and it must
  // give the same status as a missing file.
  ASSERT_EQ(mkdir(folder.Path("dir.prf").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string profile_name;
    int want;
  } const cases[] = {
      {"missing file", folder.Path("absent.prf"), 4},
      {"a folder", folder.Path("dir.prf"), 4},
      {"empty name", "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile tp;
    Capture console;
    ProfileLoadSettings settings = TestSettings(console.file);
    ASSERT_EQ(AddObject(tp.p.Groups, "/keep", kObjectSelected), 1);
    // Differs from the default of 1, so a load that reset the group would be noticed.
    tp.p.Groups->Packed = 0;
    char name[kProfileNameSize];
    std::snprintf(name, sizeof(name), "%s", c.profile_name.c_str());
    char title[64] = "Profile ";
    EXPECT_EQ(LoadProfileWith(tp.p, name, sizeof(name), title, sizeof(title), settings), c.want);
    // The time note is added only after the file has been opened, so the title must be unchanged
    // here.
    EXPECT_STREQ(title, "Profile ");
    EXPECT_EQ(tp.p.Groups->Packed, 0);
    // The objects stay, and /proc is excluded whatever happened.
    EXPECT_EQ(Objects(tp.p.Groups), "/keep:1 /proc:2 ");
  }
  // A name buffer without a terminator is refused.
  TestProfile tp;
  // All four bytes are used, so a string function without a limit would run past the array; the
  // loader has to notice this from the size.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(
      LoadProfileWith(tp.p, unterminated, sizeof(unterminated), nullptr, 0, TestSettings(stdout)),
      4);
}

// A second load into the same profile must replace the old content, not add to it: three groups
// shrink to one and "/a" is gone. In "./q" the dot is the exclusion prefix, so the object is "/q"
// with flag 2.
TEST(ProfileLoaderTest, ReloadReplacesGroupsAndObjects) {
  TestProfile tp;
  Capture console;
  ProfileLoadSettings settings = TestSettings(console.file);
  ASSERT_EQ(LoadText(tp, "[Object]\nNames=*/a\n[Object]\nNames=*/b\n[Object]\n", settings).status,
            0);
  ASSERT_EQ(tp.GroupCount(), 3);
  ASSERT_EQ(LoadText(tp, "[Object]\nNames=*/z;./q\n", settings).status, 0);
  ASSERT_EQ(tp.GroupCount(), 1);
  EXPECT_EQ(Objects(tp.p.Groups), "/proc:2 /z:1 /q:2 ");
}

}  // namespace

TEST(ProfileLoaderTest, DefaultProfileLineOfTheStartUp) {
  testkit::TempFolder folder;
  const std::string good = folder.Write("good.prf", "[Object]\nNames=*/x\n");
  IniSettings& ini = CurrentIniSettings();
  // A full copy, because the loop overwrites DefaultProfile in the settings that the whole process
  // shares.
  const IniSettings saved = ini;
  Capture console;
  const ProfileLoadSettings settings = TestSettings(console.file);
  struct Case {
    const char* name;
    std::string profile;
    // Text already present before the call, which shows that the line is appended and that the
    // size limit covers the whole text.
    std::string start;
    std::size_t text_size;
    bool want_read;
    // Only the two ends are compared, since the folder path and the file time between them vary
    // from run to run.
    std::string want_prefix;
    std::string want_suffix;
  };
  const Case cases[] = {
      {"disabled", "None", "X\r\n", 1024, true, "X\r\nProfile  (procedure disabled)\r\n", ""},
      {"missing", folder.Path("missing.prf"), "", 1024, false, "Profile ",
       "missing.prf (profile is not loaded)\r\n"},
      {"read", good, "", 1024, true, "Profile (from ", "good.prf\r\n"},
      {"cut to the text size", "None", std::string(40, 'a'), 32, true, std::string(29, 'a'),
       "\r\n"},
  };
  // The loop uses EXPECT checks only, so a failed case cannot leave the test before the shared
  // state is restored. In the cut case the 40 letters already exceed the limit of 32, so 29 of
  // them and the line end remain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::snprintf(ini.DefaultProfile, sizeof ini.DefaultProfile, "%s", c.profile.c_str());
    std::string text = c.start;
    EXPECT_EQ(AppendDefaultProfileLine(text, c.text_size, settings), c.want_read);
    EXPECT_LT(text.size(), c.text_size);
    EXPECT_EQ(text.rfind(c.want_prefix, 0), 0u) << "got " << text;
    EXPECT_TRUE(
        text.size() >= c.want_suffix.size() &&
        text.compare(text.size() - c.want_suffix.size(), std::string::npos, c.want_suffix) == 0)
        << "got " << text;
  }
  ini = saved;
  // No TestProfile owns the shared profile, so what the cases loaded into it is released by hand.
  FreeProfile(CurrentProfile());
}
