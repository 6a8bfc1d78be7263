#include "daemon/client_mode.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testkit/temp_folder.h"

namespace {

// -k with a pid file that names no process of this program signals nothing and ends with the
// fatal error of a failed kill on the error stream.
TEST(KillRunningServiceTest, StalePidIsAFatalError) {
  testkit::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(50000);  // until the child runs sleep rather than this program
  const std::string pid_path = folder.Write("TezPid", std::to_string(other) + "\n");
  char* err_text = nullptr;
  std::size_t err_size = 0;
  std::FILE* err = open_memstream(&err_text, &err_size);
  KillSettings settings;
  settings.kill_mode = 1;
  settings.pid_path = pid_path.c_str();
  settings.program_name = "TezDaemon";
  settings.program_dir = "/opt/tez/";
  settings.err = err;
  settings.wait_ms = 0;
  const std::string control_path = folder.Path("TezCtl");
  settings.control_path = control_path.c_str();
  const int status = KillRunningService(settings);
  std::fclose(err);
  const std::string got(err_text, err_size);
  free(err_text);
  int child_status = 0;
  EXPECT_EQ(waitpid(other, &child_status, WNOHANG), 0) << "the other process was signalled";
  kill(other, SIGKILL);
  waitpid(other, &child_status, 0);
  EXPECT_EQ(status, 1);
  const std::string want = std::string(
                               "/opt/tez//TezDaemon: CheckUniqueness error in kill() "
                               "previous TezDaemon: ") +
                           std::strerror(ESRCH) + "\n";
  EXPECT_EQ(got, want);
}

}  // namespace
