/*
 * Builds a few folders with chosen owners and modes in a temporary folder, then asks
 * WhyFolderUnsafe about paths in and below them and compares its answer with the folder expected
 * as the reason. Handing a folder to another user takes root, so any other user skips the test.
 */
#include "installer/install_marks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "installer/installer_test_support.h"
#include "testkit/temp_folder.h"

namespace {

using installer_test::InstallerTest;

class InstallMarksTest : public InstallerTest {};

TEST_F(InstallMarksTest, FoldersAnotherUserMayChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand folders to another user";
  testkit::TempFolder base;
  ASSERT_TRUE(base.ok());
  const std::string b = base.path();
  struct Folder {
    const char* name;
    mode_t mode;
    uid_t owner;
  };
  // A parent stands before its child, as sticky does before sticky/own, because mkdir makes one
  // level at a time.
  const Folder folders[] = {{"root", 0755, 0},
                            {"user", 0755, 1000},
                            {"open", 0777, 0},
                            {"sticky", 01777, 0},
                            {"sticky/own", 0755, 0}};
  for (const Folder& f : folders) {
    const std::string path = b + "/" + f.name;
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chown(path.c_str(), f.owner, 0), 0);
    // The umask cuts the mode given to mkdir, so the mode is set here: with umask 022, 0777 would
    // have become 0755.
    ASSERT_EQ(chmod(path.c_str(), f.mode), 0);
  }
  ASSERT_EQ(symlink((b + "/root").c_str(), (b + "/user/link").c_str()), 0);
  // Changes the owner of the link itself; chown would follow it and hand over the folder root.
  ASSERT_EQ(lchown((b + "/user/link").c_str(), 1000, 1000), 0);
  struct Case {
    const char* name;
    std::string folder;
    std::string want;  // the folder named as the reason, or "" when root may change it
  };
  const Case cases[] = {
      {"a folder of root's", b + "/root", ""},
      {"one still to be made", b + "/root/new/deeper", ""},
      {"below another user's folder", b + "/user/p", b + "/user"},
      {"below a folder anyone may write", b + "/open/p", b + "/open"},
      {"below a sticky folder, in one of root's", b + "/sticky/own/p", ""},
      {"to be made in a sticky folder", b + "/sticky/p", b + "/sticky"},
      {"through a link in another user's folder", b + "/user/link/p", b + "/user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WhyFolderUnsafe(c.folder), c.want);
  }
}

}  // namespace
