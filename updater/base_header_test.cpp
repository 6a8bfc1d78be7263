/*
 * Checks the base header reader in two ways: over bytes in memory, one table row per layout, and
 * over files on disk whose results gather in one statistics object. Base builds the input from a
 * header offset, a date and pairs of kind and record count.
 */
#include "updater/base_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testkit/temp_folder.h"
#include "updater/updater_test_support.h"

namespace {

using updater_test::Base;

TEST(BaseHeaderTest, ParseBaseHeader) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool want_ok;
    std::uint32_t want_records;
  };
  std::vector<std::uint8_t> cut = Base(64, 2001, 3, 28, {{0, 5}, {0, 7}});
  // The cut leaves the first entry whole and the second short, so 5 is counted and 7 is not.
  cut.resize(400 + 36 + 10);
  // In the first row the kind 2 entry is passed over: 5 + 7 = 12, without its 100.
  const Case cases[] = {
      {.name = "at 64",
       .bytes = Base(64, 2001, 3, 28, {{0, 5}, {2, 100}, {0, 7}}),
       .want_ok = true,
       .want_records = 12},
      {.name = "at 128",
       .bytes = Base(128, 2001, 3, 28, {{0, 5}}),
       .want_ok = true,
       .want_records = 5},
      {.name = "only at 144",
       .bytes = Base(144, 2001, 3, 28, {{0, 5}}),
       .want_ok = false,
       .want_records = 0},
      {.name = "no entries",
       .bytes = Base(64, 2001, 3, 28, {}),
       .want_ok = false,
       .want_records = 0},
      {.name = "short table read ends it", .bytes = cut, .want_ok = true, .want_records = 5},
      {.name = "too short",
       .bytes = std::vector<std::uint8_t>(100, 0),
       .want_ok = false,
       .want_records = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseHeaderInfo info;
    EXPECT_EQ(ParseBaseHeader(c.bytes.data(), c.bytes.size(), &info), c.want_ok);
    if (c.want_ok) {
      EXPECT_EQ(info.records, c.want_records);
      EXPECT_EQ(info.year, 2001);
      EXPECT_EQ(info.month, 3);
      EXPECT_EQ(info.day, 28);
    }
  }
}

// File b must win: a has the higher month and day but an earlier year, and c, read last, is a day
// older. Records add up whatever the date, 1 + 2 + 4 = 7, and the missing file adds nothing.
TEST(BaseHeaderTest, NewestDateWins) {
  testkit::TempFolder folder;
  auto write = [&](const char* name, const std::vector<std::uint8_t>& b) {
    return folder.Write(name, std::string(b.begin(), b.end()));
  };
  UpdaterBaseStatistics s;
  EXPECT_EQ(ReadBaseHeader(write("a", Base(64, 2000, 12, 31, {{0, 1}})).c_str(), s), 0);
  EXPECT_EQ(ReadBaseHeader(write("b", Base(64, 2001, 1, 2, {{0, 2}})).c_str(), s), 0);
  EXPECT_EQ(ReadBaseHeader(write("c", Base(64, 2001, 1, 1, {{0, 4}})).c_str(), s), 0);
  EXPECT_EQ(ReadBaseHeader(folder.Path("missing").c_str(), s), 0);
  EXPECT_EQ(s.year, 2001);
  EXPECT_EQ(s.month, 1);
  EXPECT_EQ(s.day, 2);
  EXPECT_EQ(s.records, 7u);
}

}  // namespace
