/*
 * Runs the quarantine copy functions on real files in a temporary folder and judges them by their
 * return value, the folder listing, the copied bytes and the texts printed or reported. The
 * fixture prepares a report, a quarantine folder and two source folders, so that two files can
 * share a name. A test takes a file's identity first, then asks for the copy, as a scan would. The
 * scan state, the program folders and the quarantine decisions are reached through process-wide
 * accessors, so a test sets them before the call, and cases in a loop reset the decisions between
 * rounds.
 */
#include "scandriver/quarantine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scandriver/driver_test_support.h"
#include "support/sys_test_prompt.h"
#include "testkit/temp_folder.h"

namespace {

using testkit::FolderNames;

using driver_test::IdentityOf;

// Gives each test an open report and a fresh quarantine folder beside the sources. The report is a
// file in the same temporary folder, which is why "report.log" turns up in the listings some tests
// compare.
class QuarantineTest : public driver_test::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    CurrentProfile().ReportFlags = kReportOn;
    OpenReport(kReportStart);
    q_ = folder_.Path("q");
    // Mode 0700 meets the rule that nobody but the owner may write the quarantine folder. A looser
    // mode would make copies fail for a reason the tests are not about.
    ASSERT_EQ(mkdir(q_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder_.Path("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder_.Path("b").c_str(), 0755), 0);
  }
  // Full path of the existing quarantine folder. Tests of a missing folder build their own path
  // instead.
  std::string q_;
};

// The file placed beforehand as "x.com.2" leaves a gap in the numbering. The first copy gets the
// plain name, the second finds it taken and gets ".1", the third finds the plain name, ".1" and
// ".2" taken and gets ".3". Reading all four files back shows that none was overwritten.
TEST_F(QuarantineTest, SameNamedFilesGetDistinctNames) {
  std::string a = folder_.Write("a/x.com", "first");
  std::string b = folder_.Write("b/x.com", "second");
  folder_.Write("q/x.com.2", "already there");
  FileIdentity ida = IdentityOf(a), idb = IdentityOf(b);
  EXPECT_EQ(CopyToQuarantine(a.c_str(), q_.c_str(), 0, 0, &ida), 1);
  EXPECT_EQ(CopyToQuarantine(b.c_str(), q_.c_str(), 0, 0, &idb), 1);
  // Same path as the first source but other content, so it has to be copied again although "x.com"
  // already came from that path.
  std::string c = folder_.Write("a/x.com", "third, changed");
  FileIdentity idc = IdentityOf(c);
  EXPECT_EQ(CopyToQuarantine(c.c_str(), q_.c_str(), 0, 0, &idc), 1);
  EXPECT_EQ(FolderNames(q_), (std::vector<std::string>{"x.com", "x.com.1", "x.com.2", "x.com.3"}));
  EXPECT_EQ(testkit::ReadWholeFile(q_ + "/x.com"), "first");
  EXPECT_EQ(testkit::ReadWholeFile(q_ + "/x.com.1"), "second");
  EXPECT_EQ(testkit::ReadWholeFile(q_ + "/x.com.2"), "already there");
  EXPECT_EQ(testkit::ReadWholeFile(q_ + "/x.com.3"), "third, changed");
  struct stat st;
  ASSERT_EQ(stat((q_ + "/x.com").c_str(), &st), 0);
  // The mask 07777 includes the set-id and sticky bits, so the test also fails if one of these is
  // set on the copy.
  EXPECT_EQ(st.st_mode & 07777, 0400u);
}

// The second call still returns 1, because 1 means that the copy exists and not that this call
// wrote it. A repeated write would show up as "x.zip.1" in the listing.
TEST_F(QuarantineTest, SameUnchangedFileIsCopiedOnce) {
  std::string a = folder_.Write("a/x.zip", "archive");
  FileIdentity id = IdentityOf(a);
  EXPECT_EQ(CopyToQuarantine(a.c_str(), q_.c_str(), 0, 0, &id), 1);
  EXPECT_EQ(CopyToQuarantine(a.c_str(), q_.c_str(), 0, 0, &id), 1);
  EXPECT_EQ(FolderNames(q_), (std::vector<std::string>{"x.zip"}));
}

TEST_F(QuarantineTest, ArchiveEntryCopiesItsContainerWithPath) {
  std::string zip = folder_.Write("a/a.zip", "zipdata");
  std::string entry = zip + "/inner/evil.com";
  // This length is where the container's name ends inside the entry's name. The part
  // "/inner/evil.com" behind it exists only in the archive and cannot be opened, so the identity
  // passed is the one of the zip as well.
  CurrentScanState().TopLevelNameLength = zip.size();
  FileIdentity id = IdentityOf(zip);
  EXPECT_EQ(CopyToQuarantine(entry.c_str(), q_.c_str(), 1, 1, &id), 1);
  // The folder path is absolute and is simply appended: with /t/w as the temporary folder the copy
  // is /t/w/q/t/w/a/a.zip.
  std::string copy = q_ + folder_.path() + "/a/a.zip";
  EXPECT_EQ(testkit::ReadWholeFile(copy), "zipdata") << copy;
  struct stat st;
  ASSERT_EQ(stat((q_ + folder_.path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "folders made below the quarantine folder";
}

TEST_F(QuarantineTest, FileUnderAShortenedNameIsCopiedThroughItsDescriptor) {
  // The name the engine was given stands for a whole path that the system's calls may not take:
  // the copy is read through the walk's descriptor and placed by the whole path.
  std::string file = folder_.Write("a/deep.com", "deep data");
  const std::string whole = folder_.path() + "/a/deep.com";
  // The shown name with "/.../" leads to no file on disk. A copy can therefore succeed only if the
  // source is read through TopLevelFd, and land in the right place only if TopLevelPath supplies
  // the folders.
  const std::string shown = folder_.path() + "/.../deep.com";
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ScanState& state = CurrentScanState();
  state.TopLevelPath = whole;
  state.TopLevelShortened = true;
  state.TopLevelFd = fd;
  // The length counts the shown name, not the whole path, because the object names handed to
  // CopyToQuarantine begin with the shown one. In the second case it cuts off "/inner/x.com".
  state.TopLevelNameLength = shown.size();
  FileIdentity id = IdentityOf(file);
  struct Case {
    const char* name;
    std::string object;
    int nesting;
    int with_path;
    std::string copy;
  };
  const Case cases[] = {
      {"the file itself", shown, 0, 0, q_ + "/deep.com"},
      {"an entry inside it, with its path", shown + "/inner/x.com", 1, 1,
       q_ + folder_.path() + "/a/deep.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases copy the same unchanged file, so the memory of the last copy is dropped to make
    // each round do its own work.
    ResetQuarantineState();
    EXPECT_EQ(CopyToQuarantine(c.object.c_str(), q_.c_str(), c.with_path, c.nesting, &id), 1);
    EXPECT_EQ(testkit::ReadWholeFile(c.copy), "deep data") << c.copy;
  }
  // One inode further on, the identity no longer matches the open descriptor. The reset before the
  // call keeps the earlier successful copies from answering for it.
  FileIdentity other = id;
  ++other.inode;
  ResetQuarantineState();
  EXPECT_EQ(CopyToQuarantine(shown.c_str(), q_.c_str(), 0, 0, &other), 0)
      << "a descriptor of another file is not copied";
  // The scan state outlives this function, so it must stop referring to the descriptor before that
  // is closed; the number could later belong to another file.
  state.TopLevelPath.clear();
  state.TopLevelShortened = false;
  state.TopLevelFd = -1;
  state.TopLevelNameLength = 0;
  close(fd);
}

TEST_F(QuarantineTest, DotDotNeverClimbsOut) {
  std::string file = folder_.Write("a/x.com", "data");
  // Last component of the temporary folder's path, needed to come back down after climbing above
  // it.
  std::string top = folder_.path().substr(folder_.path().rfind('/') + 1);
  // With /t/w as the temporary folder this is /t/w/a/../../w/./a/x.com, which climbs to /t and
  // leads back to /t/w/a/x.com. The copy is expected below the quarantine folder under that plain
  // path, without the detour.
  std::string climbing = folder_.path() + "/a/../../" + top + "/./a/x.com";
  FileIdentity id = IdentityOf(file);
  EXPECT_EQ(CopyToQuarantine(climbing.c_str(), q_.c_str(), 1, 0, &id), 1);
  EXPECT_EQ(testkit::ReadWholeFile(q_ + folder_.path() + "/a/x.com"), "data");
  // A ".." kept in the destination would have created folders beside "q", and they would appear in
  // this listing.
  EXPECT_EQ(FolderNames(folder_.path()), (std::vector<std::string>{"a", "b", "q", "report.log"}))
      << "nothing was made outside the quarantine folder";
}

// Source and quarantine folder are both given relative here, yet the copy is expected under the
// source's full folder path, so the working folder has to be added to the name.
TEST_F(QuarantineTest, RelativeSourceIsOpenedWhereItIs) {
  std::string file = folder_.Write("a/rel.com", "relative");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  FileIdentity id = IdentityOf(file);
  // The result is stored and the working folder read before going back, since going back would
  // hide a change made by the copy.
  int rc = CopyToQuarantine("a/rel.com", "q", 1, 0, &id);
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(std::string(now), folder_.path()) << "the working folder is not changed";
  EXPECT_EQ(testkit::ReadWholeFile(q_ + folder_.path() + "/a/rel.com"), "relative");
}

// What lies at the path is exchanged after the identity was taken, as can happen between scan and
// copy. With a known identity the device and inode decide; with an unknown one there is nothing to
// compare, so the link itself is the ground for refusing.
TEST_F(QuarantineTest, SourceMustBeTheScannedFile) {
  std::string file = folder_.Write("a/x.com", "infected");
  std::string other = folder_.Write("b/secret", "secret");
  FileIdentity scanned = IdentityOf(file);
  struct Case {
    const char* name;
    bool swap_in_link;
    bool known_identity;
  };
  const Case cases[] = {
      {"symbolic link swapped in, identity known", true, true},
      {"symbolic link, identity unknown", true, false},
      {"other file of the same name", false, true},
  };
  int moved = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moved away rather than removed, so that no new file can reuse its inode.
    ASSERT_EQ(rename(file.c_str(), (file + ".moved" + std::to_string(++moved)).c_str()), 0);
    if (c.swap_in_link) {
      ASSERT_EQ(symlink(other.c_str(), file.c_str()), 0);
    } else {
      folder_.Write("a/x.com", "a new file");
    }
    // Left as constructed, it stands for an identity that is not known, which differs from passing
    // the scanned file's.
    FileIdentity unknown;
    EXPECT_EQ(
        CopyToQuarantine(file.c_str(), q_.c_str(), 0, 0, c.known_identity ? &scanned : &unknown),
        0);
    EXPECT_TRUE(FolderNames(q_).empty());
  }
  // The report is closed before its text is read and searched for the refusal.
  CloseReport();
  EXPECT_NE(
      ReportText().find("Infected (suspicious) file " + file + " was not copied to " + q_ + ". \n"),
      std::string::npos)
      << ReportText();
}

TEST_F(QuarantineTest, MissingFolderIsAskedAbout) {
  std::string file = folder_.Write("a/x.com", "data");
  FileIdentity id = IdentityOf(file);
  // Two levels are missing, "new" and "quarantine" below it, but one question and one answer cover
  // both.
  std::string missing = folder_.Path("new/quarantine");
  {
    sys_test::PromptPipe console("y\n");
    EXPECT_EQ(CopyToQuarantine(file.c_str(), missing.c_str(), 0, 0, &id), 1);
    EXPECT_EQ(
        console.Printed(),
        "\nFolder for infected (suspicious) files doesn't exist.\nCreate folder? - Yes/No \n");
  }
  struct stat st;
  ASSERT_EQ(stat(missing.c_str(), &st), 0);
  // The folder is made private to its owner, whatever the modes of the folders around it.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(testkit::ReadWholeFile(missing + "/x.com"), "data");
}

// One "no" holds for the rest of the process: the later call names a folder that does exist and is
// declined too. The return value differs from a failure because a failed copy makes the caller
// leave the infected file alone, while a declined one does not.
TEST_F(QuarantineTest, DecliningTheFolderStopsCopiesWithoutFurtherQuestions) {
  std::string file = folder_.Write("a/x.com", "data");
  FileIdentity id = IdentityOf(file);
  std::string missing = folder_.Path("none");
  {
    sys_test::PromptPipe console("n\n");
    // Declined, not failed: nothing waits for the copy.
    EXPECT_EQ(CopyToQuarantine(file.c_str(), missing.c_str(), 0, 0, &id), kCopyDeclined);
    EXPECT_FALSE(CopyOfFileFailed(id, missing.c_str()));
    EXPECT_EQ(console.Printed(),
              "\nFolder for infected (suspicious) files doesn't exist.\nCreate folder? - Yes/No \n"
              "\nInfected (suspicious) files will not copy\nPress <Enter> to continue\n");
  }
  EXPECT_EQ(CurrentQuarantineState().AskQuarantineFolder, 0);
  EXPECT_EQ(CurrentQuarantineState().QuarantineCopyEnabled, 0);
  // A "y" is ready on the console, so an empty output shows that no question was asked rather than
  // that an answer was lacking.
  sys_test::PromptPipe console("y\n");
  EXPECT_EQ(CopyToQuarantine(file.c_str(), q_.c_str(), 0, 0, &id), kCopyDeclined);
  EXPECT_EQ(console.Printed(), "");
  EXPECT_TRUE(FolderNames(q_).empty());
  struct stat st;
  EXPECT_NE(stat(missing.c_str(), &st), 0);
  EXPECT_EQ(FolderNames(CurrentProgramFolders().program),
            (std::vector<std::string>{"a", "b", "q", "report.log"}))
      << "no copy in the program folder";
}

// The command-line scanner tells every file it does not copy and every folder it cannot make, on
// the console and in the report.
TEST_F(QuarantineTest, ScannerTellsWhatIsNotCopied) {
  const std::string file = folder_.Write("a/x.com", "data");
  const std::string second = folder_.Write("b/y.com", "data");
  const FileIdentity id = IdentityOf(file);
  const FileIdentity second_id = IdentityOf(second);
  // A regular file where a folder must be made: no folder can be made there, not even by root.
  const std::string blocker = folder_.Write("blocker", "");
  // For /t/w/a/x.com the second slash is at index 2, so this takes 1 character from index 1 and
  // gives "t", the first folder a copy with its path needs.
  const std::string first_component = file.substr(1, file.find('/', 1) - 1);
  // A plain file under that name blocks the folder inside the quarantine folder, which is what the
  // third case relies on.
  folder_.Write("q/" + first_component, "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string question =
      "\nFolder for infected (suspicious) files doesn't exist.\nCreate folder? - Yes/No \n";
  const std::string all = "All infected (suspicious) files will not copy\n";
  const std::string not_file = "Infected (suspicious) file " + file + " will not copy.\n";
  const std::string not_second = "Infected (suspicious) file " + second + " will not copy.\n";
  struct Case {
    const char* name;
    std::string folder;
    int with_path;
    const char* answer;
    std::string printed;  // for the first file, then the second
    std::string reported;
    int want = 0;  // what CopyToQuarantine returns
  };
  // The first two cases lose the quarantine folder itself: it is asked about once, the sentence on
  // all files comes once, and each file then gets its own line. In the third the quarantine folder
  // exists and a folder below it fails, so nothing is asked and the folder's sentence is repeated
  // for each file. Only the declined case returns kCopyDeclined; the others are failures and
  // return 0.
  const Case cases[] = {
      {.name = "folder declined",
       .folder = folder_.Path("none"),
       .with_path = 0,
       .answer = "n\n",
       .printed = question + all + not_file + not_second,
       .reported = all + not_file + not_second,
       .want = kCopyDeclined},
      {.name = "folder that cannot be made",
       .folder = blocker + "/q",
       .with_path = 0,
       .answer = "y\n",
       .printed = question + "Folder " + blocker + "/q for infected (suspicious) files didn't " +
                  "create. Current directory " + cwd + ".\n" + all + not_file + not_second,
       .reported = "Folder " + blocker + "/q for infected (suspicious) files didn't create. " +
                   "Current directory " + cwd + ".\n" + all + not_file + not_second},
      {.name = "a folder of the file's path that cannot be made",
       .folder = q_,
       .with_path = 1,
       .answer = "",
       .printed = "Folder " + q_ + "/" + first_component +
                  " for infected (suspicious) files didn't create. Current directory " + q_ +
                  ".\n" + not_file + "Folder " + q_ + "/" + first_component +
                  " for infected (suspicious) files didn't create. Current directory " + q_ +
                  ".\n" + not_second,
       .reported = "Folder " + q_ + "/" + first_component +
                   " for infected (suspicious) files didn't create. Current directory " + q_ +
                   ".\n" + not_file + "Folder " + q_ + "/" + first_component +
                   " for infected (suspicious) files didn't create. Current directory " + q_ +
                   ".\n" + not_second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetQuarantineState();
    CurrentQuarantineSettings().scanner_texts = true;
    CurrentProfile().ReportFlags = kReportOn;
    OpenReport(kReportRestart);
    // Text already in the report after opening it. Its length is cut off below, so that just the
    // sentences of the two copies are compared.
    const std::string before = ReportText();
    {
      sys_test::PromptPipe console(c.answer);
      ASSERT_TRUE(console.ok());
      EXPECT_EQ(CopyToQuarantine(file.c_str(), c.folder.c_str(), c.with_path, 0, &id), c.want);
      // The second file shows what is remembered from the first: there is a single answer on the
      // console, so asking again would change the printed text.
      EXPECT_EQ(CopyToQuarantine(second.c_str(), c.folder.c_str(), c.with_path, 0, &second_id),
                c.want);
      EXPECT_EQ(console.Printed(), c.printed);
    }
    CloseReport();
    EXPECT_EQ(ReportText().substr(before.size()), c.reported);
  }
  // Turned off by hand, since ResetQuarantineState covers the decisions and the last copy but not
  // these settings.
  CurrentQuarantineSettings().scanner_texts = false;
  EXPECT_EQ(FolderNames(q_), (std::vector<std::string>{first_component})) << "nothing was copied";
}

// In daemon mode nobody can answer, so the missing folder is made without a question. The trailing
// slash of "infected/" must not disturb the name, and the folder appears below the program folder,
// which is the temporary folder here.
TEST_F(QuarantineTest, DaemonCreatesTheFolderAndRelativeIsBelowProgramFolder) {
  std::string file = folder_.Write("a/x.com", "data");
  FileIdentity id = IdentityOf(file);
  CurrentScanState().DaemonMode = 1;
  sys_test::PromptPipe console("");
  EXPECT_EQ(CopyToQuarantine(file.c_str(), "infected/", 0, 0, &id), 1);
  EXPECT_EQ(testkit::ReadWholeFile(folder_.Path("infected/x.com")), "data");
  EXPECT_EQ(console.Printed(), "");
}

TEST_F(QuarantineTest, NeverIntoTheProgramFolder) {
  std::string file = folder_.Write("a/x.com", "data");
  FileIdentity id = IdentityOf(file);
  // Relative and absolute spellings that all lead to the program folder. Each is refused with 0,
  // since copies there would mix infected files with the program's own.
  for (const char* folder : {"", ".", "./", folder_.path().c_str()}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(CopyToQuarantine(file.c_str(), folder, 0, 0, &id), 0);
  }
  struct stat st;
  EXPECT_NE(stat(folder_.Path("x.com").c_str(), &st), 0);
}

TEST_F(QuarantineTest, RelativeFolderNeedsAProgramFolder) {
  std::string file = folder_.Write("a/x.com", "data");
  FileIdentity id = IdentityOf(file);
  CurrentProgramFolders().program.clear();
  // Daemon mode rules out the question as the cause of the failure: the folder would have been
  // made if the name could be placed anywhere.
  CurrentScanState().DaemonMode = 1;
  EXPECT_EQ(CopyToQuarantine(file.c_str(), "tezq_never_made", 0, 0, &id), 0);
  struct stat st;
  // With nothing in front of it, the name could have ended up directly below the root folder, so
  // that is where the test looks.
  EXPECT_NE(stat("/tezq_never_made", &st), 0);
}

TEST_F(QuarantineTest, ReadOnlyFolderFailsAndLeavesNothing) {
  std::string file = folder_.Write("a/x.com", "data");
  FileIdentity id = IdentityOf(file);
  // The child may run as another user, who has to reach the folder and read the source. Otherwise
  // the copy would fail before the read-only folder is tried.
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(chmod(q_.c_str(), 0555), 0);
  // Root writes anywhere: the copy is tried by an ordinary user then.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after giving up root the process may no longer change
    // it. Exit code 10 lies outside CopyToQuarantine's results 0, 1 and 2, so a failed switch is
    // not mistaken for one of them.
    if (getuid() == 0 && (setgid(1) != 0 || setuid(1) != 0)) _exit(10);
    CurrentScanState().DaemonMode = 1;
    // The result travels to the parent as the exit status. _exit leaves without running the test
    // program's exit handlers or flushing buffers inherited from the parent.
    _exit(CopyToQuarantine(file.c_str(), q_.c_str(), 0, 0, &id));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy reports failure";
  EXPECT_TRUE(FolderNames(q_).empty());
  // Write permission is given back so that the folder can be used and emptied again.
  chmod(q_.c_str(), 0700);
}

// Three outcomes in one folder: an existing destination is refused and keeps its text, a new one
// is written, and a missing source fails. The final listing proves that neither "x" nor a
// temporary name stayed behind.
TEST_F(QuarantineTest, CopyWholeFileNeverReplaces) {
  std::string source = folder_.Write("a/src", "new content");
  std::string existing = folder_.Write("b/dst", "keep me");
  EXPECT_EQ(CopyWholeFile(source.c_str(), existing.c_str()), -1);
  EXPECT_EQ(testkit::ReadWholeFile(existing), "keep me");
  EXPECT_EQ(CopyWholeFile(source.c_str(), folder_.Path("b/fresh").c_str()), 0);
  EXPECT_EQ(testkit::ReadWholeFile(folder_.Path("b/fresh")), "new content");
  EXPECT_EQ(CopyWholeFile(folder_.Path("a/none").c_str(), folder_.Path("b/x").c_str()), -1);
  EXPECT_EQ(FolderNames(folder_.Path("b")), (std::vector<std::string>{"dst", "fresh"}))
      << "no temporary file is left";
}

TEST_F(QuarantineTest, CopyDescriptorIntoRejectsBadNames) {
  std::string source = folder_.Write("a/src", "x");
  int in = open(source.c_str(), O_RDONLY);
  int dir = open(q_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(in, 0);
  ASSERT_GE(dir, 0);
  // An empty name and one with a slash are turned down, as the name must denote an entry directly
  // in the folder behind the descriptor.
  EXPECT_EQ(CopyDescriptorInto(in, dir, "", 0, nullptr), -1);
  EXPECT_EQ(CopyDescriptorInto(in, dir, "../escape", 0, nullptr), -1);
  std::string made;
  EXPECT_EQ(CopyDescriptorInto(in, dir, "ok", 2, &made), 0);
  EXPECT_EQ(CopyDescriptorInto(in, dir, "ok", 2, &made), 0);
  EXPECT_EQ(made, "ok.1");
  // "ok" and "ok.1" are both taken and the limit is now 1, so no name is left. With the limit 2 of
  // the calls before, "ok.2" would still have been free.
  EXPECT_EQ(CopyDescriptorInto(in, dir, "ok", 1, &made), -1) << "suffixes used up";
  close(in);
  close(dir);
  EXPECT_EQ(FolderNames(q_), (std::vector<std::string>{"ok", "ok.1"}));
}

}  // namespace
