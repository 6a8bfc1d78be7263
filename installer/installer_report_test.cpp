/*
 * Opens, writes and closes one installer report in a temporary folder, then checks its text and
 * file mode. The run settings are filled first because opening the report uses them.
 */
#include "installer/installer_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "installer/installer_test_support.h"
#include "installer/run_settings.h"
#include "reporting/messages.h"
#include "testkit/temp_folder.h"

namespace {

using installer_test::InstallerTest;
using testkit::ReadWholeFile;

class InstallerReportTest : public InstallerTest {};

TEST_F(InstallerReportTest, HeaderOfTheInstaller) {
  RunSettings& state = CurrentRunSettings();
  state.program_folder = folder_.path() + "/";
  state.report.flags = kProgramReportOn;
  state.report.file_name = "./inst.txt";
  state.command_line = "\n\nCommand line: -w \n";
  OpenInstallerReport();
  WriteReportLine("End of report.\n");
  CloseInstallerReport();
  const std::string text = ReadWholeFile(folder_.Path("inst.txt"));
  ASSERT_GT(text.size(), 50u);
  EXPECT_EQ(text[0], '\xFE');
  // Byte 0 is the mark and the heading takes 35 bytes, so the 19 characters of date and time start
  // at 36 and are skipped.
  EXPECT_EQ(text.substr(1, 35), "   TEZ for Linux (Installer) start ");
  // dd.mm.yyyy hh:mm:ss, a blank, LF, a blank, LF.
  EXPECT_EQ(text.substr(36 + 19, 4), " \n \n") << text;
  EXPECT_EQ(text.substr(36 + 23),
            "         Version 3.0  build 135.1            \n"
            "\n\nCommand line: -w \n\r\nEnd of report.\n");
  EXPECT_EQ(Console(), "");
  struct stat st;
  ASSERT_EQ(stat(folder_.Path("inst.txt").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        // The mask can be read only by setting it, so it is put back at once. A mask of 077 makes
        // the expected mode 0600.
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
}

}  // namespace
