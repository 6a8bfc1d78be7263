/*
 * Checks the actions on infected files against real files in a test folder, comparing the exact
 * sentence on the console, often the report too, and the state of the files afterwards. The usual
 * course is to write a file, take its identity, apply the actions and then look at mode, owner,
 * name or content. Failure cases matter as much as successes: a swapped file, an unknown user or a
 * name already taken must leave other files untouched and still be told. What can be decided
 * without a file, such as the words for "no owner", new names and the temporary-file rule, is
 * covered by plain tables.
 */
#include "scandriver/actions.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/scan_object.h"
#include "scandriver/driver_test_support.h"
#include "support/sys_test_prompt.h"

namespace {

using driver_test::IdentityOf;

// Uses lstat, so a symbolic link would show its own mode and not that of its target. A missing
// file gives 0, the same as a file without any rights.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Opens a report for each test and remembers its text at that point, so that Reported returns only
// what was added later. This relies on the report growing at its end.
class ActionsTest : public driver_test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    CurrentProfile().ReportFlags = kReportOn;
    OpenReport(kReportStart);
    header_ = ReportText();
  }
  // What the actions added to the report.
  std::string Reported() { return ReportText().substr(header_.size()); }
  std::string header_;
};

TEST_F(ActionsTest, NothingToDoSaysNothing) {
  std::string file = folder_.Write("x.com", "v");
  FileIdentity id = IdentityOf(file);
  struct Case {
    const char* name;
    const char* owner;
    int change_ext;
    const char* ext;
  };
  // Each case turns off all three actions in a different way: mode -1, an owner word for "none",
  // and either no change of extension or an empty one. The sentence about the virus is then built
  // but must not appear anywhere.
  const Case cases[] = {
      {"nothing set", "", 0, "vir"}, {"owner No", "No", 0, nullptr}, {"owner None", "None", 0, ""},
      {"owner NONE", "NONE", 1, ""}, {"owner no", "no", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys_test::PromptPipe console("");
    ApplyInfectedFileActions(file.c_str(), -1, c.owner, c.change_ext, c.ext, &id);
    EXPECT_EQ(console.Printed(), "");
    EXPECT_EQ(Reported(), "");
  }
}

TEST_F(ActionsTest, ModeChange) {
  std::string file = folder_.Write("x.com", "v");
  // Starts from rights that differ from the requested ones, so the final check can only pass if
  // the mode was really changed.
  ASSERT_EQ(chmod(file.c_str(), 0755), 0);
  FileIdentity id = IdentityOf(file);
  sys_test::PromptPipe console("");
  ApplyInfectedFileActions(file.c_str(), 0600, "", 0, nullptr, &id);
  // The two outputs differ only in their ending: a bare newline on the console, carriage return
  // and newline in the report.
  std::string sentence = "File " + file + " contains a virus. Its access rights were reset to 600.";
  EXPECT_EQ(console.Printed(), sentence + "\n");
  EXPECT_EQ(Reported(), sentence + "\r\n");
  EXPECT_EQ(ModeOf(file), 0600u);
}

TEST_F(ActionsTest, SwappedInLinkIsNotChanged) {
  std::string file = folder_.Write("x.com", "v");
  std::string other = folder_.Write("passwd", "precious");
  ASSERT_EQ(chmod(other.c_str(), 0644), 0);
  FileIdentity id = IdentityOf(file);
  // The scanned file moves away and a link to another file takes its name, so anything that
  // followed the path would now change "passwd".
  ASSERT_EQ(rename(file.c_str(), (file + ".away").c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), file.c_str()), 0);
  struct Case {
    const char* name;
    bool known;
  };
  // The two cases are refused for different reasons: with a known identity the file behind the
  // path is another one, without it the path may not be a link. As neither changes anything, the
  // second can use the same files.
  const Case cases[] = {{"identity known", true}, {"identity unknown", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileIdentity unknown;
    sys_test::PromptPipe console("");
    // Asks for all three actions. With no valid descriptor each one fails, yet each adds its own
    // failure text, so one refusal does not hide the others.
    ApplyInfectedFileActions(file.c_str(), 0, "daemon", 1, "vir", c.known ? &id : &unknown);
    std::string sentence =
        "File " + file + " contains a virus. Its access rights cant reset to 0." +
        ". Cannot change owner to daemon. Error in stat()." + ". Cannot change filename from " +
        file + " to " + folder_.Path("x.vir") + ".";
    EXPECT_EQ(console.Printed(), sentence + "\n");
    EXPECT_EQ(ModeOf(other), 0644u);
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    // The test created the target file, so its owner must still be the user running the test.
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_NE(lstat(folder_.Path("x.vir").c_str(), &st), 0);
    EXPECT_EQ(testkit::ReadWholeFile(other), "precious");
  }
}

TEST_F(ActionsTest, OwnerChange) {
  std::string file = folder_.Write("x.com", "v");
  FileIdentity id = IdentityOf(file);
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  {
    sys_test::PromptPipe console("");
    // An unknown user is noticed before any change of owner is tried, so this case gives the same
    // text with or without root rights.
    ApplyInfectedFileActions(file.c_str(), -1, "zz_no_such_user", 0, nullptr, &id);
    EXPECT_EQ(console.Printed(), "File " + file +
                                     " contains a virus. Cannot change owner to zz_no_such_user. "
                                     "Invalid user name.\n");
  }
  sys_test::PromptPipe console("");
  ApplyInfectedFileActions(file.c_str(), -1, "daemon", 0, nullptr, &id);
  struct stat after;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  // Only a privileged process may give a file to another user. Both outcomes are checked, so the
  // test is useful under root and under an ordinary account.
  if (getuid() == 0) {
    EXPECT_EQ(console.Printed(),
              "File " + file + " contains a virus. Owner were change to daemon.\n");
    EXPECT_EQ(after.st_uid, 1u);
  } else {
    EXPECT_EQ(
        console.Printed(),
        "File " + file + " contains a virus. Cannot change owner to daemon. Error in chown().\n");
  }
  EXPECT_EQ(after.st_gid, before.st_gid) << "the group stays";
}

TEST(OwnerMeansNoneTest, Table) {
  struct Case {
    const char* name;
    const char* owner;
    bool want;
  };
  // The words must match as a whole, in any case of letters. "nobody" and "Nonexistent" begin with
  // "No" or "None" but count as real owners.
  const Case cases[] = {
      {.name = "null", .owner = nullptr, .want = true},
      {.name = "empty", .owner = "", .want = true},
      {.name = "No", .owner = "No", .want = true},
      {.name = "NO", .owner = "NO", .want = true},
      {.name = "None", .owner = "None", .want = true},
      {.name = "none", .owner = "none", .want = true},
      {.name = "nobody", .owner = "nobody", .want = false},
      {.name = "Nobody", .owner = "Nobody", .want = false},
      {.name = "nova", .owner = "nova", .want = false},
      {.name = "Nonexistent", .owner = "Nonexistent", .want = false},
      {.name = "root", .owner = "root", .want = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OwnerMeansNone(c.owner), c.want) << "got " << OwnerMeansNone(c.owner);
  }
}

// A user whose name begins with "no" is a real owner: the file gets it.
TEST_F(ActionsTest, OwnerNobodyIsApplied) {
  struct passwd* nobody = getpwnam("nobody");
  // Without this stop the missing entry would be dereferenced in the owner check below.
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  if (getuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  std::string file = folder_.Write("x.com", "v");
  FileIdentity id = IdentityOf(file);
  sys_test::PromptPipe console("");
  ApplyInfectedFileActions(file.c_str(), -1, "nobody", 0, nullptr, &id);
  struct stat after;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, nobody->pw_uid) << "got owner " << after.st_uid;
  EXPECT_EQ(console.Printed(),
            "File " + file + " contains a virus. Owner were change to nobody.\n");
}

TEST_F(ActionsTest, RenameToNewExtension) {
  struct Case {
    const char* name;
    const char* file;
    const char* want;
  };
  // A folder with a dot in its name shows that the search for the extension does not reach back
  // into the folder part: "a.b/data" must become "a.b/data.vir", not "a.vir".
  ASSERT_EQ(mkdir(folder_.Path("a.b").c_str(), 0755), 0);
  const Case cases[] = {
      {"no extension", "a.b/data", "a.b/data.vir"},
      {"extension replaced", "x.com", "x.vir"},
      {"hidden file", ".hidden", ".hidden.vir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name serves as content, so reading it back under the new name proves that this very
    // file was moved.
    std::string file = folder_.Write(c.file, c.name);
    FileIdentity id = IdentityOf(file);
    sys_test::PromptPipe console("");
    ApplyInfectedFileActions(file.c_str(), -1, "", 1, "vir", &id);
    EXPECT_EQ(console.Printed(), "File " + file + " contains a virus. Filename changed from " +
                                     file + " to " + folder_.Path(c.want) + ".\n");
    EXPECT_EQ(testkit::ReadWholeFile(folder_.Path(c.want)), c.name);
    struct stat st;
    EXPECT_NE(lstat(file.c_str(), &st), 0);
  }
}

TEST_F(ActionsTest, RenameNeverReplaces) {
  std::string file = folder_.Write("x.com", "infected");
  // The target name is taken before the rename. The action must then fail, leave both contents as
  // they were and report the failure like any other outcome.
  std::string existing = folder_.Write("x.vir", "existing");
  FileIdentity id = IdentityOf(file);
  sys_test::PromptPipe console("");
  ApplyInfectedFileActions(file.c_str(), -1, "", 1, "vir", &id);
  std::string sentence = "File " + file + " contains a virus. Cannot change filename from " + file +
                         " to " + existing + ".";
  EXPECT_EQ(console.Printed(), sentence + "\n");
  EXPECT_EQ(Reported(), sentence + "\r\n");
  EXPECT_EQ(testkit::ReadWholeFile(file), "infected");
  EXPECT_EQ(testkit::ReadWholeFile(existing), "existing");
}

TEST_F(ActionsTest, ControlCharactersInNamesAreEscaped) {
  // A raw line break in the name would split the sentence over two lines of the report. It must
  // appear as the four characters \x0A, while the file itself is still found under its real name.
  std::string file = folder_.Write("x\ny.com", "v");
  FileIdentity id = IdentityOf(file);
  sys_test::PromptPipe console("");
  ApplyInfectedFileActions(file.c_str(), 0600, "", 0, nullptr, &id);
  EXPECT_EQ(Reported(),
            "File " + folder_.path() +
                "/x\\x0Ay.com contains a virus. Its access rights were reset to 600.\r\n");
}

TEST(NewExtensionPathTest, Table) {
  struct Case {
    const char* path;
    const char* ext;
    const char* want;
  };
  // Only the last extension goes, so "x.tar.gz" becomes "x.tar.vir". A leading dot starts a hidden
  // name and stays, and a name without a dot just gets the new ending.
  const Case cases[] = {
      {"/home/a.b/data", "vir", "/home/a.b/data.vir"},
      {"/tmp/x.com", "vir", "/tmp/x.vir"},
      {"x.tar.gz", "vir", "x.tar.vir"},
      {"/tmp/.profile", "vir", "/tmp/.profile.vir"},
      {"name", "v", "name.v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NewExtensionPath(c.path, c.ext), c.want);
  }
}

TEST(InfectedFileActionsApplyTest, Table) {
  struct Case {
    const char* name;
    std::uint32_t result;
    const char* path;
    const char* temp;
    bool want;
  };
  // A disinfected or deleted flag rules the actions out even beside the infected one. The
  // temporary-file rule needs both the prefix and the exact folder: "/tmp//TEZ0001" under "/tmp/"
  // is excluded, "/tmp/sub/QZD1" is not, and without a temporary folder the prefix means nothing.
  const Case cases[] = {
      {"infected", ScanResultFlags::kInfected, "/home/x.com", "/tmp", true},
      {"disinfected", ScanResultFlags::kInfected | ScanResultFlags::kDisinfected, "/home/x.com",
       "/tmp", false},
      {"deleted", ScanResultFlags::kInfected | ScanResultFlags::kDeleted, "/home/x.com", "/tmp",
       false},
      {"service data file", ScanResultFlags::kInfected, "/tmp/QZDa1b2c3", "/tmp", false},
      {"engine temporary", ScanResultFlags::kInfected, "/tmp//TEZ0001", "/tmp/", false},
      {"same prefix elsewhere", ScanResultFlags::kInfected, "/home/TEZ0001", "/tmp", true},
      {"deeper below temp", ScanResultFlags::kInfected, "/tmp/sub/QZD1", "/tmp", true},
      {"no temp folder", ScanResultFlags::kInfected, "/tmp/QZD1", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InfectedFileActionsApply(c.result, c.path, c.temp), c.want);
  }
}

}  // namespace
