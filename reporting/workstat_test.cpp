/*
 * Checks the statistics table and the counters of the current object: label padding, byte layout,
 * counting, resetting and the result class derived from the counts. The table tests share a
 * fixture that maps a new block for each test but leaves it out of use, so a test that wants the
 * table calls SetWorkStat and then InitStatistics before it counts. The current counters belong to
 * the process, not to the block, and outlive a test, hence the restarts in the fixture and between
 * table cases. One test forks children to show that totals in the block add up across processes.
 */
#include "reporting/workstat.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Gives each test a mapped block, no table in use and zeroed current counters. The table pointer
// is cleared because it is global and may still hold the block of the test before.
class WorkStatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = CreateSharedStatisticsBlock();
    ASSERT_NE(block_, nullptr);
    SetWorkStat(nullptr);
    StartObjectStatistics();
  }
  void TearDown() override { ReleaseStatisticsBlock(block_); }
  WorkStat* block_ = nullptr;
};

TEST(PadLabelTest, RightAlignsInTwentyFiveColumns) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  // The field has 25 text columns: "Files :" has 7 characters and so gets 18 spaces in front,
  // while the 27-character text drops its first two and starts at "2".
  const Case cases[] = {
      {"sector objects", "Sector Objects :", "         Sector Objects :"},
      {"files", "Files :", "                  Files :"},
      {"exactly 25", "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxy"},
      {"longer loses its front", "0123456789abcdefghijklmnopq", "23456789abcdefghijklmnopq"},
      {"empty", "", "                         "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char field[kLabelFieldSize];
    // The fill makes stray writes visible: without it the check of the last four bytes would read
    // indeterminate memory.
    std::memset(field, 'X', sizeof field);
    PadLabel(field, c.text);
    EXPECT_EQ(std::string(field), c.want);
    EXPECT_EQ(field[25], '\0');
    EXPECT_EQ(std::string(field + 26, 4), "XXXX") << "bytes 26 to 29 stay as they were";
  }
}

TEST_F(WorkStatTest, LayoutOffsetsOfCounters) {
  SetWorkStat(block_);
  InitStatistics();
  const char* base = reinterpret_cast<const char*>(block_);
  // Entry n of the first six has its counter at 4 + 34n + 30, so 34 for entry 0 and 204 for entry
  // 5. Entry 6 is a bare 30-byte label at 208, which moves the rest to 238 + 34(n - 7) + 30: 268
  // for entry 7 and 506 for entry 14.
  const int want_offsets[kWorkStatEntries] = {34,  68,  102, 136, 170, 204, -1, 268,
                                              302, 336, 370, 404, 438, 472, 506};
  for (int entry = 0; entry < kWorkStatEntries; ++entry) {
    SCOPED_TRACE(entry);
    std::int32_t* counter = WorkStatCounter(block_, entry);
    if (want_offsets[entry] < 0) {
      EXPECT_EQ(counter, nullptr);
    } else {
      // Only the address is compared. Offsets such as 34 are not multiples of 4, so the pointer
      // should not be read through as an ordinary aligned integer.
      EXPECT_EQ(reinterpret_cast<const char*>(counter) - base, want_offsets[entry]);
    }
  }
  // Labels are read at fixed offsets from the block's start: 208 is 4 + 6 * 34, and 476 is 238 + 7
  // * 34. Each string ends at the NUL in byte 25 of its field.
  EXPECT_EQ(std::string(base + 208), std::string(14, ' ') + "Scan time :");
  EXPECT_EQ(std::string(base + 4), "         Sector Objects :");
  EXPECT_EQ(std::string(base + 476), std::string(13, ' ') + "I/O Errors :");
}

TEST_F(WorkStatTest, WithoutTableOnlyCurrentCountersCount) {
  IncrementStatistic(kStatFiles);
  AddScannedKilobytes(3000);
  // With no table in use both calls must do nothing, so the counts made just before have to
  // survive them.
  ResetStatistics();
  InitStatistics();
  const ObjectStatistics& stats = CurrentObjectStatistics();
  EXPECT_EQ(stats.counters[1], 1);
  EXPECT_EQ(stats.counters[5], 3) << "3000 bytes are 2 + 1 kilobytes";
  EXPECT_EQ(WorkStatValue(block_, kEntryFiles), 0);
}

TEST_F(WorkStatTest, KindsBumpTheirEntries) {
  SetWorkStat(block_);
  InitStatistics();
  struct Case {
    int kind;
    int entry;  // -1: nothing
  };
  // Kinds 1 to 3 land one entry lower, 5 and 6 two entries lower, and 7 to 14 on the entry of the
  // same number. Kinds 0, 4 and 15 must change nothing.
  const Case cases[] = {{1, 0},   {2, 1},   {3, 2},   {4, -1},  {5, 3},   {6, 4},
                        {7, 7},   {8, 8},   {9, 9},   {10, 10}, {11, 11}, {12, 12},
                        {13, 13}, {14, 14}, {15, -1}, {0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::int32_t before[kWorkStatEntries];
    for (int e = 0; e < kWorkStatEntries; ++e) before[e] = WorkStatValue(block_, e);
    ObjectStatistics object_before = CurrentObjectStatistics();
    IncrementStatistic(c.kind);
    for (int e = 0; e < kWorkStatEntries; ++e) {
      int want = before[e] + (e == c.entry ? 1 : 0);
      EXPECT_EQ(WorkStatValue(block_, e), want) << "entry " << e;
      // Entry 6 has no current counter and gives -1, which must not be used as an index.
      int index = ObjectCounterIndex(e);
      if (index >= 0) {
        EXPECT_EQ(CurrentObjectStatistics().counters[index],
                  object_before.counters[index] + (e == c.entry ? 1 : 0))
            << "current entry " << e;
      }
    }
  }
}

TEST_F(WorkStatTest, ResetKeepsLabelsAndStartTime) {
  SetWorkStat(block_);
  InitStatistics();
  block_->start_time = 12345;
  IncrementStatistic(kStatDeleted);
  // Even a size of 0 counts as (0 >> 10) + 1 = 1 kilobyte, so the speed counter is not zero when
  // the reset comes.
  AddScannedKilobytes(0);
  ResetStatistics();
  EXPECT_EQ(WorkStatValue(block_, kEntryDeleted), 0);
  EXPECT_EQ(WorkStatValue(block_, kEntrySpeed), 0);
  EXPECT_EQ(block_->start_time, 12345);
  EXPECT_STREQ(WorkStatLabel(block_, kEntryDeleted), "                Deleted :");
}

TEST_F(WorkStatTest, ResultFromCounters) {
  struct Case {
    const char* name;
    int start;
    int corrupted, suspicious, warnings, bodies, disinfected, deleted;
    int want;
  };
  // The numbers after the name are the start value, the six counts in the order declared above,
  // and the expected class. With bodies present, disinfected plus deleted is held against them: 2
  // + 1 of 4 leaves one, giving 4, while 1 + 1 of 2 leaves none and the tie goes to deleted,
  // giving 6.
  const Case cases[] = {
      {"nothing", 0, 0, 0, 0, 0, 0, 0, 0},
      {"forced stop stays", 1, 0, 0, 0, 0, 0, 0, 1},
      {"corrupted", 0, 1, 0, 0, 0, 0, 0, 8},
      {"suspicious outranks corrupted", 0, 1, 1, 0, 0, 0, 0, 3},
      {"warnings outrank suspicious", 0, 1, 1, 1, 0, 0, 0, 2},
      {"infected remains", 0, 0, 0, 1, 2, 1, 0, 4},
      {"all disinfected", 0, 0, 1, 0, 2, 2, 0, 5},
      {"all deleted", 0, 0, 0, 0, 3, 0, 3, 6},
      {"mix, one each", 0, 0, 0, 0, 2, 1, 1, 6},
      {"mix, more disinfected", 0, 0, 0, 0, 3, 2, 1, 5},
      {"mix, more deleted", 0, 0, 0, 0, 3, 1, 2, 6},
      {"mix with one left", 0, 0, 0, 0, 4, 2, 1, 4},
      {"self-check forced 7 overridden by infection", 7, 0, 0, 0, 1, 0, 0, 4},
      {"self-check forced 7 kept", 7, 0, 0, 0, 0, 0, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts of the previous case would otherwise remain, and so would I/O errors, which this
    // table does not set.
    StartObjectStatistics();
    std::int32_t* k = CurrentObjectStatistics().counters;
    k[ObjectCounterIndex(kEntryCorrupted)] = c.corrupted;
    k[ObjectCounterIndex(kEntrySuspicious)] = c.suspicious;
    k[ObjectCounterIndex(kEntryWarnings)] = c.warnings;
    k[ObjectCounterIndex(kEntryVirusBodies)] = c.bodies;
    k[ObjectCounterIndex(kEntryDisinfected)] = c.disinfected;
    k[ObjectCounterIndex(kEntryDeleted)] = c.deleted;
    EXPECT_EQ(ResultFromCounters(c.start), c.want);
  }
}

// An object that could not be read or unpacked whole was not scanned: a scan with I/O errors is
// never clean, while anything it found still decides the class.
TEST_F(WorkStatTest, ResultFromCountersWithIoErrors) {
  struct Case {
    const char* name;
    int start = 0;
    int io_errors = 0, corrupted = 0, bodies = 0;
    int want;
  };
  // Fields not named are 0. An I/O error lifts the class only from 0 to 1, so a start value of 7
  // stays, and a corrupted or infected count still overrides it.
  const Case cases[] = {
      {.name = "I/O error only", .io_errors = 1, .want = kResultStopped},
      {.name = "I/O errors and a stop", .start = 1, .io_errors = 2, .want = kResultStopped},
      {.name = "self-check result kept", .start = 7, .io_errors = 1, .want = kResultSelfInfected},
      {.name = "corrupted outranks", .io_errors = 1, .corrupted = 1, .want = kResultCorrupted},
      {.name = "infected outranks", .io_errors = 1, .bodies = 1, .want = kResultInfected},
      {.name = "none: clean", .want = kResultClean},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartObjectStatistics();
    std::int32_t* k = CurrentObjectStatistics().counters;
    k[ObjectCounterIndex(kEntryIoErrors)] = c.io_errors;
    k[ObjectCounterIndex(kEntryCorrupted)] = c.corrupted;
    k[ObjectCounterIndex(kEntryVirusBodies)] = c.bodies;
    EXPECT_EQ(ResultFromCounters(c.start), c.want)
        << "I/O errors " << c.io_errors << ", start " << c.start;
  }
}

TEST_F(WorkStatTest, KnownVirusesRiseAddsToTotal) {
  SetWorkStat(block_);
  InitStatistics();
  // Calls with 1, 2 and 2 raise the total by 1, 1 and 0. After the restart the count rises from 0
  // to 1 again, so the total ends at 3 while the current counter starts over.
  SetKnownViruses(1);
  SetKnownViruses(2);
  SetKnownViruses(2);
  EXPECT_EQ(CurrentObjectStatistics().counters[ObjectCounterIndex(kEntryKnownViruses)], 2);
  StartObjectStatistics();
  SetKnownViruses(1);
  EXPECT_EQ(WorkStatValue(block_, kEntryKnownViruses), 3);
}

TEST_F(WorkStatTest, EightProcessesGiveExactTotals) {
  SetWorkStat(block_);
  InitStatistics();
  constexpr int kProcesses = 8;
  constexpr int kRounds = 20000;
  pid_t children[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    // The block was mapped before the forks, so parent and children add to the same counters. A
    // lost update between them would leave a total below 8 * 20000 = 160000.
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      for (int i = 0; i < kRounds; ++i) {
        IncrementStatistic(kStatFiles);
        IncrementStatistic(kStatIoErrors);
        // Exactly 1024 bytes count as 1 + 1 = 2 kilobytes, hence the factor 2 in the expected
        // total.
        AddScannedKilobytes(1024);
      }
      // _exit ends the child here; returning would let it carry on with the parent's test run and
      // flush copied output buffers.
      _exit(0);
    }
  }
  // The totals are final only once each child has ended, so the parent waits before it reads them.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(WorkStatValue(block_, kEntryFiles), kProcesses * kRounds);
  EXPECT_EQ(WorkStatValue(block_, kEntryIoErrors), kProcesses * kRounds);
  EXPECT_EQ(WorkStatValue(block_, kEntrySpeed), kProcesses * kRounds * 2);
  EXPECT_EQ(CurrentObjectStatistics().counters[1], 0) << "the children's own counters are private";
}

TEST(ElapsedTest, AtLeastOneSecond) {
  std::int32_t now = static_cast<std::int32_t>(time(nullptr));
  // A start time in the future, as after the clock was set back, gives 1 and not a negative or
  // wrapped difference.
  EXPECT_EQ(ElapsedSince(now + 100), 1u);
  EXPECT_EQ(ElapsedSince(now), 1u);
  EXPECT_GE(ElapsedSince(now - 3600), 3600u);
  // The two seconds of slack allow for the clock moving on between the two readings.
  EXPECT_LE(ElapsedSince(now - 3600), 3602u);
}

}  // namespace
