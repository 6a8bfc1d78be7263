/*
 * Checks file replacement against real files in temporary folders, looking at the result code, the
 * content and mode left at the target, and the full list of names in the folder. That list is what
 * exposes a forgotten temporary file. Table tests cover ReplaceFileAtomically and
 * RenameWithoutReplacing, with a new folder for each case, while the fixture tests drive an
 * AtomicFileWriter step by step through a folder descriptor opened in SetUp. Some tests change
 * state of the whole process, such as the umask or the file size limit, and put it back before
 * they end.
 */
#include "support/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "testkit/temp_folder.h"

namespace {

using testkit::FolderNames;
using testkit::ReadWholeFile;
using TestFolder = testkit::TempFolder;

// Each name is followed by a space, the last one too, so two files read "from to " and an empty
// folder reads "". The expected strings depend on the order FolderNames gives.
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // lstat reports a symbolic link as itself, which the link test needs. A missing path gives 0,
  // which matches neither S_ISREG nor S_ISDIR.
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(ReplaceFileAtomicallyTest, Cases) {
  enum class Before { kNothing, kFile, kFolder, kFifo };
  struct Case {
    const char* name;
    Before before = Before::kNothing;  // what has the target's name before the call
    const char* target = "target";     // below the test folder
    int want;
    const char* want_text = "new";  // at the target afterwards (null: not a file)
    const char* want_names;         // in the test folder afterwards: nothing else is left
  };
  const Case cases[] = {
      {.name = "new file", .want = kAtomicFileOk, .want_names = "target "},
      {.name = "replaces a file",
       .before = Before::kFile,
       .want = kAtomicFileOk,
       .want_names = "target "},
      {.name = "target is a folder",
       .before = Before::kFolder,
       .want = kAtomicFileNotFile,
       .want_text = nullptr,
       .want_names = "target "},
      {.name = "target is a fifo",
       .before = Before::kFifo,
       .want = kAtomicFileNotFile,
       .want_text = nullptr,
       .want_names = "target "},
      {.name = "folder missing",
       .target = "none/target",
       .want = kAtomicFileFolderFailed,
       .want_text = nullptr,
       .want_names = ""},
      {.name = "no file name",
       .target = "",
       .want = kAtomicFileBadArgument,
       .want_text = nullptr,
       .want_names = ""},
      {.name = "name ends in a slash",
       .before = Before::kFolder,
       .target = "target/",
       .want = kAtomicFileBadArgument,
       .want_text = nullptr,
       .want_names = "target "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that a leftover name can only come from this case's call.
    TestFolder t;
    const std::string target = t.Path(c.target);
    switch (c.before) {
      case Before::kNothing:
        break;
      case Before::kFile:
        t.Write(c.target, "old contents");
        break;
      case Before::kFolder:
        // The folder is named directly because one case has "target/" as its target, and the final
        // slash belongs only to the path under test.
        ASSERT_EQ(mkdir(t.Path("target").c_str(), 0700), 0);
        break;
      case Before::kFifo:
        // The call must refuse a fifo by its type without opening it: an ordinary open for reading
        // would block until a writer came.
        ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        break;
    }
    const int got = ReplaceFileAtomically(target.c_str(), "new", 0644);
    EXPECT_EQ(got, c.want);
    // A null want_text also keeps ReadWholeFile away from the fifo and the folders.
    if (c.want_text != nullptr) {
      EXPECT_EQ(ReadWholeFile(target), c.want_text);
    }
    // A refused target must still be what it was, not merely have something under its name.
    if (c.before == Before::kFolder) {
      EXPECT_TRUE(S_ISDIR(ModeOf(t.Path("target"))));
    }
    if (c.before == Before::kFifo) {
      EXPECT_TRUE(S_ISFIFO(ModeOf(target)));
    }
    EXPECT_EQ(Joined(FolderNames(t.path())), c.want_names);
  }
}

TEST(ReplaceFileAtomicallyTest, ModeOfTheOldFileOrTheArgument) {
  struct Case {
    const char* name;
    mode_t old_mode;  // 0: no old file
    mode_t mode;      // the argument
    mode_t want;
  };
  const Case cases[] = {
      {.name = "new file takes the argument", .old_mode = 0, .mode = 0640, .want = 0640},
      {.name = "the argument ignores the umask", .old_mode = 0, .mode = 0666, .want = 0666},
      {.name = "old mode kept", .old_mode = 0604, .mode = 0600, .want = 0604},
      {.name = "old executable stays executable", .old_mode = 0755, .mode = 0644, .want = 0755},
      {.name = "old setgid bit kept", .old_mode = 02750, .mode = 0644, .want = 02750},
  };
  // With this umask a plain open with 0666 would yield 0600, so the second case passes only if the
  // mode is set by a call that ignores the umask, as fchmod does.
  const mode_t old_mask = umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder t;
    const std::string target = t.Path("target");
    if (c.old_mode != 0) {
      t.Write("target", "old");
      // The umask is already 077 here, so the old file gets its exact mode from chmod, not from
      // its creation.
      ASSERT_EQ(chmod(target.c_str(), c.old_mode), 0);
    }
    EXPECT_EQ(ReplaceFileAtomically(target.c_str(), "new", c.mode), kAtomicFileOk);
    // The mask leaves out the file type, since lstat reports a regular file of mode 0640 as
    // 0100640.
    EXPECT_EQ(ModeOf(target) & 07777, c.want)
        << std::oct << "got 0" << (ModeOf(target) & 07777) << ", want 0" << c.want;
  }
  // The umask belongs to the whole process and would otherwise change the files later tests
  // create.
  umask(old_mask);
}

TEST(ReplaceFileAtomicallyTest, OwnerOfTheOldFileKept) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  TestFolder t;
  const std::string target = t.Write("target", "old");
  // User and group ids differ from each other, so a swap of the two would show. They also differ
  // from root's, so the writer has to take its fchown branch.
  ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // The argument 0600 differs from the old file's 0640, which shows whose mode was used.
  EXPECT_EQ(ReplaceFileAtomically(target.c_str(), "new", 0600), kAtomicFileOk);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadWholeFile(target), "new");
}

// A write that fails half-way (the file size limit, which binds root too) leaves the old file
// byte for byte and no temporary file.
TEST(ReplaceFileAtomicallyTest, FailedWriteLeavesTheOldFile) {
  TestFolder t;
  const std::string old_text(100, 'o');
  const std::string target = t.Write("target", old_text);
  struct sigaction ignore = {};
  struct sigaction previous = {};
  // By default SIGXFSZ ends the process; when it is ignored, a write past the limit fails with
  // EFBIG and the test can go on.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Of the 10000 bytes only 4096 fit under the limit, so the failure comes after part of the
  // content is already in the temporary file.
  const int got = ReplaceFileAtomically(target.c_str(), std::string(10000, 'n'), 0644);
  // Restored before the expectations, so that the limit does not bind whatever the test run itself
  // writes while reporting.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(got, kAtomicFileWriteFailed);
  EXPECT_TRUE(ReadWholeFile(target) == old_text) << "the old file changed";
  EXPECT_EQ(Joined(FolderNames(t.path())), "target ");
}

// A symbolic link at the target is replaced by the new file; the file it pointed to stays.
TEST(ReplaceFileAtomicallyTest, SymbolicLinkIsReplacedNotFollowed) {
  TestFolder t;
  const std::string pointed = t.Write("pointed", "pointed to");
  // 0604 is unlike the 0640 passed below, so taking the mode through the link would be noticed.
  ASSERT_EQ(chmod(pointed.c_str(), 0604), 0);
  const std::string target = t.Path("target");
  // The link text is relative and resolves in the link's own folder, where "pointed" lies.
  ASSERT_EQ(symlink("pointed", target.c_str()), 0);
  EXPECT_EQ(ReplaceFileAtomically(target.c_str(), "new", 0640), kAtomicFileOk);
  EXPECT_TRUE(S_ISREG(ModeOf(target)));
  EXPECT_EQ(ModeOf(target) & 07777, 0640u) << "a link's target mode was taken over";
  EXPECT_EQ(ReadWholeFile(target), "new");
  EXPECT_EQ(ReadWholeFile(pointed), "pointed to");
}

TEST(RenameWithoutReplacingTest, Cases) {
  struct Case {
    const char* name;
    bool source = true;      // "from" exists
    const char* taken;       // what "to" holds before (null: nothing)
    int want;                // 0, or the errno of the failure
    const char* want_to;     // "to" afterwards
    const char* want_names;  // in the folder afterwards: a failed rename leaves "from"
  };
  const Case cases[] = {
      {.name = "free name", .taken = nullptr, .want = 0, .want_to = "moved", .want_names = "to "},
      {.name = "taken name",
       .taken = "kept",
       .want = EEXIST,
       .want_to = "kept",
       .want_names = "from to "},
      {.name = "no source",
       .source = false,
       .taken = nullptr,
       .want = ENOENT,
       .want_to = "",
       .want_names = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder t;
    if (c.source) t.Write("from", "moved");
    if (c.taken != nullptr) t.Write("to", c.taken);
    // Both names passed to the function are relative to this descriptor, not to the working
    // directory.
    UniqueFd folder(open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.Valid());
    errno = 0;
    const int got = RenameWithoutReplacing(folder.Get(), "from", "to");
    // errno counts only on failure: when the hard link fallback succeeds, errno may still hold the
    // EINVAL or ENOSYS of the first attempt.
    EXPECT_EQ(got == 0 ? 0 : errno, c.want) << "got " << got << " errno " << errno;
    // For the case without a source nothing exists at "to", and the expected text is then "".
    EXPECT_EQ(ReadWholeFile(t.Path("to")), c.want_to);
    EXPECT_EQ(Joined(FolderNames(t.path())), c.want_names);
  }
}

// Gives each test an empty folder and an open descriptor of it. Begin duplicates the descriptor,
// so TearDown closes only the fixture's own.
class AtomicFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = open(t_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_, 0);
  }
  void TearDown() override { close(folder_); }

  TestFolder t_;
  int folder_ = -1;
};

TEST_F(AtomicFileWriterTest, TemporaryFileIsPrivateAndGoneWithoutCommit) {
  {
    AtomicFileWriter writer;
    ASSERT_EQ(writer.Begin(folder_, ".w."), kAtomicFileOk);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(writer.TempName().rfind(".w.", 0), 0u) << writer.TempName();
    EXPECT_EQ(ModeOf(t_.Path(writer.TempName())) & 07777, 0600u);
    EXPECT_NE(fcntl(writer.Fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(writer.Write("abc", 3), kAtomicFileOk);
    // The count of one also shows that FolderNames lists names beginning with a dot, which the
    // checks for leftover temporary files rely on.
    EXPECT_EQ(FolderNames(t_.path()).size(), 1u);
  }
  // The writer ended with the block above without a Commit, so its destructor has removed the
  // file.
  EXPECT_EQ(Joined(FolderNames(t_.path())), "");
}

TEST_F(AtomicFileWriterTest, BadUse) {
  struct Case {
    const char* name;
    bool folder;
    const char* prefix;
    int want;
  };
  const Case cases[] = {
      {.name = "no folder", .folder = false, .prefix = ".w.", .want = kAtomicFileBadArgument},
      {.name = "empty prefix", .folder = true, .prefix = "", .want = kAtomicFileBadArgument},
      {.name = "prefix with a slash",
       .folder = true,
       .prefix = "a/b",
       .want = kAtomicFileBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtomicFileWriter writer;
    EXPECT_EQ(writer.Begin(c.folder ? folder_ : -1, c.prefix), c.want);
    // A failed Begin leaves neither a file nor a held path, so the later calls must answer that
    // nothing was begun.
    EXPECT_EQ(writer.Write("x", 1), kAtomicFileNotBegun);
    EXPECT_EQ(writer.Commit("x", AtomicCommit::kReplace, 0600), kAtomicFileNotBegun);
  }
  AtomicFileWriter writer;
  ASSERT_EQ(writer.Begin(folder_, ".w."), kAtomicFileOk);
  // Commit checks the name before it seals, so these two refusals leave the writer open and the
  // commit to "done" still works.
  EXPECT_EQ(writer.Commit("a/b", AtomicCommit::kReplace, 0600), kAtomicFileBadArgument);
  EXPECT_EQ(writer.Commit("", AtomicCommit::kReplace, 0600), kAtomicFileBadArgument);
  ASSERT_EQ(writer.Commit("done", AtomicCommit::kReplace, 0600), kAtomicFileOk);
  // The successful Commit gave up the temporary path, so there is nothing left to rename.
  EXPECT_EQ(writer.Commit("again", AtomicCommit::kReplace, 0600), kAtomicFileNotBegun);
  EXPECT_EQ(Joined(FolderNames(t_.path())), "done ");
}

// Without replacing, a taken name is never touched and the writer may go on to another name.
TEST_F(AtomicFileWriterTest, NoReplaceKeepsTakenNames) {
  t_.Write("copy", "first");
  // A folder holds the second name. Without replacing, the type check is skipped, so the answer is
  // kAtomicFileExists and not kAtomicFileNotFile.
  ASSERT_EQ(mkdir(t_.Path("copy.1").c_str(), 0700), 0);
  AtomicFileWriter writer;
  ASSERT_EQ(writer.Begin(folder_, ".w."), kAtomicFileOk);
  ASSERT_EQ(writer.Write("second", 6), kAtomicFileOk);
  // This first Commit syncs, sets mode 0400 and closes the file; the two after it only try the
  // rename under another name.
  EXPECT_EQ(writer.Commit("copy", AtomicCommit::kNoReplace, 0400), kAtomicFileExists);
  EXPECT_EQ(writer.Commit("copy.1", AtomicCommit::kNoReplace, 0400), kAtomicFileExists);
  EXPECT_EQ(writer.Commit("copy.2", AtomicCommit::kNoReplace, 0400), kAtomicFileOk);
  EXPECT_EQ(ReadWholeFile(t_.Path("copy")), "first");
  EXPECT_TRUE(S_ISDIR(ModeOf(t_.Path("copy.1"))));
  EXPECT_EQ(ReadWholeFile(t_.Path("copy.2")), "second");
  EXPECT_EQ(ModeOf(t_.Path("copy.2")) & 07777, 0400u);
  EXPECT_EQ(Joined(FolderNames(t_.path())), "copy copy.1 copy.2 ");
}

TEST_F(AtomicFileWriterTest, NoReplaceGivenUpLeavesNothing) {
  t_.Write("copy", "first");
  {
    AtomicFileWriter writer;
    ASSERT_EQ(writer.Begin(folder_, ".w."), kAtomicFileOk);
    ASSERT_EQ(writer.Write("second", 6), kAtomicFileOk);
    // The file is sealed but still held after this refusal, so the end of the block must remove
    // it.
    EXPECT_EQ(writer.Commit("copy", AtomicCommit::kNoReplace, 0400), kAtomicFileExists);
  }
  EXPECT_EQ(ReadWholeFile(t_.Path("copy")), "first");
  EXPECT_EQ(Joined(FolderNames(t_.path())), "copy ");
}

TEST_F(AtomicFileWriterTest, MoveLeavesTheSourceEmpty) {
  AtomicFileWriter a;
  ASSERT_EQ(a.Begin(folder_, ".w."), kAtomicFileOk);
  // Copied before the move, because a.TempName() returns a reference to a path that the move
  // empties.
  const std::string temp = a.TempName();
  AtomicFileWriter b(std::move(a));
  // A writer that was moved from must behave like one never begun; otherwise both objects could
  // remove or commit the same file.
  EXPECT_EQ(a.Fd(), -1);
  EXPECT_EQ(a.TempName(), "");
  EXPECT_EQ(a.Write("x", 1), kAtomicFileNotBegun);
  EXPECT_EQ(b.TempName(), temp);
  ASSERT_EQ(b.Write("moved", 5), kAtomicFileOk);
  ASSERT_EQ(b.Commit("target", AtomicCommit::kReplace, 0600), kAtomicFileOk);
  EXPECT_EQ(ReadWholeFile(t_.Path("target")), "moved");
  EXPECT_EQ(Joined(FolderNames(t_.path())), "target ");
}

}  // namespace
