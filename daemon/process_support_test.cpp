/*
 * Checks the process helpers by their effects on descriptors, priority, keys, memory, streams and
 * the argument area. Work that would disturb the test process runs in RunInChild, whose callback
 * returns 0 or a code telling which step failed, and the parent compares that status. The message
 * and title tests run in the test process itself, so the title test has to undo its changes before
 * it ends. The priority cases marked as_root pass only when the tests run as root.
 */
#include "daemon/process_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/daemon_test_util.h"
#include "support/sys_test_prompt.h"
#include "testkit/temp_folder.h"

namespace {

using daemon_test::NoChildLeft;
using daemon_test::RunInChild;
using testkit::TempFolder;

// Descriptors a starter left open (a pipe, /dev/null high up, one without close-on-exec) are all
// closed; the standard streams stay.
TEST(CloseDescriptorsTest, OnlyStandardStreamsStay) {
  struct Case {
    const char* name;
    bool kernel_range;
  };
  const Case cases[] = {
      {.name = "close_range", .kernel_range = true},
      {.name = "loop", .kernel_range = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = RunInChild([&c]() {
      int ends[2];
      if (pipe(ends) != 0) return 10;
      const int null_fd = open("/dev/null", O_RDONLY);
      // The copies sit at 10 and 251 with gaps between them, so a loop that stopped at the first
      // unused number would leave them open.
      if (null_fd < 0 || dup2(null_fd, 251) != 251 || dup2(ends[0], 10) != 10) return 11;
      CloseDescriptorsFrom(3, c.kernel_range);
      int left = 0;
      // Probing with F_GETFD changes nothing: it fails only for a number that is not open.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) ++left;
      }
      for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) return 12 + fd;
      }
      // The count is capped at 9 to keep the status between 21 and 29: 12 descriptors left give
      // 29, not 32.
      return left == 0 ? 0 : 20 + (left > 9 ? 9 : left);
    });
    EXPECT_EQ(status, 0) << "got status " << status
                         << ", want 0 (20+n: n descriptors left; 12-14: a standard stream closed)";
  }
}

TEST(FatalErrorTextTest, Format) {
  EXPECT_EQ(FatalErrorText("/opt/tez", "TezDaemon", "setsid()", EPERM),
            std::string("/opt/tez/TezDaemon: setsid(): ") + std::strerror(EPERM) + "\n");
  // Null texts count as empty, which leaves only the separators before the system text.
  EXPECT_EQ(FatalErrorText(nullptr, nullptr, nullptr, ENOENT),
            std::string("/: : ") + std::strerror(ENOENT) + "\n");
}

TEST(SetNiceValueTest, RangeAndUser) {
  struct Case {
    const char* name;
    int value;
    bool as_root;
    int want_result;
    // The kernel's lowest priority is 19, so a request for 20 is accepted and reads back as 19.
    int want_priority;
  };
  const Case cases[] = {
      {"in range", 5, true, 0, 5},
      {"lowest", 20, true, 0, 19},
      {"above the range becomes 0", 25, true, 0, 0},
      {"below the range becomes 0", -21, true, 0, 0},
      {"not root does nothing", 10, false, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In a child, so that the test process keeps its own priority.
    int status = RunInChild([&c] {
      // Starting from 3 tells a priority set to 0 apart from one left untouched, which the case
      // without root relies on.
      if (setpriority(PRIO_PROCESS, 0, 3) != 0) return 100;
      // The real id has to change too, because SetNiceValue decides by the real user.
      if (!c.as_root && setresuid(65534, 65534, 65534) != 0) return 101;
      if (SetNiceValue(c.value) != c.want_result) return 102;
      errno = 0;
      int now = getpriority(PRIO_PROCESS, 0);
      return now == c.want_priority ? 0 : 103;
    });
    EXPECT_EQ(status, 0);
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST(MakeIpcKeyTest, PathOrProgramFolder) {
  TempFolder folder;
  std::string program = folder.Write("TezDaemon", "x");
  // ftok builds the key from the file's identity and the project character, not from the spelling
  // of the path, so one key serves the first three cases.
  key_t direct = ftok(program.c_str(), 'B');
  // A failed ftok would also give -1, the value the "nowhere" case expects.
  ASSERT_NE(direct, -1);
  struct Case {
    const char* name;
    std::string path;
    std::string program_dir;
    char project;
    key_t want;
  };
  const Case cases[] = {
      {"existing path", program, "", 'B', direct},
      {"bare name in the program folder", "TezDaemon", folder.path(), 'B', direct},
      {"program folder with its slash", "TezDaemon", folder.path() + "/", 'B', direct},
      {"other project", program, "", 'C', ftok(program.c_str(), 'C')},
      {"nowhere", "NoSuchProgram", folder.path(), 'B', -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeIpcKey(c.path.c_str(), c.project, c.program_dir.c_str()), c.want);
  }
}

TEST(SharedBlockTest, SeenByChildren) {
  constexpr std::size_t kSize = 4096;
  auto* block = static_cast<volatile int*>(MapSharedBlock(kSize));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(RunInChild([block] {
              // A private mapping would keep this write in the child's own copy, and the parent
              // would still read 0.
              block[0] = 4242;
              return 0;
            }),
            0);
  EXPECT_EQ(block[0], 4242);
  UnmapSharedBlock(const_cast<int*>(block), kSize);
}

TEST(RedirectStdioTest, Streams) {
  struct Case {
    const char* name;
    bool null_exists;
    bool console_exists;
    // A missing device is no failure: the stream is closed and the result stays 0.
    int want;
  };
  const Case cases[] = {
      {"both there", true, true, 0},
      {"no null device: standard input closed", false, true, 0},
      {"no console: standard error closed", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string null_path = folder.Path("null");
    std::string console = folder.Path("console");
    if (c.null_exists) folder.Write("null", "from null");
    if (c.console_exists) folder.Write("console", "");
    int status = RunInChild([&] {
      std::string error;
      if (RedirectStdio(null_path.c_str(), console.c_str(), &error) != c.want) return 10;
      if (!error.empty()) return 11;
      char buffer[16] = {};
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      // The file's text is 9 bytes, and the zeroed buffer ends it for strcmp. EBADF proves that
      // the descriptor is closed, not merely empty.
      if (c.null_exists ? (n != 9 || std::strcmp(buffer, "from null") != 0)
                        : (n != -1 || errno != EBADF)) {
        return 12;
      }
      ssize_t w = write(STDERR_FILENO, "to console", 10);
      if (c.console_exists ? w != 10 : (w != -1 || errno != EBADF)) return 13;
      return 0;
    });
    EXPECT_EQ(status, 0);
    if (c.console_exists) {
      EXPECT_EQ(testkit::ReadWholeFile(console), "to console");
    }
  }
}

TEST(ShowMessageTest, Cases) {
  struct Case {
    const char* name;
    bool wait;
    bool daemon_mode;
    bool no_questions;
    std::string want_printed;
    // What stays unread of the input "x\n": all of it when no key was asked for, nothing when the
    // wait took the line with its newline.
    std::string want_rest;
  };
  const Case cases[] = {
      {"plain", false, false, false, "\nProfile is not loaded.\n\n", "x\n"},
      {"waits for a key", true, false, false,
       "\nProfile is not loaded.\n\nPress <Enter> to continue\n", ""},
      {"no questions", true, false, true, "\nProfile is not loaded.\n\n", "x\n"},
      {"detached service shows nothing", true, true, false, "", "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys_test::PromptPipe p("x\n");
    ASSERT_TRUE(p.ok());
    ShowMessage("Profile is not loaded.", c.wait, c.daemon_mode, c.no_questions);
    EXPECT_EQ(p.Printed(), c.want_printed);
    EXPECT_EQ(p.Rest(), c.want_rest);
  }
}

TEST(ProcTitleTest, WritesOverTheArgumentArea) {
  // An argument and environment area laid out as the system lays it out.
  char area[] = "prog\0-a\0TEZ_TITLE_TEST=kept\0y=2\0";
  // Leaves out the NUL the compiler adds after the literal's own last one: 33 - 1 = 32 bytes.
  const std::size_t area_length = sizeof area - 1;
  char* argv[] = {area, area + 5, nullptr};
  char* envp[] = {area + 8, area + 28, nullptr};
  // The process environment holds one of the strings: it must survive the title.
  ASSERT_EQ(putenv(area + 8), 0);
  InitProcTitle(2, argv, envp);
  // The string starts at 8 and its name with "=" takes 15 bytes, so 23 is where the value lay
  // before the copy.
  EXPECT_NE(getenv("TEZ_TITLE_TEST"), area + 23) << "environment not copied";

  struct Case {
    const char* name;
    const char* text;
    std::string want_title;
  };
  // A title holds at most 32 - 2 = 30 characters, so the 41 of the long one are cut after "that
  // do".
  const std::string room(area_length - 2, 'x');
  const Case cases[] = {
      {"logger", "(Logger)", "prog(Logger)"},
      {"cut to the area", "(A very long title that does not fit)",
       ("prog(A very long title that does not fit)" + room).substr(0, area_length - 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t n = SetProcTitle("%s", c.text);
    EXPECT_EQ(n, c.want_title.size());
    // The second title starts from "prog" again, although the area holds "prog(Logger)" by then.
    EXPECT_EQ(std::string(area), c.want_title);
    EXPECT_EQ(argv[1], nullptr);
    // The rest of the area is blanks, and the area still ends in a NUL.
    for (std::size_t i = c.want_title.size() + 1; i + 1 < area_length; ++i) {
      ASSERT_EQ(area[i], ' ') << "at " << i;
    }
    EXPECT_EQ(area[area_length - 1], '\0');
  }
  // The titles have overwritten the original string, so only the heap copy can still give this
  // value.
  EXPECT_STREQ(getenv("TEZ_TITLE_TEST"), "kept");
  unsetenv("TEZ_TITLE_TEST");
  // Forget the test's area: later titles do nothing.
  char* none[] = {nullptr};
  // The area is a local array, so a title written after this test returns would land in stack
  // memory no longer its own.
  InitProcTitle(0, none, nullptr);
  EXPECT_EQ(SetProcTitle("%s", "x"), 0u);
}

}  // namespace
