/*
 * Checks the making of temporary names and of the private temporary folder against the real file
 * system. The fixture gives each test a folder of its own and a known HostConfig(), and the tests
 * read results back with lstat or through the host file calls. The name tests read the counter out
 * of one name to foretell the next, while the tests of races, rights and inheritance fork children
 * that report by exit status. The parent folder and the private folder are process-wide state, so
 * a test sets the parent before the private folder is first asked for.
 */
#include "engine/host_temp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/host_file.h"
#include "engine/host_runtime.h"
#include "engine/memory_file.h"
#include "testkit/temp_folder.h"

namespace {

// Both SetUp and TearDown assign the whole of HostConfig(), so a test may change single settings
// without putting them back. The parent of the private folder is not reset here; a test that
// changes it leaves it changed unless it sets it again.
class HostTempTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    HostConfig() = HostSettings{false, -1, true, true};
  }
  // Runs before folder_ is destroyed, so a private folder made inside it is removed first.
  void TearDown() override {
    HostRemovePrivateTempFolder();
    HostConfig() = HostSettings{false, -1, false, true};
  }
  // Passes 77 as `unique` and expects it back: any other result, such as the 0 of a failure,
  // becomes an empty string, which callers must check before they take the name apart.
  std::string MakeName(const char* prefix) {
    char out[kHostPathMax];
    std::uint32_t unique = HostTempFileName(folder_.path().c_str(), prefix, 77, out);
    if (unique != 77) return "";
    return out;
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
  static std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  testkit::TempFolder folder_;
};

TEST_F(HostTempTest, NamesAreFreshAndReservedPrivately) {
  std::string first = MakeName("QZD");
  std::string second = MakeName("QZD");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path.substr(0, folder_.path().size() + 1), folder_.path() + "/");
    std::string leaf = Leaf(path);
    // Eight characters and ".tmp": the prefix replaces the first three of the counter's eight hex
    // digits. A counter of 0x0001a2b3 with QZD gives "QZD1a2b3.tmp".
    ASSERT_EQ(leaf.size(), 12u);
    EXPECT_EQ(leaf.substr(0, 3), "QZD");
    EXPECT_EQ(leaf.substr(8), ".tmp");
    // Searching from index 3, the first character that is no lower-case hex digit must be the dot
    // at index 8.
    EXPECT_EQ(leaf.find_first_not_of("0123456789abcdef", 3), 8u) << "not five hex digits";
    struct stat st {};
    // lstat does not follow a link at the name, so the checks below are about the name itself and
    // not a link's target.
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << "name not reserved by a file";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(MemoryFileRegistered(path.c_str()));
  }
  // Made one after the other in one process: the counter went up by one.
  unsigned long a = std::strtoul(Leaf(first).substr(3, 5).c_str(), nullptr, 16);
  unsigned long b = std::strtoul(Leaf(second).substr(3, 5).c_str(), nullptr, 16);
  // Only the low 20 bits show in a name, hence the mask: after fffff comes 00000.
  EXPECT_EQ(b, (a + 1) & 0xFFFFF);
  EXPECT_EQ(HostFileDelete(first.c_str()), 1);
  EXPECT_EQ(HostFileDelete(second.c_str()), 1);
}

TEST_F(HostTempTest, BadFoldersGiveNoName) {
  struct Case {
    const char* name;
    std::string folder;
  };
  // The last folder is kHostPathMax + 1 characters long, so it cannot fit the output buffer even
  // before a name is added.
  const Case cases[] = {
      {"missing folder", folder_.Path("none")},
      {"empty folder", ""},
      {"too long", "/" + std::string(kHostPathMax, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as "old", so an empty string afterwards proves that the failing call cleared the
    // buffer and did not merely leave it alone.
    char out[kHostPathMax] = "old";
    EXPECT_EQ(HostTempFileName(c.folder.c_str(), "TEZ", 5, out), 0u);
    EXPECT_STREQ(out, "");
  }
}

TEST_F(HostTempTest, PlantedLinkAtTheNextNameIsNotFollowed) {
  std::string first = MakeName("TEZ");
  ASSERT_FALSE(first.empty());
  unsigned long counter = std::strtoul(Leaf(first).substr(3, 5).c_str(), nullptr, 16);
  char next_leaf[16];
  // Foretells the leaf of the next call, padded to five digits: after TEZ0001f.tmp comes
  // TEZ00020.tmp. This holds only while nothing else in the process draws a name in between.
  std::snprintf(next_leaf, sizeof next_leaf, "TEZ%05lx.tmp", (counter + 1) & 0xFFFFF);
  std::string planted = folder_.Path(next_leaf);
  std::string victim = folder_.Path("victim");  // does not exist: a dangling link
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);

  std::string second = MakeName("TEZ");
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, planted);
  struct stat st {};
  // Opening a dangling link for creation without O_EXCL would create its target, so a victim that
  // now exists would show that the link was followed.
  EXPECT_NE(lstat(victim.c_str(), &st), 0) << "the link was followed";
  // The planted link must also survive: the name is passed over, not cleared and reused.
  ASSERT_EQ(lstat(planted.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(second.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(HostFileDelete(first.c_str()), 1);
  EXPECT_EQ(HostFileDelete(second.c_str()), 1);
}

TEST_F(HostTempTest, WithoutRegistryNothingIsCreatedAndLinksCountAsTaken) {
  HostConfig().register_temp_names = false;
  std::string first = MakeName("QZU");
  ASSERT_FALSE(first.empty());
  struct stat st {};
  EXPECT_NE(lstat(first.c_str(), &st), 0) << "a file was created without a registry";
  EXPECT_FALSE(MemoryFileRegistered(first.c_str()));
  unsigned long counter = std::strtoul(Leaf(first).substr(3, 5).c_str(), nullptr, 16);
  char next_leaf[16];
  std::snprintf(next_leaf, sizeof next_leaf, "QZU%05lx.tmp", (counter + 1) & 0xFFFFF);
  std::string planted = folder_.Path(next_leaf);
  // The target does not exist, so a test for existence that follows links would call this name
  // free; only a look at the link itself finds it taken.
  ASSERT_EQ(symlink("/nonexistent", planted.c_str()), 0);
  std::string second = MakeName("QZU");
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, planted);
}

TEST_F(HostTempTest, ForkedProcessesNeverShareAFile) {
  constexpr int kChildren = 4;
  constexpr int kNamesEach = 40;
  // Seed the counter in the parent, so the children start from the same state.
  std::string seeded = MakeName("TEZ");
  ASSERT_FALSE(seeded.empty());
  // The pipe is a starting gate: nothing is ever written to it, and the children wait in read
  // until its last write end is closed.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child must close its own copy of the write end, or its read would never see the end of
      // the pipe.
      close(gate[1]);
      char go = 0;
      // A read of 0 is the expected release; only a negative result is an error. Each exit code
      // from 2 to 6 names the step that failed, which the parent sees in the status it asserts.
      if (read(gate[0], &go, 1) < 0) _exit(2);
      std::string list = folder_.Path("list" + std::to_string(c));
      FILE* out = std::fopen(list.c_str(), "w");
      if (out == nullptr) _exit(3);
      for (int i = 0; i < kNamesEach; ++i) {
        char name[kHostPathMax];
        HostTempFileName(folder_.path().c_str(), "TEZ", 1, name);
        if (name[0] == '\0') _exit(4);
        // Write our own mark through the host layer; a shared file would show another's mark.
        HostFileHandle file =
            HostFileOpen(name, kHostAccessWrite, 0, nullptr, kHostCreateTruncate, 0, nullptr);
        if (!HostFileValid(file)) _exit(5);
        std::string mark = std::to_string(c);
        std::uint32_t written = 0;
        if (HostFileWrite(file, mark.data(), static_cast<std::uint32_t>(mark.size()), &written,
                          nullptr) != 1) {
          _exit(6);
        }
        HostFileClose(file);
        std::fprintf(out, "%s\n", name);
      }
      // The list must be closed here, because _exit does not flush stdio buffers and the names
      // would be lost.
      std::fclose(out);
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // releases every child at once
  // All children must have ended before their lists and marks are read below.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  // Gathers the names of all children, 4 * 40 = 160; insert reports false for a name that is
  // already there.
  std::set<std::string> all;
  for (int c = 0; c < kChildren; ++c) {
    std::string list = testkit::ReadWholeFile(folder_.Path("list" + std::to_string(c)));
    std::size_t start = 0;
    int count = 0;
    // Each name ends with a newline, so find always succeeds: for "a\nb\n" the starts are 0 and 2,
    // and the loop stops at 4.
    while (start < list.size()) {
      std::size_t end = list.find('\n', start);
      std::string name = list.substr(start, end - start);
      start = end + 1;
      ++count;
      EXPECT_TRUE(all.insert(name).second) << name << " given to two processes";
      // The file must hold the index of the child that listed it; had two children opened it, the
      // later one's digit would have replaced the earlier one's.
      EXPECT_EQ(testkit::ReadWholeFile(name), std::to_string(c)) << name << " was shared";
    }
    EXPECT_EQ(count, kNamesEach);
  }
  // The parent's file still exists, so its name was taken and no child may have been given it.
  EXPECT_EQ(all.count(seeded), 0u);
  EXPECT_EQ(HostFileDelete(seeded.c_str()), 1);
}

TEST_F(HostTempTest, WriteTempFileUsesThePrivateFolder) {
  // Must come before WriteTempFile, which creates the private folder, because the parent is only
  // taken at creation.
  ASSERT_TRUE(HostSetTempFolder(folder_.path().c_str()));
  char name[kHostPathMax];
  ASSERT_EQ(WriteTempFile(name, "request data", 12), 0);
  // Asked for after the write, this must be the folder already in use, so the path written above
  // has to begin with it.
  const char* private_folder = HostPrivateTempFolder();
  ASSERT_NE(private_folder, nullptr);
  std::string path = name;
  EXPECT_EQ(path.substr(0, std::strlen(private_folder) + 1), std::string(private_folder) + "/");
  EXPECT_EQ(Leaf(path).substr(0, 3), "QZD");
  EXPECT_EQ(path.substr(0, folder_.path().size() + 1), folder_.path() + "/");
  struct stat st {};
  ASSERT_EQ(lstat(private_folder, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(testkit::ReadWholeFile(path), "request data");
  EXPECT_EQ(HostFileDelete(name), 1);
  HostRemovePrivateTempFolder();
  EXPECT_NE(lstat(private_folder, &st), 0) << "private folder left behind";
}

TEST_F(HostTempTest, WriteTempFileToMemory) {
  ASSERT_TRUE(HostSetTempFolder(folder_.path().c_str()));
  HostConfig().use_memory_files = true;
  char name[kHostPathMax];
  ASSERT_EQ(WriteTempFile(name, "in memory", 9), 0);
  HostFileHandle file = HostFileOpen(name, kHostAccessRead, 0, nullptr, 3, 0, nullptr);
  ASSERT_TRUE(HostFileValid(file));
  char buffer[16] = {};
  std::uint32_t got = 0;
  ASSERT_EQ(HostFileRead(file, buffer, sizeof buffer, &got, nullptr), 1);
  // Built from the count read, since the data carries no terminator; the buffer is larger than the
  // 9 bytes, so extra data would show as well.
  EXPECT_EQ(std::string(buffer, got), "in memory");
  EXPECT_EQ(HostFileClose(file), 1);
  EXPECT_EQ(HostFileDelete(name), 1);
}

// The configured temporary path holds the private folder; a relative path is taken from the
// working folder of the call, not of the later use.
TEST_F(HostTempTest, ConfiguredTempPathHoldsThePrivateFolder) {
  const std::string configured = folder_.Path("conf");
  ASSERT_EQ(mkdir(configured.c_str(), 0700), 0);
  // The working folder belongs to the whole process, so it is saved here and restored in each
  // round.
  char start[4096];
  ASSERT_NE(getcwd(start, sizeof start), nullptr);
  struct Case {
    const char* name;
    std::string temp_path;
    std::string call_folder;
    std::string want_parent;
  };
  // The order matters: the empty path expects the parent that the cases before it have set.
  const Case cases[] = {
      {.name = "absolute",
       .temp_path = configured,
       .call_folder = start,
       .want_parent = configured},
      {.name = "relative",
       .temp_path = "conf",
       .call_folder = folder_.path(),
       .want_parent = configured},
      {.name = "empty keeps the parent",
       .temp_path = "",
       .call_folder = start,
       .want_parent = configured},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chdir(c.call_folder.c_str()), 0);
    EXPECT_TRUE(HostUseTempPath(c.temp_path.c_str()));
    // Going back before the private folder is made separates the two moments: a "conf" kept as
    // given would now be looked up in the wrong folder.
    ASSERT_EQ(chdir(start), 0);
    const char* made = HostPrivateTempFolder();
    ASSERT_NE(made, nullptr);
    // Copied because the name is needed again after the folder has been removed.
    const std::string got = made;
    // The 5 is the length of "/tez.", so the folder must lie directly under the wanted parent.
    EXPECT_EQ(got.substr(0, c.want_parent.size() + 5), c.want_parent + "/tez.") << "got " << got;
    // Removed in each round, so that the next one creates a new folder and takes the parent then
    // in force.
    HostRemovePrivateTempFolder();
    struct stat st {};
    EXPECT_NE(lstat(got.c_str(), &st), 0) << "private folder left behind";
  }
  const char* const not_folders[] = {"missing", "plain-file"};
  (void)folder_.Write("plain-file", "x");
  for (const char* name : not_folders) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(HostUseTempPath(folder_.Path(name).c_str()));
    EXPECT_EQ(std::string(HostTempFolderParent()), configured) << "the parent changed";
  }
  // Refused for its length, where the two paths above were refused for not being folders.
  EXPECT_FALSE(HostUseTempPath(("/" + std::string(kHostPathMax, 't')).c_str()));
  // The parent outlives the fixture, so it is set back to the default for the tests that follow.
  ASSERT_TRUE(HostSetTempFolder("/tmp"));
}

// A process with rights that cannot write the configured folder (a worker serving a peer that is
// not root) makes its private folder in the shared temporary folder instead.
TEST_F(HostTempTest, PrivateFolderOfAProcessThatCannotWriteTheConfiguredFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "taking another user's rights needs root";
  const std::string configured = folder_.Path("root-only");
  ASSERT_EQ(mkdir(configured.c_str(), 0755), 0);
  // Lets other users pass through the test's folder, so that the child is stopped by the missing
  // write right on "root-only" and not on the way there.
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the effective user is no longer root, changing the group would be
    // refused. Status 77 is kept for this case, and the parent turns it into a skip.
    if (setegid(65534) != 0 || seteuid(65534) != 0) _exit(77);
    if (!HostSetTempFolder(configured.c_str())) _exit(2);
    const char* made = HostPrivateTempFolder();
    const bool shared = made != nullptr && std::strncmp(made, "/tmp/tez.", 9) == 0;
    // The child has to clean up itself, since _exit runs no TearDown; the result was taken before,
    // while the name was still in use.
    HostRemovePrivateTempFolder();
    _exit(shared ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot take the rights of nobody here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the private folder was not made in /tmp";
}

// A forked worker asked for another temporary path makes its own private folder there; the
// inherited folder stays its creator's, and a path that cannot serve changes nothing.
TEST_F(HostTempTest, OwnTempPathOfAForkedProcess) {
  const std::string inherited_parent = folder_.Path("service");
  const std::string asked = folder_.Path("asked");
  ASSERT_EQ(mkdir(inherited_parent.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(asked.c_str(), 0700), 0);
  (void)folder_.Write("plain-file", "x");
  ASSERT_TRUE(HostSetTempFolder(inherited_parent.c_str()));
  const char* made = HostPrivateTempFolder();
  ASSERT_NE(made, nullptr);
  // Copied so that parent and child can both compare with it after later calls.
  const std::string inherited = made;
  // What the child found, by exit status.
  const char* const failures[] = {
      "ok",
      "a missing path was taken",
      "a plain file was taken",
      "the inherited folder changed after a refused path",
      "the asked path was refused",
      "the private folder is not under the asked path",
      "the inherited folder was removed",
      "the child's folder was left behind",
  };
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (HostUseOwnTempPath(folder_.Path("missing").c_str())) _exit(1);
    if (HostUseOwnTempPath(folder_.Path("plain-file").c_str())) _exit(2);
    const char* still = HostPrivateTempFolder();
    // Null is tested first, because comparing a std::string with a null pointer is undefined. Both
    // refused paths must have left the inherited folder in use.
    if (still == nullptr || inherited != still) _exit(3);
    if (!HostUseOwnTempPath(asked.c_str())) _exit(4);
    const char* own = HostPrivateTempFolder();
    if (own == nullptr || std::strncmp(own, (asked + "/tez.").c_str(), asked.size() + 5) != 0) {
      _exit(5);
    }
    struct stat st {};
    // Taking a folder of its own must not remove the one the child was using before.
    if (lstat(inherited.c_str(), &st) != 0) _exit(6);
    const std::string own_folder = own;
    HostRemovePrivateTempFolder();
    // The removal must reach the child's new folder; the parent checks after the child has ended
    // that the inherited one was spared.
    _exit(lstat(own_folder.c_str(), &st) == 0 ? 7 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int got = WEXITSTATUS(status);
  // The bound keeps the index inside the eight messages, should the child end with some other
  // status.
  EXPECT_EQ(got, 0) << (got < 8 ? failures[got] : "unexpected exit");
  struct stat st {};
  EXPECT_EQ(lstat(inherited.c_str(), &st), 0) << "the parent's folder is gone";
  ASSERT_TRUE(HostSetTempFolder("/tmp"));
}

TEST_F(HostTempTest, WriteTempFileWithoutAFolder) {
  // A missing folder is accepted here, since only null, empty and too long paths are refused; the
  // failure shows when the private folder has to be created, as the -1 below.
  ASSERT_TRUE(HostSetTempFolder(folder_.Path("missing").c_str()));
  char name[kHostPathMax] = "old";
  EXPECT_EQ(WriteTempFile(name, "x", 1), -1);
  EXPECT_STREQ(name, "");
  EXPECT_FALSE(HostSetTempFolder(""));
  EXPECT_FALSE(HostSetTempFolder(nullptr));
}

}  // namespace
