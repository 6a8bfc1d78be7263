/*
 * Drives the path of a package with real files, signatures and programs: verification, the
 * exclusive copy into a work folder, unpacking under limits and the check of the unpacked tree.
 * Each stage is tested by itself, so a tree for the check is built by hand and the archive for
 * unpacking is made with tar and never signed. Tests that need a signed package get it from the
 * fixture, and everything is written below folder_. Tables of cases use a new tree folder per
 * case, so that leftovers of one cannot change the count or the result of the next.
 */
#include "installer/package_unpack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/installer_test_support.h"
#include "installer/run_state.h"
#include "support/unique_fd.h"

namespace {

using installer_test::InstallerTest;

// Adds to the shared installer fixture a maker of package files, signed by one key, by both or by
// none, so that a test chooses only what the verifier is to meet.
class PackageTest : public InstallerTest {
 protected:
  // Writes `text` signed with the keys named ("dev", "vendor") into `name`.
  std::string Signed(const std::string& name, const std::string& text,
                     const std::vector<std::string>& keys) {
    testkit::SigningKey dev;
    testkit::SigningKey vendor;
    std::string error;
    // Failures here are EXPECT, not ASSERT, because a fatal assertion returns without a value and
    // cannot stand in a function that returns a string.
    EXPECT_TRUE(testkit::LoadDevKey(&dev, &error)) << error;
    EXPECT_TRUE(testkit::LoadDevVendorKey(&vendor, &error)) << error;
    std::vector<const testkit::SigningKey*> chosen;
    // Any name other than "dev" selects the vendor key, so a misspelt name does not fail here.
    for (const std::string& key : keys) chosen.push_back(key == "dev" ? &dev : &vendor);
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // With no keys the signing step is skipped and the file holds the bare text, which gives the
    // unsigned case.
    if (!chosen.empty()) {
      EXPECT_TRUE(testkit::SignBytes(&bytes, chosen, &error)) << error;
    }
    const std::string path = folder_.Path(name);
    EXPECT_TRUE(testkit::WriteFileBytes(path, bytes, &error)) << error;
    return path;
  }
};

TEST_F(PackageTest, VerifiesWithTheBuiltInKeyAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool flip = false;
    int want;
  };
  const Case cases[] = {
      {.name = "development key", .keys = {"dev"}, .want = kPackageVerified},
      {.name = "two keys", .keys = {"dev", "vendor"}, .want = kPackageVerified},
      {.name = "vendor key only", .keys = {"vendor"}, .want = kPackageCorrupted},
      {.name = "unsigned", .keys = {}, .want = kPackageCorrupted},
      {.name = "flipped byte", .keys = {"dev"}, .flip = true, .want = kPackageCorrupted},
  };
  const std::string data(300, 'p');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is rewritten for each case, so a byte changed by one case does not reach
    // another.
    const std::string path = Signed("package.tgz", data, c.keys);
    if (c.flip) {
      UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
      // Offset 10 lies within the 300 signed bytes, and 'q' replaces a 'p' there: the length stays
      // 300 and the signature stays in place, so only the content can make the check fail.
      ASSERT_EQ(pwrite(fd.Get(), "q", 1, 10), 1);
    }
    EXPECT_EQ(VerifyPackageFile(path), c.want);
  }
  // A file that cannot be opened has its own result, distinct from a bad signature.
  EXPECT_EQ(VerifyPackageFile(folder_.Path("missing.tgz")), kPackageUnreadable);
}

TEST_F(PackageTest, CopiesAndCutsAtTheSignedLength) {
  const std::string data(1000, 'd');
  const std::string path = Signed("two.tgz", data, {"dev", "vendor"});
  ASSERT_EQ(mkdir(folder_.Path("work").c_str(), 0700), 0);
  UniqueFd work(open(folder_.Path("work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(CopyVerifiedPackage(path, 0, work.Get(), "package"), 0);
  // Equality with the 1000 original bytes shows that both signatures were cut off the copy.
  EXPECT_EQ(testkit::ReadWholeFile(folder_.Path("work/package")), data);
  // The copy is made exclusively: a name already there is never written through.
  EXPECT_EQ(CopyVerifiedPackage(path, 0, work.Get(), "package"), kExitPackageNotCopied);
  // A package named through a link is the file it leads to; a FIFO never blocks the copy.
  ASSERT_EQ(symlink(path.c_str(), folder_.Path("link.tgz").c_str()), 0);
  // The new name "other" is needed because "package" is already taken in the work folder.
  EXPECT_EQ(CopyVerifiedPackage(folder_.Path("link.tgz"), 0, work.Get(), "other"), 0);
  EXPECT_EQ(testkit::ReadWholeFile(folder_.Path("work/other")), data);
  ASSERT_EQ(mkfifo(folder_.Path("fifo.tgz").c_str(), 0600), 0);
  EXPECT_EQ(CopyVerifiedPackage(folder_.Path("fifo.tgz"), 0, work.Get(), "fifo"),
            kExitPackageMissing);
  const std::string bad = Signed("bad.tgz", data, {"vendor"});
  // The source opens and is a regular file, so the refusal comes from verifying the copy and is
  // kExitPackageNotCopied, not kExitPackageMissing.
  EXPECT_EQ(CopyVerifiedPackage(bad, 0, work.Get(), "bad"), kExitPackageNotCopied);
}

TEST_F(PackageTest, UnpackedTreesHoldPlainFilesAndOneProfile) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* link = nullptr;
    int want;
    const char* want_profile = "";
  };
  const Case cases[] = {
      {.name = "one profile",
       .files = {"a", "sub/install.prf"},
       .want = 0,
       .want_profile = "sub/install.prf"},
      {.name = "no profile", .files = {"a", "install.prf.old", "x.tgz"}, .want = kExitNoProfile},
      {.name = "two profiles", .files = {"install.prf", "sub/install.prf"}, .want = kExitNoProfile},
      {.name = "a link", .files = {"install.prf"}, .link = "passwd", .want = kExitNoProfile},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tree = folder_.Path("tree" + std::to_string(n++));
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    // Every tree gets this folder, even when no file goes into it, so an empty folder must not
    // count against a tree.
    mkdir((tree + "/sub").c_str(), 0700);
    for (const std::string& file : c.files) {
      // Write is given a path relative to folder_, so the prefix and its slash are cut off:
      // "<folder>/tree0" becomes "tree0", then "/sub/install.prf" is added.
      folder_.Write(tree.substr(folder_.path().size() + 1) + "/" + file, "x");
    }
    if (c.link != nullptr) {
      // The target normally exists and is readable, and the tree has its one profile, so the link
      // alone causes the refusal.
      ASSERT_EQ(symlink("/etc/passwd", (tree + "/" + c.link).c_str()), 0);
    }
    std::string profile;
    EXPECT_EQ(CheckUnpackedTree(tree, &profile), c.want);
    // On success the profile is the full path, such as "<tree>/sub/install.prf"; after a refusal
    // it must be empty, even when a profile was there to be found.
    EXPECT_EQ(profile, c.want != 0 ? "" : tree + "/" + c.want_profile);
  }
}

TEST_F(PackageTest, ProgramsComeFromTheFixedPath) {
  EXPECT_EQ(FindFixedProgram("tar"), "/usr/bin/tar");
  EXPECT_EQ(FindFixedProgram("no-such-program-here"), "");
  // The argument after the script of "sh -c" becomes $0, so the script compares its PATH with
  // kFixedProgramPath. An empty HOME shows that the caller's environment is not passed on.
  EXPECT_EQ(RunCleanProgram(
                "/bin/sh",
                {"sh", "-c", "test \"$PATH\" = \"$0\" && test -z \"$HOME\"", kFixedProgramPath}, "",
                {}, true),
            0);
  EXPECT_EQ(RunCleanProgram("/bin/sh", {"sh", "-c", "exit 3"}, "", {}, true), 3);
  // A path that does not exist gives 127, the status shells use for a command not found.
  EXPECT_EQ(RunCleanProgram("/no/such/program", {"x"}, "", {}, true), 127);
}

TEST_F(PackageTest, UnpackingStopsAtItsLimits) {
  struct Case {
    const char* name;
    const char* script;
    bool want_exceeded;
    std::uint64_t files = 10;  // the entries the case may unpack to
  };
  const Case cases[] = {
      {.name = "within",
       .script = "printf x > a && mkdir b && printf y > b/c",
       .want_exceeded = false},
      {.name = "one large file", .script = "head -c 5000 /dev/zero > a", .want_exceeded = true},
      {.name = "many files",
       .script = "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do : > f$i; done",
       .want_exceeded = true},
      // Few entries, but deeper than any package is: a walk that stopped looking deeper would
      // take it for within.
      {.name = "deep",
       .script = "mkdir -p d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/"
                 "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d",
       .want_exceeded = true,
       .files = 1000},
      // Endless: only the limit stops it, and with it every process of its group.
      {.name = "endless",
       .script = "i=0; while :; do i=$((i+1)); : > f$i; sleep 0.001 & done",
       .want_exceeded = true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tree = folder_.Path("tree" + std::to_string(n++));
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    bool exceeded = false;
    // The default limits are 1000 bytes and 10 entries. "within" makes 3 entries (a, b, b/c) with
    // 2 bytes; the large file asks for 5000 bytes, and the loop makes 12 files. The deep case
    // allows 1000 entries, so that depth and not the count has to stop it.
    const int status = RunBoundedProgram("/bin/sh", {"sh", "-c", c.script}, tree,
                                         UnpackLimits{.bytes = 1000, .files = c.files}, &exceeded);
    EXPECT_EQ(exceeded, c.want_exceeded) << "status " << status;
    // The status is checked only for a run that stayed within its limits, as a stopped one has no
    // exit status of its own.
    if (!c.want_exceeded) {
      EXPECT_EQ(status, 0);
    }
  }
}

TEST_F(PackageTest, ABombOfRepeatedBytesIsRefused) {
  // 2 MB of zeros pack into a few hundred bytes; the limits here allow 1 MB.
  const std::string source = folder_.Path("source");
  ASSERT_EQ(mkdir(source.c_str(), 0700), 0);
  folder_.Write("source/install.prf", "[Common]\n");
  folder_.Write("source/zeros", std::string(2 << 20, '\0'));
  const std::string package = folder_.Path("bomb.tar.bz2");
  // With -C and "." the archive holds relative names, so it unpacks below whichever folder is
  // given.
  ASSERT_EQ(
      RunCleanProgram("/usr/bin/tar", {"tar", "cjf", package, "-C", source, "."}, "", {}, true), 0);
  const std::string tree = folder_.Path("tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  // The few entries are far below 100, so the 2097152 zeros against the 1048576 allowed cause the
  // refusal.
  EXPECT_EQ(
      UnpackPackage(kArchiveBz2, package, "bomb.tar.bz2", tree, {.bytes = 1 << 20, .files = 100}),
      kExitNoProfile);
  EXPECT_NE(Console().find("Package bomb.tar.bz2 unpacks to more than 1048576 bytes or 100 "
                           "files, or to folders more than 64 deep. Refused.\n"),
            std::string::npos)
      << Console();
  // Within larger limits the same package unpacks.
  const std::string second = folder_.Path("second");
  // A fresh folder, since the stopped run may have left part of the files in the first one.
  ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
  EXPECT_EQ(
      UnpackPackage(kArchiveBz2, package, "bomb.tar.bz2", second, {.bytes = 4 << 20, .files = 100}),
      0);
  // One value for each branch: 1000 bytes times 100 is below the 64 MiB floor, so the floor holds;
  // 10 MiB gives 1000 MiB, between the bounds; 1 GiB would give 100 GiB and is held to the 2 GiB
  // ceiling.
  EXPECT_EQ(UnpackLimitsFor(1000).bytes, kUnpackFloorBytes);
  EXPECT_EQ(UnpackLimitsFor(10ULL << 20).bytes, 1000ULL << 20);
  EXPECT_EQ(UnpackLimitsFor(1ULL << 30).bytes, kUnpackCeilingBytes);
}

}  // namespace
