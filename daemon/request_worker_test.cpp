#include "daemon/request_worker.h"

#include <gtest/gtest.h>

namespace {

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
