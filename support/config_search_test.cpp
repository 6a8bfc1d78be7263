/*
 * Runs the configuration search on real folders and checks its order, name handling and trust
 * rule. A Tree makes one folder per place, a test puts files there, and Search calls
 * LocateConfigFileIn from the tree's working folder and returns what came back as a SearchRun. The
 * ids are passed as plain values, so the trust rule is switched on or off without changing the
 * process's own; giving files or folders to other owners does need root, and those tests skip
 * without it. The working folder and CurrentProgramFolders belong to the whole process, so
 * whatever changes them puts them back.
 */
#include "support/config_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/temp_folder.h"

namespace {

using testkit::TempFolder;

// The places of the search, each a folder of the test tree.
struct Tree {
  explicit Tree(const TempFolder& t)
      : home(t.Path("home")),
        cwd(t.Path("cwd")),
        program(t.Path("prog")),
        start(t.Path("start")),
        link(t.Path("link")) {
    // The search puts ".TEZ/" between the home folder and the name, so that subfolder has to exist
    // before a test can write there.
    for (const std::string& f : {home + "/.TEZ", cwd, program, start, link}) {
      std::filesystem::create_directories(f);
    }
  }
  // The file `name` in the place called `place`.
  std::string PathIn(const std::string& place, const std::string& name) const {
    if (place == "home") return home + "/.TEZ/" + name;
    if (place == "cwd") return cwd + "/" + name;
    if (place == "prog") return program + "/" + name;
    if (place == "start") return start + "/" + name;
    return link + "/" + name;
  }
  // The program folder has a trailing slash and the others none, so both ways of joining in
  // InFolder are run, and either must give the path PathIn builds. cwd is left out because the
  // search reaches it through the process's working folder.
  ProgramFolders Folders() const { return {home, program + "/", start, link}; }

  std::string home, cwd, program, start, link;
};

// Runs the search from the tree's working folder, capturing the notices.
struct SearchRun {
  // The search returns 0, 1 or 2, so -1 shows that the tree's working folder could not be entered
  // and the search did not run.
  int result = -1;
  std::string found;
  std::string name;
  std::string notices;
};

// `result_size` is the size the search is told and must not exceed the 512 bytes the buffer has.
// The name goes into a 64-byte buffer because the search may append to it; more than 63 characters
// would be cut.
SearchRun Search(const Tree& tree, const ProgramFolders& folders, const ConfigSearchIds& ids,
                 const char* name, const char* extension, int flags,
                 std::size_t result_size = 512) {
  SearchRun run;
  char name_buffer[64];
  std::snprintf(name_buffer, sizeof name_buffer, "%s", name);
  char result[512] = "unset";
  char* notice_text = nullptr;
  std::size_t notice_size = 0;
  std::FILE* notices = open_memstream(&notice_text, &notice_size);
  const std::string saved = std::filesystem::current_path().string();
  if (chdir(tree.cwd.c_str()) == 0) {
    run.result = LocateConfigFileIn(folders, ids, notices, name_buffer, sizeof name_buffer, result,
                                    result_size, extension, flags);
    // Staying in the tree would change what relative names mean for the tests that follow, so the
    // whole run stops.
    if (chdir(saved.c_str()) != 0) std::abort();
  }
  // The text and size of a memory stream hold good only after a flush or close, so closing comes
  // before the copy. The buffer is then the caller's to free.
  std::fclose(notices);
  run.notices.assign(notice_text, notice_size);
  std::free(notice_text);
  run.found = result;
  run.name = name_buffer;
  return run;
}

// NeedsTrustCheck is false for kUser, whose ids are equal and not root's. It is true for kRoot and
// kSetUidRoot through effective user 0, and for kSetGid through its groups alone, 1000 against 50.
// The real user id is the owner accepted beside root.
constexpr ConfigSearchIds kUser{1000, 1000, 1000, 1000};
constexpr ConfigSearchIds kRoot{0, 0, 0, 0};
constexpr ConfigSearchIds kSetUidRoot{1000, 0, 1000, 1000};
constexpr ConfigSearchIds kSetGid{1000, 1000, 1000, 50};

// Most rows put the file in several places and expect the earliest one still searched to win,
// which walks down the order from the home folder to the link target. With kUser there is no trust
// check, so existence alone decides.
TEST(LocateConfigFileTest, SearchOrder) {
  struct Case {
    const char* name;
    const char* places;  // where the file TezUnix.ini is put
    int flags;
    bool with_home;
    const char* want_place;  // "" for the name itself
  };
  const Case cases[] = {
      {"home first", "home cwd prog start link", 0, true, "home"},
      {"skip user folder", "home cwd prog start link", kLocateSkipUserFolder, true, "cwd"},
      {"no home folder known", "home cwd prog", 0, false, "cwd"},
      {"working folder", "cwd prog start link", 0, true, "cwd"},
      {"program folder", "prog start link", 0, true, "prog"},
      {"user folder skipped, program folder", "home prog", kLocateSkipUserFolder, true, "prog"},
      {"start folder", "start link", 0, true, "start"},
      {"link target", "link", 0, true, "link"},
      {"nowhere", "", 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    Tree tree(t);
    std::istringstream places(c.places);
    for (std::string place; places >> place;) {
      std::ofstream(tree.PathIn(place, "TezUnix.ini")) << place;
    }
    ProgramFolders folders = tree.Folders();
    // The file in .TEZ stays on disk; the empty home folder makes the search skip it, so the
    // working folder's copy wins.
    if (!c.with_home) folders.home.clear();
    SearchRun run = Search(tree, folders, kUser, "TezUnix.ini", ".ini", c.flags);
    EXPECT_EQ(run.result, 0);
    std::string want = c.want_place[0] == '\0' ? "TezUnix.ini"
                       : std::string(c.want_place) == "cwd"
                           ? "TezUnix.ini"
                           : tree.PathIn(c.want_place, "TezUnix.ini");
    EXPECT_EQ(run.found, want);
    // A hit in the working folder is reported as the bare name, the same text as a name found
    // nowhere, so the file itself is looked for too.
    if (std::string(c.want_place) == "cwd") {
      EXPECT_EQ(std::filesystem::exists(tree.cwd + "/" + run.found), true);
    }
    EXPECT_EQ(run.notices, "");
  }
}

TEST(LocateConfigFileTest, AbsoluteNames) {
  TempFolder t;
  Tree tree(t);
  std::ofstream(tree.PathIn("cwd", "abs.ini")) << "x";
  const std::string absolute = tree.PathIn("cwd", "abs.ini");
  SearchRun run = Search(tree, tree.Folders(), kUser, absolute.c_str(), ".ini", 0);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.found, absolute);

  // An absolute name that does not exist is looked for below the folders, then given back.
  SearchRun missing = Search(tree, tree.Folders(), kUser, "/nonexistent/x.ini", ".ini", 0);
  EXPECT_EQ(missing.result, 0);
  EXPECT_EQ(missing.found, "/nonexistent/x.ini");
}

// No files are created, so each search ends by giving back the name itself with 0, and name and
// result must agree. In "a.b/profile1" the last dot is at 1 and the last slash at 3: the dot
// belongs to the folder, and .prf is added.
TEST(LocateConfigFileTest, DefaultExtension) {
  struct Case {
    const char* name;
    const char* file;
    const char* extension;
    const char* want_name;
  };
  const Case cases[] = {
      {"no extension", "profile1", ".prf", "profile1.prf"},
      {"dot in folder only", "a.b/profile1", ".prf", "a.b/profile1.prf"},
      {"has extension", "x.prf", ".prf", "x.prf"},
      {"other extension kept", "x.txt", ".prf", "x.txt"},
      {"no default", "profile1", nullptr, "profile1"},
      {"empty default", "profile1", "", "profile1"},
  };
  TempFolder t;
  Tree tree(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchRun run = Search(tree, tree.Folders(), kUser, c.file, c.extension, 0);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.name, c.want_name);
    EXPECT_EQ(run.found, c.want_name);
  }
}

TEST(LocateConfigFileTest, BuffersTooSmall) {
  TempFolder t;
  Tree tree(t);
  ProgramFolders folders = tree.Folders();
  std::ofstream(tree.PathIn("prog", "p.ini")) << "x";
  // "p.ini" alone needs 6 bytes and would fit in 8, but its path below the program folder does
  // not. CopyOut then leaves an empty string, not a shortened path.
  SearchRun small_result = Search(tree, folders, kUser, "p.ini", nullptr, 0, 8);
  EXPECT_EQ(small_result.result, kLocateTooLong);
  EXPECT_EQ(small_result.found, "");

  // Seven letters and the terminator fill the buffer, while "profile.prf" needs 12 bytes. The size
  // is tested before anything is copied, so the name must come back unchanged.
  char name[8] = "profile";  // no room for ".prf"
  char result[512];
  EXPECT_EQ(LocateConfigFileIn(folders, kUser, nullptr, name, sizeof name, result, sizeof result,
                               ".prf", 0),
            kLocateTooLong);
  EXPECT_STREQ(name, "profile");
}

// A file refused in a user's place costs one notice and the search goes on, while the program
// folder and the link target need only hold the file. The ids come from the row; the process
// itself stays root, which chown needs.
TEST(LocateConfigFileTest, OwnershipRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  struct File {
    const char* place;
    uid_t owner;
    mode_t mode;
  };
  struct Case {
    const char* name;
    ConfigSearchIds ids;
    std::vector<File> files;
    int want_result;
    const char* want_place;  // "" with kLocateUntrusted
    int want_notices;
  };
  const Case cases[] = {
      {"root, home file of root", kRoot, {{"home", 0, 0644}, {"prog", 0, 0644}}, 0, "home", 0},
      {"root, home file of another user",
       kRoot,
       {{"home", 1234, 0644}, {"prog", 0, 0644}},
       0,
       "prog",
       1},
      {"root, home file writable by others",
       kRoot,
       {{"home", 0, 0666}, {"prog", 0, 0644}},
       0,
       "prog",
       1},
      {"root, home file writable by group",
       kRoot,
       {{"home", 0, 0664}, {"prog", 0, 0644}},
       0,
       "prog",
       1},
      {"root, working folder file of another user",
       kRoot,
       {{"cwd", 1234, 0600}, {"start", 0, 0600}},
       0,
       "start",
       1},
      {"root, start folder file of another user",
       kRoot,
       {{"start", 1234, 0644}, {"link", 0, 0644}},
       0,
       "link",
       1},
      {"root, program folder not checked", kRoot, {{"prog", 1234, 0666}}, 0, "prog", 0},
      {"root, link target not checked", kRoot, {{"link", 1234, 0666}}, 0, "link", 0},
      {"root, only untrusted in working folder",
       kRoot,
       {{"cwd", 1234, 0644}},
       kLocateUntrusted,
       "",
       1},
      {"set-user-id, file of the real user", kSetUidRoot, {{"home", 1000, 0600}}, 0, "home", 0},
      {"set-user-id, file of someone else",
       kSetUidRoot,
       {{"home", 2000, 0600}, {"prog", 0, 0644}},
       0,
       "prog",
       1},
      {"set-group-id, file of someone else",
       kSetGid,
       {{"home", 2000, 0600}, {"prog", 0, 0644}},
       0,
       "prog",
       1},
      {"plain user trusts own places",
       kUser,
       {{"home", 2000, 0666}, {"prog", 0, 0644}},
       0,
       "home",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    Tree tree(t);
    for (const File& f : c.files) {
      std::string path = tree.PathIn(f.place, "TezUnix.ini");
      std::ofstream(path) << f.place;
      ASSERT_EQ(chown(path.c_str(), f.owner, 0), 0);
      // The mode is set outright because the umask limits that of a new file and could drop the
      // write bits the 0664 and 0666 rows depend on.
      ASSERT_EQ(chmod(path.c_str(), f.mode), 0);
    }
    SearchRun run = Search(tree, tree.Folders(), c.ids, "TezUnix.ini", ".ini", 0);
    EXPECT_EQ(run.result, c.want_result);
    std::string want;
    if (c.want_place[0] != '\0') {
      want = std::string(c.want_place) == "cwd" ? "TezUnix.ini"
                                                : tree.PathIn(c.want_place, "TezUnix.ini");
    }
    EXPECT_EQ(run.found, want);
    int lines = 0;
    for (char ch : run.notices) lines += ch == '\n';
    EXPECT_EQ(lines, c.want_notices) << run.notices;
    if (c.want_notices > 0) {
      EXPECT_NE(run.notices.find("is not used"), std::string::npos);
    }
  }
}

// Under root a file of the user's places is judged on the descriptor it is read through: a link
// to a root-owned file a user put there, or a root-owned file in a folder a user owns, is passed
// over with a notice naming the file and the reason.
TEST(LocateConfigFileTest, LinksAndFoldersOfUserPlaces) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  struct Case {
    const char* name;
    const char* kind;       // of the working folder's file: "link", "file in user's folder"
    const char* want_text;  // read through the descriptor handed over
    int want_result;
    const char* want_notice;
  };
  const Case cases[] = {
      {"link to a root-owned file", "link", "prog", 0,
       "TezUnix.ini is not used: it is a symbolic link.\n"},
      {"root's file in a user's folder", "file in user's folder", "prog", 0,
       "belongs to user 1234"},
      {"link only", "link only", "", kLocateUntrusted, "it is a symbolic link"},
      {"root's file in root's folder", "file", "cwd", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    Tree tree(t);
    const std::string kind = c.kind;
    std::ofstream(t.Path("user_text")) << "[Configuration]\nBasePath=/etc\n";
    // Root owns the target and its mode lets nobody write, so owner and mode give no ground for
    // refusal; being reached through a link must be the reason.
    ASSERT_EQ(chmod(t.Path("user_text").c_str(), 0444), 0);
    if (kind == "link" || kind == "link only") {
      ASSERT_EQ(symlink(t.Path("user_text").c_str(), tree.PathIn("cwd", "TezUnix.ini").c_str()), 0);
    } else {
      std::ofstream(tree.PathIn("cwd", "TezUnix.ini")) << "cwd";
    }
    if (kind == "file in user's folder") {
      // Only the folder changes hands. The file stays root's, so the refusal has to come from the
      // folder's owner.
      ASSERT_EQ(chown(tree.cwd.c_str(), 1234, 1234), 0);
    }
    // Without this copy the search has nothing to go on to, and the refused link ends in
    // kLocateUntrusted.
    if (kind != "link only") std::ofstream(tree.PathIn("prog", "TezUnix.ini")) << "prog";
    ProgramFolders folders = tree.Folders();
    folders.start.clear();
    char name[64] = "TezUnix.ini";
    char result[512];
    char* notice_text = nullptr;
    std::size_t notice_size = 0;
    std::FILE* notices = open_memstream(&notice_text, &notice_size);
    const std::string saved = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(tree.cwd.c_str()), 0);
    // Receives the judged descriptor for the working folder's file, or a fresh open for the
    // program folder's, which is not judged. It stays invalid on kLocateUntrusted, so the text
    // read below is empty.
    UniqueFd fd;
    const int got = LocateConfigFileIn(folders, kRoot, notices, name, sizeof name, result,
                                       sizeof result, ".ini", 0, &fd);
    ASSERT_EQ(chdir(saved.c_str()), 0);
    std::fclose(notices);
    const std::string notice(notice_text, notice_size);
    std::free(notice_text);
    EXPECT_EQ(got, c.want_result);
    std::string text;
    char buffer[64];
    ssize_t n;
    while (fd.Valid() && (n = read(fd.Get(), buffer, sizeof buffer)) > 0) text.append(buffer, n);
    EXPECT_EQ(text, c.want_text) << "found " << result;
    if (c.want_notice[0] == '\0') {
      EXPECT_EQ(notice, "");
    } else {
      EXPECT_NE(notice.find(c.want_notice), std::string::npos) << "got notice: " << notice;
    }
  }
}

// LocateConfigFile takes folders and ids from the process, so the shared set is swapped for one
// with the program folder alone. The current working folder is still searched before it, so the
// name must be one that does not exist where the tests run.
TEST(LocateConfigFileTest, PublicFormUsesCurrentFolders) {
  TempFolder t;
  Tree tree(t);
  std::ofstream(tree.PathIn("prog", "pub_test.ini")) << "x";
  ProgramFolders saved = CurrentProgramFolders();
  CurrentProgramFolders() = {"", tree.program, "", ""};
  char name[64] = "pub_test";
  char result[512];
  int got = LocateConfigFile(name, sizeof name, result, sizeof result, ".ini", 0);
  CurrentProgramFolders() = saved;
  EXPECT_EQ(got, 0);
  EXPECT_STREQ(name, "pub_test.ini");
  EXPECT_EQ(std::string(result), tree.PathIn("prog", "pub_test.ini"));
}

}  // namespace
