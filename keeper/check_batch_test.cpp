/*
 * Checks batched checking at three levels: the archive's bytes, the gathering of units, and what
 * the batch's answer saves. The archive is written to a temporary folder, closed with Finish, and
 * parsed back by Members, which works on raw offsets and shares no code with the writer. The
 * gathering test looks only at a batch's counts and answers. The last test passes lambdas as the
 * batch check and the single check, so it needs no service and can record which units are checked
 * alone.
 */
#include "keeper/check_batch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keeper/message_check.h"
#include "keeper/part_check.h"
#include "testkit/temp_folder.h"

namespace {

// Reads little-endian. Each byte goes through unsigned char first, since a plain char of 0x80 or
// more may be negative and its sign bits would spill over the higher bytes.
std::uint32_t Get32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
std::uint32_t Get16(const std::string& s, std::size_t at) { return Get32(s + "\0\0", at) & 0xFFFF; }

// The (name, data) of each member, read through the central directory as an unpacker does.
std::vector<std::pair<std::string, std::string>> Members(const std::string& zip) {
  std::vector<std::pair<std::string, std::string>> out;
  // The end record is 22 bytes only when the archive has no comment, so it is looked for at that
  // fixed distance from the end.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(Get32(zip, end), 0x06054b50u);
  std::size_t at = Get32(zip, end + 16);
  for (std::uint32_t i = 0; i < Get16(zip, end + 10); ++i) {
    EXPECT_EQ(Get32(zip, at), 0x02014b50u);
    const std::uint32_t size = Get32(zip, at + 24), name_length = Get16(zip, at + 28);
    const std::uint32_t local = Get32(zip, at + 42);
    EXPECT_EQ(Get32(zip, local), 0x04034b50u);
    EXPECT_EQ(Get16(zip, local + 8), 0u);  // stored
    const std::string name = zip.substr(at + 46, name_length);
    EXPECT_EQ(zip.substr(local + 30, name_length), name);
    out.emplace_back(name, zip.substr(local + 30 + name_length, size));
    // Steps over a header of 46 bytes and its name. This holds only while entries carry no extra
    // field or comment; otherwise the next signature check fails.
    at += 46 + name_length;
  }
  return out;
}

TEST(CheckBatchTest, SmallUnitsBecomeMembersOfOneArchive) {
  testkit::TempFolder folder;
  StoredZipWriter zip;
  ASSERT_EQ(zip.Open(folder.Path("a.zip")), 0);
  // The explicit length of 8 keeps the leading zero byte, at which a plain literal would end. The
  // empty third member must still be listed.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"u000000", "first"}, {"u000001", std::string("\0binary\xff", 8)}, {"u000002", ""}};
  for (const auto& [name, data] : want) ASSERT_EQ(zip.Add(name, data), 0);
  ASSERT_EQ(zip.Finish(), 0);
  EXPECT_EQ(Members(testkit::ReadWholeFile(folder.Path("a.zip"))), want);
}

TEST(CheckBatchTest, SameBytesOnceEmptyNever) {
  testkit::TempFolder folder;
  CheckBatch batch(folder.path());
  TextBuffer a, b, empty;
  (void)AppendView(&a, "part a");
  (void)AppendView(&b, "part b");
  ASSERT_EQ(batch.Add(a), 0);
  ASSERT_EQ(batch.Add(b), 0);
  ASSERT_EQ(batch.Add(a), 0);
  ASSERT_EQ(batch.Add(empty), 0);
  // Four adds leave two units: the second "part a" and the empty buffer add nothing, yet both
  // calls return 0.
  EXPECT_EQ(batch.Size(), 2u);
  // Nothing is known clean before the service has said so, except empty data.
  EXPECT_FALSE(batch.KnownClean(a));
  EXPECT_TRUE(batch.KnownClean(empty));
}

TEST(CheckBatchTest, UnitsTheBatchShowsCleanAreNotCheckedAlone) {
  struct Case {
    const char* name;
    std::vector<bool> batch_clean;  // empty: no batch
    std::vector<std::string> want_alone;
    std::vector<int> want_results;
  };
  const Case cases[] = {
      {"no batch", {}, {"a", "VIRUS", "c"}, {0, 4, 0}},
      {"batch shows two clean", {true, false, true}, {"VIRUS"}, {0, 4, 0}},
      {"batch shows none", {false, false, false}, {"a", "VIRUS", "c"}, {0, 4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CheckUnit> units(3);
    const char* texts[] = {"a", "VIRUS", "c"};
    for (std::size_t i = 0; i < units.size(); ++i) (void)AppendView(&units[i].data, texts[i]);
    std::vector<std::string> alone;
    // Records the units in the order they are checked, so the comparison below also catches a unit
    // checked twice or out of turn.
    const UnitCheck check = [&alone](const TextBuffer& data, TextBuffer*, TextBuffer*,
                                     const FilterSettings&) {
      alone.emplace_back(data.View());
      return data.View() == "VIRUS" ? 4 : 0;
    };
    BatchCheck batch;
    if (!c.batch_clean.empty()) {
      batch = [&c](const std::vector<CheckUnit>& all, std::vector<bool>* clean) {
        // A failed ASSERT here leaves only this lambda, not the test, and `clean` then stays as it
        // was passed in.
        ASSERT_EQ(all.size(), c.batch_clean.size());
        *clean = c.batch_clean;
      };
    }
    EXPECT_TRUE(CheckUnits(&units, FilterSettings(), check, batch));
    EXPECT_EQ(alone, c.want_alone);
    // A unit the batch showed clean never reaches `check`, but must still end with result 0.
    for (std::size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i].result, c.want_results[i]);
  }
}

}  // namespace
