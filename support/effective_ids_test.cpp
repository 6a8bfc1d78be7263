#include "support/effective_ids.h"

#include <errno.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<gid_t> Groups() {
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, getgroups(0, nullptr))));
  if (!groups.empty())
    groups.resize(static_cast<std::size_t>(getgroups(groups.size(), groups.data())));
  std::sort(groups.begin(), groups.end());
  return groups;
}

std::string Ids() {
  std::string text = "euid " + std::to_string(geteuid()) + " egid " + std::to_string(getegid()) +
                     " ruid " + std::to_string(getuid()) + " groups";
  for (gid_t g : Groups()) text += " " + std::to_string(g);
  return text;
}

// Runs `body` in a child process (ids are the whole process's) and returns what it wrote.
template <typename Body>
std::string InChild(Body body) {
  int ends[2];
  if (pipe(ends) != 0) return "pipe failed";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    const std::string out = body();
    (void)!write(ends[1], out.data(), out.size());
    _exit(0);
  }
  close(ends[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  close(ends[0]);
  waitpid(pid, nullptr, 0);
  return got;
}

// A worker takes a client's rights and comes back to its own, groups and all; a notice sent from
// inside takes root's own ids and gives the client's back.
TEST(EffectiveIdsTest, TakeAndRestore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    std::vector<gid_t> start_groups;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    const char* want_taken;
  };
  const Case cases[] = {
      {.name = "a user's rights",
       .start_groups = {0, 4},
       .uid = 65534,
       .gid = 65534,
       .groups = {65534, 100},
       .want_taken = "euid 65534 egid 65534 ruid 0 groups 100 65534"},
      {.name = "no groups",
       .start_groups = {0},
       .uid = 1,
       .gid = 2,
       .groups = {},
       .want_taken = "euid 1 egid 2 ruid 0 groups"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = InChild([&c] {
      if (setgroups(c.start_groups.size(), c.start_groups.data()) != 0) return std::string("setup");
      const std::string before = Ids();
      std::string out;
      {
        EffectiveIds peer;
        if (peer.Take(c.uid, c.gid, c.groups) != 0) return std::string("take failed");
        out += Ids() + "|";
        // Root's own ids from inside, and the peer's back after.
        {
          EffectiveIds own;
          if (own.Take(0, getgid(), {}) != 0) return std::string("own take failed");
          out += Ids() + "|";
        }
        out += Ids() + "|";
        out += std::to_string(peer.Take(0, 0, {})) + "|";
      }
      out += Ids() == before ? "restored" : "not restored: " + Ids() + " want " + before;
      return out;
    });
    const std::string want = std::string(c.want_taken) + "|euid 0 egid 0 ruid 0 groups|" +
                             c.want_taken + "|" + std::to_string(EBUSY) + "|restored";
    EXPECT_EQ(got, want);
  }
}

// A step that cannot be taken leaves the ids as they were.
TEST(EffectiveIdsTest, FailedTakeChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string got = InChild([] {
    const std::string before = Ids();
    EffectiveIds ids;
    const int failed = ids.Take(static_cast<uid_t>(-1), 0, {});
    return std::to_string(failed != 0) + " " + std::to_string(ids.Taken()) + " " +
           (Ids() == before ? "unchanged" : Ids());
  });
  EXPECT_EQ(got, "1 0 unchanged");
}

}  // namespace
