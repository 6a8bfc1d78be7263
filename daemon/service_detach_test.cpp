/*
 * Runs DetachService with a fake service in place of the real one and checks what the foreground
 * process makes of the readiness pipe: its exit status, the text on the error stream and whether
 * it still has to release the statistics block. In the table test a real child takes its text from
 * a global set before the fork, writes it and ends. The two other tests make the fork and the pipe
 * fail. The scan state, profile and host settings are process-wide, so the fixture puts them back
 * after each test.
 */
#include "daemon/service_detach.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "daemon/daemon_test_util.h"
#include "daemon/service_state.h"
#include "engine/host_runtime.h"
#include "reporting/scan_state.h"
#include "support/fd_io.h"
#include "support/profile.h"
#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

using daemon_test::CapturedStream;

// What the fake service writes on the readiness pipe before it ends (null: nothing).
const char* g_ready_text = nullptr;

// Runs in the forked child, where its return value becomes the exit status. It owns ready_fd,
// since DetachService released it, and closes it because the foreground process reads until end of
// file.
int FakeService(ServiceState& /*state*/, int ready_fd) {
  if (g_ready_text != nullptr) (void)WriteAll(ready_fd, g_ready_text, std::strlen(g_ready_text));
  close(ready_fd);
  return g_ready_text != nullptr && std::strcmp(g_ready_text, "R") == 0 ? 0 : 1;
}

// Sets errno because DetachService builds its message from it; FailedForkIsFatal looks for that
// error's text.
pid_t FailingFork() {
  errno = EAGAIN;
  return -1;
}

pid_t RealFork() { return fork(); }

class ServiceDetachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ASSERT_EQ(SetProfileDefaults(CurrentProfile(), folder_.path().c_str()), 0);
    ClearScanState(CurrentScanState());
    // The usual services with two replaced: the child is forked for real but runs FakeService
    // instead of a listening loop.
    services_ = DaemonRunServices();
    services_.fork_service = RealFork;
    services_.run_service = FakeService;
    state_.ProgramDir = "/opt/tez";
    state_.ProgramName = "TezDaemon";
  }
  void TearDown() override {
    // The fake service ends at once; a service that listened is not waited for by the phase.
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    ClearScanState(CurrentScanState());
    // DetachService sets this flag before it makes the pipe, so a failed start leaves it set too.
    HostConfig().daemon = false;
    FreeProfile(CurrentProfile());
  }

  testkit::TempFolder folder_;
  DaemonServices services_;
  ServiceState state_;
};

TEST_F(ServiceDetachTest, ReadinessDecidesTheForegroundExit) {
  struct Case {
    const char* name;
    const char* ready_text = nullptr;
    bool scanned = false;
    std::int32_t forced_result = 0;
    int extended = 0;
    std::int32_t load_status = 0;
    int want_status;
    const char* want_err = "";
    bool want_block_kept;  // the foreground process still releases the statistics block
  };
  // Only an answer of exactly "R" counts as listening. The forced result 4 is dropped when nothing
  // was scanned (status 0) and returned after a scan; with the extended exit code the load status
  // adds 0x40, so 4 | 0x40 = 0x44.
  const Case cases[] = {
      {.name = "service tells why it cannot start",
       .ready_text = "Cannot listen on /run/TezCtl: another service answers there\n",
       .want_status = 1,
       .want_err = "Cannot listen on /run/TezCtl: another service answers there\n",
       .want_block_kept = true},
      {.name = "service ends without a word",
       .want_status = 1,
       .want_err = "The service ended before it listened.\n",
       .want_block_kept = true},
      {.name = "service listens, nothing scanned",
       .ready_text = "R",
       .forced_result = 4,
       .want_status = 0,
       .want_block_kept = false},
      {.name = "service listens after a scan",
       .ready_text = "R",
       .scanned = true,
       .forced_result = 4,
       .want_status = 4,
       .want_block_kept = false},
      {.name = "service listens after a scan, extended exit code",
       .ready_text = "R",
       .scanned = true,
       .forced_result = 4,
       .extended = 1,
       .load_status = kLoadStatusSetFileRejected,
       .want_status = 0x44,
       .want_block_kept = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedStream err;
    services_.err = err.get();
    g_ready_text = c.ready_text;
    CurrentScanState().ForcedResult = c.forced_result;
    CurrentScanState().LoadStatus = c.load_status;
    CurrentProfile().UseExtendedExitCode = static_cast<std::uint8_t>(c.extended);
    ServiceRun run;
    run.scanned = c.scanned;
    StartupResources resources(services_);
    resources.shared_block = true;
    const int status = DetachService(state_, run, services_, resources);
    EXPECT_EQ(status, c.want_status) << "got status " << status << ", want " << c.want_status;
    EXPECT_EQ(err.Text(), c.want_err);
    EXPECT_EQ(resources.shared_block, c.want_block_kept);
    EXPECT_EQ(CurrentScanState().DaemonMode, 1);
    // No block was made here, only the flag set by hand, so it is cleared before resources goes
    // out of scope.
    resources.shared_block = false;
  }
}

TEST_F(ServiceDetachTest, FailedForkIsFatal) {
  CapturedStream err;
  services_.err = err.get();
  services_.fork_service = FailingFork;
  StartupResources resources(services_);
  resources.shared_block = true;
  const int status = DetachService(state_, ServiceRun{}, services_, resources);
  resources.shared_block = false;
  EXPECT_EQ(status, 1);
  const std::string text = err.Text();
  EXPECT_NE(text.find("fork(). Unable to fork new process"), std::string::npos) << text;
  EXPECT_NE(text.find(std::strerror(EAGAIN)), std::string::npos) << text;
  EXPECT_TRUE(daemon_test::NoChildLeft());
}

// With no descriptor left for the pipe on which the service tells its start, the message says
// so, not that a fork failed; nothing is forked.
TEST_F(ServiceDetachTest, FailedPipeIsFatalAndSaysSo) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Using up the descriptors would cripple the test process, which needs some afterwards, so the
  // phase runs in a child of its own.
  if (child == 0) {
    CapturedStream err;
    services_.err = err.get();
    int forks = 0;
    // The lambda below captures nothing and reaches the local count through this static pointer.
    static int* fork_count = &forks;
    services_.fork_service = [] {
      ++*fork_count;
      return pid_t{-1};
    };
    // Every descriptor the limit allows is taken.
    rlimit limit{64, 64};
    (void)setrlimit(RLIMIT_NOFILE, &limit);
    // dup takes the lowest free number each time and fails once 0 to 63 are all in use; pipe2 then
    // fails with EMFILE.
    while (dup(0) >= 0) {
    }
    StartupResources resources(services_);
    const int status = DetachService(state_, ServiceRun{}, services_, resources);
    const std::string text = err.Text();
    const bool told = text.find("pipe(). Unable to make the pipe the service tells its start on: " +
                                std::string(std::strerror(EMFILE))) != std::string::npos &&
                      text.find("fork()") == std::string::npos;
    // Expectations recorded in this child would be lost to the parent, so the verdict travels as
    // the exit status.
    _exit(status == 1 && told && forks == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the failed pipe was not told as such (or a fork was tried)";
}

}  // namespace
