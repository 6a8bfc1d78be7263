#include "keeper/run_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class RunFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/runfoldertestXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
  }
  void TearDown() override { (void)std::system(("rm -rf " + base_).c_str()); }

  // A folder as a run leaves it: one file inside, last changed `age_s` seconds ago.
  std::string Leftover(const std::string& name, int age_s) {
    const std::string path = base_ + "/" + name;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    const int fd = open((path + "/units0").c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_GE(fd, 0);
    close(fd);
    const utimbuf times{std::time(nullptr) - age_s, std::time(nullptr) - age_s};
    EXPECT_EQ(utime(path.c_str(), &times), 0);
    return path;
  }

  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  std::string base_;
};

TEST_F(RunFolderTest, MadeLockedAndRemoved) {
  std::string path;
  {
    RunFolder folder;
    ASSERT_EQ(folder.Create(base_), 0);
    path = folder.Path();
    EXPECT_EQ(path.rfind(base_ + "/tezkeep.", 0), 0u) << path;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const int fd = open((path + "/part").c_str(), O_WRONLY | O_CREAT, 0600);
    close(fd);
    // A living run's folder is locked: a later run leaves it alone, however old.
    const utimbuf old{std::time(nullptr) - 3600, std::time(nullptr) - 3600};
    ASSERT_EQ(utime(path.c_str(), &old), 0);
    EXPECT_EQ(RemoveAbandonedRunFolders(base_, 10), 0);
    EXPECT_TRUE(Exists(path + "/part"));
  }
  EXPECT_FALSE(Exists(path));
}

TEST_F(RunFolderTest, AbandonedFoldersRemoved) {
  struct Case {
    const char* name;
    int age_s;
    bool want_removed;
  };
  const Case cases[] = {
      {"tezkeep.old001", 3600, true},
      {"tezkeep.young1", 0, false},  // may be a run between making and locking its folder
      {"other.old0001", 3600, false},
  };
  for (const Case& c : cases) (void)Leftover(c.name, c.age_s);
  // A link named like a run folder is never followed.
  const std::string target = Leftover("target", 3600);
  ASSERT_EQ(symlink(target.c_str(), (base_ + "/tezkeep.link01").c_str()), 0);
  EXPECT_EQ(RemoveAbandonedRunFolders(base_, 10), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!Exists(base_ + "/" + c.name), c.want_removed);
  }
  EXPECT_TRUE(Exists(target + "/units0"));
}

}  // namespace
