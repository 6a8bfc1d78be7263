/*
 * Checks the time limit and the shared pool of temporary space against a real engine. The fixture
 * starts the engine and afterwards puts the process-wide limits, pool and counters back, so that
 * one test cannot affect the next. The pool test places a foreign holder in a slot and watches
 * whether one write is let through.
 */
#include "engine/object_limits.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/cached_file.h"
#include "engine/engine.h"

namespace {

class ObjectLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EngineInit(), 1);
    engine_ = g_scan_engine;
  }
  void TearDown() override {
    EngineDone();
    SetObjectLimits(ObjectLimits{});
    SetSharedTempPool(nullptr, 0);
    StartObjectLimits();
  }
  ScanEngine* engine_ = nullptr;
};

// The pid of a process that has ended (reaped): a slot it holds counts no more.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is reaped, an ended child still answers signal 0 and would count as alive.
  waitpid(child, &status, 0);
  return child;
}

TEST_F(ObjectLimitsTest, TimeRunsOutOnce) {
  ScanEngine& engine = *engine_;
  SetObjectLimits(ObjectLimits{.max_seconds = 1});
  StartObjectLimits();
  EXPECT_TRUE(ObjectTimeLeft(&engine));
  EXPECT_EQ(engine.stop, 0);
  // Goes 50 ms past the limit of 1 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  EXPECT_FALSE(ObjectTimeLeft(&engine));
  EXPECT_EQ(engine.stop, 1);
  EXPECT_EQ(ObjectCutShort(), ObjectCut::kTime);
  EXPECT_STREQ(ObjectCutText(ObjectCut::kTime), "the time limit of 1 s was reached");
  // Every entry after the cut is refused too; a new object starts afresh.
  EXPECT_FALSE(CountObjectEntry(&engine));
  StartObjectLimits();
  EXPECT_TRUE(CountObjectEntry(&engine));
  EXPECT_EQ(ObjectCutShort(), ObjectCut::kNone);
}

TEST_F(ObjectLimitsTest, SharedPoolBoundsTheTemporaryFilesOfAllProcesses) {
  auto pool = std::make_unique<TempPool>();
  for (TempPoolSlot& slot : pool->slots) {
    slot.pid.store(0);
    slot.kilobytes.store(0);
  }
  struct Case {
    const char* name;
    std::int32_t other_pid = 0;  // a slot held by another process (0: none)
    std::int32_t other_kilobytes = 0;
    std::uint32_t write_at;
    bool want_allowed;
  };
  // The pool is bounded at 4096 KB. A write at 2 MB ends at 2052 KB and is charged as 3072 KB:
  // beside 3072 KB held by a live process that makes 6144 KB and is refused, beside an ended one
  // it fits. At 5 MB the charge of 6144 KB is too much by itself.
  const Case cases[] = {
      {.name = "an empty pool", .write_at = 1u << 20, .want_allowed = true},
      {.name = "past the pool alone", .write_at = 5u << 20, .want_allowed = false},
      {.name = "another process holds most of it",
       .other_pid = getppid(),
       .other_kilobytes = 3 * 1024,
       .write_at = 2u << 20,
       .want_allowed = false},
      {.name = "a process that has ended holds nothing",
       .other_pid = EndedProcess(),
       .other_kilobytes = 3 * 1024,
       .write_at = 2u << 20,
       .want_allowed = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (TempPoolSlot& slot : pool->slots) slot.kilobytes.store(0);
    // The last slot is used because this process searches from the first one and so finds its own
    // before reaching it.
    pool->slots[kTempPoolSlots - 1].pid.store(c.other_pid);
    pool->slots[kTempPoolSlots - 1].kilobytes.store(c.other_kilobytes);
    SetSharedTempPool(pool.get(), 4);
    // With no bound on a single file, a refusal can come from the pool alone.
    SetObjectLimits(ObjectLimits{.max_temp_megabytes = 0});
    StartObjectLimits();
    ScanEngine& engine = *engine_;
    engine.stop = 0;
    CachedFile file{};
    file.position = c.write_at;
    RegisterTempFile(&file);
    EXPECT_EQ(TempWriteAllowed(&engine, &file, 4096), c.want_allowed);
    EXPECT_EQ(ObjectCutShort(), c.want_allowed ? ObjectCut::kNone : ObjectCut::kSharedTemp);
    // A file forgotten gives its bytes back to the pool.
    ForgetTempFile(&file);
    std::int64_t own = 0;
    for (TempPoolSlot& slot : pool->slots) {
      if (slot.pid.load() == getpid()) own += slot.kilobytes.load();
    }
    EXPECT_EQ(own, 0);
  }
}

}  // namespace
