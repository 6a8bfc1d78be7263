/*
 * Checks the path functions against real files, links and environment values, mostly through
 * tables whose rows carry a name for the failure message. Tests that need a file system build it
 * in a TempFolder and compare with paths made from that folder. The working folder and the
 * environment belong to the whole process, so tests that change them put the old values back:
 * EnvScope does it for variables, and a saved path or descriptor for the working folder.
 */
#include "support/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

using testkit::TempFolder;

// Runs each row through both forms of CleanPath, so the string and the buffer version are held to
// the same text and the same return value. Rows with a trailing "." or ".." depend on the "/" that
// CleanPath adds for its search, and the relative rows pin down that a first component without a
// "/" in front is not folded away.
TEST(CleanPathTest, Cases) {
  struct Case {
    const char* name;
    const char* path;
    const char* want;
    int want_changed;
  };
  const Case cases[] = {
      {"dot and double slash", "/usr/./local//bin/", "/usr/local/bin", 1},
      {"dot dot", "/a/b/../c", "/a/c", 1},
      {"leading dot slash", "./x", "x", 1},
      {"repeated leading dot slash", "././x/y", "x/y", 1},
      {"empty", "", "/", 1},
      {"already clean", "/usr/bin", "/usr/bin", 0},
      {"root", "/", "/", 0},
      {"double slash only", "//", "/", 1},
      {"many slashes", "///a////b", "/a/b", 1},
      {"single dot", ".", ".", 0},
      {"single dot dot", "..", "..", 0},
      {"dot dot at root", "/../b", "/b", 1},
      {"first component folds", "/a/../b/", "/b", 1},
      {"two levels up", "/a/b/../../c", "/c", 1},
      {"above root", "/a/../../b", "/b", 1},
      {"relative dot dot stays", "../x", "../x", 0},
      {"relative first component stays", "a/../b", "a/../b", 0},
      {"relative inner component", "x/a/../b", "x/b", 1},
      {"trailing dot", "/a/.", "/a", 1},
      {"trailing dot dot", "/a/b/..", "/a", 1},
      {"slash dot slash slash", "/a/.//./b", "/a/b", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    int changed = CleanPath(path);
    EXPECT_EQ(path, c.want) << "from \"" << c.path << "\"";
    EXPECT_EQ(changed, c.want_changed);

    // The buffer is far larger than the rows need, so the refusal for lack of room cannot occur
    // here, even for the empty path that grows by one character.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", c.path);
    EXPECT_EQ(CleanPath(buffer, sizeof buffer), c.want_changed);
    EXPECT_STREQ(buffer, c.want);
  }
}

// An empty path is the one input that grows, to "/" plus terminator, so one byte must be refused
// and two bytes must be just enough.
TEST(CleanPathTest, BufferTooSmallForGrowth) {
  char one[1] = {'\0'};
  EXPECT_EQ(CleanPath(one, sizeof one), -1);
  EXPECT_EQ(one[0], '\0');
  // The 'z' stands where the terminator has to go; if CleanPath wrote only the "/", the text
  // comparison below would not hold.
  char two[2] = {'\0', 'z'};
  EXPECT_EQ(CleanPath(two, sizeof two), 1);
  EXPECT_STREQ(two, "/");
}

// Covers the two ways to get nothing: the plain file and the missing name fail when the link is
// read, while the dangling link and the loops can be read but fail when the target is looked up.
// The found rows also show that a relative target counts from the link's folder, as "../top" in
// "dir" leads to "top".
TEST(ResolveLinkTest, Cases) {
  TempFolder t;
  ASSERT_FALSE(t.path().empty());
  ASSERT_EQ(mkdir(t.Path("dir").c_str(), 0755), 0);
  t.Write("dir/file", "x");
  t.Write("top", "y");
  struct Link {
    const char* name;
    std::string target;
  };
  const Link links[] = {
      {"dir/abs", t.Path("dir/file")}, {"dir/rel", "file"},    {"dir/up", "../top"},
      {"dir/dotty", ".//./file"},      {"dir/todir", "."},     {"dir/dangling", "missing"},
      {"dir/loop1", "loop2"},          {"dir/loop2", "loop1"}, {"dir/self", "self"},
  };
  // symlink stores the text without checking it, which is why links to a missing name, to each
  // other and to themselves can be made here.
  for (const Link& l : links) ASSERT_EQ(symlink(l.target.c_str(), t.Path(l.name).c_str()), 0);

  struct Case {
    const char* name;
    std::string path;
    bool want_found;
    std::string want;
  };
  const Case cases[] = {
      {"absolute target", t.Path("dir/abs"), true, t.Path("dir/file")},
      {"relative target", t.Path("dir/rel"), true, t.Path("dir/file")},
      {"dot dot target", t.Path("dir/up"), true, t.Path("top")},
      {"dots and slashes in target", t.Path("dir/dotty"), true, t.Path("dir/file")},
      {"link to its own folder", t.Path("dir/todir"), true, t.Path("dir")},
      {"link path with double slash", t.path() + "//dir//rel", true, t.Path("dir/file")},
      {"dangling", t.Path("dir/dangling"), false, ""},
      {"loop", t.Path("dir/loop1"), false, ""},
      {"self loop", t.Path("dir/self"), false, ""},
      {"not a link", t.Path("dir/file"), false, ""},
      {"missing", t.Path("nothing"), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ResolveLink(c.path.c_str());
    // A wrong outcome prints the path that came back; the ASSERT form also leaves the test at the
    // first such row.
    ASSERT_EQ(got.has_value(), c.want_found) << (got ? *got : std::string("(none)"));
    if (got) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Calls ResolveLink once with a folder in the relative link path and once with a bare name, which
// take different branches when the working folder is put in front. Both must lead to the same
// absolute file.
TEST(ResolveLinkTest, RelativeLinkPathGivesAbsoluteResult) {
  TempFolder t;
  ASSERT_EQ(mkdir(t.Path("d").c_str(), 0755), 0);
  t.Write("d/f", "x");
  ASSERT_EQ(symlink("f", t.Path("d/l").c_str()), 0);
  std::string saved = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  auto got = ResolveLink("d/l");
  // The step into "d" is relative to the folder entered just before; if it fails, the empty result
  // makes the later check fail.
  auto got_bare = (chdir("d") == 0) ? ResolveLink("l") : std::nullopt;
  // The working folder is restored before the results are checked, because a failing ASSERT
  // returns at once and would leave later tests standing in the temporary folder.
  ASSERT_EQ(chdir(saved.c_str()), 0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, t.Path("d/f"));
  ASSERT_TRUE(got_bare.has_value());
  EXPECT_EQ(*got_bare, t.Path("d/f"));
}

// Sets an environment variable for the life of the object.
class EnvScope {
 public:
  // A null `value` removes the variable for the scope, which differs from setting it to an empty
  // text. Only the pointer to the name is kept, so the name has to outlive the object; the callers
  // here pass literals.
  EnvScope(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied before the change below, since setenv or unsetenv may invalidate the text that getenv
    // returned.
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the earlier state, including "not set at all". Two scopes on one variable nest
  // properly, because local objects are destroyed in reverse order and the inner one restores what
  // the outer one had set.
  ~EnvScope() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Tells a variable that was unset from one that was set to an empty text; `old_` is empty in
  // both cases.
  bool had_ = false;
  std::string old_;
};

// Walks down the order of preference by switching off the earlier sources row by row. The lists
// stand in for the system folders, so the outcome does not depend on whether "/tmp" exists on the
// machine.
TEST(GetTempFolderTest, Cases) {
  TempFolder t;
  ASSERT_EQ(mkdir(t.Path("sys").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(t.Path("home").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(t.Path("home/.TEZ").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(t.Path("bare").c_str(), 0755), 0);
  const std::string sys = t.Path("sys");
  const std::string missing = t.Path("missing");
  // The missing folder comes first, so a row that expects `sys` also shows that an absent entry is
  // skipped and the search goes on.
  const char* const with_sys[] = {missing.c_str(), sys.c_str(), nullptr};
  // A list with no existing folder makes the second step find nothing and lets the later sources
  // be reached.
  const char* const none[] = {missing.c_str(), nullptr};
  const std::string home = t.Path("home");
  const std::string home_slash = home + "/";
  // This home exists but holds no ".TEZ", so it reaches the environment variables and, when they
  // are unset as well, the fallback that returns 0.
  const std::string bare = t.Path("bare");
  // 600 characters cannot fit the 512 bytes given, so this profile path has to be passed over, not
  // cut.
  const std::string long_text(600, 'x');

  struct Case {
    const char* name;
    const char* temp_path;
    const char* const* system;
    std::string home;
    const char* temp_env;
    const char* tmp_env;
    const char* home_env;
    // The size told to the function, which may be smaller than the real buffer. With 5, "/var/tmp"
    // needs 9 bytes and is passed over, while "/e" needs 3 and is taken.
    std::size_t size;
    std::string want;
    // Kept apart from `want` because the fallback leaves a text in the buffer and still returns 0.
    // Where ".TEZ" is found, the length is the home's plus 5 for "/.TEZ".
    std::size_t want_length;
  };
  const Case cases[] = {
      {"profile path, trailing slash removed", "/var/tmp/", with_sys, home, "/e", "/f", "/g", 512,
       "/var/tmp", 8},
      {"profile path wins", "/p", with_sys, home, nullptr, nullptr, nullptr, 512, "/p", 2},
      {"empty profile path skipped", "", with_sys, home, nullptr, nullptr, nullptr, 512, sys,
       sys.size()},
      {"system folder", nullptr, with_sys, home, nullptr, nullptr, nullptr, 512, sys, sys.size()},
      {"home .TEZ", nullptr, none, home, "/e", nullptr, nullptr, 512, home + "/.TEZ",
       home.size() + 5},
      {"home with slash", nullptr, none, home_slash, nullptr, nullptr, nullptr, 512, home + "/.TEZ",
       home.size() + 5},
      {"TEMP", nullptr, none, bare, "/e/", "/f", "/g", 512, "/e", 2},
      {"TMP", nullptr, none, "", nullptr, "/f", "/g", 512, "/f", 2},
      {"HOME", nullptr, none, "", nullptr, nullptr, "/g", 512, "/g", 2},
      {"root kept", "/", none, "", nullptr, nullptr, nullptr, 512, "/", 1},
      {"none, home known", nullptr, none, bare, nullptr, nullptr, nullptr, 512, bare + "/.TEZ", 0},
      {"none, home unknown keeps preset", nullptr, none, "", nullptr, nullptr, nullptr, 512,
       "/preset", 0},
      {"too long is passed over", long_text.c_str(), with_sys, home, nullptr, nullptr, nullptr, 512,
       sys, sys.size()},
      {"small buffer passes over", "/var/tmp", none, "", "/e", nullptr, nullptr, 5, "/e", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three variables are set or removed for each row, so values from the environment the test
    // runs in cannot decide a result.
    EnvScope temp("TEMP", c.temp_env);
    EnvScope tmp("TMP", c.tmp_env);
    EnvScope home_env("HOME", c.home_env);
    // A known text beforehand makes it visible when the function leaves the buffer alone, as it
    // must when nothing applies and no home is known.
    char buffer[512] = "/preset";
    std::size_t got = GetTempFolderFrom(c.size, buffer, c.temp_path, c.home, c.system);
    EXPECT_EQ(got, c.want_length);
    EXPECT_EQ(std::string(buffer), c.want);
  }
}

// The profile path is the first choice, so this holds whatever system folders exist. The second
// call checks that a null buffer of size 0 gives 0 before anything is read or written.
TEST(GetTempFolderTest, ProfilePathThroughPublicForm) {
  char buffer[512] = "";
  EXPECT_EQ(GetTempFolder(sizeof buffer, buffer, "/var/tmp/", ""), 8u);
  EXPECT_STREQ(buffer, "/var/tmp");
  EXPECT_EQ(GetTempFolder(0, nullptr, "/var/tmp/", ""), 0u);
}

// "/proc/self/exe" names the same link as the process number used by the function, so reading it
// another way gives an independent expected value.
TEST(OwnExecutablePathTest, MatchesProcSelf) {
  std::string want = std::filesystem::read_symlink("/proc/self/exe").string();
  char buffer[4096];
  ASSERT_EQ(OwnExecutablePath(buffer, sizeof buffer), buffer);
  EXPECT_EQ(std::string(buffer), want);
  // With a null buffer the size is ignored and a heap copy comes back, which this test owns and
  // has to free.
  char* heap = OwnExecutablePath(nullptr, 0);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(std::string(heap), want);
  std::free(heap);
  // Four bytes hold three characters at most, too few for the program's path, so null is expected
  // and not a cut text.
  char small[4];
  EXPECT_EQ(OwnExecutablePath(small, sizeof small), nullptr);
}

// The temporary HeapText lives until the end of the full expression, so the pointer from get() is
// still valid while the texts are compared.
TEST(CopyStringOrDefaultTest, Cases) {
  EXPECT_STREQ(CopyStringOrDefault("a", "b").get(), "a");
  EXPECT_STREQ(CopyStringOrDefault(nullptr, "b").get(), "b");
  EXPECT_EQ(CopyStringOrDefault(nullptr, nullptr), nullptr);
}

// "prog" exists in both "b" and "c" but not in "a", so the rows can tell a skipped folder from a
// wrong order. The same search is then run through the PATH variable, first set and then unset.
TEST(FindInPathTest, Cases) {
  TempFolder t;
  for (const char* d : {"a", "b", "c", "closed"}) {
    ASSERT_EQ(mkdir(t.Path(d).c_str(), 0755), 0);
  }
  t.Write("b/prog", "x");
  t.Write("c/prog", "x");
  t.Write("a/other", "x");
  t.Write("closed/only", "x");
  // Without any permission bits the folder still passes as a folder but cannot be entered, which
  // reaches the access check and not the folder check.
  ASSERT_EQ(chmod(t.Path("closed").c_str(), 0), 0);
  const std::string a = t.Path("a"), b = t.Path("b"), c = t.Path("c"), file = t.Path("a/other");
  // Root enters any folder, so the closed one only counts as closed for other users.
  const bool can_enter_closed = geteuid() == 0;

  struct Case {
    const char* name;
    std::string list;
    const char* program;
    std::string want;  // empty: not found
  };
  const Case cases[] = {
      {"first folder holding it", a + ":" + b + ":" + c, "prog", b + "/prog"},
      {"order counts", c + ":" + b, "prog", c + "/prog"},
      {"empty entries and trailing colon", ":" + a + "::" + b + ":", "prog", b + "/prog"},
      {"file entry is no folder", file + ":" + c, "prog", c + "/prog"},
      {"not found", a + ":" + b, "nothing", ""},
      {"empty list", "", "prog", ""},
      {"closed folder", t.Path("closed"), "only", can_enter_closed ? t.Path("closed/only") : ""},
  };
  // Taken before the loop and compared after each lookup, to hold FindInPathList to testing
  // candidates by path without moving the process.
  const std::string before = std::filesystem::current_path().string();
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    HeapText got = FindInPathList(cs.program, cs.list.c_str());
    // A null result is turned into an empty text, matching the rows that expect nothing; building
    // a string from a null pointer would be undefined.
    EXPECT_EQ(got ? std::string(got.get()) : std::string(), cs.want);
    EXPECT_EQ(std::filesystem::current_path().string(), before);
  }
  EXPECT_EQ(FindInPathList("prog", nullptr), nullptr);
  // Gives the owner access again, since the contents of a folder with mode 0 cannot be deleted by
  // an ordinary user.
  chmod(t.Path("closed").c_str(), 0755);

  EnvScope path("PATH", (a + ":" + c).c_str());
  HeapText got = FindInPath("prog");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got.get()), c + "/prog");
  // Hides the PATH set above for the last check. It is destroyed first and brings that value back,
  // after which `path` restores the original one.
  EnvScope no_path("PATH", nullptr);
  EXPECT_EQ(FindInPath("prog"), nullptr);
}

// Covers replacements that keep, shorten and lengthen the text, and the three return values. "a-b"
// with "<->" for "-" becomes five characters, so size 6 is just enough and size 5 must give -1
// with the text as it was.
TEST(ReplaceAllTest, Cases) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t size;
    const char* search;
    const char* replacement;
    const char* want;
    int want_result;
  };
  const Case cases[] = {
      {"same length", "a-b-c", 64, "-", "+", "a+b+c", 1},
      {"shorter", "a--b--c", 64, "--", "-", "a-b-c", 1},
      {"longer", "a-b", 64, "-", "<->", "a<->b", 1},
      {"remove", "x%sy%s", 64, "%s", nullptr, "xy", 1},
      {"no rescan of inserted text", "aa", 64, "a", "aa", "aaaa", 1},
      {"not found", "abc", 64, "z", "y", "abc", 0},
      {"empty search", "abc", 64, "", "y", "abc", 0},
      {"growth does not fit", "a-b", 5, "-", "<->", "a-b", -1},
      {"growth just fits", "a-b", 6, "-", "<->", "a<->b", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", c.text);
    // The size passed is the row's, not the array's, so a lack of room can be tested while the
    // memory behind it is large enough.
    EXPECT_EQ(ReplaceAll(buffer, c.size, c.search, c.replacement), c.want_result);
    EXPECT_STREQ(buffer, c.want);
  }
}

// A path against a given folder: the folder carries its own "/", and nothing but CleanPath folds
// "." and "..".
TEST(AbsoluteInTest, Cases) {
  struct Case {
    const char* name;
    const char* folder;
    const char* path;
    const char* want;
    const char* want_clean;
  };
  // The row without the folder's slash shows that the texts are simply put together: "/srv/a" and
  // "b" give "/srv/ab". With both empty, the joined text is empty and cleaning turns it into "/".
  const Case cases[] = {
      {"relative", "/srv/a/", "b/c", "/srv/a/b/c", "/srv/a/b/c"},
      {"already absolute", "/srv/a/", "/x//y/", "/x//y/", "/x/y"},
      {"empty path gives the folder", "/srv/a/", "", "/srv/a/", "/srv/a"},
      {"dot", "/srv/a/", ".", "/srv/a/.", "/srv/a"},
      {"trailing slash", "/srv/a/", "b/", "/srv/a/b/", "/srv/a/b"},
      {"dot dot", "/srv/a/", "../b", "/srv/a/../b", "/srv/b"},
      {"folder without its slash", "/srv/a", "b", "/srv/ab", "/srv/ab"},
      {"no folder", "", "b", "b", "b"},
      {"no folder, no path", "", "", "", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = AbsoluteIn(c.folder, c.path);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
    const std::string clean = CleanAbsoluteIn(c.folder, c.path);
    EXPECT_EQ(clean, c.want_clean) << "got " << clean << ", want " << c.want_clean;
  }
}

// A path against the working folder: a "/" between them only where the folder lacks one (the
// root), and the path as given when the working folder is gone.
TEST(AbsoluteInWorkingFolderTest, Cases) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  // getcwd reports the folder with links resolved, so the expected paths have to start from the
  // canonical form of the temporary folder.
  const std::string real = std::filesystem::canonical(folder.path()).string();
  struct Case {
    const char* name;
    std::string working;  // the folder to stand in; "gone" for a removed one
    const char* path;
    std::string want;
  };
  const Case cases[] = {
      {"relative", real, "b/c", real + "/b/c"},
      {"already absolute", real, "/x//y/", "/x//y/"},
      {"empty path", real, "", real + "/"},
      {"dot", real, ".", real + "/."},
      {"trailing slash", real, "b/", real + "/b/"},
      {"in the root", "/", "b", "/b"},
      {"no working folder", "gone", "b/./c", "b/./c"},
      {"no working folder, absolute", "gone", "/x", "/x"},
  };
  // An open descriptor leads back to the starting folder without needing its path, even after the
  // loop has stood in a folder that no longer exists.
  UniqueFd saved(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(saved.Valid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.working == "gone") {
      // Entering a folder and then removing it leaves the process with no readable working folder,
      // which makes getcwd fail. Since the name is free again after rmdir, the next such row can
      // create it anew.
      ASSERT_EQ(mkdir(folder.Path("gone").c_str(), 0700), 0);
      ASSERT_EQ(chdir(folder.Path("gone").c_str()), 0);
      ASSERT_EQ(rmdir(folder.Path("gone").c_str()), 0);
    } else {
      ASSERT_EQ(chdir(c.working.c_str()), 0);
    }
    const std::string got = AbsoluteInWorkingFolder(c.path);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
  }
  ASSERT_EQ(fchdir(saved.Get()), 0);
}

// A folder, or a link to one; and a name joined to its folder with one "/".
TEST(PathsTest, IsFolderAndJoinPath) {
  testkit::TempFolder folder;
  (void)folder.Write("file", "x");
  // The link leads to a folder, so IsFolder must follow it; looking at the link itself would give
  // false.
  ASSERT_EQ(symlink(folder.path().c_str(), folder.Path("link").c_str()), 0);
  EXPECT_TRUE(IsFolder(folder.path()));
  EXPECT_TRUE(IsFolder(folder.Path("link")));
  EXPECT_FALSE(IsFolder(folder.Path("file")));
  EXPECT_FALSE(IsFolder(folder.Path("none")));
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
}

}  // namespace
