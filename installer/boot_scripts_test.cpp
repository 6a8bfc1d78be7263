/*
 * Checks the parsing and text editing on plain strings, then the links and the boot script on real
 * files. For the files, the last test makes its own folder the system root in the shared run
 * state, so the "/etc" paths land inside it. Its steps build on one another: the removals act on
 * what the earlier calls added, and the run state is reset at the end.
 */
#include "installer/boot_scripts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/installer_test_support.h"
#include "installer/run_state.h"

namespace {

using installer_test::InstallerTest;

TEST(BootScripts, RunLevels) {
  struct Case {
    const char* name;
    const char* word;
    bool empty_allowed = false;
    int want;
  };
  // Each digit sets the bit of its number, so 2 to 5 give 0x3c and all seven levels give 0x7f.
  // Level 7 lies just past the range.
  const Case cases[] = {
      {.name = "2345", .word = "2345", .want = 0x3c},
      {.name = "all", .word = "0123456", .want = 0x7f},
      {.name = "level 7", .word = "7", .want = -1},
      {.name = "empty refused", .word = "", .want = -1},
      {.name = "empty allowed", .word = "", .empty_allowed = true, .want = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseRunLevels(c.word, c.empty_allowed), c.want);
  }
}

class BootScriptTest : public InstallerTest {};

TEST_F(BootScriptTest, ServiceHeaders) {
  struct Case {
    const char* name;
    const char* text;
    int want;
    int want_levels = 0;
    int want_start = 0;
    int want_stop = 0;
  };
  // In "first header counts", level 3 is bit 3, so the mask is 8 and the second line is ignored.
  // In "word too long", the 20-character word is split after 19 characters: its last digit 5 is
  // read as the start priority, which leaves a number over at the end.
  const Case cases[] = {
      {.name = "standard",
       .text = "#!/bin/sh\n# chkconfig: 2345 90 10\n",
       .want = 0,
       .want_levels = 0x3c,
       .want_start = 90,
       .want_stop = 10},
      {.name = "no levels",
       .text = "#chkconfig: - 50 40\n",
       .want = 0,
       .want_levels = 0,
       .want_start = 50,
       .want_stop = 40},
      {.name = "first header counts",
       .text = "  # chkconfig: 3 1 2\n# chkconfig: 4 5 6\n",
       .want = 0,
       .want_levels = 8,
       .want_start = 1,
       .want_stop = 2},
      {.name = "no numbers", .text = "# chkconfig: 2345\n", .want = 1},
      {.name = "no final line feed", .text = "# chkconfig: 2345 90 10", .want = 1},
      {.name = "bad level", .text = "# chkconfig: 2389 90 10\n", .want = 1},
      {.name = "word too long", .text = "# chkconfig: 01234560123456012345 1 1\n", .want = 1},
      {.name = "empty rest", .text = "# chkconfig:\n", .want = 1},
      {.name = "no header", .text = "#!/bin/sh\nexit 0\n", .want = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceInfo info;
    ASSERT_EQ(ParseServiceHeader(c.text, &info), c.want);
    // A refused header sets no values, so there is nothing more to compare.
    if (c.want != 0) continue;
    EXPECT_EQ(info.levels, c.want_levels);
    EXPECT_EQ(info.start_priority, c.want_start);
    EXPECT_EQ(info.stop_priority, c.want_stop);
  }
}

TEST_F(BootScriptTest, BootSectionTexts) {
  // The marker occurs twice here; the first one fixes where the cut begins.
  const std::string section = "# TezDaemon\nif true; then\n  TezDaemon\nfi\n\n";
  const std::string script = "#!/bin/sh\nA\n# sendmail\nB\n";
  const std::string placed = PlaceBootSection(script, section);
  EXPECT_EQ(placed, "#!/bin/sh\nA\n" + section + "# sendmail\nB\n");
  bool found = false;
  // Cutting undoes placing exactly, down to the line feeds around the section.
  EXPECT_EQ(CutBootSection(placed, &found), script);
  EXPECT_TRUE(found);
  // `found` is still true from the cut before, so this also checks that it is set back to false.
  EXPECT_EQ(CutBootSection(script, &found), script);
  EXPECT_FALSE(found);
  // A section without its end is never cut.
  const std::string open = "x\n# TezDaemon\nif true; then\n";
  EXPECT_EQ(CutBootSection(open, &found), open);
  EXPECT_FALSE(found);
  // Without a "sendmail" line the section goes to the end of the script.
  EXPECT_EQ(PlaceBootSection("no mail\n", section), "no mail\n" + section);
}

TEST_F(BootScriptTest, DebianLinksAndBootSection) {
  RunState& run = CurrentRunState();
  run = RunState{};
  // SystemPath goes by this root, so it must be set before the first call under test.
  run.system_root = folder_.path();
  run.distribution = "debian";
  ASSERT_EQ(mkdir(folder_.Path("etc").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder_.Path("etc/init.d").c_str(), 0755), 0);
  for (int level = 0; level <= 6; ++level) {
    ASSERT_EQ(mkdir(folder_.Path("etc/rc" + std::to_string(level) + ".d").c_str(), 0755), 0);
  }
  folder_.Write("etc/init.d/svc", "#!/bin/sh\n# chkconfig: 2345 90 10\n");
  // A level that has a link of the service keeps it; another service's link is not touched.
  ASSERT_EQ(symlink("../init.d/svc", folder_.Path("etc/rc3.d/S20svc").c_str()), 0);
  // This name starts with "svc" too but is one character longer, which tests that names are
  // matched whole.
  ASSERT_EQ(symlink("../init.d/svc2", folder_.Path("etc/rc1.d/K01svc2").c_str()), 0);
  ASSERT_EQ(AddServiceLinks("svc"), 0);
  // The mask 0x3c gives start links at levels 2 to 5 and stop links at 0, 1 and 6. Level 3 keeps
  // S20svc although the header says 90, because it already had a link.
  const std::vector<std::vector<std::string>> want = {
      {"K10svc"}, {"K01svc2", "K10svc"}, {"S90svc"}, {"S20svc"}, {"S90svc"}, {"S90svc"},
      {"K10svc"}};
  for (int level = 0; level <= 6; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(testkit::FolderNames(folder_.Path("etc/rc" + std::to_string(level) + ".d")),
              want[level]);
  }
  // Removal goes by name, so it also takes S20svc, which AddServiceLinks did not make, and leaves
  // K01svc2.
  ASSERT_EQ(RemoveServiceLinks("svc"), 0);
  EXPECT_EQ(testkit::FolderNames(folder_.Path("etc/rc1.d")), std::vector<std::string>{"K01svc2"});
  EXPECT_EQ(testkit::FolderNames(folder_.Path("etc/rc3.d")), std::vector<std::string>{});
  // The slash makes the name unusable, so the call fails before it looks for a script.
  EXPECT_NE(AddServiceLinks("../svc"), 0);

  run.distribution = "slackware";
  ASSERT_EQ(mkdir(folder_.Path("etc/rc.d").c_str(), 0755), 0);
  const std::string script = "#!/bin/sh\nA\n# sendmail\n";
  folder_.Write("etc/rc.d/rc.M", script);
  const std::string section = folder_.Write("section", "# TezDaemon\nrun\nfi\n\n");
  ASSERT_EQ(InsertBootSection(section), 0);
  // The second insert has to remove the first one's section, so the script below holds it just
  // once.
  ASSERT_EQ(InsertBootSection(section), 0);
  EXPECT_EQ(testkit::ReadWholeFile(folder_.Path("etc/rc.d/rc.M")),
            "#!/bin/sh\nA\n# TezDaemon\nrun\nfi\n\n# sendmail\n");
  ASSERT_EQ(RemoveBootSection("/etc/rc.d/rc.M"), 0);
  // The script must come back byte for byte after two inserts and one removal.
  EXPECT_EQ(testkit::ReadWholeFile(folder_.Path("etc/rc.d/rc.M")), script);
  // The run state is shared by the whole process, so later tests must not inherit this root and
  // distribution.
  run = RunState{};
}

}  // namespace
