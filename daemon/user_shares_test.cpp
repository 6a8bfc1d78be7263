#include "daemon/user_shares.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Counts from two processes' rows add up for each user; a row cleared after its process has gone
// counts nothing more; root counts only among all connections.
TEST(UserSharesTest, CountsAcrossRows) {
  UserShares shares;
  ASSERT_EQ(shares.Map(3), 0);
  shares.UseRow(0);
  EXPECT_TRUE(shares.AddConnection(1000, 1));
  EXPECT_TRUE(shares.AddConnection(1000, 1));
  EXPECT_TRUE(shares.AddWorker(1000, 1));
  EXPECT_TRUE(shares.AddConnection(0, 1));
  // Another accepting process, forked with the table, counts in its own row.
  std::fflush(nullptr);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    shares.UseRow(1);
    const bool ok =
        shares.AddConnection(1000, 1) && shares.AddWorker(1000, 1) && shares.AddWorker(2000, 1);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct Case {
    const char* name;
    std::uint32_t got;
    std::uint32_t want;
  };
  const Case both[] = {
      {"user's connections", shares.Connections(1000), 3},
      {"user's workers", shares.Workers(1000), 2},
      {"another user's workers", shares.Workers(2000), 1},
      {"root is held to nothing", shares.Connections(0), 0},
      {"all connections, root's too", shares.AllConnections(), 4},
      {"all users' connections but root's", shares.UsersConnections(), 3},
      {"all users' workers", shares.UsersWorkers(), 3},
  };
  for (const Case& c : both) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want) << "got " << c.got << ", want " << c.want;
  }
  shares.ClearRow(1);
  EXPECT_TRUE(shares.AddConnection(1000, -1));
  const Case after[] = {
      {"user's connections", shares.Connections(1000), 1},
      {"user's workers", shares.Workers(1000), 1},
      {"another user's workers", shares.Workers(2000), 0},
      {"all connections", shares.AllConnections(), 2},
      {"all users' connections but root's", shares.UsersConnections(), 1},
      {"all users' workers", shares.UsersWorkers(), 1},
  };
  for (const Case& c : after) {
    SCOPED_TRACE(std::string("after the clear: ") + c.name);
    EXPECT_EQ(c.got, c.want) << "got " << c.got << ", want " << c.want;
  }
}

// A row holds so many users at once; the next is refused until one has nothing left, and a count
// never goes below 0.
TEST(UserSharesTest, FullRow) {
  UserShares shares;
  ASSERT_EQ(shares.Map(1), 0);
  for (uid_t uid = 1; uid <= kUserShareEntries; ++uid) {
    ASSERT_TRUE(shares.AddConnection(uid, 1)) << uid;
  }
  EXPECT_FALSE(shares.AddConnection(kUserShareEntries + 1, 1));
  EXPECT_EQ(shares.AllConnections(), kUserShareEntries);
  EXPECT_TRUE(shares.AddConnection(7, -1));
  EXPECT_TRUE(shares.AddConnection(kUserShareEntries + 1, 1));
  EXPECT_EQ(shares.Connections(kUserShareEntries + 1), 1u);
  EXPECT_TRUE(shares.AddWorker(3, -1));
  EXPECT_EQ(shares.Workers(3), 0u);
  // A count already at 0 taken away leaves the users' total as it was.
  EXPECT_EQ(shares.UsersConnections(), kUserShareEntries);
  EXPECT_EQ(shares.UsersWorkers(), 0u);
}

// A row whose process was killed forgets its connections but goes on counting its workers, which
// live on.
TEST(UserSharesTest, ClearRowConnectionsKeepsTheWorkers) {
  UserShares shares;
  ASSERT_EQ(shares.Map(2), 0);
  shares.UseRow(1);
  ASSERT_TRUE(shares.AddConnection(1000, 1));
  ASSERT_TRUE(shares.AddWorker(1000, 1));
  ASSERT_TRUE(shares.AddConnection(2000, 1));
  ASSERT_TRUE(shares.AddConnection(0, 1));
  shares.ClearRowConnections(1);
  struct Case {
    const char* name;
    std::uint32_t got;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"user's workers", shares.Workers(1000), 1},
      {"user's connections", shares.Connections(1000), 0},
      {"other user's connections", shares.Connections(2000), 0},
      {"all connections", shares.AllConnections(), 0},
      {"all users' connections", shares.UsersConnections(), 0},
      {"all users' workers", shares.UsersWorkers(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want) << "got " << c.got << ", want " << c.want;
  }
  // The entry of the user with nothing left is free again: the row takes a new user.
  shares.UseRow(1);
  for (uid_t uid = 3000; uid < 3000 + kUserShareEntries - 1; ++uid) {
    ASSERT_TRUE(shares.AddConnection(uid, 1)) << uid;
  }
}

}  // namespace
