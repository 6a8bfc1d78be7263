/*
 * Checks how mounts are looked up, how a missing path leads to a question, and how the diskette
 * dialog mounts a device. Each test writes its own mount table and fstab into a temporary folder,
 * puts the user's answers on the console with Feed, calls one function and then compares the
 * return value with the printed text. Tests that mount something use shell scripts in place of
 * mount and umount, and these log their arguments for Calls() to return. The table paths, the
 * commands, the scan state and the working folder belong to the whole process, so they have to be
 * set before the call under test.
 */
#include "scanner/mount_checks.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "reporting/scan_state.h"
#include "scandriver/mount_table.h"
#include "scanner/scanner_test_support.h"

namespace {

using scanner_test::ScannerTest;

// Holds the helpers for the tables, the recording scripts and the working folder. A successful
// diskette dialog leaves the process inside the mount point, which is why the folder at the start
// is part of the fixture's state.
class MountChecksTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    start_ = buffer;
  }
  // The working folder and the mount commands outlive a test, so both are put back here. Otherwise
  // the next test would start in this one's mount point and run scripts from this one's folder.
  void TearDown() override {
    (void)chdir(start_.c_str());
    SetMountCommands(MountCommands{});
    ScannerTest::TearDown();
  }
  // Installs the mount table and the file-system table of the test.
  void Tables(const std::string& mtab, const std::string& fstab) {
    MountTablePaths paths;
    paths.mtab = folder_.Write("mtab", mtab);
    // This file is never written, so the mounts of the machine running the tests cannot come in as
    // a second source and change the results.
    paths.proc_mounts = folder_.Path("no-proc-mounts");
    paths.fstab = folder_.Write("fstab", fstab);
    SetMountTablePaths(paths);
  }
  std::string Dir(const std::string& name) {
    std::filesystem::create_directories(folder_.Path(name));
    return folder_.Path(name);
  }
  // A stand-in for mount or umount: records its arguments, then runs `extra`.
  std::string StandIn(const std::string& name, const std::string& extra) {
    // Both scripts append to the same calls.log, so the log also shows in which order the programs
    // ran. `extra` comes last and therefore decides the exit status: "exit 1" makes a failing
    // command, while a lone touch passes on its own status.
    const std::string path = folder_.Write(
        name, "#!/bin/sh\necho \"" + name + " $*\" >> " + folder_.Path("calls.log") + "\n" + extra);
    // The script is started as a program, so it needs the execute bit.
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Calls() { return testkit::ReadWholeFile(folder_.Path("calls.log")); }
  // Gives an empty string when getcwd fails, which cannot equal an absolute start_, so a failure
  // shows up in the comparison.
  static std::string WorkingFolder() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
  }

  std::string start_;
};

// The folder has to match up to a component boundary: "/home" holds "/home/user/x" but not
// "/homework", although both begin with the same five characters. A trailing slash on the folder
// changes nothing, "/" holds absolute paths only, and an empty folder holds nothing.
TEST_F(MountChecksTest, PathLiesUnder) {
  struct Case {
    const char* name;
    const char* path;
    const char* folder;
    bool want;
  };
  const Case cases[] = {
      {"same", "/home", "/home", true},
      {"below", "/home/user/x", "/home", true},
      {"folder with slash", "/home/user", "/home/", true},
      {"inside a name", "/homework", "/home", false},
      {"shorter", "/ho", "/home", false},
      {"root holds absolute", "/anything", "/", true},
      {"root does not hold relative", "relative", "/", false},
      {"empty folder", "/x", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PathLiesUnder(c.path, c.folder), c.want);
  }
}

TEST_F(MountChecksTest, DeviceClassFromTheMountTable) {
  const std::string f = folder_.path();
  const std::string nfs = Dir("nfs");
  const std::string cd = Dir("cd");
  const std::string cd2 = Dir("cd2");
  const std::string deep = Dir("nfs/deep");
  const std::string proc = Dir("proc");
  // The row for nfs/deep stands before the row for nfs, and both folders hold the path nfs/deep.
  // Taking the last match would give the network class, so the test passes only if the longer
  // mount point wins whatever the order.
  Tables(
      "/dev/root / ext4 rw 0 0\n"
      "/dev/nothing-here " +
          deep +
          " ext4 rw 0 0\n"
          "server:/export " +
          nfs +
          " nfs rw 0 0\n"
          "/dev/sr0 " +
          cd +
          " iso9660 ro 0 0\n"
          "/dev/sr1 " +
          cd2 +
          " iso9660 ro,noexec 0 0\n"
          "proc " +
          proc + " proc rw 0 0\n",
      "");
  struct Case {
    const char* name;
    std::string path;
    int want;
    std::string device;
    bool message;
  };
  // Only the option text "ro" alone gives the CD class here; "ro,noexec" on the same file system
  // type goes on to an examination of the device, which fails with the message. "proc" does not
  // look like a device path, so it ends as plain without that message.
  const Case cases[] = {
      {"nfs", nfs, kClassNetwork, "server:/export", false},
      {"cd read-only", cd, kClassCd, "/dev/sr0", false},
      {"cd with more options is examined", cd2, kClassPlain, "/dev/sr1", true},
      {"deepest mount wins though listed first", deep, kClassPlain, "/dev/nothing-here", true},
      {"not a device path", proc, kClassPlain, "proc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed("");
    // The marker text shows whether the function wrote to the buffer. Every mounted case must
    // replace it, while the missing path after the loop returns 0 and must leave it as it is.
    char device[kMountedDeviceSize] = "untouched";
    EXPECT_EQ(DeviceClassOfPath(c.path.c_str(), device, sizeof device), c.want);
    EXPECT_EQ(std::string(device), c.device);
    EXPECT_EQ(Printed() == "You will not be able to read the disk info.\n", c.message) << Printed();
  }
  char device[kMountedDeviceSize] = "untouched";
  EXPECT_EQ(DeviceClassOfPath(folder_.Path("missing").c_str(), device, sizeof device), 0);
  EXPECT_STREQ(device, "untouched");
}

// Here the class comes from the numbers of the device node that the table names, not from the
// node's name, which is the same in each case. Nothing is really mounted: the table merely claims
// that the node is mounted on the folder.
TEST_F(MountChecksTest, DeviceClassOfBlockDevices) {
  struct Case {
    const char* name;
    unsigned major_number, minor_number;
    int want;
  };
  // Major 3 counts as a hard disk with minor 1 but not with minor 256, so the minor number is
  // tested as well as the major.
  const Case cases[] = {
      {"first IDE controller", 3, 1, kClassHardDisk},
      {"second IDE controller", 22, 64, kClassHardDisk},
      {"floppy", 2, 0, kClassFloppy},
      {"SCSI disk", 8, 0, kClassPlain},
      {"minor number too large", 3, 256, kClassPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string node = folder_.Path("node");
    // mknod fails when the name exists, so the node of the previous case has to go first.
    unlink(node.c_str());
    // Making block device nodes usually takes root rights. The skip returns from the whole test,
    // so the remaining cases are not tried either.
    if (mknod(node.c_str(), S_IFBLK | 0600, makedev(c.major_number, c.minor_number)) != 0) {
      GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    }
    const std::string mounted = Dir("m");
    Tables(node + " " + mounted + " ext2 rw 0 0\n", "");
    char device[kMountedDeviceSize] = "";
    EXPECT_EQ(DeviceClassOfPath(mounted.c_str(), device, sizeof device), c.want);
    EXPECT_EQ(std::string(device), node);
  }
}

// An existing path is the quiet way out: the result is 0, the caller's stat buffer is filled and
// the console stays untouched.
TEST_F(MountChecksTest, CheckMountedExistingPath) {
  struct stat st;
  EXPECT_EQ(CheckMounted(folder_.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Printed(), "");
}

// The only fstab row that holds the path is "/", and that row does not lead to a request to mount
// something. The path is reported as missing instead, and the result is 1.
TEST_F(MountChecksTest, CheckMountedMissingPathOutsideTheTable) {
  Tables("", "/dev/root / ext4 defaults 0 1\n");
  Feed("x\n");
  const std::string path = folder_.Path("missing");
  struct stat st;
  EXPECT_EQ(CheckMounted(path.c_str(), &st), 1);
  EXPECT_EQ(Printed(), "Directory " + path + " not exists\n");
}

TEST_F(MountChecksTest, CheckMountedMissingPathWaitsForNoKeyWithoutQuestions) {
  Tables("", "/dev/root / ext4 defaults 0 1\n");
  struct Case {
    const char* name;
    std::uint8_t no_questions;
    const char* left;  // what the console still holds afterwards
  };
  // Two lines are fed and the next ReadLine shows how many were used up. When questions are
  // allowed, the wait takes "x" and leaves "y"; with NoQuestions set nothing is read, so "x" is
  // still there.
  const Case cases[] = {
      {"asking", 0, "y"},
      {"-Y", 1, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed("x\ny\n");
    CurrentScanState().NoQuestions = c.no_questions;
    const std::string path = folder_.Path("missing");
    struct stat st;
    EXPECT_EQ(CheckMounted(path.c_str(), &st), 1);
    char line[16];
    ASSERT_NE(ReadLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, c.left);
  }
  CurrentScanState().NoQuestions = 0;
}

TEST_F(MountChecksTest, CheckMountedAsksForTheDeepestFileSystem) {
  const std::string a = folder_.Path("a");
  const std::string ab = folder_.Path("a/b");
  // Three rows hold the path a/b/c. The question must name a/b, the deepest, although it is listed
  // before a, and the swap row that comes last must not displace it.
  Tables("", "/dev/root / ext4 defaults 0 1\n/dev/sdb1 " + ab +
                 " ext4 noauto 0 0\n"
                 "/dev/sdb2 " +
                 a + " ext4 noauto 0 0\n/dev/sdb3 " + a + " swap sw 0 0\n");
  struct Case {
    const char* name;
    const char* input;
    int questions;
  };
  // Escape and the end of input both give up after one question. Any other key makes the function
  // look again, and as the path is still missing, "x" followed by Escape prints the question
  // twice. The result is 1 in all three cases.
  const Case cases[] = {
      {"escape skips", "\x1b\n", 1},
      {"end of input skips", "", 1},
      {"another key asks again", "x\n\x1b\n", 2},
  };
  const std::string path = ab + "/c";
  const std::string question =
      "Object " + path + " not mounted on " + ab + ".\nMount it and press any key or press ESC\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed(c.input);
    struct stat st;
    EXPECT_EQ(CheckMounted(path.c_str(), &st), 1);
    std::string want;
    for (int i = 0; i < c.questions; ++i) want += question;
    EXPECT_EQ(Printed(), want);
  }
}

TEST_F(MountChecksTest, CheckMountedComparesWholeComponents) {
  const std::string a = folder_.Path("a");
  Tables("", "/dev/sdb2 " + a + " ext4 noauto 0 0\n");
  struct Case {
    const char* name;
    std::string path;
    bool asks;
  };
  // Both negative paths begin with the text of the folder. "a/../elsewhere" leaves it again
  // through "..", and "ab/x" merely has a longer first name, so a plain prefix comparison would
  // ask wrongly in both.
  const Case cases[] = {
      {"below the folder", a + "/x", true},
      {"climbs out of it", a + "/../elsewhere", false},
      {"a longer name", a + "b/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed("\x1b\n");
    struct stat st;
    EXPECT_EQ(CheckMounted(c.path.c_str(), &st), 1);
    const bool asked = Printed().find(" not mounted on " + a + ".") != std::string::npos;
    EXPECT_EQ(asked, c.asks) << Printed();
  }
}

TEST_F(MountChecksTest, CheckMountedStopsAfterAnInterrupt) {
  const std::string a = folder_.Path("a");
  Tables("", "/dev/sdb2 " + a + " ext4 noauto 0 0\n");
  Feed("x\nx\nx\n");
  // This is the state OnScanInterrupt leaves behind. The call has to come back with 1 even though
  // key presses are waiting that would otherwise mean "try again".
  CurrentScanState().GoOn = 0;
  struct stat st;
  EXPECT_EQ(CheckMounted((a + "/x").c_str(), &st), 1);
}

TEST_F(MountChecksTest, ReadLine) {
  // The second line has 300 characters for a buffer of 256. It is cut to 255 plus the terminator,
  // and the other 45 are thrown away, since the next call must give "third". That last line has no
  // newline and still counts; only then comes null.
  Feed("first\n" + std::string(300, 'y') + "\nthird");
  char buffer[256];
  ASSERT_NE(ReadLine(buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "first");
  ASSERT_NE(ReadLine(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(std::string(buffer), std::string(255, 'y'));
  ASSERT_NE(ReadLine(buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "third");
  EXPECT_EQ(ReadLine(buffer, sizeof buffer), nullptr);
}

// The mount point is on record as mounted, so umount has to run before mount. The folder itself is
// not made here, so the dialog must create it, or the script's touch would fail.
TEST_F(MountChecksTest, DisketteDialogWithTypedDeviceAndMountPoint) {
  const std::string point = folder_.Path("floppy");
  MountCommands commands;
  commands.umount = StandIn("umount", "exit 0\n");
  // The arguments are -tvfat, -r, the device and the mount point, so $4 is the mount point. The
  // new file plays the part of the diskette's contents, which the dialog looks for under the last
  // component of the wanted path.
  commands.mount = StandIn("mount", "touch \"$4/tez.set\"\n");
  SetMountCommands(commands);
  Tables("/dev/root / ext4 rw 0 0\n/dev/old " + point + " vfat ro 0 0\n", "");
  // Ok to the offer, Cancel to the defaults, the device, the mount point, Enter for the diskette.
  Feed("o\nc\n/dev/test0\n" + point + "\n\n");
  EXPECT_EQ(MountBaseDiskette("/some/where/tez.set"), 1);
  EXPECT_EQ(Calls(), "umount " + point + "\nmount -tvfat -r /dev/test0 " + point + "\n");
  char buffer[4096];
  ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(std::string(buffer), point);
  const std::string printed = Printed();
  EXPECT_NE(printed.find("Can't open /some/where/tez.set. If you insert diskette with this file,\n"
                         "I trying to mount it. Do you want do this?"),
            std::string::npos)
      << printed;
  // Typed answers do not appear in the captured output, so the prompts follow each other without a
  // line break. The brackets show the defaults that the typed values replace.
  EXPECT_NE(printed.find("Type mount device and press ENTER [/dev/fd0]:Type mount point and press "
                         "ENTER [/mnt/floppy]:Trying mount /dev/test0 on " +
                         point),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Please insert diskette with antiviral bases and press ENTER\n"),
            std::string::npos);
}

// Cancel at the first offer gives 0 before any command is run, so the log stays empty.
TEST_F(MountChecksTest, DisketteDialogDeclined) {
  MountCommands commands;
  commands.mount = StandIn("mount", "exit 0\n");
  SetMountCommands(commands);
  Feed("c\n");
  EXPECT_EQ(MountBaseDiskette("tez.set"), 0);
  EXPECT_EQ(Calls(), "");
}

// Without anybody to insert a diskette nothing is mounted: automatic answers give "no diskette" at
// once (what is mounted on the mount point stays), and the end of input at any question or prompt
// ends the dialog.
TEST_F(MountChecksTest, DisketteDialogWithoutAUser) {
  const std::string point = Dir("floppy");
  // The defaults describe a user who is asked and gives no answer, so each row names only what
  // differs from that.
  struct Case {
    const char* name;
    std::uint8_t no_questions = 0;
    std::int32_t daemon_mode = 0;
    std::string input = "";
    bool want_question = true;
    std::string want_calls = "";
  };
  // The first two rows feed answers that would accept everything, which proves that the automatic
  // modes do not read them: not even the offer is printed. In the last row the input ends after
  // the mount point, so umount has run but mount has not.
  const Case cases[] = {
      {.name = "automatic answers", .no_questions = 1, .input = "o\no\n\n", .want_question = false},
      {.name = "daemon mode", .daemon_mode = 1, .input = "o\no\n\n", .want_question = false},
      {.name = "end of input at the offer"},
      {.name = "end of input at the device prompt", .input = "o\nc\n"},
      {.name = "end of input at the mount point prompt", .input = "o\nc\n/dev/test0\n"},
      {.name = "end of input instead of Enter",
       .input = "o\nc\n/dev/test0\n" + point + "\n",
       .want_calls = "umount " + point + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripts append to the log, so it is removed to keep the calls of one case out of the
    // next.
    unlink(folder_.Path("calls.log").c_str());
    MountCommands commands;
    commands.umount = StandIn("umount", "exit 0\n");
    commands.mount = StandIn("mount", "touch \"$4/tez.set\"\n");
    SetMountCommands(commands);
    Tables("/dev/old " + point + " vfat ro 0 0\n", "");
    CurrentScanState().NoQuestions = c.no_questions;
    CurrentScanState().DaemonMode = c.daemon_mode;
    Feed(c.input);
    EXPECT_EQ(MountBaseDiskette("/some/where/tez.set"), 0);
    CurrentScanState().DaemonMode = 0;
    EXPECT_EQ(Calls(), c.want_calls);
    const std::string printed = Printed();
    EXPECT_EQ(printed.find("Can't open /some/where/tez.set.") != std::string::npos, c.want_question)
        << "got: " << printed;
    EXPECT_EQ(WorkingFolder(), start_);
  }
}

// The end of input where the "insert diskette" line waits for Enter: the unmount has been done,
// but nothing is mounted and the working folder stays.
TEST_F(MountChecksTest, MountDeviceWithoutTheKey) {
  const std::string point = Dir("floppy");
  MountCommands commands;
  commands.mount = StandIn("mount", "exit 0\n");
  SetMountCommands(commands);
  // With empty tables there is nothing to unmount at the point, so an empty log here means that
  // mount was not run.
  Tables("", "");
  Feed("");
  EXPECT_EQ(MountDevice("-tvfat", "/dev/test0", point.c_str()), -1);
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(WorkingFolder(), start_);
}

TEST_F(MountChecksTest, FailedUnmountLeavesTheMountAlone) {
  const std::string point = Dir("floppy");
  MountCommands commands;
  commands.umount = StandIn("umount", "exit 1\n");
  commands.mount = StandIn("mount", "exit 0\n");
  SetMountCommands(commands);
  Tables("/dev/old " + point + " vfat ro 0 0\n", "");
  // No input is fed because the call must fail before the prompt for the diskette. Mounting over a
  // file system that could not be unmounted would hide it, so mount must not appear in the log.
  EXPECT_EQ(MountDevice("-tvfat", "/dev/test0", point.c_str()), -1);
  EXPECT_EQ(Calls(), "umount " + point + "\n");
  char buffer[4096];
  ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(std::string(buffer), start_);
}

TEST_F(MountChecksTest, MountWithoutTypeOption) {
  const std::string point = Dir("floppy");
  MountCommands commands;
  commands.mount = StandIn("mount", "exit 3\n");
  SetMountCommands(commands);
  Tables("", "");
  Feed("\n");
  // A null type must drop the argument altogether, not pass an empty one, as the logged line
  // shows. The script's exit status 3 is turned into -1.
  EXPECT_EQ(MountDevice(nullptr, "/dev/test0", point.c_str()), -1);
  EXPECT_EQ(Calls(), "mount -r /dev/test0 " + point + "\n");
}

// The real /bin/mount and /bin/umount paths with the default device and mount point taken by Ok,
// inside a mount namespace of the test's own where recording stand-ins lie over both programs and
// a test folder over /mnt.
TEST_F(MountChecksTest, DefaultDisketteInAMountNamespace) {
  const std::string mnt = Dir("mnt");
  const std::string mount_stand_in = StandIn("mount", "touch \"$4/tez.set\"\n");
  const std::string umount_stand_in = StandIn("umount", "exit 0\n");
  Tables("", "");
  // Buffered output is copied by fork and could otherwise be written by both processes.
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, because test failures recorded in it would not
  // reach the parent. It leaves with _exit so that the fixture's teardown does not run a second
  // time on the shared folder. Status 77 means that the system refused the setup.
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    // A new namespace can still share mount events with the old one. Making all mounts private
    // keeps the bind mounts below from showing up on the real system.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount(mount_stand_in.c_str(), "/bin/mount", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    if (mount(umount_stand_in.c_str(), "/bin/umount", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    if (mount(mnt.c_str(), "/mnt", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    Feed("o\no\n\n");
    const int found = MountBaseDiskette("tez.set");
    char buffer[4096];
    const bool in_point =
        getcwd(buffer, sizeof buffer) != nullptr && std::string(buffer) == "/mnt/floppy";
    _exit(found == 1 && in_point ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Calls(), "mount -tvfat -r /dev/fd0 /mnt/floppy\n");
  // The child's /mnt was this folder, so what it made there is still visible under the folder's
  // own path after the namespace has gone.
  struct stat st;
  EXPECT_EQ(stat((mnt + "/floppy/tez.set").c_str(), &st), 0) << "the mount point was not made";
}

}  // namespace
