/*
 * Pins down how ini text is split and looked up, above all where blanks, repeated names and long
 * lines make the outcome less than obvious. Each test writes its file as a string and turns it
 * into an IniFile with Load, which uses an in-memory stream and so runs the same LoadIniStream as
 * a real file. The lookups are then compared with the expected entry, value or cut mark.
 * LoadIniFile itself is called only for a path that does not exist.
 */
#include "keeper/keeper_ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

IniFile Load(const std::string& text) {
  IniFile file;
  // The cast only satisfies fmemopen's signature; a stream opened with "r" does not write to the
  // text.
  std::FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  EXPECT_NE(stream, nullptr);
  if (text.empty()) {
    file.sections.push_back({"root", {}});
    return file;
  }
  LoadIniStream(stream, &file);
  std::fclose(stream);
  return file;
}

TEST(KeeperIniTest, Lookups) {
  struct Case {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    const char* want;  // nullptr: no entry
  };
  // Several cases come in pairs. "connect = i" is not found under "connect" but is found under
  // "connect " with the value " i", which shows that the blanks are kept. The comment case asks
  // for "# k", the key that line would get if it were parsed like any other.
  const Case cases[] = {
      {.name = "plain",
       .text = "[link]\nconnect=i\n",
       .section = "link",
       .key = "connect",
       .want = "i"},
      {.name = "section case counts",
       .text = "[Link]\nconnect=i\n",
       .section = "link",
       .key = "connect",
       .want = nullptr},
      {.name = "key case counts",
       .text = "[link]\nConnect=i\n",
       .section = "link",
       .key = "connect",
       .want = nullptr},
      {.name = "blanks around equals",
       .text = "[link]\nconnect = i\n",
       .section = "link",
       .key = "connect",
       .want = nullptr},
      {.name = "key with its blank",
       .text = "[link]\nconnect = i\n",
       .section = "link",
       .key = "connect ",
       .want = " i"},
      {.name = "first of two entries",
       .text = "[link]\nport=1\nport=2\n",
       .section = "link",
       .key = "port",
       .want = "1"},
      {.name = "first section holding it",
       .text = "[link]\na=1\n[link]\nport=2\n",
       .section = "link",
       .key = "port",
       .want = "2"},
      {.name = "value keeps equals",
       .text = "[log]\nlogfile=/var/log/k=%d.log\n",
       .section = "log",
       .key = "logfile",
       .want = "/var/log/k=%d.log"},
      {.name = "root before sections",
       .text = "top=1\n[s]\n",
       .section = "root",
       .key = "top",
       .want = "1"},
      {.name = "comment skipped",
       .text = "[s]\n# k=1\n  \t#x=2\n",
       .section = "s",
       .key = "# k",
       .want = nullptr},
      {.name = "leading blanks and brackets",
       .text = "  [[s]]\n\tk=v\r\n",
       .section = "s",
       .key = "k",
       .want = "v"},
      {.name = "empty value", .text = "[s]\nk=\n", .section = "s", .key = "k", .want = ""},
      {.name = "leading equals skipped",
       .text = "[s]\n==k=v\n",
       .section = "s",
       .key = "k",
       .want = "v"},
      {.name = "last line without line end",
       .text = "[s]\nk=v",
       .section = "s",
       .key = "k",
       .want = "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IniFile file = Load(c.text);
    const IniEntry* entry = FindIniEntry(file, c.section, c.key);
    // A missing entry and an empty value are different results, so null is tested on its own and
    // "" is compared as a value.
    if (c.want == nullptr) {
      EXPECT_EQ(entry, nullptr) << "got value \"" << (entry ? entry->value : "") << "\"";
    } else {
      // Ends the test here if nothing was found, since the next line would dereference null.
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->value, c.want);
    }
  }
}

TEST(KeeperIniTest, BoolsAndInts) {
  struct Case {
    const char* name;
    std::string value_line;
    int want_bool;
    long want_int;
  };
  // The fallbacks 7 and 9 are values none of the present entries can produce, so seeing them in
  // the last case proves that they were used. "no" and the empty value give 0 instead, because the
  // entry exists.
  const Case cases[] = {
      {.name = "no", .value_line = "k=no\n", .want_bool = 0, .want_int = 0},
      {.name = "Yes", .value_line = "k=Yes\n", .want_bool = 1, .want_int = 0},
      {.name = "empty", .value_line = "k=\n", .want_bool = 0, .want_int = 0},
      {.name = "1", .value_line = "k=1\n", .want_bool = 1, .want_int = 1},
      {.name = "number and text", .value_line = "k=1055x\n", .want_bool = 1, .want_int = 1055},
      {.name = "absent", .value_line = "", .want_bool = 7, .want_int = 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IniFile file = Load("[s]\n" + c.value_line);
    EXPECT_EQ(GetIniBool(file, "s", "k", 7), c.want_bool);
    EXPECT_EQ(GetIniInt(file, "s", "k", 9), c.want_int);
  }
}

TEST(KeeperIniTest, LongLinesAreReadInPieces) {
  const std::string value(250, 'v');
  const IniFile file = Load("[s]\nk=" + value + "\n");
  const IniEntry* entry = FindIniEntry(file, "s", "k");
  ASSERT_NE(entry, nullptr);
  // A piece is 199 characters: "k=" and 197 of the 250 letters. The remaining 53 have no '=' and
  // are read as a line of their own, giving a second entry with those letters as its key and an
  // empty value.
  EXPECT_EQ(entry->value, std::string(197, 'v'));
  EXPECT_EQ(file.sections.back().entries.size(), 2u) << "the rest is an entry of its own";
}

TEST(KeeperIniTest, AValueWhoseLineGoesOnIsMarkedCut) {
  struct Case {
    const char* name;
    std::string text;
    bool want_cut;
  };
  // The cases sit around the 199-character piece. With 196 letters, "k=", the value and the line
  // feed fill it exactly. With 197 the line end falls just outside, so the reader has to look one
  // character ahead to see that the value is whole; the end of the file counts the same way. With
  // 198 the next character is another letter, and the value is cut.
  const Case cases[] = {
      {.name = "short line", .text = "[s]\nk=v\n", .want_cut = false},
      {.name = "a whole piece with its line feed",
       .text = "[s]\nk=" + std::string(196, 'v') + "\nnext=1\n",
       .want_cut = false},
      {.name = "a whole piece, then its line feed",
       .text = "[s]\nk=" + std::string(197, 'v') + "\nnext=1\n",
       .want_cut = false},
      {.name = "a whole piece, then its carriage return",
       .text = "[s]\nk=" + std::string(197, 'v') + "\r\nnext=1\r\n",
       .want_cut = false},
      {.name = "the last line, a whole piece without a line feed",
       .text = "[s]\nk=" + std::string(197, 'v'),
       .want_cut = false},
      {.name = "one character more",
       .text = "[s]\nk=" + std::string(198, 'v') + "\n",
       .want_cut = true},
      {.name = "the last line, one character more",
       .text = "[s]\nk=" + std::string(198, 'v'),
       .want_cut = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IniFile file = Load(c.text);
    const IniEntry* entry = FindIniEntry(file, "s", "k");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->cut, c.want_cut);
  }
}

TEST(KeeperIniTest, ForEachValueInOrder) {
  const IniFile file = Load("[t]\nline=a\nx=1\nline=b\n[t]\nline=c\n");
  std::vector<std::string> got;
  ForEachIniValue(file, "t", "line", [&](const std::string& v) { got.push_back(v); });
  // The entry with the other key is passed over, and "c" is missing because the first section
  // named "t" already had matching entries, which ends the search.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(KeeperIniTest, MissingFile) {
  IniFile file;
  // The open fails, so 0 comes back before any reading starts.
  EXPECT_EQ(LoadIniFile("/nonexistent/tezkeeper.ini", &file), 0);
}

}  // namespace
