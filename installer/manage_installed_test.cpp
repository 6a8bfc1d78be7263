/*
 * Runs ManageInstalled and RecoverInterruptedRuns against a database and product folders built
 * inside the test's temporary folder. The fixture's Installed writes real files and matching
 * records, so an untouched product passes a check; each test then damages, renames or deletes
 * something and compares exit codes, files on disk and the database text. Names and marks live in
 * the process-wide run record, so tests that make several runs clear its package list in between.
 * Questions are answered with yes unless a test changes that.
 */
#include "installer/manage_installed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "installer/install_database.h"
#include "installer/installer_test_support.h"
#include "installer/run_state.h"

namespace {

using installer_test::InstallerTest;

// Points the run record at a database in the temporary folder and resets the record before and
// after each test, so that neither /etc/install.tez nor the names of another test come into play.
class ManageInstalledTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    CurrentRunState() = RunState{};
    CurrentRunState().database = folder_.Path("install.tez");
    // The deletions ask questions; with assume-yes on, the tests need not supply answers.
    SetAssumeYes(true);
  }
  void TearDown() override {
    CurrentRunState() = RunState{};
    InstallerTest::TearDown();
  }
  // Installs the files of a product by hand and records them.
  void Installed(const std::string& header, const std::string& name,
                 const std::vector<std::string>& files, const std::string& flags = "0") {
    const std::string folder = folder_.Path(name);
    // Starts from the text already there, so a second call adds a second product after an empty
    // line instead of replacing the first.
    std::string text = testkit::ReadWholeFile(CurrentRunState().database);
    if (!text.empty()) text += "\n";
    text += header + "\nPrimaryName=" + name + "\nVersion=1\nSubDir=" + folder + "\n";
    for (const std::string& file : files) {
      const std::string path = folder + "/" + file;
      // The results are ignored, since the folders may already exist. One level below the product
      // folder is made: "sub/b" gives the folder "sub", while for "a" the second call names the
      // product folder again.
      mkdir(folder.c_str(), 0755);
      mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
      folder_.Write(name + "/" + file, "data");
      // Sets the rights exactly, whatever the umask, because the record below says 644 and a check
      // compares all nine bits.
      chmod(path.c_str(), 0644);
      // The record holds the file as written, so that a check finds it whole.
      struct stat st;
      struct tm date;
      EXPECT_EQ(lstat(path.c_str(), &st), 0);
      // Local time, as in the check itself; the month and year are shifted the same way, so tm_mon
      // 0 and tm_year 126 are written as 1 and 2026.
      localtime_r(&st.st_mtime, &date);
      const std::string day = std::to_string(date.tm_mday) + "." + std::to_string(date.tm_mon + 1) +
                              "." + std::to_string(date.tm_year + 1900);
      // The length 4 is that of "data". None and No leave the check no owner to compare and no
      // signature to test.
      text += "File=" + file + "\t4\t" + day + "\t644\tNone\tNo\t" + flags + "\tNone\t\n";
    }
    folder_.Write("install.tez", text);
  }
};

TEST_F(ManageInstalledTest, DeletesNamedProductsByExactName) {
  Installed("[A]", "Alpha", {"a", "sub/b"});
  Installed("[B]", "AlphaBeta", {"c"});
  // Written in lower case on purpose: it must pick "Alpha" whatever the case, but not "AlphaBeta",
  // of which it is only the beginning.
  AddPackage("alpha", kArchiveNone, kMarkToDo);
  EXPECT_EQ(ManageInstalled(kOperationDeleteNamed), 0);
  EXPECT_FALSE(testkit::ReadWholeFile(folder_.Path("install.tez")).empty());
  InstallDocument database;
  // Reads the file again from disk, so the test sees what was really written and not the document
  // held in memory.
  ASSERT_EQ(LoadInstallText(folder_.Path("install.tez"), &database), 0);
  ASSERT_EQ(database.sections.size(), 1u);
  EXPECT_EQ(database.sections[0].header, "[B]");
  // A folder can only be removed when empty, so its absence also shows that "a", "sub/b" and the
  // folder "sub" are gone.
  struct stat st;
  EXPECT_NE(lstat(folder_.Path("Alpha").c_str(), &st), 0)
      << "the emptied product folder is removed";
  EXPECT_EQ(lstat(folder_.Path("AlphaBeta/c").c_str(), &st), 0) << "the other product stays";
}

TEST_F(ManageInstalledTest, NamesOfNoProduct) {
  Installed("[A]", "Alpha", {"a"});
  struct Case {
    const char* name;
    std::uint32_t operation;
    std::vector<std::string> products;
    int want;
  };
  // A name must match as a whole: neither "Alph" nor "AlphaX" finds "Alpha", while "ALPHA" does
  // because case is ignored. No name at all has an exit code of its own.
  const Case cases[] = {
      {.name = "prefix",
       .operation = kOperationCheckNamed,
       .products = {"Alph"},
       .want = kExitProductNotInstalled},
      {.name = "longer",
       .operation = kOperationDescribeNamed,
       .products = {"AlphaX"},
       .want = kExitProductNotInstalled},
      {.name = "none named",
       .operation = kOperationCheckNamed,
       .products = {},
       .want = kExitNoProductNamed},
      {.name = "any case", .operation = kOperationCheckNamed, .products = {"ALPHA"}, .want = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Entries of the previous row may already be marked done and would pick nothing, so each row
    // starts with an empty list.
    CurrentRunState().packages.clear();
    for (const std::string& product : c.products) AddPackage(product, kArchiveNone, kMarkToDo);
    EXPECT_EQ(ManageInstalled(c.operation), c.want);
  }
}

// The flags value 8 records user.ini as a file with user parameters. Such a file may go only with
// the last record of it, and records are counted by full path, not by file name.
TEST_F(ManageInstalledTest, UserParametersCountedByTheirPath) {
  struct Case {
    const char* name;
    const char* second_folder;  // the SubDir of the second product
    bool first_kept;            // the first product's file is still there after its deletion
  };
  // In the first row both products point at Alpha/user.ini, so deleting the first leaves it for
  // the second. In the second row the paths are Alpha/user.ini and Beta/user.ini, so the first
  // file has no other record and goes.
  const Case cases[] = {
      {.name = "one file recorded by two products", .second_folder = "Alpha", .first_kept = true},
      {.name = "a file of the same name in each product's folder",
       .second_folder = "Beta",
       .first_kept = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed adds to the database it finds, so the one of the previous row has to go first.
    unlink(CurrentRunState().database.c_str());
    Installed("[A]", "Alpha", {"user.ini"}, "8");
    Installed("[B]", "Beta", {"user.ini"}, "8");
    std::string text = testkit::ReadWholeFile(CurrentRunState().database);
    const std::string beta = "SubDir=" + folder_.Path("Beta");
    // Only the second product's SubDir line is changed. Its files were already made in Beta, so in
    // the first row its record now names the file in Alpha.
    text.replace(text.find(beta), beta.size(), "SubDir=" + folder_.Path(c.second_folder));
    folder_.Write("install.tez", text);
    CurrentRunState().packages.clear();
    AddPackage("Alpha", kArchiveNone, kMarkToDo);
    EXPECT_EQ(ManageInstalled(kOperationDeleteNamed), 0);
    struct stat st;
    EXPECT_EQ(lstat(folder_.Path("Alpha/user.ini").c_str(), &st) == 0, c.first_kept)
        << "got kept " << !c.first_kept << ", want " << c.first_kept;
    // Now the second product goes as well, and with it the file that the first deletion may have
    // kept.
    EXPECT_EQ(ManageInstalled(kOperationDeleteAll), 0);
    EXPECT_NE(lstat(folder_.Path(std::string(c.second_folder) + "/user.ini").c_str(), &st), 0)
        << "the last record of it asks, and assume-yes deletes it";
    EXPECT_EQ(testkit::ReadWholeFile(folder_.Path("install.tez")), "");
  }
}

// A missing database and one that loads but has no sections are told apart by their exit codes.
TEST_F(ManageInstalledTest, NoDatabase) {
  EXPECT_EQ(ManageInstalled(kOperationList), kExitNoDatabase);
  folder_.Write("install.tez", "no sections here\n");
  EXPECT_EQ(ManageInstalled(kOperationList), kExitDatabaseEmpty);
}

// Each row damages a freshly installed file in one way and expects the same exit code from the
// named check and from the check of all products.
TEST_F(ManageInstalledTest, CheckTellsMissingAndChangedFilesInItsExitCode) {
  struct Case {
    const char* name;
    const char* flags;
    void (*damage)(const std::string& file);
    int want;
  };
  // truncate to 9 makes the 4-byte file longer. With flags 8 the length is not counted and the
  // check passes; with flags 0 the same change fails it. The mode row changes 644 to 600, which
  // differs in the read bits of group and others.
  const Case cases[] = {
      {.name = "whole", .flags = "0", .damage = [](const std::string&) {}, .want = 0},
      {.name = "user parameters edited",
       .flags = "8",
       .damage = [](const std::string& f) { ASSERT_EQ(truncate(f.c_str(), 9), 0); },
       .want = 0},
      {.name = "missing",
       .flags = "0",
       .damage = [](const std::string& f) { unlink(f.c_str()); },
       .want = kExitCheckFailed},
      {.name = "longer",
       .flags = "0",
       .damage = [](const std::string& f) { ASSERT_EQ(truncate(f.c_str(), 9), 0); },
       .want = kExitCheckFailed},
      {.name = "mode",
       .flags = "0",
       .damage = [](const std::string& f) { chmod(f.c_str(), 0600); },
       .want = kExitCheckFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(CurrentRunState().database.c_str());
    Installed("[A]", "Alpha", {"a"}, c.flags);
    c.damage(folder_.Path("Alpha/a"));
    for (const std::uint32_t operation : {kOperationCheckNamed, kOperationCheckAll}) {
      // The first check marks the entry done, and a done entry picks nothing in a later named
      // check, so it is added anew each time.
      CurrentRunState().packages.clear();
      AddPackage("Alpha", kArchiveNone, kMarkToDo);
      const int got = ManageInstalled(operation);
      EXPECT_EQ(got, c.want) << "operation " << operation << ": got " << got << ", want " << c.want;
    }
  }
}

// A mark line tells how far a change had come, and recovery either undoes it or carries it
// through. Afterwards no mark may be left.
TEST_F(ManageInstalledTest, StoppedChangesAreFinishedOrUndone) {
  // A database as a stopped run left it: the product's lines (with `mark` lines for "T", the
  // temporary copy, and "D", the file to be dropped) and the files then on disk.
  struct Case {
    const char* name;
    const char* lines;
    std::vector<std::string> files;
    const char* want_database;
    std::vector<std::string> want_files;
  };
  // Copying alone is undone: the temporary copy goes, and the product, having no files, goes too.
  // Placing is carried through: the temporary copy becomes "a", and the file named by Dropping is
  // deleted. If the rename had already happened, only the mark goes. Keeping puts the file under a
  // new section [K], so "gone" no longer stands at its old place. Removing is carried through
  // until neither files nor section are left.
  const Case cases[] = {
      {.name = "copies being written",
       .lines = "Copying=T\tF/a\t\n",
       .files = {".tzi12345678"},
       .want_database = "",
       .want_files = {}},
      {.name = "copies recorded",
       .lines = "File=a\t6\t1.1.2026\t644\tNone\tNo\t0\tNone\t\nPlacing=T\tF/a\t\n"
                "Dropping=F\tgone\t4\t1.1.2026\t644\tNone\tNo\t0\tNone\t\n",
       .files = {".tzi12345678", "gone"},
       .want_database = "File=a\t",
       .want_files = {"a"}},
      {.name = "copies recorded and renamed",
       .lines = "File=a\t6\t1.1.2026\t644\tNone\tNo\t0\tNone\t\nPlacing=T\tF/a\t\n",
       .files = {"a"},
       .want_database = "File=a\t",
       .want_files = {"a"}},
      {.name = "a keep",
       .lines = "Keeping=F/K\tgone\t6\t1.1.2026\t644\tNone\tNo\t0\tNone\t\n",
       .files = {"gone"},
       .want_database = "[K]\nDescription=\nPrimaryName=K\nVersion=\nSubDir=",
       .want_files = {}},
      {.name = "a removal",
       .lines = "File=a\t6\t1.1.2026\t644\tNone\tNo\t0\tNone\t\nRemoving=F\n",
       .files = {"a"},
       .want_database = "",
       .want_files = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = folder_.Path("Alpha");
    mkdir(folder.c_str(), 0755);
    for (const std::string& file : c.files) folder_.Write("Alpha/" + file, "alpha\n");
    std::string lines = c.lines;
    // The rows are written before the folder is known, with T for the temporary copy and F for the
    // product folder. "Placing=T", tab, "F/a" thus becomes two full paths below Alpha.
    for (std::size_t at; (at = lines.find("T\t")) != std::string::npos;) {
      lines.replace(at, 1, folder + "/.tzi12345678");
    }
    // Only the letter is replaced and the slash stays. The loop runs until no "F/" is found, so
    // the temporary folder's own path must not contain one.
    for (std::size_t at; (at = lines.find("F/")) != std::string::npos;) {
      lines.replace(at, 1, folder);
    }
    // A bare F is recognised by the "=" before it and the tab or line end after it; at + 1 keeps
    // the "=" in place.
    for (std::size_t at; (at = lines.find("=F\t")) != std::string::npos;) {
      lines.replace(at + 1, 1, folder);
    }
    for (std::size_t at; (at = lines.find("=F\n")) != std::string::npos;) {
      lines.replace(at + 1, 1, folder);
    }
    folder_.Write("install.tez", "[A]\nPrimaryName=Alpha\nSubDir=" + folder + "\n" + lines);
    EXPECT_EQ(RecoverInterruptedRuns(true), 0);
    const std::string database = testkit::ReadWholeFile(CurrentRunState().database);
    // An empty want_database asks for an empty database, since searching for an empty text would
    // succeed in any content.
    if (*c.want_database == '\0') {
      EXPECT_EQ(database, "");
    } else {
      EXPECT_NE(database.find(c.want_database), std::string::npos) << database;
    }
    for (const char* mark : {"Copying=", "Placing=", "Dropping=", "Keeping=", "Removing="}) {
      EXPECT_EQ(database.find(mark), std::string::npos) << database;
    }
    // The names are looked up in this fixed order, so want_files has to list them in the same
    // order.
    std::vector<std::string> got;
    for (const char* name : {".tzi12345678", "a", "gone"}) {
      struct stat st;
      if (lstat((folder + "/" + name).c_str(), &st) == 0) got.push_back(name);
    }
    EXPECT_EQ(got, c.want_files);
    // The rows share one folder, so anything left here would be counted in the next row. K/gone is
    // where the kept file may have gone.
    for (const char* name : {".tzi12345678", "a", "gone", "K/gone"}) {
      unlink((folder + "/" + name).c_str());
    }
    rmdir((folder + "/K").c_str());
  }
}

// A database that others could have changed must not steer deletions made by root, so the run has
// to stop before it touches a file.
TEST_F(ManageInstalledTest, AnUntrustedDatabaseDeletesNothing) {
  struct Case {
    const char* name;
    mode_t file_mode;
    mode_t folder_mode;
    uid_t owner;  // -1: the running user
    bool link;    // the database is a link to a database elsewhere
    const char* want_message;
  };
  const uid_t self = static_cast<uid_t>(-1);
  // Each row departs from a good set-up (0644, 0700, the running user, no link) in one point only,
  // so the message can be tied to that point.
  const Case cases[] = {
      {"others may write it", 0666, 0700, self, false, "group or others can write to it"},
      {"others may write its folder", 0644, 0777, self, false, "can be written by others"},
      {"owned by another user", 0644, 0700, 1000, false, "it is owned by user 1000"},
      {"a link", 0644, 0700, self, true, "it is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != self && geteuid() != 0) {
      GTEST_SKIP() << "needs root to hand the database to another user";
    }
    SetInput("");
    Installed("[A]", "Alpha", {"a"});
    const std::string database = CurrentRunState().database;
    chmod(database.c_str(), c.file_mode);
    if (c.owner != self) {
      ASSERT_EQ(chown(database.c_str(), c.owner, c.owner), 0);
    }
    if (c.link) {
      // Never a link, even to a database of root's.
      ASSERT_EQ(rename(database.c_str(), folder_.Path("elsewhere.tez").c_str()), 0);
      ASSERT_EQ(symlink(folder_.Path("elsewhere.tez").c_str(), database.c_str()), 0);
    }
    // Done last, once the database is in place, and set back to 0700 right after the run, so that
    // the next row starts with a good folder again.
    chmod(folder_.Path(".").c_str(), c.folder_mode);
    const int got = ManageInstalled(kOperationDeleteAll);
    chmod(folder_.Path(".").c_str(), 0700);
    // A refused database gives the same exit code as a missing one; only the message tells the
    // reason.
    EXPECT_EQ(got, kExitNoDatabase) << "got/want exit code";
    struct stat st;
    EXPECT_EQ(lstat(folder_.Path("Alpha/a").c_str(), &st), 0) << "an installed file was deleted";
    EXPECT_NE(Console().find(database + " is not used: "), std::string::npos) << Console();
    EXPECT_NE(Console().find(c.want_message), std::string::npos) << Console();
    // Both names are removed, because after the link row the real database lies under the second
    // one; in the other rows that unlink finds nothing.
    unlink(database.c_str());
    unlink(folder_.Path("elsewhere.tez").c_str());
  }
}

}  // namespace
