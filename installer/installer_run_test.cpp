/*
 * Tests the option reader, the ELF size reader, the path rules for record names and links, and the
 * run lock. Most tests walk a table of rows, and SCOPED_TRACE puts the row's name into a failure.
 * ParseInstallerArguments writes into the process-wide run record and settings, so the parser
 * tests read their results there and put a fresh record back at the end. The lock test works on
 * folders made below the test's temporary folder.
 */
#include "installer/installer_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/install_database.h"
#include "installer/install_files.h"
#include "installer/installer_test_support.h"
#include "installer/run_state.h"
#include "support/unique_fd.h"

namespace {

using installer_test::InstallerTest;

class ArgumentsTest : public InstallerTest {};

// Each row states only what it changes: a field left out expects a plain install without names or
// user. A bad letter after -c or -u therefore has to leave the operation at kOperationInstall.
TEST_F(ArgumentsTest, OptionsAndNames) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int want = kArgumentsRun;
    std::uint32_t want_operation = kOperationInstall;
    std::vector<std::string> want_packages = {};
    std::vector<std::string> want_products = {};
    const char* want_user = "";
  };
  // The place of a name decides where it lands. In "a.tgz -c" the name comes before the operation
  // and goes to the packages vector; in "-cp Tez" it comes after and goes to the run record as a
  // product.
  const Case cases[] = {
      {.name = "none", .args = {}},
      {.name = "package before -c",
       .args = {"a.tgz", "-c"},
       .want_operation = kOperationCheckPackages,
       .want_packages = {"a.tgz"}},
      {.name = "product after -cp",
       .args = {"-cp", "Tez"},
       .want_operation = kOperationCheckNamed,
       .want_products = {"Tez"}},
      {.name = "last operation wins",
       .args = {"-ca", "-da"},
       .want_operation = kOperationDeleteAll},
      {.name = "bad third letter", .args = {"-cx"}},
      {.name = "-li",
       .args = {"-li", "A", "B"},
       .want_operation = kOperationDescribeNamed,
       .want_products = {"A", "B"}},
      {.name = "-la", .args = {"-la"}, .want_operation = kOperationDescribeAll},
      {.name = "-l", .args = {"-l"}, .want_operation = kOperationList},
      {.name = "-d", .args = {"-d"}, .want_operation = kOperationDeleteArchives},
      {.name = "-u= keeps the operation", .args = {"-u=alice"}, .want_user = "alice"},
      {.name = "-ua=",
       .args = {"-ua=bob"},
       .want_operation = kOperationUserAdd,
       .want_user = "bob"},
      {.name = "-ud", .args = {"-ud"}, .want_operation = kOperationUserDelete},
      {.name = "-ux", .args = {"-ux"}},
      {.name = "help ends the reading", .args = {"-h", "-l"}, .want = kArgumentsHelp},
      {.name = "version", .args = {"-r", "-v"}, .want = kArgumentsVersion},
      {.name = "longer -v ignored", .args = {"-vx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser adds to the one run record, so without this reset the operation, user and
    // products of the previous row would be compared again.
    CurrentRunState() = RunState{};
    SetInput("");
    std::vector<std::string> packages;
    EXPECT_EQ(ParseInstallerArguments(c.args, &packages), c.want);
    EXPECT_EQ(CurrentRunState().operation, c.want_operation);
    EXPECT_EQ(packages, c.want_packages);
    std::vector<std::string> products;
    // A product name is stored in the path field of its PackageEntry, the same field that is used
    // for matching installed products.
    for (const PackageEntry& entry : CurrentRunState().packages) products.push_back(entry.path);
    EXPECT_EQ(products, c.want_products);
    EXPECT_EQ(CurrentRunState().user_name, c.want_user);
  }
  CurrentRunState() = RunState{};
}

// The settings carry over from one call to the next within this test, so each step also shows what
// a later option does to an earlier one.
TEST_F(ArgumentsTest, ReportAndAssumeYesOptions) {
  std::vector<std::string> packages;
  ASSERT_EQ(ParseInstallerArguments({"-wa", "-ws"}, &packages), kArgumentsRun);
  EXPECT_EQ(CurrentRunSettings().report.flags, kProgramReportOn | kProgramReportSysLog);
  // The same two kinds of option in the other order: the first call ended with both bits (0x01 |
  // 0x02 = 0x03), while here the -wa= that comes last leaves 0x01 alone.
  ASSERT_EQ(ParseInstallerArguments({"-ws", "-wa=/r/rep.txt"}, &packages), kArgumentsRun);
  EXPECT_EQ(CurrentRunSettings().report.flags, kProgramReportOn);
  EXPECT_EQ(CurrentRunSettings().report.append, 1);
  EXPECT_EQ(CurrentRunSettings().report.file_name, "/r/rep.txt");
  // -ys has to give the value 2, not merely a nonzero one, and the -y- of the next call has to
  // take it back to 0.
  ASSERT_EQ(ParseInstallerArguments({"-ys"}, &packages), kArgumentsRun);
  EXPECT_EQ(CurrentRunSettings().assume_yes, 2);
  ASSERT_EQ(ParseInstallerArguments({"-y-"}, &packages), kArgumentsRun);
  EXPECT_EQ(CurrentRunSettings().assume_yes, 0);
  CurrentRunState() = RunState{};
}

// Reads the running test program itself. With nothing appended to it, the size worked out from the
// headers must equal the size of the file; a package appended to an executable would begin at that
// offset.
TEST(InstallerRun, ElfImageSizeIsTheBuiltSize) {
  UniqueFd self(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(self.Valid());
  struct stat st;
  ASSERT_EQ(fstat(self.Get(), &st), 0);
  EXPECT_EQ(ElfImageSize(self.Get()), static_cast<std::uint64_t>(st.st_size));
  // A file without an ELF header must give 0 rather than some size read out of its text.
  testkit::TempFolder folder;
  const std::string text = folder.Write("text", "not an executable at all, just some text");
  UniqueFd fd(open(text.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(ElfImageSize(fd.Get()), 0u);
}

TEST(InstallerRun, RecordNamesAndLinksStayInTheirFolders) {
  struct Case {
    const char* name;
    const char* record;
    bool want;
  };
  // A ".." is refused wherever it stands, and so are a leading slash and an empty component,
  // because the name is later joined to the install folder with a "/".
  const Case names[] = {
      {.name = "plain", .record = "bin/tool", .want = true},
      {.name = "dot dot", .record = "../etc/x", .want = false},
      {.name = "inner dot dot", .record = "a/../../x", .want = false},
      {.name = "absolute", .record = "/etc/x", .want = false},
      {.name = "empty component", .record = "a//b", .want = false},
      {.name = "empty", .record = "", .want = false},
  };
  for (const Case& c : names) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecordNameSafe(c.record), c.want);
  }
  // A link may be anywhere the record says; whether something there may be replaced is decided
  // when the link is made.
  const Case links[] = {
      {.name = "init folder", .record = "/etc/init.d/tez", .want = true},
      {.name = "boot script", .record = "/etc/rc.d/rc.M", .want = true},
      {.name = "manual", .record = "/usr/share/man/man8/tez.8", .want = true},
      {.name = "install folder", .record = "/opt/tez/bin/t", .want = true},
      {.name = "local programs", .record = "/usr/local/bin/TezLinux", .want = true},
      {.name = "escaping", .record = "/etc/init.d/../passwd", .want = false},
      {.name = "dot", .record = "/usr/./bin/t", .want = false},
      {.name = "empty component", .record = "/usr//bin/t", .want = false},
      {.name = "relative", .record = "tez", .want = false},
  };
  for (const Case& c : links) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinkPathAllowed(c.record), c.want) << "got " << !c.want << ", want " << c.want;
  }
}

// Each row expects either a held lock and 0, or no lock, kExitLockNotTaken and a message that
// tells the reason.
TEST_F(ArgumentsTest, TheRunLockIsRootsAloneAndItsWaitEnds) {
  struct Case {
    const char* name;
    mode_t folder_mode;
    bool held_by_another;
    int want;
    const char* want_text;
  };
  const Case cases[] = {
      {.name = "free", .folder_mode = 0755, .held_by_another = false, .want = 0, .want_text = ""},
      {.name = "held",
       .folder_mode = 0755,
       .held_by_another = true,
       .want = kExitLockNotTaken,
       .want_text = "install.tez.lock is still held by another run after 1 s; giving up.\n"},
      {.name = "folder others may write",
       .folder_mode = 0777,
       .held_by_another = false,
       .want = kExitLockNotTaken,
       .want_text = "install.tez.lock refused: its folder may be written by other users.\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each row its own folder (etc0, etc1, etc2), so no lock file or folder mode
    // carries over to the next row.
    const std::string folder = folder_.Path("etc" + std::to_string(n++));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // mkdir applies the umask to its mode, so 0777 might come out as 0755; chmod sets the exact
    // bits the row needs.
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    // Declared outside the if so that it lives to the end of the row: the lock must still be held
    // while LockInstaller waits.
    LockFile other;
    if (c.held_by_another) {
      ASSERT_EQ(other.Acquire(folder, kInstallerLockName, LockMode::kExclusive, 0), kLockOk);
    }
    LockFile lock;
    // The lock's folder is taken from the database path given here. The wait of 200 is expected to
    // show as "1 s" in the message of the held row.
    const int got = LockInstaller(folder + "/install.tez", 200, &lock);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
    EXPECT_EQ(lock.Held(), c.want == 0);
    const std::string console = Console();
    // Only the end of the output is compared, so an empty want_text accepts any output.
    EXPECT_TRUE(console.ends_with(c.want_text)) << "got " << console << "want " << c.want_text;
  }
}

}  // namespace
