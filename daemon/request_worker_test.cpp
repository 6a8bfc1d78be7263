#include "daemon/request_worker.h"

#include <gtest/gtest.h>

#include "protocol/control_protocol.h"

namespace {

TEST(SharedObjectLimitForTest, Table) {
  struct Case {
    const char* name;
    uid_t uid;
    std::int32_t limit_kb;
    std::uint64_t want;
  };
  const Case cases[] = {
      {.name = "root takes any length", .uid = 0, .limit_kb = 1, .want = kAnySharedObjectLength},
      {.name = "a user is held to the limit",
       .uid = 1000,
       .limit_kb = 256 * 1024,
       .want = 256ull * 1024 * 1024},
      {.name = "no limit", .uid = 1000, .limit_kb = -1, .want = kAnySharedObjectLength},
      {.name = "limit 0", .uid = 1000, .limit_kb = 0, .want = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t got =
        SharedObjectLimitFor(PeerIdentity{.pid = 1, .uid = c.uid, .gid = 0}, c.limit_kb);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
  }
}

TEST(OptionAllowedForPeerTest, Table) {
  struct Case {
    const char* word;
    bool want;
  };
  const Case cases[] = {
      {"R", true},         {"O-", true},           {"*", true},          {"U-", true},
      {"Y", true},         {"I0", true},           {"P", true},          {"B", true},
      {"o{/a;/b}", true},  {"W", false},           {"WT=/etc/x", false}, {"WU", false},
      {"F=/etc/p", false}, {"@=/etc/list", false}, {"T=/tmp", false},    {"XD=/a", false},
      {"E", false},        {"I3", false},          {"I2", false},        {"-", false},
      {"P-", false},       {"B-", false},          {"f=/run/tez", true}, {"dl", true},
      {"dp", true},        {"q", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(OptionAllowedForPeer(c.word), c.want);
  }
}

}  // namespace
