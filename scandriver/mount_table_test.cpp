#include "scandriver/mount_table.h"

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testkit/temp_folder.h"

namespace {

std::string StreamText(std::FILE* stream) {
  std::string text;
  std::fflush(stream);
  std::rewind(stream);
  int c = 0;
  while ((c = std::fgetc(stream)) != EOF) text.push_back(static_cast<char>(c));
  return text;
}

// A stream holding `text`, positioned at its start.
std::FILE* StreamOf(const std::string& text) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) return nullptr;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::rewind(stream);
  return stream;
}

std::string Describe(const std::vector<MountEntry>& entries) {
  std::string text;
  for (const MountEntry& entry : entries) {
    text += "[" + entry.device + "|" + entry.folder + "|" + entry.type + "|" + entry.options + "|" +
            std::to_string(entry.frequency) + "|" + std::to_string(entry.pass) + "]";
  }
  return text;
}

TEST(ParseMountLineTest, ParsesFieldsAndEscapes) {
  struct Case {
    const char* name;
    std::string line;
    int want;
    std::string want_entry;  // as Describe shows it
  };
  const Case cases[] = {
      {"all six fields", "/dev/hda1 / ext2 rw 0 1", 1, "[/dev/hda1|/|ext2|rw|0|1]"},
      {"four fields, blanks and tabs", " \t/dev/hda2\t/home \t ext3\trw,nosuid", 1,
       "[/dev/hda2|/home|ext3|rw,nosuid|0|0]"},
      {"dump frequency only", "a b c d 3", 1, "[a|b|c|d|3|0]"},
      {"trailing blanks", "a b c d 0 2 \t ", 1, "[a|b|c|d|0|2]"},
      {"folder with an escaped blank", "/dev/hda5 /mnt/my\\040disk vfat rw 0 0", 1,
       "[/dev/hda5|/mnt/my disk|vfat|rw|0|0]"},
      {"escapes in every field", "d\\134x /a\\011b t\\145st o\\054p", 1,
       "[d\\x|/a\tb|test|o,p|0|0]"},
      {"escape followed by a digit", "a /b\\0401 c d", 1, "[a|/b 1|c|d|0|0]"},
      {"backslash without three octal digits", "a /b\\04 c\\8ab d\\400", 1,
       "[a|/b\\04|c\\8ab|d\\400|0|0]"},
      {"huge number held at the largest int", "a b c d 99999999999 7", 1,
       "[a|b|c|d|" + std::to_string(INT_MAX) + "|7]"},
      {"empty line", "", 0, ""},
      {"blank line", " \t ", 0, ""},
      {"comment", "# /dev/hda1 / ext2 rw 0 1", 0, ""},
      {"indented comment", "   #x", 0, ""},
      {"missing options", "/dev/hda1 / ext2", -1, ""},
      {"only a device", "/dev/hda1", -1, ""},
      {"text after the numbers", "a b c d 0 0 extra", -1, ""},
      {"word in place of a number", "a b c d x", -1, ""},
      {"number glued to text", "a b c d 1a", -1, ""},
      {"three numbers", "a b c d 0 0 0", -1, ""},
      {"escape standing for character 0", "a /b\\000c d e", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MountEntry entry;
    entry.device = "untouched";
    const int got = ParseMountLine(c.line.c_str(), &entry);
    ASSERT_EQ(got, c.want) << "line: " << c.line;
    if (got == 1) {
      EXPECT_EQ(Describe({entry}), c.want_entry);
    } else {
      EXPECT_EQ(entry.device, "untouched") << "a line without an entry leaves the entry alone";
    }
  }
}

TEST(ReadMountLinesTest, ReadsFiles) {
  const std::string good = "/dev/hda1 / ext2 rw 0 1\n";
  const std::string bad = "/dev/bad /bad\n";
  // A valid line of exactly 4094 characters, or 4095 with its line feed: the longest read whole.
  const std::string longest = "/dev/hda3 /" + std::string(4094 - 19, 'x') + " ext2 rw";
  const std::string too_long = longest + "y";
  struct Case {
    const char* name;
    std::string text;
    int want_result;
    std::string want_entries;
    std::string want_err;
  };
  const Case cases[] = {
      {"comments, blank lines and an ignored type",
       "# table\n\n" + good + "none /proc proc rw 0 0\nauto /auto ignore rw 0 0\n   \n",
       kMountTableRead, "[/dev/hda1|/|ext2|rw|0|1][none|/proc|proc|rw|0|0]", ""},
      {"last line without a line feed", good + "/dev/hda2 /home ext2 rw", kMountTableRead,
       "[/dev/hda1|/|ext2|rw|0|1][/dev/hda2|/home|ext2|rw|0|0]", ""},
      {"four bad lines", bad + bad + good + bad + bad, kMountTableRead, "[/dev/hda1|/|ext2|rw|0|1]",
       "[mntent]: line 1 in TAB is bad\n[mntent]: line 2 in TAB is bad\n"
       "[mntent]: line 4 in TAB is bad\n[mntent]: line 5 in TAB is bad\n"},
      {"six bad lines", good + bad + bad + bad + bad + bad + bad + good, kMountTableRead,
       "[/dev/hda1|/|ext2|rw|0|1]",
       "[mntent]: line 2 in TAB is bad\n[mntent]: line 3 in TAB is bad\n"
       "[mntent]: line 4 in TAB is bad\n[mntent]: line 5 in TAB is bad\n"
       "[mntent]: line 6 in TAB is bad; rest of file ignored\n"},
      {"longest line", good + longest + "\n" + good, kMountTableRead,
       "[/dev/hda1|/|ext2|rw|0|1][/dev/hda3|/" + std::string(4094 - 19, 'x') +
           "|ext2|rw|0|0][/dev/hda1|/|ext2|rw|0|1]",
       ""},
      {"over-long line", good + too_long + "\n" + good, kMountTableRead,
       "[/dev/hda1|/|ext2|rw|0|1]", "[mntent]: line 2 in TAB is bad; rest of file ignored\n"},
      {"4,095 characters ending the file", good + too_long, kMountTableRead,
       "[/dev/hda1|/|ext2|rw|0|1][/dev/hda3|/" + std::string(4094 - 19, 'x') + "|ext2|rwy|0|0]",
       ""},
      {"character 0 inside a line", good + std::string("/dev/hda2 /ho\0me ext2 rw\n", 25) + good,
       kMountTableRead, "[/dev/hda1|/|ext2|rw|0|1][/dev/hda1|/|ext2|rw|0|1]",
       "[mntent]: line 2 in TAB is bad\n"},
      {"empty file", "", kMountTableRead, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* file = StreamOf(c.text);
    std::FILE* err = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_NE(err, nullptr);
    std::vector<MountEntry> entries;
    EXPECT_EQ(ReadMountLines(file, "TAB", err, &entries), c.want_result);
    EXPECT_EQ(Describe(entries), c.want_entries);
    EXPECT_EQ(StreamText(err), c.want_err);
    std::fclose(file);
    std::fclose(err);
  }
}

// Each test reads tables from its own folder and restores the system's paths afterwards.
class MountTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    err_ = std::tmpfile();
    ASSERT_NE(err_, nullptr);
    paths_.mtab = folder_.Path("mtab");
    paths_.proc_mounts = folder_.Path("mounts");
    paths_.fstab = folder_.Path("fstab");
    paths_.err = err_;
    SetMountTablePaths(paths_);
  }
  void TearDown() override {
    SetMountTablePaths(MountTablePaths{});
    if (err_ != nullptr) std::fclose(err_);
  }

  void Write(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  std::string Err() { return StreamText(err_); }

  testkit::TempFolder folder_;
  std::FILE* err_ = nullptr;
  MountTablePaths paths_;
};

TEST_F(MountTableTest, DefaultsAreTheSystemPaths) {
  const MountTablePaths defaults;
  EXPECT_EQ(defaults.mtab, "/etc/mtab");
  EXPECT_EQ(defaults.proc_mounts, "/proc/mounts");
  EXPECT_EQ(defaults.fstab, "/etc/fstab");
  EXPECT_EQ(CurrentMountTablePaths().mtab, paths_.mtab);
}

TEST_F(MountTableTest, ChoosesTheMountTableFile) {
  struct Case {
    const char* name;
    bool mtab;
    bool mounts;
    int want_status;
    const char* want_entries;
    std::string want_err;
  };
  const Case cases[] = {
      {"mtab", true, true, kMountTableRead, "[/dev/hda1|/|ext2|rw|0|1]", ""},
      {"mounts when mtab is missing", false, true, kMountTableRead, "[rootfs|/|rootfs|rw|0|0]", ""},
      {"neither", false, false, kMountTableNotOpened, "",
       "warning: can't open " + paths_.mtab + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(paths_.mtab);
    std::filesystem::remove(paths_.proc_mounts);
    if (c.mtab) Write(paths_.mtab, "/dev/hda1 / ext2 rw 0 1\n");
    if (c.mounts) Write(paths_.proc_mounts, "rootfs / rootfs rw 0 0\n");
    SetMountTablePaths(paths_);
    std::rewind(err_);
    ASSERT_EQ(ftruncate(fileno(err_), 0), 0);
    int status = -1;
    EXPECT_EQ(Describe(GetMountTable(0, &status)), c.want_entries);
    EXPECT_EQ(status, c.want_status);
    EXPECT_EQ(Err(), c.want_err);
  }
}

TEST_F(MountTableTest, RereadsOnlyWhenAsked) {
  Write(paths_.mtab, "/dev/hda1 / ext2 rw 0 1\n");
  EXPECT_EQ(Describe(GetMountTable(0)), "[/dev/hda1|/|ext2|rw|0|1]");
  Write(paths_.mtab, "/dev/hda2 /home ext3 rw 0 2\n");
  EXPECT_EQ(Describe(GetMountTable(0)), "[/dev/hda1|/|ext2|rw|0|1]") << "read once, kept";
  EXPECT_EQ(Describe(GetMountTable(1)), "[/dev/hda2|/home|ext3|rw|0|2]") << "reread asked for";
}

TEST_F(MountTableTest, ReadErrorEmptiesTheList) {
  std::filesystem::create_directory(paths_.mtab);  // opens, but cannot be read
  int status = -1;
  EXPECT_TRUE(GetMountTable(1, &status).empty());
  EXPECT_EQ(status, kMountTableReadError);
  EXPECT_EQ(Err(), "warning: error reading " + paths_.mtab + ": Is a directory\n");
}

TEST_F(MountTableTest, ReadsFstabOnce) {
  int status = -1;
  EXPECT_TRUE(GetFstab(&status).empty());
  EXPECT_EQ(status, kMountTableNotOpened);
  EXPECT_EQ(Err(), "warning: can't open " + paths_.fstab + ": No such file or directory\n");

  Write(paths_.fstab, "# static\n/dev/hda1 / ext2 defaults 1 1\n/dev/hda2 none swap sw\n");
  SetMountTablePaths(paths_);
  EXPECT_EQ(Describe(GetFstab(&status)),
            "[/dev/hda1|/|ext2|defaults|1|1][/dev/hda2|none|swap|sw|0|0]");
  EXPECT_EQ(status, kMountTableRead);
  Write(paths_.fstab, "");
  EXPECT_EQ(GetFstab().size(), 2u) << "read on first use only";
}

TEST(MatchFsTypeTest, MatchesTypeLists) {
  using List = std::vector<std::string>;
  const List ext2{"ext2"};
  const List no_nfs{"nonfs"};
  const List no_nfs_no_proc{"nonfs", "noproc"};
  const List ext2_then_no_nfs{"ext2", "nonfs"};
  const List swap{"swap"};
  const List empty{};
  struct Case {
    const char* name;
    const char* type;
    const List* list;
    int want;
  };
  const Case cases[] = {
      {"ext2 without a list", "ext2", nullptr, 1},
      {"swap without a list", "swap", nullptr, 0},
      {"swap even when listed", "swap", &swap, 0},
      {"listed type", "ext2", &ext2, 1},
      {"unlisted type", "vfat", &ext2, 0},
      {"excluded type", "nfs", &no_nfs, 0},
      {"type not excluded", "ext2", &no_nfs, 1},
      {"type not among several exclusions", "ext2", &no_nfs_no_proc, 1},
      {"type among several exclusions", "proc", &no_nfs_no_proc, 0},
      {"last item 'no' inverts a listed type", "ext2", &ext2_then_no_nfs, 0},
      {"last item 'no' inverts an unlisted type", "vfat", &ext2_then_no_nfs, 1},
      {"empty list", "ext2", &empty, 0},
      {"no type", nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchFsType(c.type, c.list), c.want);
  }
}

}  // namespace
