/*
 * Runs ReadIniFile against real files in a temporary folder. The fixture supplies the path and a
 * writer; a table of texts then checks the resulting fields, and separate tests cover a text that
 * fills a page exactly, a missing file, a text too large to load and a folder in place of the
 * file. Several tests plant a stale value first, to prove that the defaults are stored before
 * anything is read.
 */
#include "support/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "testkit/temp_folder.h"

namespace {

// A temporary folder with one ini file in it.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    path_ = folder_.Path("TezUnix.ini");
  }
  // Binary mode keeps "\r\n" as written. Opening truncates the file, so each case replaces the one
  // before, and the stream closes on return, before the reader opens the file.
  void Write(const std::string& text) {
    std::ofstream out(path_, std::ios::binary);
    out << text;
  }
  testkit::TempFolder folder_;
  std::string path_;
};

TEST_F(IniFileTest, Cases) {
  // 511 characters plus the terminator fill BasePath exactly; 512 no longer fit, so that case
  // expects the default "." and not a cut value.
  const std::string path511(511, 'p');
  const std::string path512(512, 'p');
  struct Case {
    const char* name;
    std::string text;
    std::string want_profile;
    std::string want_loc;
    std::string want_set;
    std::string want_base;
  } const cases[] = {
      {"all keys",
       "[TEZ32]\r\nDefaultProfile=my.prf\r\nLocFile=loc.dll\r\n[Configuration]\r\nSetFile=my."
       "set\r\n"
       "BasePath=/opt/bases\r\n",
       "my.prf", "loc.dll", "my.set", "/opt/bases"},
      {"only Configuration with SetFile", "[Configuration]\nSetFile=my.set\n", "defUnix.prf",
       "tez_loc.dll", "my.set", "."},
      {"lower-case headers", "[tez32]\nDefaultProfile=a.prf\n[configuration]\nBasePath=/b\n",
       "a.prf", "tez_loc.dll", "tez.set", "/b"},
      {"header with a trailing blank selects nothing", "[TEZ32] \nDefaultProfile=a.prf\n",
       "defUnix.prf", "tez_loc.dll", "tez.set", "."},
      {"keys in the wrong section", "[TEZ32]\nSetFile=x.set\n[Configuration]\nLocFile=x.dll\n",
       "defUnix.prf", "tez_loc.dll", "tez.set", "."},
      {"blanks and empty values", "  [Configuration]\n  SetFile =  s.set\nBasePath=\n",
       "defUnix.prf", "tez_loc.dll", "s.set", "."},
      {"BasePath of 511", "[Configuration]\nBasePath=" + path511 + "\n", "defUnix.prf",
       "tez_loc.dll", "tez.set", path511},
      {"BasePath of 512", "[Configuration]\nBasePath=" + path512 + "\n", "defUnix.prf",
       "tez_loc.dll", "tez.set", "."},
      {"SetFile of 95", "[Configuration]\nSetFile=" + std::string(95, 's') + "\n", "defUnix.prf",
       "tez_loc.dll", std::string(95, 's'), "."},
      {"SetFile of 96", "[Configuration]\nSetFile=" + std::string(96, 's') + "\n", "defUnix.prf",
       "tez_loc.dll", "tez.set", "."},
      {"empty file", "", "defUnix.prf", "tez_loc.dll", "tez.set", "."},
      {"no line end", "[Configuration]\nSetFile=end.set", "defUnix.prf", "tez_loc.dll", "end.set",
       "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    IniSettings settings;
    // The other fields are left uninitialised; ReadIniFile has to set them all. The stale text
    // would show up in the cases that give no SetFile.
    std::snprintf(settings.SetFile, sizeof settings.SetFile, "stale");
    EXPECT_EQ(ReadIniFile(path_.c_str(), settings), kIniRead);
    EXPECT_EQ(std::string(settings.DefaultProfile), c.want_profile);
    EXPECT_EQ(std::string(settings.LocFile), c.want_loc);
    EXPECT_EQ(std::string(settings.SetFile), c.want_set);
    EXPECT_EQ(std::string(settings.BasePath), c.want_base);
  }
}

TEST_F(IniFileTest, FileOfExactlyOnePage) {
  // The key line runs to the very last byte of the page, with no line end after it.
  std::string text = "[Configuration]\nSetFile=page.set\n";
  std::string tail = "BasePath=/";
  // The first two lines take 33 bytes and the tail 10, so 4096 - 33 - 10 - 1 = 4052 filler
  // characters, one line end and the tail make 4096 bytes. The loader has to terminate the text
  // without any spare room in the page.
  text += std::string(4096 - text.size() - tail.size() - 1, '#') + "\n" + tail;
  ASSERT_EQ(text.size(), 4096u);
  Write(text);
  IniSettings settings;
  EXPECT_EQ(ReadIniFile(path_.c_str(), settings), kIniRead);
  EXPECT_STREQ(settings.SetFile, "page.set");
  EXPECT_STREQ(settings.BasePath, "/");
}

TEST_F(IniFileTest, MissingFileKeepsDefaults) {
  IniSettings settings;
  std::snprintf(settings.BasePath, sizeof settings.BasePath, "stale");
  std::string missing = folder_.Path("none.ini");
  EXPECT_EQ(ReadIniFile(missing.c_str(), settings), kIniCannotOpen);
  EXPECT_STREQ(settings.BasePath, ".");
  EXPECT_STREQ(settings.DefaultProfile, "defUnix.prf");
}

TEST_F(IniFileTest, TextThatCannotBeLoaded) {
  // A sparse file larger than any configuration file the readers load.
  Write("");
  // 17 * 1024 * 1024 = 17825792, the number expected in the printed message. Extending with
  // truncate needs no real data on disk.
  const off_t size = 17 * 1024 * 1024;
  ASSERT_EQ(truncate(path_.c_str(), size), 0);
  IniSettings settings;
  // The capture must start before the read and end before the checks, as the message goes to
  // standard output.
  testing::internal::CaptureStdout();
  int result = ReadIniFile(path_.c_str(), settings);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, kIniCannotLoad);
  EXPECT_EQ(printed, "I cant mmap 17825792\n");
  EXPECT_STREQ(settings.SetFile, "tez.set");
}

TEST_F(IniFileTest, FolderInPlaceOfTheFile) {
  std::string sub = folder_.Path("sub.ini");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  IniSettings settings;
  // A folder counts as a file that cannot be opened, not as one whose text fails to load.
  EXPECT_EQ(ReadIniFile(sub.c_str(), settings), kIniCannotOpen);
  rmdir(sub.c_str());
}

}  // namespace
