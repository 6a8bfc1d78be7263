/*
 * Runs the foreground phase against fakes for the engine, the bases, the file scan and the
 * statistics block. Globals tell the fakes what to answer and record what they were asked; SetUp
 * puts them back before each test. One test goes through the steps that end the start early, the
 * other through a start that loads its bases and ends by the quit count. Both let StartupResources
 * go out of scope before they count releases.
 */
#include "daemon/foreground_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "daemon/daemon_test_util.h"
#include "daemon/service_state.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "support/profile.h"
#include "testkit/temp_folder.h"

namespace {

using daemon_test::CapturedStream;

// What the fakes answer and what they saw.
WorkStat g_block{};
bool g_block_available = true;
// Nonzero means the engine started, while for the bases 0 means loaded.
int g_engine_result = 1;
int g_load_result = 0;
int g_released = 0;
int g_scanned_files = 0;
std::string g_scanned_path;

WorkStat* FakeCreateBlock() { return g_block_available ? &g_block : nullptr; }
// Only counts: the block is a static object, so there is nothing to free.
void FakeReleaseBlock(WorkStat* /*block*/) { ++g_released; }
int FakeInitEngine() { return g_engine_result; }
int FakeLoadBases(const char* /*base_path*/, const char* /*set_file*/, int /*report*/) {
  return g_load_result;
}
std::int32_t FakeScanFile(const char* path, std::uint64_t /*size*/, std::uint32_t /*mode*/) {
  ++g_scanned_files;
  g_scanned_path = path;
  return 0;
}

class ForegroundScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ASSERT_EQ(SetProfileDefaults(CurrentProfile(), folder_.path().c_str()), 0);
    CurrentProfile().ReportFlags = 0;
    ClearScanState(CurrentScanState());
    // The result a start has before anything is scanned. It is nonzero, so a status that comes
    // from it can be told from a plain 0.
    CurrentScanState().ForcedResult = 1;
    g_block_available = true;
    g_engine_result = 1;
    g_load_result = 0;
    g_released = 0;
    g_scanned_files = 0;
    g_scanned_path.clear();
    // The full set is taken first and then overridden, so a service not replaced below stays the
    // real one.
    services_ = DaemonRunServices();
    services_.init_engine = FakeInitEngine;
    services_.load_bases = FakeLoadBases;
    services_.scan_file = FakeScanFile;
    services_.create_statistics_block = FakeCreateBlock;
    services_.release_statistics_block = FakeReleaseBlock;
    services_.out = out_.get();
    state_.ProgramDir = folder_.path() + "/";
    state_.ProgramName = "TezDaemon";
    state_.StartDir = folder_.path() + "/";
  }
  void TearDown() override {
    // The phase leaves the global table pointing at g_block; it is detached here so that the next
    // test starts without one.
    SetWorkStat(nullptr);
    ClearScanState(CurrentScanState());
    FreeProfile(CurrentProfile());
  }

  testkit::TempFolder folder_;
  CapturedStream out_;
  DaemonServices services_;
  ServiceState state_;
};

TEST_F(ForegroundScanTest, FailingStepsEndTheStart) {
  struct Case {
    const char* name;
    bool block_available = true;
    int engine_result = 1;
    // Failure is the default, so a case that gets its block ends at the loading of the bases
    // unless it says otherwise.
    int load_result = 1;
    int extended = 0;
    std::int32_t load_status = 0;
    int want_status;
    const char* want_out = "";
    int want_released = 1;
  };
  // The extended statuses are the forced result 1 joined with the load status's exit bits: 0x81 is
  // 1 with 0x80, and 0x41 is 1 with 0x40. The engine case prints its message and still ends only
  // because the bases fail as well.
  const Case cases[] = {
      {.name = "no statistics block",
       .block_available = false,
       .want_status = 1,
       .want_out = "Could not get workstat buf! Program will be closed.\n",
       .want_released = 0},
      {.name = "bases not loaded", .want_status = 1},
      {.name = "bases not loaded, extended exit code, damaged base",
       .extended = 1,
       .load_status = kLoadStatusBaseCorrupted,
       .want_status = 0x81},
      {.name = "bases not loaded, extended exit code, set file rejected",
       .extended = 1,
       .load_status = kLoadStatusSetFileRejected,
       .want_status = 0x41},
      {.name = "bases not loaded, plain exit code ignores the load status",
       .load_status = kLoadStatusBaseCorrupted,
       .want_status = 1},
      {.name = "engine without its buffers",
       .engine_result = 0,
       .want_status = 1,
       .want_out = "Error allocate internal Buffers\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stream for each case, so that its text is compared without the output of the cases before
    // it.
    CapturedStream out;
    services_.out = out.get();
    g_block_available = c.block_available;
    g_engine_result = c.engine_result;
    g_load_result = c.load_result;
    g_released = 0;
    CurrentProfile().UseExtendedExitCode = static_cast<std::uint8_t>(c.extended);
    CurrentScanState().LoadStatus = c.load_status;
    ServiceRun run;
    int status = 0;
    {
      // Its destructor releases the block at the end of this scope, so the count is final when it
      // is checked below.
      StartupResources resources(services_);
      status = ForegroundScanPhase(state_, run, services_, resources);
    }
    EXPECT_EQ(status, c.want_status) << "got status " << status << ", want " << c.want_status;
    EXPECT_EQ(out.Text(), c.want_out);
    EXPECT_EQ(g_released, c.want_released) << "statistics block releases";
    EXPECT_EQ(g_scanned_files, 0) << "no self-check without bases";
    EXPECT_FALSE(run.scanned);
  }
}

TEST_F(ForegroundScanTest, LoadedBasesCheckTheProgramFileAndQuitEndsTheRun) {
  // Named as ProgramName and put in ProgramDir, where the self-check is expected to find it.
  const std::string program = folder_.Write("TezDaemon", "program");
  Profile& profile = CurrentProfile();
  // Keeps the "Nothing to scan" message from being raised, as no object is selected here.
  profile.MessageBits = 0;
  CurrentScanState().NoQuestions = 1;
  // Without it the phase would return kPhaseGoOn instead of an exit status.
  state_.QuitCount = 1;
  ServiceRun run;
  int status = 0;
  {
    StartupResources resources(services_);
    status = ForegroundScanPhase(state_, run, services_, resources);
  }
  // The scan returns before it touches ForcedResult, so the 1 from SetUp comes through, and the
  // cleared load status adds no bits.
  EXPECT_EQ(status, 1) << "the forced result of a start that scanned nothing";
  EXPECT_EQ(g_scanned_files, 1);
  EXPECT_EQ(g_scanned_path, program);
  EXPECT_EQ(state_.ProgramDir, folder_.path()) << "the folder loses its \"/\" once bases load";
  EXPECT_NE(state_.StartFlags & kStartBasesLoaded, 0);
  EXPECT_EQ(g_released, 1) << "-q ends the run in the foreground process";
  EXPECT_EQ(CurrentScanState().SelfCheck, 0);
}

}  // namespace
