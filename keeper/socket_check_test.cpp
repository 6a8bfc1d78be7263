/*
 * Runs one made-up reply text through StatusesOf for several object paths and hands each result to
 * StatusesClean, so line matching and the verdict drawn from it are checked together, with no
 * service involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keeper/part_check.h"

namespace {

TEST(SocketCheckTest, StatusLinesOfAnObject) {
  const std::string answer =
      "/t/f/u1\tok. \n/t/f/u10\tinfected: X \n/t/f/z0\tarchive: ZIP \n/t/f/z0/u2\tok. \n"
      "/t/f/z0/u3/in.com\tinfected: Y \n/t/f/z0/u3\tarchive: ZIP \n/t/f/u4  Entry #2\tok. \n"
      "no tab here\n";
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> want;
    bool want_clean;
  };
  // For "/t/f/u", the line of "/t/f/u1" goes on with '1', neither a slash nor the end, so nothing
  // matches, and an empty list is not clean.
  const Case cases[] = {
      {"the object's own line", "/t/f/u1", {"ok."}, true},
      {"an archive is checked alone",
       "/t/f/z0",
       {"archive: ZIP", "ok.", "infected: Y", "archive: ZIP"},
       false},
      {"a name that only begins the same is another object", "/t/f/u", {}, false},
      {"infected", "/t/f/u10", {"infected: X"}, false},
      {"an archive member", "/t/f/z0/u2", {"ok."}, true},
      {"an archive inside a member", "/t/f/z0/u3", {"infected: Y", "archive: ZIP"}, false},
      {"an entry of the object", "/t/f/u4", {"ok."}, true},
      {"no line: not scanned", "/t/f/u5", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The views point into `answer`, which has to outlive them.
    const std::vector<std::string_view> got = StatusesOf(answer, c.path);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.want);
    EXPECT_EQ(StatusesClean(got), c.want_clean);
  }
}

}  // namespace
