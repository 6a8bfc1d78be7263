/*
 * Checks unpacked files against a table of records with expected result codes, and reads one key
 * from a config text whose lines are parsing edge cases.
 */
#include "installer/install_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "installer/installer_test_support.h"

namespace {

using installer_test::InstallerTest;

class InstallFilesTest : public InstallerTest {};

TEST_F(InstallFilesTest, UnpackedFilesAgainstTheirRecords) {
  // Record names are relative to the working folder, so the checks must run from here.
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  folder_.Write("plain", "12345");
  WriteSigned("signed", std::string(100, 's'));
  folder_.Write("unsigned", std::string(200, 'u'));
  struct Case {
    const char* name;
    FileRecord record;
    int want;
  };
  // Signing 100 bytes gives a file of 164, and the record's length includes those extra 64. The
  // two 200-byte cases differ only in the sign value: "Sign" demands a signature, "Yes" does not.
  const Case cases[] = {
      {.name = "matches", .record = {.name = "plain", .length = 5}, .want = kFileMatches},
      {.name = "missing", .record = {.name = "gone", .length = 5}, .want = kFileCannotOpen},
      {.name = "length differs",
       .record = {.name = "plain", .length = 6},
       .want = kFileLengthDiffers},
      {.name = "sign Yes is no test",
       .record = {.name = "unsigned", .length = 200, .sign = "Yes"},
       .want = kFileMatches},
      {.name = "signed",
       .record = {.name = "signed", .length = 164, .sign = "Sign"},
       .want = kFileMatches},
      {.name = "not signed",
       .record = {.name = "unsigned", .length = 200, .sign = "Sign"},
       .want = kFileSignatureFails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckFileAgainstRecord(c.record), c.want);
  }
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(InstallFilesTest, CollectsManualFolders) {
  const std::string file =
      folder_.Write("man.config",
                    "# MANPATH\t/commented\nMANPATH\t/usr/man\r\nMANPATH_MAP\t/bin\t/x\n"
                    "MANPATH\t/usr/local/man\nMANPATH /spaces\n");
  // The key must start the line and be followed by a tab, which rules out the commented,
  // MANPATH_MAP and space-separated lines; the carriage return after /usr/man is dropped.
  EXPECT_EQ(CollectKeyValues(file, "MANPATH"),
            (std::vector<std::string>{"/usr/man", "/usr/local/man"}));
  EXPECT_EQ(CollectKeyValues(folder_.Path("missing"), "MANPATH"), std::vector<std::string>{});
}

}  // namespace
