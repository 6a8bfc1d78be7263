/*
 * Checks the profile writer from the inside out: first the name rules and the text built in
 * memory, then real saves in temporary folders, and last the configuration reader that the round
 * trips depend on. A test fills a TestProfile by adding objects or by reading a file, hands its
 * profile to the builder or the writer, and looks for expected pieces in the resulting text. The
 * save tests also compare modes, links, owners and the folder listing, because a failed save has
 * to leave the old bytes and no extra file behind. Saves that need a resource limit or another
 * user run in a forked child, which reports through its exit status. Several tests depend on the
 * user who runs them and skip themselves or a case when it is the wrong one.
 */
#include "support/profile_writer.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/config_profile_reader.h"
#include "support/location.h"
#include "support/profile_dump.h"
#include "support/profile_keys.h"
#include "support/profile_reader.h"
#include "support/test_profile.h"
#include "testkit/temp_folder.h"

namespace {

// Reads `path` with the configuration program's reader into `t`.
int ReadFile(TestProfile& t, const std::string& path) {
  // The reader gets a writable buffer with its size because it can put the path it found there. A
  // path of 512 bytes or more would be cut here and read under the shortened name.
  char name[512];
  std::snprintf(name, sizeof name, "%s", path.c_str());
  ProgramFolders folders;
  return ReadProfile(name, sizeof name, nullptr, t.p,
                     ConfigProfileReadSettings{.folders = &folders});
}

// Builds text that is expected to succeed. The check is an EXPECT, so after a failure the caller
// goes on with an empty string and its own checks fail too; the problem text printed here is the
// one to read first.
std::string Build(const std::string& old_text, Profile& profile) {
  std::string out;
  std::string problem;
  EXPECT_EQ(BuildProfileText(old_text, profile, &out, &problem), kWriteProfileOk) << problem;
  return out;
}

// The section headers of a text, in order.
std::vector<std::string> Headers(const std::string& text) {
  // A header is recognised by "[" as the very first byte, so an indented header or a comment that
  // mentions one is not counted.
  std::vector<std::string> headers;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // A last line without CR LF runs to the end of the text. start then becomes size + 2, which
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line[0] == '[') headers.push_back(line);
    // Steps over both bytes of CR LF. For "[A]\r\nk=v\r\n" start goes 0, 5, 10, and 10 is the
    // size, so no empty line is looked at after the last line end.
    start = end + 2;
  }
  return headers;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The folder case is the subtle one: a search for a dot through the whole path would find the one
// in "my.dir" and leave the extension off.
TEST(ProfileFileNameTest, AddsExtensionOnlyWhenMissing) {
  struct Case {
    const char* name;
    const char* path;
    const char* want;
  } const cases[] = {
      {.name = "bare", .path = "profile1", .want = "profile1.prf"},
      {.name = "dot in folder", .path = "my.dir/profile1", .want = "my.dir/profile1.prf"},
      {.name = "has extension", .path = "a/b.prf", .want = "a/b.prf"},
      {.name = "other extension", .path = "a/b.txt", .want = "a/b.txt"},
  };
  for (const Case& c : cases) {
    // Puts the case name into the output of a failure inside this loop pass; without it a failed
    // check would not tell which row it belongs to.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProfileFileName(c.path), c.want);
  }
}

// The leading tab and the leading dot come as pairs that differ in the flags alone. With a mark,
// the written value starts with the mark, so the character after it is neither skipped nor read as
// a mark itself.
TEST(ProfileObjectNameFitsTest, RefusesWhatNamesCannotCarry) {
  struct Case {
    const char* name;
    const char* object;
    // Rows that leave this out test an object without a mark, the stricter case for the first
    // character.
    std::uint8_t flags = 0;
    bool want;
  } const cases[] = {
      {.name = "plain path", .object = "/home/u", .want = true},
      {.name = "blank", .object = "/home/my files", .want = false},
      {.name = "tab inside", .object = "/a\tb", .want = true},
      {.name = "tab at the end", .object = "/home\t", .flags = kObjectSelected, .want = true},
      {.name = "leading tab unmarked", .object = "\t/a", .want = false},
      {.name = "leading tab marked", .object = "\t/a", .flags = kObjectExcluded, .want = true},
      {.name = "semicolon", .object = "/a;b", .want = false},
      {.name = "empty", .object = "", .want = false},
      {.name = "leading dot unmarked", .object = ".hidden", .want = false},
      {.name = "leading dot marked", .object = ".hidden", .flags = kObjectSelected, .want = true},
      {.name = "leading star unmarked", .object = "*x", .want = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProfileObjectNameFits(c.object, c.flags), c.want);
  }
}

// Three groups give two [Object] sections: the first and third have equal settings and are merged,
// although their objects carry different marks. The merged section stands where the first of them
// was, so /c comes before /b in the text.
TEST(BuildProfileTextTest, NewFileHasEverySectionInOrder) {
  TestProfile t;
  t.Add("/a", kObjectSelected);
  // This one differing setting keeps /b out of the merge of /a and /c.
  t.Add("/b", kObjectExcluded)->Memory = 1;
  t.Add("/c", 0);
  std::string text = Build("", t.p);
  std::vector<std::string> want = {"[Object]",
                                   "[Object]",
                                   "[Options]",
                                   "[Report]",
                                   "[ActionWithInfected]",
                                   "[ActionWithSuspicion]",
                                   "[ActionWithCorrupted]",
                                   "[TempFiles]",
                                   "[Priority]",
                                   "[Mail]",
                                   "[Customize]"};
  EXPECT_EQ(Headers(text), want);
  EXPECT_TRUE(Contains(text, "[Object]\r\nNames=*/a;/c\r\nMemory=No\r\n")) << text;
  EXPECT_TRUE(Contains(text, "Names=./b\r\nMemory=Yes\r\n")) << text;
  EXPECT_TRUE(Contains(text, "\r\nSelfExtArchives=Yes\r\n")) << text;
  // Checks the join between the two object sections: the last key, one empty line, then the next
  // header.
  EXPECT_TRUE(Contains(text, "SelfExtArchives=Yes\r\n\r\n[Object]\r\n")) << text;
  // A new file gets no Verbose line, while the round trip test below expects one that is already
  // in a file to stay.
  EXPECT_FALSE(Contains(text, "Verbose=")) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // The first LF must be the second byte of the first CR LF. This looks at the first line end, not
  // at the later ones.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  // The groups themselves are untouched by the merge.
  EXPECT_STREQ(t.p.Groups->FirstObject->Name, "/a");
  // The merge has to work on copies: the first group must still end after /a, and the third must
  // still have its object. Objects moved between the groups would fail one of these two checks.
  EXPECT_EQ(t.p.Groups->FirstObject->Next, nullptr);
  EXPECT_NE(t.p.Groups->Next->Next->FirstObject, nullptr);
}

TEST(BuildProfileTextTest, KeepsWhatItDoesNotOwn) {
  struct Case {
    const char* name;
    const char* old_text;
    // Pieces that cross line ends, such as a header with the key below it, check the order and the
    // place of a line and not just that it exists.
    std::vector<const char*> want_present;
    // Needed where an updated line must have replaced the old one instead of being added beside
    // it. The duplicate key case leaves it empty because the earlier Append=Yes is meant to stay.
    std::vector<const char*> want_absent = {};
  } const cases[] = {
      {.name = "comment and foreign section",
       .old_text = "; my comment\n[Monitor]\nColor=Yes\n[Report]\nAppend=Yes\nMyKey=1\n",
       .want_present = {"; my comment\r\n\r\n[Monitor]\r\nColor=Yes\r\n",
                        "Append=No\r\nMyKey=1\r\n"},
       .want_absent = {"Append=Yes"}},
      {.name = "old layout sections go",
       .old_text = "[Location]\nList=/x\n[Actions]\nInfectedAction=2\n[Other]\nk=v\n",
       .want_present = {"[Other]\r\nk=v\r\n"},
       .want_absent = {"[Location]", "[Actions]", "List=/x"}},
      {.name = "unknown line of an object section",
       .old_text = "[Object]\nNames=*/a\nFutureKey=42\nMemory=Yes\n",
       .want_present = {"[Object]\r\nNames=/a\r\nFutureKey=42\r\nMemory=No\r\n"}},
      {.name = "a deleted location takes its unknown lines with it",
       .old_text = "[Object]\nNames=/gone\nFutureKey=42\n[Object]\nNames=/a\nOther=1\n",
       .want_present = {"[Object]\r\nNames=/a\r\nOther=1\r\n"},
       .want_absent = {"FutureKey", "/gone"}},
      {.name = "a new location gets a section of its own",
       .old_text = "[Object]\nNames=/gone\nFutureKey=42\n[Report]\n",
       .want_present = {"[Object]\r\nNames=/a\r\nMemory=No\r\n"},
       .want_absent = {"FutureKey", "/gone"}},
      {.name = "last duplicate key is updated",
       .old_text = "[Report]\nAppend=Yes\nAppend=Yes\n",
       .want_present = {"[Report]\r\nAppend=Yes\r\nAppend=No\r\n"}},
      {.name = "last duplicate section is updated",
       .old_text = "[Mail]\nCC=x\n[Mail]\nSendTo=y\n",
       .want_present = {"[Mail]\r\nCC=\r\n", "[Mail]\r\nSendTo=root\r\n"},
       .want_absent = {"SendTo=y", "CC=x"}},
      {.name = "mixed line ends and blank lines",
       .old_text = "[Report]\r\r\n\n\nUseCR=Yes\r\n",
       .want_present = {"[Report]\r\nUseCR=No\r\n"}},
      {.name = "header in lower case",
       .old_text = "[report]\nAppend=Yes\n",
       .want_present = {"[report]\r\nAppend=No\r\n"},
       .want_absent = {"Append=Yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new profile for each case, so that no case depends on the one before it.
    TestProfile t;
    t.Add("/a", 0);
    // With two [Mail] sections a key is updated where its last line stands: CC in the first
    // section and SendTo in the second, not both in the last one.
    std::string text = Build(c.old_text, t.p);
    for (const char* part : c.want_present)
      EXPECT_TRUE(Contains(text, part)) << part << "\n" << text;
    for (const char* part : c.want_absent)
      EXPECT_FALSE(Contains(text, part)) << part << "\n" << text;
  }
}

TEST(BuildProfileTextTest, ObjectSectionsByPosition) {
  // Two sections with the same Names: each group writes into its own section.
  TestProfile t;
  t.Add("/same", 0);
  // Without the different Memory the two groups would be merged and one section would be left
  // over. With it the names cannot tell the sections apart, so their order must: the first group
  // keeps A=1 and the second keeps B=2.
  t.Add("/same", 0)->Memory = 1;
  std::string old_text = "[Object]\nNames=/same\nA=1\n[Object]\nNames=/same\nB=2\n";
  std::string text = Build(old_text, t.p);
  // The old sections have no Memory line, so the key is added after the unknown line instead of
  // replacing something.
  EXPECT_TRUE(Contains(text, "Names=/same\r\nA=1\r\nMemory=No\r\n")) << text;
  EXPECT_TRUE(Contains(text, "Names=/same\r\nB=2\r\nMemory=Yes\r\n")) << text;
}

// Both objects are still in the profile but now share the first section. The second loses its
// Names line and stays for the sake of Mine=1, unlike the section of a deleted location, which
// goes as a whole.
TEST(BuildProfileTextTest, MergedSectionKeepsForeignLines) {
  TestProfile t;
  t.Add("/a", 0);
  t.Add("/b", 0);
  std::string text = Build("[Object]\nNames=/a\n[Object]\nNames=/b\nMine=1\n", t.p);
  EXPECT_TRUE(Contains(text, "Names=/a;/b\r\n")) << text;
  EXPECT_TRUE(Contains(text, "[Object]\r\nMine=1\r\n")) << text;
  EXPECT_FALSE(Contains(text, "Names=/b")) << text;
}

// The same name rules as above, now reached through a whole profile: a single bad name refuses the
// build.
TEST(BuildProfileTextTest, RefusesNamesItCannotCarry) {
  struct Case {
    const char* name;
    const char* object;
    std::uint8_t flags = 0;
  } const cases[] = {
      {.name = "blank", .object = "/my files"},
      {.name = "semicolon", .object = "/a;b", .flags = kObjectSelected},
      {.name = "unmarked dot", .object = ".x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile t;
    t.Add(c.object, c.flags);
    // A marker value: an output that was cleared or half filled before the failure would no longer
    // equal it.
    std::string out = "unchanged";
    std::string problem;
    EXPECT_EQ(BuildProfileText("", t.p, &out, &problem), kWriteProfileFailed);
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(Contains(problem, c.object)) << problem;
  }
}

TEST(BuildProfileTextTest, BothMarksAreKept) {
  TestProfile t;
  ScanLocation* g = t.Add("/a", kObjectSelected);
  // Adds to the group that already holds /a, so both names stand on one Names line without the
  // merge taking part.
  ASSERT_EQ(AddObject(g, "/b", kObjectSelected | kObjectExcluded), 1);
  std::string text = Build("", t.p);
  EXPECT_TRUE(Contains(text, "Names=*/a;*/b\r\n")) << text;
}

TEST(WriteProfileTest, RoundTripIsStable) {
  testkit::TempFolder dir;
  // The sample mixes ";" and a blank between names, marked and unmarked objects, values that
  // differ between the sections, unknown keys, a foreign section and bare LF line ends, so that a
  // save has much it could lose.
  std::string path = dir.Write(
      "rich.prf",
      "; kept comment\n[Object]\nNames=*/home/;.proc /tmp\nMemory=Yes\nIfDisinfImpossible=3\n"
      "InfectedAction=2\nX-Unknown=1\n[Object]\nNames=/srv\nSectors=No\nFileMask=2\n"
      "UserMask=*.exe *.com\n[Options]\nSymlinks=2\n[Report]\nRepCreateFlag=600\n"
      "[ActionWithInfected]\nChModTo=No\nChownTo=nobody\n[Mail]\nCC=admin\n[Monitor]\nColor=Yes\n"
      "[Customize]\nVerbose=Yes\nDeleteAllMessage=Yes\n");
  TestProfile first;
  ASSERT_EQ(ReadFile(first, path), 0);
  // Taken before the first save, as the reference for what the file meant when it was read.
  std::string dump = DumpProfile(first.p, ProfileDumpOrder::kObjects);
  ASSERT_EQ(WriteProfile(path.c_str(), first.p, {}, nullptr, nullptr), kWriteProfileOk);
  // The first save may differ from the sample in bytes, since line ends change and keys are added.
  // From here on the text has to stay the same.
  std::string second_text = testkit::ReadWholeFile(path);
  TestProfile second;
  ASSERT_EQ(ReadFile(second, path), 0);
  // Compares the meaning: reading the saved file must give the same profile as reading the
  // original.
  EXPECT_EQ(DumpProfile(second.p, ProfileDumpOrder::kObjects), dump);
  ASSERT_EQ(WriteProfile(path.c_str(), second.p, {}, nullptr, nullptr), kWriteProfileOk);
  // Compares the bytes: a second save must add, move or drop nothing. Keys added again, or empty
  // lines that grow with each save, would show here.
  EXPECT_EQ(testkit::ReadWholeFile(path), second_text);
  for (const char* kept : {"; kept comment", "X-Unknown=1", "Color=Yes", "Verbose=Yes"}) {
    EXPECT_TRUE(Contains(second_text, kept)) << kept;
  }
}

// A NUL byte in a profile ends a line for every reader and for the writer, which does not write it
// back: what is saved is what is read.
TEST(WriteProfileTest, NulBytesEndLines) {
  struct Case {
    const char* name;
    // A std::string built with an explicit length, because building it from the literal alone
    // would stop at the first NUL. The second text is 38 bytes long, of which 32 stand before its
    // NUL. The length has to be counted again when a text changes.
    std::string text;
    const char* want_read;  // ReportFileName as read from the file
  } const cases[] = {
      {.name = "in an unknown line",
       .text = std::string("[Report]\nX-Unknown=1\0junk\nReportFileName=/r/after.log\n", 54),
       .want_read = "/r/after.log"},
      {.name = "in a value",
       .text = std::string("[Report]\nReportFileName=/r/a.log\0tail\n", 38),
       .want_read = "/r/a.log"},
      {.name = "before a section",
       .text =
           std::string("[Object]\nNames=*/home\n\0\0[Report]\nReportFileName=/r/after.log\n", 61),
       .want_read = "/r/after.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempFolder dir;
    std::string path = dir.Write("nul.prf", c.text);
    // Makes sure the NUL bytes reached the disk and came back; otherwise the case would pass
    // without testing them.
    ASSERT_EQ(testkit::ReadWholeFile(path), c.text);
    TestProfile editor;
    ASSERT_EQ(ReadFile(editor, path), 0);
    EXPECT_STREQ(editor.p.ReportFileName, c.want_read);
    // The same bytes go through the second reader too, because both must agree on where a line
    // ends.
    TestProfile other;
    ASSERT_EQ(ReadProfileFile(path.c_str(), other.p, {}), 0);
    EXPECT_STREQ(other.p.ReportFileName, c.want_read);
    // The field owns a heap string, so the old one is freed and the new one comes from strdup,
    // which keeps it fit for free.
    std::free(editor.p.ReportFileName);
    editor.p.ReportFileName = strdup("/r/saved.log");
    ASSERT_EQ(WriteProfile(path.c_str(), editor.p, {}, nullptr, nullptr), kWriteProfileOk);
    std::string saved = testkit::ReadWholeFile(path);
    EXPECT_EQ(saved.find('\0'), std::string::npos) << saved;
    // Reads into a new profile, so the value can come from the file alone and not from the one set
    // above. In the case with the NUL inside the value, the old name and its tail must both be
    // gone.
    TestProfile again;
    ASSERT_EQ(ReadFile(again, path), 0);
    EXPECT_STREQ(again.p.ReportFileName, "/r/saved.log") << saved;
    TestProfile other_again;
    ASSERT_EQ(ReadProfileFile(path.c_str(), other_again.p, {}), 0);
    EXPECT_STREQ(other_again.p.ReportFileName, "/r/saved.log") << saved;
  }
}

TEST(WriteProfileTest, ModesLinksAndNames) {
  testkit::TempFolder dir;
  struct stat st;
  TestProfile t;
  t.Add("/a", 0);

  // A new file gets the create mode; ".prf" is added.
  std::string written;
  ASSERT_EQ(WriteProfile(dir.Path("fresh").c_str(), t.p, {}, &written, nullptr), kWriteProfileOk);
  EXPECT_EQ(written, dir.Path("fresh.prf"));
  ASSERT_EQ(stat(written.c_str(), &st), 0);
  // The mask keeps the permission and set-id bits and drops the file type bits of st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // An existing file keeps its mode.
  std::string kept = dir.Write("kept.prf", "[Report]\n");
  // Deliberately not 0644: with the default create mode, a kept mode and a newly given one would
  // look the same.
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  ASSERT_EQ(WriteProfile(kept.c_str(), t.p, {}, nullptr, nullptr), kWriteProfileOk);
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A link is followed: its target is replaced and the link stays.
  std::string target = dir.Write("target.prf", "; target\n");
  std::string link = dir.Path("link.prf");
  // The link text is relative, so it has to be resolved from the folder of the link and not from
  // the working folder of the test.
  ASSERT_EQ(symlink("target.prf", link.c_str()), 0);
  ASSERT_EQ(WriteProfile(link.c_str(), t.p, {}, nullptr, nullptr), kWriteProfileOk);
  // lstat looks at the link itself; stat would follow it and report the target.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The comment shows that the new text was built from the old text of the target, not started
  // from nothing.
  EXPECT_TRUE(Contains(testkit::ReadWholeFile(target), "; target\r\n\r\n[Object]"));

  // Without following, the link itself is replaced by a private file; the target is untouched.
  std::string before = testkit::ReadWholeFile(target);
  WriteProfileOptions own{.create_mode = 0600, .follow_link = false};
  ASSERT_EQ(WriteProfile(link.c_str(), t.p, own, nullptr, nullptr), kWriteProfileOk);
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The link counts as no file to take a mode from: the new file has the create mode 0600, not the
  // mode of the target.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testkit::ReadWholeFile(target), before);
}

// WriteProfile in a child whose files may not grow past `limit` bytes; returns its result.
int WriteWithFileSizeLimit(const std::string& path, Profile& profile, rlim_t limit) {
  // The limit is set in a child because it holds for the whole process, and a lowered hard limit
  // cannot be raised again without privilege.
  pid_t child = fork();
  if (child == 0) {
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with an error instead and the writer gets to handle it.
    signal(SIGXFSZ, SIG_IGN);
    rlimit small{limit, limit};
    // 99 is none of the writer's results, so a failed setup is not taken for a failed save.
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(99);
    // _exit leaves out the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(WriteProfile(path.c_str(), profile, {}, nullptr, nullptr));
  }
  int status = 0;
  // Gives -1 when the fork or the wait failed or a signal ended the child. The order matters:
  // waitpid is not reached with a negative child, which it would take for a request to wait for
  // other children.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(WriteProfileTest, FailureLeavesOldFile) {
  testkit::TempFolder dir;
  std::string old_text = "[Report]\nAppend=Yes\n";
  std::string path = dir.Write("p.prf", old_text);
  TestProfile t;
  t.Add("/a", 0);

  // The disk is full: the old file stays, no temporary file is left.
  EXPECT_EQ(WriteWithFileSizeLimit(path, t.p, 64), kWriteProfileFailed);
  EXPECT_EQ(testkit::ReadWholeFile(path), old_text);
  EXPECT_EQ(testkit::FolderNames(dir.path()), std::vector<std::string>{"p.prf"});

  // A name the format cannot carry: nothing is written.
  std::string message;
  // /a is still in the profile, so this also shows that one bad name stops the save of the good
  // ones.
  t.Add("/with blank", 0);
  EXPECT_EQ(WriteProfile(path.c_str(), t.p, {}, nullptr, &message), kWriteProfileFailed);
  EXPECT_EQ(testkit::ReadWholeFile(path), old_text);
  EXPECT_TRUE(Contains(message, "/with blank")) << message;
}

// A name that is not a file is refused with what it is, and nothing is written.
TEST(WriteProfileTest, SaysWhatANameThatIsNoFileIs) {
  struct Case {
    const char* name;
    // Returns void because the ASSERT macros leave their function with a plain return.
    std::function<void(const std::string&)> make;
    const char* want;
  } const cases[] = {
      {.name = "folder",
       .make = [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
       .want = "(it is a folder, not a profile)"},
      {.name = "named pipe",
       .make = [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       .want = "(it is a named pipe (FIFO), not a profile)"},
      {.name = "device",
       .make = [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
       .want = "(it is a character device, not a profile)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempFolder dir;
    std::string path = dir.Path("p.prf");
    // A failed ASSERT in here leaves the lambda and not the test, so the save below would still
    // run, on a name that does not exist.
    c.make(path);
    TestProfile t;
    t.Add("/a", 0);
    std::string message;
    // For the pipe, returning at all is part of the check: a plain open of a FIFO waits until
    // another process opens the other end. The device is reached through a link to /dev/null,
    // which the default options follow.
    EXPECT_EQ(WriteProfile(path.c_str(), t.p, {}, nullptr, &message), kWriteProfileCannotOpen);
    EXPECT_TRUE(Contains(message, "Cannot open or create file " + path + " in ")) << message;
    EXPECT_TRUE(Contains(message, c.want)) << message;
    EXPECT_EQ(testkit::FolderNames(dir.path()), std::vector<std::string>{"p.prf"});
  }
}

TEST(WriteProfileTest, FolderThatCannotTakeTheFile) {
  // Permission bits do not hold root back, so the saves below would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  testkit::TempFolder dir;
  std::string old_text = "[Report]\nAppend=Yes\n";
  std::string path = dir.Write("p.prf", old_text);
  std::string fresh = dir.Path("new.prf");
  TestProfile t;
  t.Add("/a", 0);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // Without write permission on the folder no name can be added or replaced in it, and the mode
  // 0444 set above rules out writing the file in place as well.
  ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
  std::string message;
  EXPECT_EQ(WriteProfile(path.c_str(), t.p, {}, nullptr, &message), kWriteProfileCannotOpen);
  std::string message_new;
  EXPECT_EQ(WriteProfile(fresh.c_str(), t.p, {}, nullptr, &message_new), kWriteProfileCannotOpen);
  // Put back before the checks so that the folder can be emptied again. The two saves use EXPECT
  // for the same reason: an ASSERT failing there would return with the folder still locked.
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(testkit::ReadWholeFile(path), old_text);
  EXPECT_TRUE(Contains(message, "cannot be opened for writing (Permission denied)")) << message;
  EXPECT_TRUE(Contains(message_new, "Cannot open or create file " + fresh + " in ")) << message_new;
  EXPECT_TRUE(Contains(message_new, "does not take new files")) << message_new;
}

// A user who may write the profile but not replace it in its folder (a folder only its owner
// writes, or a file of another owner in a shared folder) saves it in place: the file keeps its
// owner and mode and holds the new text; a user who may not write it gets the true reason.
TEST(WriteProfileTest, SavedInPlaceWhenOnlyTheFileIsWritable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the files and folders their owners";
  struct Case {
    const char* name;
    mode_t folder_mode;
    mode_t file_mode;
    int want;
    const char* want_message;
    bool in_place = true;
    // With a second name, a write in place would change what is seen under the other name too, so
    // it is refused even though the mode allows it.
    bool second_name = false;  // the file has another name (a hard link) elsewhere
    bool owned = false;        // the file and its folder are the user's own
  } const cases[] = {
      {.name = "file writable in a folder of root",
       .folder_mode = 0755,
       .file_mode = 0666,
       .want = kWriteProfileOk,
       .want_message = ""},
      {.name = "file of root in a shared folder",
       .folder_mode = 0777,
       .file_mode = 0666,
       .want = kWriteProfileOk,
       .want_message = ""},
      {.name = "file and folder not writable",
       .folder_mode = 0755,
       .file_mode = 0644,
       .want = kWriteProfileCannotOpen,
       .want_message = "(Permission denied: the file may not be written)"},
      // The folder would take a new file, but the file's mode keeps it as it is.
      {.name = "own read-only file in an own folder",
       .folder_mode = 0755,
       .file_mode = 0444,
       .want = kWriteProfileCannotOpen,
       .want_message = "(Permission denied: the file may not be written)",
       .owned = true},
      {.name = "private file is never written into one of another owner",
       .folder_mode = 0777,
       .file_mode = 0666,
       .want = kWriteProfileCannotOpen,
       .want_message = "cannot be given the file's owner and mode",
       .in_place = false},
      {.name = "file not writable in a shared folder",
       .folder_mode = 0777,
       .file_mode = 0644,
       .want = kWriteProfileCannotOpen,
       .want_message = "(Permission denied: the file may not be written)"},
      // Whoever could put the link there would have the writer change a file of their choice.
      {.name = "file with another name is not written through",
       .folder_mode = 0755,
       .file_mode = 0666,
       .want = kWriteProfileFailed,
       .want_message = "Too many links; the file is left as it was",
       .second_name = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempFolder dir;
    std::string old_text = "; mine\n[Report]\nAppend=Yes\n";
    std::string path = dir.Write("p.prf", old_text);
    ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
    // A separate folder, so that the second name does not show up in the listing of the profile's
    // folder. link needs both folders on the same file system.
    testkit::TempFolder elsewhere;
    if (c.second_name) {
      ASSERT_EQ(link(path.c_str(), (elsewhere.path() + "/other").c_str()), 0);
    }
    ASSERT_EQ(chmod(dir.path().c_str(), c.folder_mode), 0);
    // 65534 is the id the child switches to below, so an owned file belongs to the writer and the
    // others to root.
    const uid_t owner = c.owned ? 65534 : 0;
    if (c.owned) {
      ASSERT_EQ(chown(path.c_str(), owner, 65534), 0);
      ASSERT_EQ(chown(dir.path().c_str(), owner, 65534), 0);
    }
    TestProfile t;
    t.Add("/a", 0);
    // The writer runs as the user nobody; its message comes back through a pipe.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      // The order is fixed: supplementary groups, then group ids, then user ids. Once the user ids
      // are changed, the right to change the groups is gone. The real, effective and saved ids are
      // all set, so the child cannot go back to root.
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0) {
        _exit(99);
      }
      std::string message;
      WriteProfileOptions options{.in_place = c.in_place};
      int rc = WriteProfile(path.c_str(), t.p, options, nullptr, &message);
      (void)!write(pipe_fds[1], message.data(), message.size());
      _exit(rc);
    }
    // The parent has to close its own write end, or the read loop below would wait forever for an
    // end of file that comes only when no writer is left.
    close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    // Reads until the child closes its end, and does so before waitpid; waiting first could hang
    // if a message ever filled the pipe.
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      message.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.want) << message;
    EXPECT_TRUE(Contains(message, c.want_message)) << message;
    std::string text = testkit::ReadWholeFile(path);
    if (c.want == kWriteProfileOk) {
      // The comment and the changed Append show that an in-place save also builds on the old text.
      EXPECT_TRUE(Contains(text, "; mine\r\n")) << text;
      EXPECT_TRUE(Contains(text, "Names=/a\r\n")) << text;
      EXPECT_TRUE(Contains(text, "Append=No\r\n")) << text;
    } else {
      EXPECT_EQ(text, old_text);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // This tells the two ways of saving apart: in the shared folder a replacement made by the
    // child would belong to 65534, while a write in place leaves the file with root.
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
    EXPECT_EQ(testkit::FolderNames(dir.path()), std::vector<std::string>{"p.prf"});
  }
}

// The first object of a section stays in that section's group, and the others move to new groups
// behind the existing ones. Four objects in the first section and one in the second therefore come
// out as /a, /e, /b/, c, /d.
TEST(ConfigProfileReaderTest, EveryObjectInAGroupOfItsOwn) {
  testkit::TempFolder dir;
  std::string path = dir.Write("four.prf",
                               "[Object]\nNames=/a;*/b/ .c;/d\nMemory=Yes\nSectors=Yes\n"
                               "[Object]\nNames=/e\n");
  struct Case {
    const char* name;
    bool set_id;
    int want_sector_groups;
    int want_messages;
  } const cases[] = {
      {.name = "root run", .set_id = false, .want_sector_groups = 4, .want_messages = 0},
      {.name = "set-id run", .set_id = true, .want_sector_groups = 0, .want_messages = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProfile t;
    char name[512];
    // Passed without the extension, so the reader has to add ".prf" and put the full name back
    // into the buffer.
    std::snprintf(name, sizeof name, "%s", dir.Path("four").c_str());
    ProgramFolders folders;
    int messages = 0;
    ConfigProfileReadSettings settings{.folders = &folders,
                                       .set_id_run = c.set_id,
                                       .message =
                                           [](const char* text, void* n) {
                                             EXPECT_STREQ(text, kOnlyRootSectorsMessage);
                                             // The counter arrives through message_context, so the
                                             // lambda needs no capture.
                                             ++*static_cast<int*>(n);
                                           },
                                       .message_context = &messages};
    std::string title = "T ";
    ASSERT_EQ(ReadProfile(name, sizeof name, &title, t.p, settings), 0);
    EXPECT_EQ(std::string(name), path);
    // Finds the prefix at position 0: the reader adds to the title it was given and does not
    // replace it.
    EXPECT_EQ(title.rfind("T (from ", 0), 0u) << title;
    std::vector<std::string> got;
    int sector_groups = 0;
    for (ScanLocation* g = t.p.Groups; g != nullptr; g = g->Next) {
      ASSERT_NE(g->FirstObject, nullptr);
      EXPECT_EQ(g->FirstObject->Next, nullptr);
      EXPECT_EQ(g->Names, nullptr);
      // Written as name:flags:Memory. The groups split off must carry the Memory of their section,
      // so /d has 1, while /e from the second section has 0.
      got.push_back(std::string(g->FirstObject->Name) + ":" +
                    std::to_string(g->FirstObject->Flags) + ":" + std::to_string(g->Memory));
      sector_groups += g->Sectors;
    }
    std::vector<std::string> want = {"/a:0:1", "/e:0:0", "/b/:1:1", "c:2:1", "/d:0:1"};
    EXPECT_EQ(got, want);
    // Sectors=Yes reaches the four groups of the first section. In a set-id run it is cleared in
    // them, yet the user is told once and not four times.
    EXPECT_EQ(sector_groups, c.want_sector_groups);
    EXPECT_EQ(messages, c.want_messages);
  }
}

TEST(ConfigProfileReaderTest, MissingAndRefused) {
  testkit::TempFolder dir;
  TestProfile t;
  char name[512];
  std::snprintf(name, sizeof name, "%s", dir.Path("none").c_str());
  ProgramFolders folders;
  // A file that is not found gives 4, with no title asked for.
  EXPECT_EQ(ReadProfile(name, sizeof name, nullptr, t.p, {.folders = &folders}), 4);

  // Old layout sections stand here beside a [Report] section and there is no [Object] section, so
  // the reader cannot tell the type of the profile.
  std::string path = dir.Write("mix.prf", "[Location]\nList=/x\n[Actions]\n[Report]\n");
  std::snprintf(name, sizeof name, "%s", path.c_str());
  // The callback assigns instead of appending, so this holds the last message. It is compared
  // whole, with its spelling and final line end.
  std::string got;
  ConfigProfileReadSettings settings{
      .folders = &folders,
      .message = [](const char* text, void* out) { *static_cast<std::string*>(out) = text; },
      .message_context = &got};
  EXPECT_EQ(ReadProfile(name, sizeof name, nullptr, t.p, settings), 0);
  EXPECT_EQ(got, "I dont know type of this profile(" + path +
                     ")! Program will be use with default parameters.\n");
  // Reading counts as a success, but the profile is left without objects.
  EXPECT_EQ(t.p.Groups->FirstObject, nullptr);
}

TEST(ConfigProfileReaderTest, NamesTheFileFoundAndTellsWhatIsPassedOver) {
  struct Case {
    const char* name;
    std::size_t size;  // bytes of the profile in the start folder
    mode_t mode;       // its mode
    bool as_root;      // the search judges the start folder's files (root's run)
    int want_rc;       // of ReadProfile
    bool want_named;   // the name buffer holds the file's path
    bool want_notice;  // the search told the file it passed over
  } const cases[] = {
      {.name = "read",
       .size = 10,
       .mode = 0644,
       .as_root = false,
       .want_rc = 0,
       .want_named = true,
       .want_notice = false},
      {.name = "over 16 MB",
       .size = 17 * 1024 * 1024,
       .mode = 0644,
       .as_root = false,
       .want_rc = 2,
       .want_named = true,
       .want_notice = false},
      {.name = "writable by others, for root",
       .size = 10,
       .mode = 0666,
       .as_root = true,
       .want_rc = 4,
       .want_named = false,
       .want_notice = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves on to the next case instead of skipping the test, so the cases that do not need root
    // still run.
    if (c.as_root && geteuid() != 0) continue;
    testkit::TempFolder dir;
    const std::string path = dir.Write("p.prf", "[Report]\n");
    // Sets the exact size: the 9 bytes written grow to 10 with one NUL, or to 17 MB without that
    // much data having to be written first.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    TestProfile t;
    // A bare name without folder or extension, so the file can be found only by searching the
    // start folder set below.
    char name[512] = "p";
    ProgramFolders folders;
    folders.start = dir.path() + "/";
    // The ids are given explicitly, so the search judges by them and not by the user who runs the
    // test.
    const ConfigSearchIds user{1000, 1000, 1000, 1000};
    const ConfigSearchIds root{0, 0, 0, 0};
    char* notice_text = nullptr;
    std::size_t notice_size = 0;
    // Collects the notices in memory. The stream allocates the buffer and sets both variables,
    // which are valid after a flush or a close.
    std::FILE* notices = open_memstream(&notice_text, &notice_size);
    ConfigProfileReadSettings settings{
        .folders = &folders, .ids = c.as_root ? &root : &user, .notices = notices};
    int rc = ReadProfile(name, sizeof name, nullptr, t.p, settings);
    // Has to come before the text is used, as closing the stream completes the buffer and its
    // size. The buffer then belongs to the test, which copies and frees it.
    std::fclose(notices);
    const std::string told(notice_text, notice_size);
    std::free(notice_text);
    EXPECT_EQ(rc, c.want_rc);
    // A file that was found but is too big still leaves its path in the buffer, so a caller can
    // name it. A file that was passed over does not.
    EXPECT_EQ(std::string(name) == path, c.want_named) << "name buffer: " << name;
    EXPECT_EQ(told.find(path + " is not used") != std::string::npos, c.want_notice)
        << "notices: " << told;
  }
}

}  // namespace
