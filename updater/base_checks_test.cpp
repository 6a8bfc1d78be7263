/*
 * Runs the set-file check, the user-level base check and the set-file installer on small bases
 * built in temporary folders, then compares result codes, error bits, console text and the files
 * left behind. The fixture supplies two signed bases, and most tests walk a table of cases, each
 * with its own UpdaterState so that error bits do not carry over. A ConsoleCapture made before the
 * call feeds the typed answers and collects the messages. The install tests also need a locked
 * base folder, which is passed to InstallSetFile.
 */
#include "updater/base_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "signature/file_calls.h"
#include "support/prompts.h"
#include "testkit/temp_folder.h"
#include "updater/base_install.h"
#include "updater/updater_test_support.h"

namespace {

using testkit::FolderNames;
using testkit::ReadWholeFile;
using updater_test::Base;
using updater_test::ConsoleCapture;
using updater_test::Signed;

class SetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)RegisterFileCalls();
    // ASSERT rather than EXPECT, because without a folder the file writes that follow would mean
    // nothing.
    ASSERT_TRUE(folder_.ok());
    kernel_ = Signed(Base(64, 2001, 3, 7, {{0, 2}}));
    daily_ = Signed(Base(64, 2001, 4, 1, {{0, 3}}));
  }
  // The assumed yes is set through a free function and outlives the fixture object. Tests that
  // answer questions by typed keys, such as InstallIsWholeOrNothing, never set it themselves and
  // depend on this reset.
  void TearDown() override { SetAssumeYes(false); }

  testkit::TempFolder folder_;
  std::string kernel_;
  std::string daily_;
};

TEST_F(SetFileTest, CheckPass) {
  struct Case {
    const char* name;
    const char* set_text;
    bool daily_corrupt = false;
    bool assume_yes = false;
    // Answers typed at the skip question: "n" keeps a corrupted base in use, so its records still
    // count. With assume_yes the base is skipped without any key.
    const char* keys = "";
    int want = 0;
    std::uint32_t want_records = 0;
    std::uint32_t want_error_bits = 0;
  };
  // A wrong kernel line or a missing base does not stop the pass: the records of the bases that
  // were found are still counted. Comment lines are passed over when the kernel line is looked
  // for, so the kernel may stand third in the file but must be the first base named.
  const Case cases[] = {
      {.name = "whole", .set_text = "kernel.tzb\r\ndaily.tzb\r\n", .want = 0, .want_records = 5},
      {.name = "comments first",
       .set_text = ";x\r\n;y\r\nkernel.tzb\r\ndaily.tzb\r\n",
       .want = 0,
       .want_records = 5},
      {.name = "kernel line names another base",
       .set_text = "daily.tzb\r\nkernel.tzb\r\n",
       .want = kSetFileKernelFailed,
       .want_records = 5},
      {.name = "capitals found in small letters",
       .set_text = "KERNEL.TZB\nDAILY.TZB\n",
       .want = 0,
       .want_records = 5},
      {.name = "missing base",
       .set_text = "kernel.tzb\nnone.tzb\n",
       .want = kSetFileBaseMissing,
       .want_records = 2},
      {.name = "corrupted, skipped",
       .set_text = "kernel.tzb\ndaily.tzb\n",
       .daily_corrupt = true,
       .assume_yes = true,
       .want = kBaseCorrupted,
       .want_records = 2,
       .want_error_bits = kErrorCorrupted},
      {.name = "corrupted, kept",
       .set_text = "kernel.tzb\ndaily.tzb\n",
       .daily_corrupt = true,
       .keys = "n\n",
       .want = 0,
       .want_records = 5,
       .want_error_bits = kErrorCorrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string daily = daily_;
    // One flipped bit breaks the signature but must leave the header and its table readable, as
    // "corrupted, kept" still expects 2 + 3 = 5 records. Move the position only with that in mind.
    if (c.daily_corrupt) daily[100] ^= 1;
    // The files are written anew for each case, so a daily base corrupted by one case is whole
    // again in the next.
    folder_.Write("kernel.tzb", kernel_);
    folder_.Write("daily.tzb", daily);
    folder_.Write("tez.set", c.set_text);
    ConsoleCapture console(c.keys);
    SetAssumeYes(c.assume_yes);
    UpdaterState state;
    std::string name = "tez.set";
    EXPECT_EQ(CheckSetFilePass(folder_.path(), &name, kCheckReport, state), c.want)
        << console.Text();
    // The statistics are reached through a function and not through `state`, yet each case expects
    // its own count. The pass therefore has to start from zero: a second whole check gives 5
    // again, not 10.
    EXPECT_EQ(CurrentBaseStatistics().records, c.want_records);
    EXPECT_EQ(state.error_bits, c.want_error_bits);
    // A check never changes what it checks.
    EXPECT_EQ(ReadWholeFile(folder_.Path("tez.set")), c.set_text);
  }
}

// Needs no folder or signature, so it stands outside the fixture.
TEST(PlainBaseNameTest, Cases) {
  struct Case {
    const char* name;
    bool want;
  };
  // The refused names break one rule each: a leading dot, a slash, a leading hyphen, no
  // characters, a blank, a tab, a line feed at the end, bytes outside ASCII. The third accepted
  // name shows that a hyphen is allowed after the first place.
  const Case cases[] = {
      {"kernel.tzb", true}, {"TEZ.VND", true},     {"daily_2-1+x.tzb", true},
      {".wgetrc", false},   {"..", false},         {"a/b", false},
      {"-O", false},        {"", false},           {"a b", false},
      {"a\tb", false},      {"wget.loc\n", false}, {"\xc3\xa9.tzb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlainBaseName(c.name), c.want);
  }
  // 256 letters is one more than the longest name allowed, 255.
  EXPECT_FALSE(IsPlainBaseName(std::string(256, 'a')));
}

TEST_F(SetFileTest, OptimiseNamesInSmallLettersKeepingTheSignature) {
  struct Case {
    const char* name;
    bool sign;
    const char* want_names;  // in the folder afterwards
    bool want_kept;          // the set file keeps its bytes
    const char* want_text;   // on the console
  };
  // Both cases rename the set file itself, since a name is not part of the signed bytes.
  // Lower-casing the lines inside would break the signature, so a signed set keeps its text, and
  // its bases keep the capitals by which that text names them.
  const Case cases[] = {
      {"unsigned set file rewritten", false, "daily.tzb kernel.tzb tez.set ", false, ""},
      {"signed set file kept, with the bases it names in capitals", true,
       "Daily.tzb KERNEL.TZB tez.set ", true, "Set-file TEZ.SET is signed: it is kept as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, because this mode renames files: small-letter names left by the
    // first case would otherwise stand beside the capitals written for the second.
    testkit::TempFolder folder;
    folder.Write("KERNEL.TZB", kernel_);
    folder.Write("Daily.tzb", daily_);
    const std::string data = "KERNEL.TZB\r\nDaily.tzb\r\n";
    const std::string set = c.sign ? Signed(data) : data;
    folder.Write("TEZ.SET", set);
    ConsoleCapture console("");
    UpdaterState state;
    std::string name = "TEZ.SET";
    EXPECT_EQ(CheckSetFilePass(folder.path(), &name, kCheckOptimise, state), 0) << console.Text();
    // The pass hands the new name back through `name`, and later reads have to use it, as the old
    // name is gone.
    EXPECT_EQ(name, "tez.set");
    std::string names;
    // A blank follows every name, the last one too, which is why the wanted strings end in a
    // blank.
    for (const std::string& n : FolderNames(folder.path())) names += n + " ";
    EXPECT_EQ(names, c.want_names);
    // For the signed case the comparison covers the signature as well as the text. The rewritten
    // set keeps its CR LF line ends.
    EXPECT_EQ(ReadWholeFile(folder.Path("tez.set")),
              c.want_kept ? set : std::string("kernel.tzb\r\ndaily.tzb\r\n"));
    // An empty wanted text is found at position 0 in any string, so cases that expect no
    // particular message pass here.
    EXPECT_NE(console.Text().find(c.want_text), std::string::npos) << console.Text();
  }
}

// A small-letter name that is taken is said, and nothing is replaced.
TEST_F(SetFileTest, OptimiseSaysWhenTheSmallNameIsTaken) {
  // Needs a file system that tells letter case apart, as tez.set and TEZ.SET must exist side by
  // side.
  folder_.Write("kernel.tzb", kernel_);
  folder_.Write("tez.set", "kernel.tzb\r\n");
  folder_.Write("TEZ.SET", "kernel.tzb\r\n");
  ConsoleCapture console("");
  UpdaterState state;
  std::string name = "TEZ.SET";
  // A rename that cannot be done is only reported: the result stays 0 and `name` keeps the
  // capitals, so the caller goes on with the file it asked for.
  EXPECT_EQ(CheckSetFilePass(folder_.path(), &name, kCheckOptimise, state), 0) << console.Text();
  EXPECT_EQ(name, "TEZ.SET");
  EXPECT_NE(console.Text().find("TEZ.SET is not renamed to tez.set: a file of that name exists."),
            std::string::npos)
      << console.Text();
}

TEST_F(SetFileTest, CheckBasesMessages) {
  folder_.Write("kernel.tzb", kernel_);
  folder_.Write("daily.tzb", daily_);
  folder_.Write("tez.set", "kernel.tzb\ndaily.tzb\n");
  ConsoleCapture console("");
  UpdaterState state;
  std::string set_file = "tez.set";
  EXPECT_EQ(CheckBases(folder_.path(), &set_file, kCheckReport, state), kBasesLoaded);
  // The 5 records are the sum over both bases, while the date is the later of the two, that of the
  // daily base.
  EXPECT_NE(console.Text().find("Antiviral databases were loaded. Known records: 5\n"
                                "Last update:  01.04.2001,  5 records.\n"),
            std::string::npos)
      << console.Text();
  // The bases are still in the folder, so the result turns on the set file alone.
  set_file = "none.set";
  EXPECT_EQ(CheckBases(folder_.path(), &set_file, kCheckQuiet, state), kBasesNotFound);
}

// Shares one base folder and one lock among the cases. The case that installs must stay last,
// because the refused ones before it expect the old set to be still in place.
TEST_F(SetFileTest, InstallIsWholeOrNothing) {
  testkit::TempFolder base;
  base.Write("kernel.tzb", "old kernel");
  base.Write("tez.set", "old set");
  BaseFolderLock lock;
  ASSERT_EQ(lock.Lock(base.path()), 0);
  struct Case {
    const char* name;
    const char* set_text;
    const char* keys;
    bool want_installed;
    std::uint32_t want_bits;
  };
  const Case cases[] = {
      {.name = "missing base",
       .set_text = "kernel.tzb\nnone.tzb\n",
       .keys = "",
       .want_installed = false,
       .want_bits = kErrorNotUpdated},
      {.name = "no kernel line",
       .set_text = "daily.tzb\n",
       .keys = "",
       .want_installed = false,
       .want_bits = kErrorNotUpdated},
      {.name = "corrupted kernel skipped",
       .set_text = "kernel.tzb\ndaily.tzb\n",
       .keys = "y\n",
       .want_installed = false,
       .want_bits = kErrorNotUpdated | kErrorCorrupted},
      {.name = "whole",
       .set_text = "kernel.tzb\ndaily.tzb\n",
       .keys = "",
       .want_installed = true,
       .want_bits = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string kernel = kernel_;
    // The case name decides whether the kernel is damaged, so renaming that case changes what it
    // tests.
    if (std::string(c.name).find("corrupted") != std::string::npos) kernel[90] ^= 1;
    folder_.Write("kernel.tzb", kernel);
    folder_.Write("daily.tzb", daily_);
    // The set file is signed so that no question about it comes up and the typed "y" reaches the
    // question about the damaged kernel. Skipping the kernel then makes the whole install fail.
    folder_.Write("tez.set", Signed(std::string(c.set_text)));
    ConsoleCapture console(c.keys);
    UpdaterState state;
    state.set_file = "tez.set";
    (void)InstallSetFile(folder_.path(), "tez.set", lock, state);
    EXPECT_EQ(state.error_bits, c.want_bits) << console.Text();
    EXPECT_EQ(ReadWholeFile(base.Path("kernel.tzb")) == kernel_, c.want_installed);
    if (!c.want_installed) {
      EXPECT_EQ(ReadWholeFile(base.Path("tez.set")), "old set");
      // The exact list shows that a refused install leaves no partly copied or temporary file
      // behind; besides the two old files only the lock file is there.
      EXPECT_EQ(FolderNames(base.path()),
                (std::vector<std::string>{".tzlock", "kernel.tzb", "tez.set"}));
    }
  }
  // The source folder is never written.
  EXPECT_EQ(FolderNames(folder_.path()),
            (std::vector<std::string>{"daily.tzb", "kernel.tzb", "tez.set"}));
}

// The set file of a folder or archive is tested as a fetched one is: unsigned, it is asked about,
// and under -y refused unless -yu.
TEST_F(SetFileTest, InstallTestsTheSetFileSignature) {
  struct Case {
    const char* name;
    bool sign;
    bool assume_yes;
    bool accept_unsigned;
    const char* keys;
    bool want_installed;
    std::uint32_t want_bits;
    const char* want_text;
  };
  // The corrupted bit records that the set file failed its test and stays set even when the
  // install goes on. The declined bit is added only when the answer was no, whether typed or given
  // by -y without -yu.
  const Case cases[] = {
      {"signed", true, true, false, "", true, 0, ""},
      {"unsigned under -y", false, true, false, "", false, kErrorCorrupted | kErrorDeclined,
       "No: -y installs unsigned files only as -yu."},
      {"unsigned under -yu", false, true, true, "", true, kErrorCorrupted, "tez.set was corrupted"},
      {"unsigned, answered no", false, false, false, "n\n", false, kErrorCorrupted | kErrorDeclined,
       "Set-file didn't signed."},
      {"unsigned, answered yes", false, false, false, "y\n", true, kErrorCorrupted,
       "Set-file didn't signed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new base folder for each case, as an installed kernel left from an earlier case would make
    // a later refusal look like an install.
    testkit::TempFolder base;
    base.Write("tez.set", "old set");
    BaseFolderLock lock;
    ASSERT_EQ(lock.Lock(base.path()), 0);
    folder_.Write("kernel.tzb", kernel_);
    folder_.Write("daily.tzb", daily_);
    const std::string set = "kernel.tzb\r\ndaily.tzb\r\n";
    folder_.Write("tez.set", c.sign ? Signed(set) : set);
    ConsoleCapture console(c.keys);
    SetAssumeYes(c.assume_yes);
    UpdaterState state;
    // The assumed yes is kept in two places, the prompts and the updater state, and both must
    // agree to stand for one command line.
    state.assume_yes = c.assume_yes ? 1 : 0;
    state.accept_unsigned = c.accept_unsigned;
    state.set_file = "tez.set";
    (void)InstallSetFile(folder_.path(), "tez.set", lock, state);
    EXPECT_EQ(state.error_bits, c.want_bits) << console.Text();
    EXPECT_EQ(ReadWholeFile(base.Path("kernel.tzb")) == kernel_, c.want_installed)
        << console.Text();
    if (!c.want_installed) {
      EXPECT_EQ(ReadWholeFile(base.Path("tez.set")), "old set");
    }
    EXPECT_NE(console.Text().find(c.want_text), std::string::npos) << console.Text();
  }
}

// A set file that leaves out a base of the installed set, with no base of that date or later in
// its place, is older than the installed one: not installed unless -g.
TEST_F(SetFileTest, InstallRefusesAnOlderSetUnlessAllowed) {
  // Weekly has the latest date of the four bases and extra the earliest, so a set that trades
  // weekly for extra goes back from 02.05.2001 to 09.01.2000.
  const std::string weekly = Signed(Base(64, 2001, 5, 2, {{0, 4}}));
  const std::string extra = Signed(Base(64, 2000, 1, 9, {{0, 1}}));
  struct Case {
    const char* name;
    const char* new_set;
    bool allow_older;
    bool want_installed;
    const char* want_text;
  };
  // Kernel and daily are in both sets, so they do not count as a replacement for weekly. The two
  // refusals differ in their message: one compares the date of the base brought in, the other has
  // no new base to compare and names the one left out.
  const Case cases[] = {
      {"same bases", "kernel.tzb\r\ndaily.tzb\r\nweekly.tzb\r\n", false, true, ""},
      {"leaves out weekly, brings an older base", "kernel.tzb\r\ndaily.tzb\r\nextra.tzb\r\n", false,
       false,
       "Base "
       "%s/tez.set of 09.01.2000 is older than the installed one of 02.05.2001. It is not "
       "installed (-g allows older bases)."},
      {"leaves out weekly, brings nothing", "kernel.tzb\r\ndaily.tzb\r\n", false, false,
       "leaves out weekly.tzb of 02.05.2001, which the installed set lists, and lists no newer "
       "base in its place."},
      {"leaves out weekly under -g", "kernel.tzb\r\ndaily.tzb\r\nextra.tzb\r\n", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempFolder base;
    const std::string installed_set =
        Signed(std::string("kernel.tzb\r\ndaily.tzb\r\nweekly.tzb\r\n"));
    base.Write("kernel.tzb", kernel_);
    base.Write("daily.tzb", daily_);
    base.Write("weekly.tzb", weekly);
    base.Write("tez.set", installed_set);
    BaseFolderLock lock;
    ASSERT_EQ(lock.Lock(base.path()), 0);
    folder_.Write("kernel.tzb", kernel_);
    folder_.Write("daily.tzb", daily_);
    folder_.Write("weekly.tzb", weekly);
    folder_.Write("extra.tzb", extra);
    const std::string new_set = Signed(std::string(c.new_set));
    folder_.Write("tez.set", new_set);
    ConsoleCapture console("");
    UpdaterState state;
    state.allow_older = c.allow_older;
    state.set_file = "tez.set";
    (void)InstallSetFile(folder_.path(), "tez.set", lock, state);
    EXPECT_EQ(ReadWholeFile(base.Path("tez.set")) == new_set, c.want_installed) << console.Text();
    EXPECT_EQ(state.error_bits, c.want_installed ? 0u : kErrorNotUpdated) << console.Text();
    std::string want = c.want_text;
    // The folder path is known only at run time, so it is put in for the "%s" of the wanted
    // message here; texts without the mark are used as they are.
    const std::size_t mark = want.find("%s");
    if (mark != std::string::npos) want.replace(mark, 2, folder_.path());
    EXPECT_NE(console.Text().find(want), std::string::npos) << console.Text();
  }
}

}  // namespace
