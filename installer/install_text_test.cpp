/*
 * Checks the install text functions with tables of cases and short scenarios, from cutting lines
 * up to File records written and read back. Tests that change a document compare its whole
 * formatted text, so the place of each line and the empty line before a later header are checked
 * together with the values. No test shares state with another, and in the tables SCOPED_TRACE puts
 * the case name into a failure message.
 */
#include "installer/install_text.h"

#include <gtest/gtest.h>

namespace {

// Breaks at the start give no empty first line, and the five break characters between "a" and "b"
// in the third case count as one. A last line without a break is still a line.
TEST(InstallText, SplitsAtRunsOfLineBreaks) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {.name = "empty", .text = "", .want = {}},
      {.name = "lf", .text = "a\nb\n", .want = {"a", "b"}},
      {.name = "crlf and empty lines", .text = "\r\na\r\n\r\n\nb", .want = {"a", "b"}},
      {.name = "lone cr", .text = "a\rb", .want = {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitInstallLines(c.text), c.want);
  }
}

// An empty value and a missing key must stay apart: "SubDir=" gives an empty string, "VersionX=3"
// gives none, because only blanks may stand between the key and "=".
TEST(InstallText, KeyLineValue) {
  struct Case {
    const char* name;
    const char* key;
    const char* line;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {.name = "plain", .key = "Version", .line = "Version=1.0", .want = "1.0"},
      {.name = "any case", .key = "version", .line = "VERSION=2", .want = "2"},
      {.name = "blanks around =", .key = "Version", .line = "Version =  3 ", .want = "3 "},
      {.name = "empty value", .key = "SubDir", .line = "SubDir=", .want = ""},
      {.name = "no =", .key = "Version", .line = "Version 3", .want = std::nullopt},
      {.name = "longer key", .key = "Version", .line = "VersionX=3", .want = std::nullopt},
      {.name = "other key", .key = "File", .line = "Version=3", .want = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeyLineValue(c.key, c.line), c.want);
  }
}

TEST(InstallText, SectionsMatchTheirWholeHeader) {
  // The longer header comes first on purpose: a lookup by prefix would stop there and return
  // "Long" for "[product]".
  const InstallDocument document =
      ParseInstallDocument("[Product Long]\nPrimaryName=Long\n[Product]\nPrimaryName=Short\n");
  EXPECT_EQ(SectionValue(document, "[product]", "PrimaryName"), "Short");
  EXPECT_EQ(SectionValue(document, "[Product Long]", "PrimaryName"), "Long");
  EXPECT_EQ(SectionValue(document, "[Prod", "PrimaryName"), std::nullopt);
  // A section that exists but lacks the key gives the same result as a missing section.
  EXPECT_EQ(SectionValue(document, "[Product]", "Version"), std::nullopt);
}

TEST(InstallText, SetSectionKey) {
  struct Case {
    const char* name;
    const char* text;
    const char* header;
    const char* key;
    const char* value;
    // Matters for the key "File" alone; the cases with other keys pass 0, which is
    // kSetKeyReplaceFirst.
    int mode;
    const char* want;
  };
  // A replaced line is written anew, so "Version = 1" becomes "Version=2" without its blanks,
  // while the header keeps the document's "[A]" although "[a]" was asked for. The empty line
  // before "[B]" comes from formatting, not from setting the key. In the last case the names up to
  // the TAB, "xy" and "x", differ, so the new record is appended.
  const Case cases[] = {
      {.name = "empty file",
       .text = "",
       .header = "[A]",
       .key = "Version",
       .value = "1",
       .mode = 0,
       .want = "[A]\nVersion=1\n"},
      {.name = "new section after others",
       .text = "[B]\nX=1\n",
       .header = "[A]",
       .key = "Version",
       .value = "1",
       .mode = 0,
       .want = "[B]\nX=1\n\n[A]\nVersion=1\n"},
      {.name = "inserted at the section's end",
       .text = "[A]\nX=1\n[B]\nY=2\n",
       .header = "[A]",
       .key = "Version",
       .value = "1",
       .mode = 0,
       .want = "[A]\nX=1\nVersion=1\n\n[B]\nY=2\n"},
      {.name = "replaced in place",
       .text = "[A]\nVersion = 1\nX=1\n",
       .header = "[a]",
       .key = "Version",
       .value = "2",
       .mode = 0,
       .want = "[A]\nVersion=2\nX=1\n"},
      {.name = "record of the same name replaced",
       .text = "[A]\nFile=x\t1\t\nFile=y\t1\t\n",
       .header = "[A]",
       .key = "File",
       .value = "y\t2\t",
       .mode = kSetKeyReplaceSameName,
       .want = "[A]\nFile=x\t1\t\nFile=y\t2\t\n"},
      {.name = "record of a longer name kept",
       .text = "[A]\nFile=xy\t1\t\n",
       .header = "[A]",
       .key = "File",
       .value = "x\t2\t",
       .mode = kSetKeyReplaceSameName,
       .want = "[A]\nFile=xy\t1\t\nFile=x\t2\t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDocument document = ParseInstallDocument(c.text);
    SetSectionKey(document, c.header, c.key, c.value, c.mode);
    EXPECT_EQ(FormatInstallDocument(document), c.want);
  }
}

TEST(InstallText, CountsReferencesToOneFileByItsPath) {
  // [A] writes its SubDir with a trailing slash and [C] without one, yet both records are the file
  // /opt/a/a and count as 2. [D] has no SubDir, and its record must not match the bare path "a".
  const InstallDocument document = ParseInstallDocument(
      "[A]\nSubDir=/opt/a/\nFile=ab\t1\t\nFile=a\t1\t\n\n[B]\nSubDir=/opt/b\nFile=a\t1\t\n"
      "\n[C]\nSubDir=/opt/a\nFile=a\t1\t\n\n[D]\nFile=a\t1\t\n");
  struct Case {
    const char* name;
    const char* path;
    int want;
  };
  // "/opt/aa" would match if the folder "/opt/a" and the name "a" were joined without a slash.
  const Case cases[] = {
      {.name = "one file of two products", .path = "/opt/a/a", .want = 2},
      {.name = "the same name in another folder", .path = "/opt/b/a", .want = 1},
      {.name = "a longer name", .path = "/opt/a/ab", .want = 1},
      {.name = "the name alone", .path = "a", .want = 0},
      {.name = "a folder's prefix", .path = "/opt/aa", .want = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CountFileReferences(document, c.path), c.want) << c.path;
  }
}

TEST(InstallText, RemovesRecordsAndSectionsByExactName) {
  // "ab" stands before "a", so a comparison by prefix would remove the wrong record.
  InstallDocument document =
      ParseInstallDocument("[A]\nFile=ab\t1\t\nFile=a\t1\t\n\n[B]\nFile=a\t1\t\n");
  EXPECT_FALSE(RemoveFileRecord(document, "[A]", "abc"));
  EXPECT_TRUE(RemoveFileRecord(document, "[A]", "a"));
  // The record "a" of [B] stays, since removal is limited to the section named.
  EXPECT_EQ(FormatInstallDocument(document), "[A]\nFile=ab\t1\t\n\n[B]\nFile=a\t1\t\n");
  EXPECT_FALSE(RemoveInstallSection(document, "[C]"));
  EXPECT_TRUE(RemoveInstallSection(document, "[A]"));
  // With [A] gone, [B] opens the text and so has no empty line before it.
  EXPECT_EQ(FormatInstallDocument(document), "[B]\nFile=a\t1\t\n");
}

TEST(InstallText, MergeKeepsExistingValues) {
  // Covers each outcome of a merge: "lost=1" has no section and "no equals" has no "=", so both
  // are dropped; Colour exists and stays red; Size is appended; [New] is created.
  const InstallDocument added =
      ParseInstallDocument("lost=1\n[Main]\nColour=blue\nSize=10\nno equals\n[New]\nK=v\n");
  InstallDocument existing = ParseInstallDocument("[Main]\nColour=red\n");
  MergeUserParameters(added, existing);
  EXPECT_EQ(FormatInstallDocument(existing), "[Main]\nColour=red\nSize=10\n\n[New]\nK=v\n");
}

TEST(InstallText, NumberFields) {
  struct Case {
    const char* name;
    const char* field;
    int base;
    long want;
  };
  // The characters are tested before the conversion: "12x" fails as a whole and gives -1, not 12,
  // while "1dE" passes and then stops at "d", giving 1. Blanks are skipped only in front, so "12 "
  // fails. Octal 37777777777 is 4294967295, which as a 32-bit value is -1.
  const Case cases[] = {
      {.name = "decimal", .field = "123", .base = 10, .want = 123},
      {.name = "leading blank octal", .field = " 755", .base = 8, .want = 0755},
      {.name = "No", .field = "No", .base = 8, .want = -1},
      {.name = "no in any case", .field = "nO", .base = 8, .want = -1},
      {.name = "empty", .field = "", .base = 10, .want = -1},
      {.name = "trailing blank", .field = "12 ", .base = 10, .want = -1},
      {.name = "hex letters pass the test", .field = "1dE", .base = 10, .want = 1},
      {.name = "hex", .field = "1f", .base = 16, .want = 0x1f},
      {.name = "32-bit octal -1", .field = "37777777777", .base = 8, .want = -1},
      {.name = "other letter", .field = "12x", .base = 10, .want = -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseNumberField(c.field, c.base), c.want);
  }
}

TEST(InstallText, FileRecords) {
  struct Case {
    const char* name;
    const char* value;
    int want;
    // The defaults serve the failing cases, whose record contents are not compared.
    const char* want_name = "";
    long want_length = 0;
    std::uint32_t want_flags = 0;
  };
  // Runs of TAB count as one, so an empty field vanishes: "a", TAB, TAB, "1.2.2026" and the rest
  // make seven fields instead of eight. Flags are hexadecimal, so "11" is 0x11.
  const Case cases[] = {
      {.name = "complete",
       .value = "bin/a\t12\t1.2.2026\t755\tNone\troot.root\t11\tNone\t",
       .want = kRecordOk,
       .want_name = "bin/a",
       .want_length = 12,
       .want_flags = 0x11},
      {.name = "seven fields",
       .value = "a\t12\t1.2.2026\t755\tNone\troot\t11\t",
       .want = kRecordTooFewFields},
      {.name = "empty length field shifts the rest",
       .value = "a\t\t1.2.2026\t755\tNone\troot\t11\tNone\t",
       .want = kRecordTooFewFields},
      {.name = "unreadable length",
       .value = "a\tx\t1.2.2026\t755\tNone\troot\t11\tNone\t",
       .want = kRecordBadNumber},
      {.name = "unreadable flags",
       .value = "a\t1\t1.2.2026\t755\tNone\troot\tNo\tNone\t",
       .want = kRecordBadNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRecord record;
    // A wrong result ends the whole test here, so the cases after it do not run.
    ASSERT_EQ(ParseFileRecord(c.value, &record), c.want);
    if (c.want != kRecordOk) continue;
    EXPECT_EQ(record.name, c.want_name);
    EXPECT_EQ(record.length, c.want_length);
    EXPECT_EQ(record.flags, c.want_flags);
  }
}

TEST(InstallText, RecordsWriteTheDatabaseForm) {
  // Sign, owner and link are given words instead of empty texts: an empty field would merge with
  // its neighbour's TAB, and the line could not be read back.
  FileRecord record{.name = "bin/a",
                    .length = 12,
                    .day = 3,
                    .month = 4,
                    .year = 2026,
                    .permissions = -1,
                    .sign = "None",
                    .owner = "No",
                    .flags = 0x1a,
                    .link = "/etc/init.d/a"};
  const std::string line = FormatFileRecord(record);
  EXPECT_EQ(line, "bin/a\t12\t3.4.2026\t37777777777\tNone\tNo\t1a\t/etc/init.d/a\t");
  FileRecord again;
  ASSERT_EQ(ParseFileRecord(line, &again), kRecordOk);
  // The octal text must return to -1 and not to 4294967295, also where long has 64 bits.
  EXPECT_EQ(again.permissions, -1);
  EXPECT_EQ(again.day, 3);
  EXPECT_EQ(again.link, "/etc/init.d/a");
}

}  // namespace
