/*
 * Exercises folder creation and the user-copy options on real temporary folders, with PromptPipe
 * supplying the answers to questions and capturing what is printed. Table cases with relative
 * paths run through InFolder, which changes the working folder of the whole process and then
 * restores it. FoldersScope does the same for the shared program folders that the configuration
 * lookup uses. The checks compare the result code, the exact printed text and the state of the
 * disk afterwards.
 */
#include "support/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/config_search.h"
#include "support/sys_test_prompt.h"
#include "testkit/temp_folder.h"

namespace {

using sys_test::PromptPipe;
using testkit::ReadWholeFile;
using testkit::TempFolder;

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives 0 when the path cannot be examined, so a missing file fails a comparison with a real mode.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs `body` with the working folder set to `folder`, then returns to where it was.
template <typename F>
void InFolder(const std::string& folder, F body) {
  const std::string saved = std::filesystem::current_path().string();
  // A failed assertion returns from this helper only: `body` is then skipped and the calling test
  // goes on.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  body();
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

TEST(CreateFolderPathTest, Cases) {
  struct Case {
    const char* name;
    const char* setup;  // "file" puts a file at "x", "tree" makes "x/y"
    const char* path;   // relative to the case's folder unless absolute-marked with "@"
    int flags;
    const char* answer;
    int want;
    const char* want_folder;  // must exist afterwards (null: nothing)
    const char* want_printed;
  };
  // In the expected texts "{}" stands for the test folder, whose path is known only at run time.
  // The empty answer is an input that ends at once, which counts as a no.
  const Case cases[] = {
      {"chain of three", "", "@a/b/c", kCreateFolderNoQuestion, "", kFolderCreated, "a/b/c", ""},
      {"exists", "tree", "@x/y", kCreateFolderNoQuestion, "", kFolderExists, "x/y", ""},
      {"partly exists", "tree", "@x/y/z", kCreateFolderNoQuestion, "", kFolderCreated, "x/y/z", ""},
      {"trailing slash", "", "@m/n/", kCreateFolderNoQuestion, "", kFolderCreated, "m/n", ""},
      {"relative", "", "r/s", kCreateFolderNoQuestion, "", kFolderCreated, "r/s", ""},
      {"asked, yes", "", "@q/w", 0, "y\n", kFolderCreated, "q/w",
       "Folder {}/q/w doesn't exist. Create folder?\n"},
      {"asked, no", "", "@q/w", 0, "n\n", kFolderDeclined, nullptr,
       "Folder {}/q/w doesn't exist. Create folder?\n"},
      {"asked, end of input", "", "@q/w", 0, "", kFolderDeclined, nullptr,
       "Folder {}/q/w doesn't exist. Create folder?\n"},
      {"file in the way", "file", "@x/y", kCreateFolderNoQuestion, "", kFolderFailed, nullptr,
       "Folder {}/x/y was not created."},
      {"path is a file", "file", "@x", kCreateFolderNoQuestion, "", kFolderFailed, nullptr,
       "Folder {}/x was not created."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    ASSERT_FALSE(t.path().empty());
    if (std::string(c.setup) == "file") t.Write("x", "data");
    if (std::string(c.setup) == "tree") std::filesystem::create_directories(t.Path("x/y"));
    // "@x/y" becomes an absolute path inside the test folder, while "r/s" stays relative and
    // depends on InFolder.
    std::string path = c.path[0] == '@' ? t.Path(c.path + 1) : std::string(c.path);
    std::string want_printed = c.want_printed;
    if (auto at = want_printed.find("{}"); at != std::string::npos) {
      want_printed.replace(at, 2, t.path());
    }
    PromptPipe p(c.answer);
    ASSERT_TRUE(p.ok());
    // No kFolder result is negative, so -1 shows that the call never ran.
    int got = -1;
    InFolder(t.path(), [&] { got = CreateFolderPath(path.c_str(), c.flags); });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(p.Printed(), want_printed);
    if (c.want_folder != nullptr) {
      EXPECT_TRUE(IsFolder(t.Path(c.want_folder))) << c.want_folder;
      // Only the owner's bits are compared, because the mask in force here is whatever the test
      // was started with.
      EXPECT_EQ(ModeOf(t.Path(c.want_folder)) & 0700, 0700u);
    }
    if (c.want == kFolderDeclined) {
      // The declined cases all ask for "q/w"; looking at "q" shows that not even the first folder
      // of the chain was made.
      EXPECT_FALSE(IsFolder(t.Path("q")));
    }
  }
  EXPECT_EQ(CreateFolderPath(nullptr, kCreateFolderNoQuestion), kFolderFailed);
}

TEST(CreateFolderPathTest, CreatesWithMode0755AndSecondCallFindsIt) {
  TempFolder t;
  // With the mask at 022 the mode passes unchanged: 0755 & ~022 is 0755.
  mode_t old_mask = umask(022);
  int first = CreateFolderPath(t.Path("a/b/c").c_str(), kCreateFolderNoQuestion);
  umask(old_mask);
  EXPECT_EQ(first, kFolderCreated);
  // The folders in between must get the same mode as the last one, since one loop makes them all.
  for (const char* f : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(t.Path(f)), 0755u) << f;
  EXPECT_EQ(CreateFolderPath(t.Path("a/b/c").c_str(), kCreateFolderNoQuestion), kFolderExists);
}

TEST(CreateFolderPathTest, WorkingFolderUnchanged) {
  TempFolder t;
  const std::string before = std::filesystem::current_path().string();
  EXPECT_EQ(CreateFolderPath(t.Path("k/l").c_str(), kCreateFolderNoQuestion), kFolderCreated);
  // The chain is made by calling mkdir on ever longer prefixes, with no step into the new folders.
  EXPECT_EQ(std::filesystem::current_path().string(), before);
}

TEST(EnsureTargetDirTest, Cases) {
  struct Case {
    const char* name;
    const char* file;  // relative to the case's folder
    int want;
    const char* want_folder;
    const char* must_not_exist;
  };
  const Case cases[] = {
      {"bare name creates nothing", "report.txt", 0, nullptr, "report.txt"},
      {"folder made", "logs/day/report.txt", 0, "logs/day", "logs/day/report.txt"},
      {"folder exists", "here/report.txt", 0, "here", nullptr},
      {"blocked by a file", "blocker/report.txt", 1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    // Both "here" and "blocker" are made for every case, though each serves only one.
    ASSERT_EQ(mkdir(t.Path("here").c_str(), 0755), 0);
    t.Write("blocker", "x");
    PromptPipe p("");
    ASSERT_TRUE(p.ok());
    int got = -1;
    InFolder(t.path(), [&] { got = EnsureTargetDir(c.file); });
    EXPECT_EQ(got, c.want);
    if (c.want_folder != nullptr) {
      EXPECT_TRUE(IsFolder(t.Path(c.want_folder)));
    }
    if (c.must_not_exist != nullptr) {
      // Only the folder part may be created; the file itself is left to the caller.
      EXPECT_NE(access(t.Path(c.must_not_exist).c_str(), F_OK), 0);
    }
    if (c.want == 1) {
      // The first message has no line end, so the one from EnsureTargetDir follows on the same
      // line. "blocker" exists but is a file, which CreateFolderPath refuses before it tries to
      // make anything.
      EXPECT_EQ(p.Printed(),
                "Folder blocker was not created.Error on creating target directory "
                "blocker. Program will be closed.\n");
    }
  }
  // The folder here is "/", which exists, so nothing is created or printed.
  EXPECT_EQ(EnsureTargetDir("/root-level-file"), 0);
}

// Points the program folders at a test tree for the life of the object.
class FoldersScope {
 public:
  // The initializer saves the old folders before the body overwrites them. CurrentProgramFolders
  // gives access to shared state, so scopes must end in the reverse order of their creation.
  explicit FoldersScope(const ProgramFolders& folders) : saved_(CurrentProgramFolders()) {
    CurrentProgramFolders() = folders;
  }
  ~FoldersScope() { CurrentProgramFolders() = saved_; }

 private:
  ProgramFolders saved_;
};

TEST(ApplyUserFileOptionTest, AddThenDelete) {
  TempFolder t;
  ASSERT_EQ(mkdir(t.Path("prog").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(t.Path("home").c_str(), 0755), 0);
  // Write returns the full path of the file, which the printed message must repeat exactly.
  const std::string system_copy = t.Write("prog/sysfile_test.prf", "[Scan]\n");
  // The folders are set before the first call, because the lookup has to find the copy under
  // "prog". "home/.TEZ" does not exist yet, so adding must create it.
  FoldersScope folders({t.Path("home"), t.Path("prog"), "", ""});
  const std::string user_folder = t.Path("home/.TEZ/");
  const std::string user_copy = user_folder + "sysfile_test.prf";

  {
    // Each step has its own PromptPipe in its own block, so Printed holds the text of that step
    // alone.
    PromptPipe p("");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(ApplyUserFileOption(user_folder.c_str(), "sysfile_test.prf", kUserFileAdd), 0);
    EXPECT_EQ(p.Printed(), "Copied file " + system_copy + " to " + user_copy + ".\n");
    EXPECT_EQ(ReadWholeFile(user_copy), "[Scan]\n");
    // CopyFile creates the file with mode 0400; 0600 shows that the later chmod took place.
    EXPECT_EQ(ModeOf(user_copy), 0600u);
  }
  {
    // Adding again finds the system copy, not the user's own one.
    t.Write("home/.TEZ/sysfile_test.prf", "changed");
    PromptPipe p("");
    EXPECT_EQ(ApplyUserFileOption(user_folder.c_str(), "sysfile_test.prf", kUserFileAdd), 0);
    EXPECT_EQ(ReadWholeFile(user_copy), "[Scan]\n");
  }
  {
    PromptPipe p("n\n");
    EXPECT_EQ(ApplyUserFileOption(user_folder.c_str(), "sysfile_test.prf", kUserFileDelete), 0);
    EXPECT_EQ(p.Printed(), "File " + user_copy +
                               " contain you personal user parameters. Do you wait delete this "
                               "file?\n");
    // A no must leave the copy in place, and the next step relies on it being there.
    EXPECT_EQ(access(user_copy.c_str(), F_OK), 0);
  }
  {
    PromptPipe p("y\n");
    EXPECT_EQ(ApplyUserFileOption(user_folder.c_str(), "sysfile_test.prf", kUserFileDelete), 0);
    EXPECT_NE(access(user_copy.c_str(), F_OK), 0);
    // The deleted copy was the only file in the folder, so rmdir succeeds and takes the folder
    // too.
    EXPECT_FALSE(IsFolder(t.Path("home/.TEZ")));
  }
  {
    // Nothing to delete: no question.
    PromptPipe p("y\n");
    EXPECT_EQ(ApplyUserFileOption(user_folder.c_str(), "sysfile_test.prf", kUserFileDelete), 0);
    EXPECT_EQ(p.Printed(), "");
  }
  // Adding and deleting touch only the user's side, so the system copy is still whole after all
  // the steps.
  EXPECT_EQ(ReadWholeFile(system_copy), "[Scan]\n");
}

TEST(ApplyUserFileOptionTest, DeleteKeepsFolderWithOtherFiles) {
  TempFolder t;
  std::filesystem::create_directories(t.Path("home/.TEZ"));
  t.Write("home/.TEZ/a.prf", "a");
  t.Write("home/.TEZ/b.prf", "b");
  PromptPipe p("y\n");
  // No FoldersScope is needed, since deletion works from the given folder and name without a
  // lookup. The rmdir that follows fails because "b.prf" remains, and that failure is ignored.
  EXPECT_EQ(ApplyUserFileOption(t.Path("home/.TEZ/").c_str(), "a.prf", kUserFileDelete), 0);
  EXPECT_NE(access(t.Path("home/.TEZ/a.prf").c_str(), F_OK), 0);
  EXPECT_EQ(ReadWholeFile(t.Path("home/.TEZ/b.prf")), "b");
}

TEST(ApplyUserFileOptionTest, MissingSystemCopy) {
  TempFolder t;
  // Neither "home" nor "prog" is created, so the lookup finds no file in them.
  FoldersScope folders({t.Path("home"), t.Path("prog"), "", ""});
  PromptPipe p("");
  const std::string user_folder = t.Path("home/.TEZ/");
  EXPECT_EQ(ApplyUserFileOption(user_folder.c_str(), "absent_test.prf", kUserFileAdd), 0);
  // The message gives the bare name, as no source path was found. The result is still 0, so the
  // printed text is the only sign of failure.
  EXPECT_EQ(p.Printed(), "I cannot copy absent_test.prf to " + user_folder + "absent_test.prf.\n");
}

}  // namespace
