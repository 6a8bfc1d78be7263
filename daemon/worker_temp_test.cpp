/*
 * Tests the making and removal of workers' temporary folders on a real folder tree. The removal
 * test builds by hand what a worker might leave, with a link leading out of the tree and a
 * neighbour's folder beside it. The set-up test runs the set-up in a child for a root peer and for
 * another user, then asks the host layer for temporary files and checks by their paths where they
 * landed.
 */
#include "daemon/worker_temp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "daemon/daemon_test_util.h"
#include "engine/host_temp.h"
#include "testkit/temp_folder.h"

namespace {

using daemon_test::RunInChild;
using TestFolder = testkit::TempFolder;

// Uses lstat, so a link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// What a worker left is removed whole, and a link inside never takes the removal outside.
TEST(WorkerTempFolderTest, RemoveTakesTheTreeAndNoMore) {
  TestFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string parent = folder.Path("service");
  const std::string outside = folder.Path("outside");
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  folder.Write("outside/keep", "keep");
  const std::string own = WorkerTempFolderPath(parent.c_str(), 123);
  EXPECT_EQ(own, parent + "/123");
  ASSERT_EQ(mkdir(own.c_str(), 0711), 0);
  ASSERT_EQ(mkdir((own + "/peer").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((own + "/peer/tez.x").c_str(), 0700), 0);
  folder.Write("service/123/QZD00001.tmp", std::string(4096, 'x'));
  folder.Write("service/123/peer/tez.x/member", "m");
  // The link sits in the deepest part that belongs to the peer; the removal must unlink it and
  // leave its target's contents alone.
  ASSERT_EQ(symlink(outside.c_str(), (own + "/peer/link").c_str()), 0);
  ASSERT_EQ(mkdir((parent + "/456").c_str(), 0700), 0);

  EXPECT_EQ(WorkerTempFolderRemove(parent.c_str(), 123), 0);
  EXPECT_FALSE(Exists(own)) << "the worker's folder is still there";
  EXPECT_TRUE(Exists(outside + "/keep")) << "the removal followed a link";
  EXPECT_TRUE(Exists(parent + "/456")) << "another worker's folder was removed";
  EXPECT_EQ(WorkerTempFolderRemove(parent.c_str(), 123), 0) << "nothing left is no error";
  // Process ids start at 1, so 0 is refused before any path is opened.
  EXPECT_EQ(WorkerTempFolderRemove(parent.c_str(), 0), EINVAL);
}

// A worker's temporary files go to its own folder; a peer that is not root gets a folder of its
// own below it. Needs root (folders handed to another user).
TEST(WorkerTempFolderTest, SetUpGivesEachWorkerItsFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TestFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // The peer must be able to pass through every folder above its own, this one included, once the
  // child has given up root's rights.
  ASSERT_EQ(chmod(folder.path().c_str(), 0711), 0);
  const std::string parent = folder.Path("service");
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  ASSERT_EQ(WorkerTempParentOpen(parent.c_str()), 0);
  struct Case {
    const char* name;
    uid_t uid;
  };
  // The two cases take the two branches of the set-up: root uses the worker's folder itself, any
  // other uid gets "peer" below it.
  const Case cases[] = {
      {.name = "root", .uid = 0},
      {.name = "a user", .uid = 5151},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A child keeps the changed temporary folder and user ids out of the test process, and gives
    // each case a pid, and so a folder name, of its own. Its return value tells which step failed.
    const int status = RunInChild([&parent, &c]() {
      if (WorkerTempFolderSetUp(parent.c_str(), PeerIdentity{getpid(), c.uid, c.uid}) != 0) {
        return 10;
      }
      const std::string own = WorkerTempFolderPath(parent.c_str(), getpid());
      char name[4096];
      if (WriteTempFile(name, "data", 4) != 0) return 11;
      // Searching backwards from position 0 can match only at the start, so this is a test for the
      // prefix.
      if (std::string(name).rfind(own + "/", 0) != 0) return 12;
      if (c.uid == 0) return 0;
      struct stat st;
      if (stat((own + "/peer").c_str(), &st) != 0 || st.st_uid != c.uid ||
          (st.st_mode & 0777) != 0700) {
        return 13;
      }
      // Under the peer's rights the files go below its own folder.
      if (setegid(c.uid) != 0 || seteuid(c.uid) != 0) return 14;
      char peer_name[4096];
      if (WriteTempFile(peer_name, "data", 4) != 0) return 15;
      if (std::string(peer_name).rfind(own + "/peer/", 0) != 0) return 16;
      return 0;
    });
    EXPECT_EQ(status, 0) << "got " << status
                         << " (10 set-up, 11-12 root's file, 13 peer folder, 14-16 peer's file)";
  }
  struct stat st;
  // The parent was made with mode 0700, so 0711 here shows that opening it to traversal worked and
  // that the set-ups left it so.
  ASSERT_EQ(stat(parent.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0711u);
}

}  // namespace
