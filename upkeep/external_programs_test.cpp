/*
 * Runs small shell scripts through RunExternalBounded and looks programs up with FindFixedProgram,
 * checking result codes, what a started program receives and where names are searched. The scripts
 * write into the fixture's folder, and the tests read those files back to learn what the child
 * saw. The lookup test changes PATH and the working folder of the test process itself, so it
 * restores both before it judges the result.
 */
#include "upkeep/external_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testkit/temp_folder.h"
#include "upkeep/upkeep_test_support.h"

namespace {

using testkit::ReadWholeFile;
using upkeep_test::UpkeepTest;

class ExternalProgramsTest : public UpkeepTest {};

TEST_F(ExternalProgramsTest, BoundedRunsEndAtTheirLimits) {
  struct Case {
    const char* name;
    const char* script;
    int seconds;
    unsigned long file_bytes;
    bool stop;  // keep_going says no
    int want;
  };
  // The `sleep 30 &` case has a second process alive beside the shell when its 1 second runs out.
  // In the too-large case `exec` puts head in the shell's place, so what ends head ends the
  // started program itself, not a child whose status the shell would report.
  const Case cases[] = {
      {"within its limits", "head -c 1000 /dev/zero > \"$1\"", 30, 4096, false, kExternalOk},
      {"failing", "exit 2", 30, 0, false, kExternalFailed},
      {"killed", "kill -9 $$", 30, 0, false, kExternalFailed},
      {"never ending", "sleep 30 & sleep 30", 1, 0, false, kExternalTimedOut},
      {"file too large", "exec head -c 100000 /dev/zero > \"$1\"", 30, 4096, false,
       kExternalTooLarge},
      {"stopped by its watcher", "sleep 30", 30, 0, true, kExternalStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExternalLimits limits;
    limits.seconds = c.seconds;
    limits.file_bytes = c.file_bytes;
    if (c.stop) limits.keep_going = [] { return false; };
    // With `sh -c`, the word after the script becomes $0, so the path of "out" arrives as $1.
    const int got = RunExternalBounded("/bin/sh", {"sh", "-c", c.script, "sh", folder_.Path("out")},
                                       {}, limits);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
  }
}

TEST_F(ExternalProgramsTest, ArgumentsReachTheProgramUnchangedWithPrivateUmask) {
  const std::string script = folder_.Write("show",
                                           "#!/bin/sh\nprintf '%s|%s|%s' \"$1\" \"$2\" "
                                           "\"$TEZ_EXTRA\" > \"$OUT\"\numask > \"$OUT.mask\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0700), 0);
  const std::string out = folder_.Path("out");
  // A shell reading this argument would split it at the space and the semicolon and run `x`; the
  // single unchanged word in the output shows that none did.
  ASSERT_EQ(RunExternalBounded(script.c_str(), {"show", "a b;$(x)", "-o"},
                               {"OUT=" + out, "TEZ_EXTRA=v"}, ExternalLimits{}),
            kExternalOk);
  EXPECT_EQ(ReadWholeFile(out), "a b;$(x)|-o|v");
  EXPECT_EQ(ReadWholeFile(out + ".mask"), "0077\n");
}

TEST_F(ExternalProgramsTest, ProgramsAreFoundAlongTheFixedPathOnly) {
  // A file named like the program in the working folder, or first along the caller's PATH, is
  // never started.
  const std::string here = folder_.Write("tar", "#!/bin/sh\ntouch ran\n");
  ASSERT_EQ(chmod(here.c_str(), 0700), 0);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  const char* old_path = std::getenv("PATH");
  const std::string kept_path = old_path != nullptr ? old_path : "";
  ASSERT_EQ(setenv("PATH", (folder_.path() + ":" + kept_path).c_str(), 1), 0);
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  const std::string found = FindFixedProgram("tar");
  // EXPECT rather than ASSERT: a failure here must not leave the test before PATH is restored.
  EXPECT_EQ(chdir(saved), 0);
  EXPECT_EQ(setenv("PATH", kept_path.c_str(), 1), 0);
  EXPECT_NE(found, here);
  EXPECT_NE(found, "");
  // An absolute path outside the fixed folders gives no result, although it names an existing
  // executable.
  EXPECT_EQ(FindFixedProgram(here.c_str()), "");
  EXPECT_EQ(FindFixedProgram("no-such-program-here"), "");
}

}  // namespace
