/*
 * Runs keeps and cures on real files in fresh temporary folders and judges them by what is left on
 * disk: the file's bytes, its inode, mode and links, and the names in its folder. The usual path
 * is to write a file, call Keep, overwrite the file with CureInPlace, then call Finish or let the
 * KeptOriginal go out of scope. Variations put other things at the kept name, use a name with no
 * room for a suffix, or swap the file between Keep and Finish. Steps that could block for good run
 * in a child process with a time limit.
 */
#include "engine/kept_original.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/handle_copy.h"
#include "gtest/gtest.h"
#include "testkit/temp_folder.h"

namespace {

// At 32 bytes against the 8 of kCured, this makes a cure shorten the file, so a write-back has to
// return the cut tail as well as the first bytes.
constexpr const char* kOriginal = "MZ original bytes, infected tail";
constexpr const char* kCured = "MZ cured";

// What must stay the same whether the file ends up cured or written back. A replacement by rename
// would show up as another inode and a lower link count.
struct FileState {
  std::uint64_t inode = 0;
  mode_t mode = 0;
  nlink_t links = 0;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; when lstat fails
// the result is all zeros and the test goes on.
FileState StateOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_ino), st.st_mode, st.st_nlink};
}

// Writes `text` over the start of `path` in place and cuts the file there, as a cure does.
void CureInPlace(const std::string& path, const std::string& text) {
  // Opened without O_CREAT or O_TRUNC, so the inode stays and the old bytes remain until the write
  // and the cut below.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(text.size())), 0);
  close(fd);
}

// Each case names only the fields that differ from a successful cure. In "cure failed after
// writing", the file shrinks to the 8 bytes of kCured, Finish(false) returns false, and all 32
// original bytes must be back.
TEST(KeptOriginalTest, TheFileHoldsTheOriginalOrTheCuredBytesAndNothingIsLeftBeside) {
  struct Case {
    const char* name;
    bool write = true;     // the cure writes the file in place
    bool cured = true;     // what Finish is told
    bool finished = true;  // Finish is called (else the keep ends with its owner)
    bool want = true;      // Finish's result
    const char* want_text = kCured;
  };
  const Case cases[] = {
      {.name = "cure succeeded"},
      {.name = "cure failed after writing", .cured = false, .want = false, .want_text = kOriginal},
      {.name = "cure failed before writing",
       .write = false,
       .cured = false,
       .want = false,
       .want_text = kOriginal},
      {.name = "owner ends without an end", .finished = false, .want_text = kOriginal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempFolder folder;
    const std::string path = folder.Write("x.com", kOriginal);
    // The second link and the unusual mode 0751 give the later comparison something to lose: the
    // link count must stay 2, and the mode must not turn into the 0600 of the copy.
    ASSERT_EQ(link(path.c_str(), folder.Path("hard").c_str()), 0);
    ASSERT_EQ(chmod(path.c_str(), 0751), 0);
    const FileState before = StateOf(path);
    {
      // The inner scope makes the destructor run before the checks below; in the case that never
      // calls Finish, it is the destructor that writes the original back.
      KeptOriginal kept;
      // Another file than the one scanned is not kept.
      ASSERT_FALSE(kept.Keep(path.c_str(), ExpectedFile{true, 0, 0}));
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      // The same object is used again after the refused Keep. This succeeds only if the refusal
      // left no copy in the folder, since a leftover would count as an earlier cure's and stop it.
      ASSERT_TRUE(kept.Keep(path.c_str(), ExpectedFile{true, static_cast<std::uint64_t>(st.st_dev),
                                                       static_cast<std::uint64_t>(st.st_ino)}));
      EXPECT_EQ(testkit::ReadWholeFile(folder.Path("x.com.TezKept")), kOriginal);
      struct stat copy {};
      ASSERT_EQ(stat(folder.Path("x.com.TezKept").c_str(), &copy), 0);
      EXPECT_EQ(copy.st_mode & 07777, 0600u) << "got mode " << std::oct << copy.st_mode;
      if (c.write) CureInPlace(path, kCured);
      if (c.finished) {
        EXPECT_EQ(kept.Finish(c.cured), c.want);
      }
    }
    EXPECT_EQ(testkit::ReadWholeFile(path), c.want_text);
    const FileState after = StateOf(path);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(testkit::FolderNames(folder.path()), (std::vector<std::string>{"hard", "x.com"}));
  }
}

// What already sits at the kept name decides the outcome: a copy from an earlier cure stops Keep,
// anything else is stepped around. In every case that entry must come through untouched.
TEST(KeptOriginalTest, OnlyAnEarlierCuresCopyStopsTheKeep) {
  struct Case {
    const char* name;
    const char* existing;  // "kept" (an earlier cure's copy), "plain" (mode 0644), "link", "folder"
    bool want_kept;        // Keep succeeds (the copy then takes the next free name)
  };
  const Case cases[] = {
      {.name = "a copy an earlier cure left", .existing = "kept", .want_kept = false},
      {.name = "a plain file of mode 0644", .existing = "plain", .want_kept = true},
      {.name = "a link put there", .existing = "link", .want_kept = true},
      {.name = "a folder put there", .existing = "folder", .want_kept = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempFolder folder;
    const std::string path = folder.Write("x.com", kOriginal);
    const std::string victim = folder.Write("victim", "root's file");
    const std::string at = folder.Path("x.com.TezKept");
    const std::string kind = c.existing;
    // The two kinds differ only in mode, 0600 or 0644, so the mode alone decides whether the file
    // counts as a kept original.
    if (kind == "kept" || kind == "plain") {
      folder.Write("x.com.TezKept", "earlier original");
      ASSERT_EQ(chmod(at.c_str(), kind == "kept" ? 0600 : 0644), 0);
    } else if (kind == "link") {
      ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
    }
    struct stat before {};
    // lstat looks at the entry itself, so in the link case it is the link's inode and mode that
    // are compared later, not those of the victim.
    ASSERT_EQ(lstat(at.c_str(), &before), 0);
    {
      KeptOriginal kept;
      ASSERT_EQ(kept.Keep(path.c_str(), ExpectedFile{}), c.want_kept);
      EXPECT_EQ(kept.Held(), c.want_kept);
      if (c.want_kept) {
        // The copy is named beside the file under the next free name before the cure starts,
        // so that a kill leaves it there; it stops another cure and is known for what it is.
        EXPECT_EQ(
            testkit::FolderNames(folder.path()),
            (std::vector<std::string>{"victim", "x.com", "x.com.TezKept", "x.com.TezKept.1"}));
        UniqueFd at_folder(open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(IsKeptOriginalBesideItsFile(at_folder.Get(), "x.com.TezKept.1"));
        EXPECT_EQ(FindKeptOriginal(at_folder.Get(), "x.com"), "x.com.TezKept.1");
        EXPECT_EQ(testkit::ReadWholeFile(folder.Path("x.com.TezKept.1")), kOriginal);
        // The name without a number belongs to something else here, so the second Keep is refused
        // only if the numbered names are searched too. Its failure must also leave the first
        // keep's copy alone, or the Finish below would not succeed.
        KeptOriginal second;
        EXPECT_FALSE(second.Keep(path.c_str(), ExpectedFile{}));
        CureInPlace(path, kCured);
        EXPECT_TRUE(kept.Finish(true));
      }
    }
    EXPECT_EQ(testkit::ReadWholeFile(path), c.want_kept ? kCured : kOriginal);
    // Had Keep written through the link, the original's bytes would have landed in this file.
    EXPECT_EQ(testkit::ReadWholeFile(victim), "root's file");
    struct stat after {};
    ASSERT_EQ(lstat(at.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (kind == "kept" || kind == "plain") {
      EXPECT_EQ(testkit::ReadWholeFile(at), "earlier original");
    }
    // One list fits all cases: either the earlier copy is still there, or the numbered copy is
    // gone again after Finish.
    EXPECT_EQ(testkit::FolderNames(folder.path()),
              (std::vector<std::string>{"victim", "x.com", "x.com.TezKept"}));
  }
}

TEST(KeptOriginalTest, ANameTooLongForTheSuffixIsKeptUnnamed) {
  testkit::TempFolder folder;
  // The name is exactly NAME_MAX long, so adding even one character makes it too long and no kept
  // name can exist in the folder.
  const std::string name = std::string(NAME_MAX - 4, 'n') + ".com";
  const std::string path = folder.Write(name, kOriginal);
  // The failed cure must come first: it puts the original back, which the second pass needs as its
  // starting content. The other order would leave the cured bytes to be kept.
  for (bool cured : {false, true}) {
    SCOPED_TRACE(cured ? "cured" : "cure failed");
    KeptOriginal kept;
    ASSERT_TRUE(kept.Keep(path.c_str(), ExpectedFile{}));
    EXPECT_EQ(testkit::FolderNames(folder.path()), (std::vector<std::string>{name}));
    CureInPlace(path, kCured);
    EXPECT_EQ(kept.Finish(cured), cured);
    EXPECT_EQ(testkit::ReadWholeFile(path), cured ? kCured : kOriginal);
    EXPECT_EQ(testkit::FolderNames(folder.path()), (std::vector<std::string>{name}));
  }
}

TEST(KeptOriginalTest, RemoveCopyRemovesTheNamedCopy) {
  testkit::TempFolder folder;
  const std::string path = folder.Write("x.com", kOriginal);
  KeptOriginal kept;
  ASSERT_TRUE(kept.Keep(path.c_str(), ExpectedFile{}));
  struct stat st {};
  ASSERT_EQ(lstat(folder.Path("x.com.TezKept").c_str(), &st), 0);
  EXPECT_TRUE(IsKeptOriginal(st));
  EXPECT_TRUE(kept.RemoveCopy());
  // Once the copy is dropped nothing is held, so the destructor has nothing to write back.
  EXPECT_FALSE(kept.Held());
  EXPECT_EQ(testkit::FolderNames(folder.path()), (std::vector<std::string>{"x.com"}));
  EXPECT_EQ(testkit::ReadWholeFile(path), kOriginal);
}

TEST(KeptOriginalTest, AFileSwappedInIsNeitherSyncedNorWrittenBack) {
  testkit::TempFolder folder;
  const std::string path = folder.Write("x.com", kOriginal);
  KeptOriginal kept;
  ASSERT_TRUE(kept.Keep(path.c_str(), ExpectedFile{}));
  // The kept inode lives on under "moved", while its old name now leads to another inode. Finish
  // is told the cure succeeded, yet must return false, because the file at the name is not the one
  // that was kept.
  ASSERT_EQ(rename(path.c_str(), folder.Path("moved").c_str()), 0);
  folder.Write("x.com", "another file");
  EXPECT_FALSE(kept.Finish(true));
  EXPECT_EQ(testkit::ReadWholeFile(path), "another file");
  // The original stays whole beside the name, for the next run to tell.
  EXPECT_EQ(testkit::ReadWholeFile(folder.Path("x.com.TezKept")), kOriginal);
}

// Runs `step` in a child process; its exit code when it ended within `seconds`, -1 when it was
// still waiting then (the child is then killed).
template <typename Step>
int ExitWithin(int seconds, Step step) {
  // Other negative results are -2 when fork fails and -3 when the child ended by a signal instead
  // of an exit.
  const pid_t child = fork();
  if (child == 0) {
    step();
    // _exit skips the exit handlers and stream flushing the child inherited from the test program.
    _exit(0);
  }
  if (child < 0) return -2;
  // Twenty polls of 50 ms make a second, so a limit of 5 seconds is 100 polls. WNOHANG keeps the
  // parent from blocking along with the child.
  for (int tick = 0; tick < seconds * 20; ++tick) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    }
    usleep(50 * 1000);
  }
  // The waitpid after the kill collects the child, so no zombie is left.
  kill(child, SIGKILL);
  (void)waitpid(child, nullptr, 0);
  return -1;
}

// Opening a FIFO normally blocks until its other end is opened, and nobody opens it here. A
// blocking open in Keep or Finish thus shows as -1 after 5 seconds instead of hanging the whole
// run.
TEST(KeptOriginalTest, AFifoAtTheNameIsNeverWaitedOn) {
  struct Case {
    const char* name;
    bool fifo_before_keep;  // the FIFO is there before the keep (else it is swapped in after)
  };
  const Case cases[] = {
      {.name = "a FIFO at the name to keep", .fifo_before_keep = true},
      {.name = "a FIFO swapped in before the end", .fifo_before_keep = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempFolder folder;
    const std::string path = folder.Path("x.com");
    if (c.fifo_before_keep) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      folder.Write("x.com", kOriginal);
    }
    // The child's exit code says which step went otherwise than it should (-1: still waiting).
    const int got = ExitWithin(5, [&] {
      KeptOriginal kept;
      // A failed expectation in the child would not reach the parent's results, so each wrong step
      // gets its own exit code. With the FIFO there from the start, a refused Keep is the right
      // end and exits 0.
      if (!kept.Keep(path.c_str(), ExpectedFile{})) _exit(c.fifo_before_keep ? 0 : 3);
      if (c.fifo_before_keep) _exit(4);
      if (rename(path.c_str(), folder.Path("moved").c_str()) != 0) _exit(5);
      if (mkfifo(path.c_str(), 0600) != 0) _exit(6);
      // When Finish refuses, the step returns normally and the destructor runs too, so the time
      // limit also covers a wait there.
      if (kept.Finish(true)) _exit(7);
    });
    EXPECT_EQ(got, 0) << "got exit " << got << ", want 0";
    if (!c.fifo_before_keep && got == 0) {
      EXPECT_EQ(testkit::ReadWholeFile(folder.Path("x.com.TezKept")), kOriginal);
    }
  }
}

}  // namespace
