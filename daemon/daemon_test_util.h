// Helpers of the service's tests: unique System V keys, leftover checks, small child processes and
// captured console streams.
#pragma once

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "daemon/listener.h"
#include "daemon/service_signals.h"

namespace daemon_test {

// A System V key private to this test process: the project byte `n` under the process id.
inline std::int32_t TestKey(int n) {
  return static_cast<std::int32_t>(0x5D000000u |
                                   ((static_cast<std::uint32_t>(getpid()) & 0xFFFFu) << 8) |
                                   static_cast<std::uint32_t>(n & 0xFF));
}

// True when a shared-memory segment exists under `key`.
inline bool SegmentExists(std::int32_t key) { return shmget(static_cast<key_t>(key), 0, 0) >= 0; }

// Removes the segment under `key`, if any.
inline void RemoveSegment(std::int32_t key) {
  int id = shmget(static_cast<key_t>(key), 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

// True when this process has no child left, living or unreaped.
inline bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Runs `body` in a forked child, whose result becomes its exit status; returns that status, or -1
// when the child did not exit normally.
inline int RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for `pid`; returns its wait status, or -1.
inline int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Runs the listening loop on a socket at `path` in a child process, with the configuration
// `configure` completes; the child exits 0 when a SIGTERM stopped the loop and no worker was left.
// Returns the child's pid.
inline pid_t StartListeningLoop(const std::string& path,
                                const std::function<void(ListenerConfig&)>& configure) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    ClearServiceSignalFlags();
    if (InstallDaemonSignals() != 0) _exit(2);
    int fd = -1;
    if (DaemonListen(path.c_str(), &fd) != kListenOk) _exit(3);
    ListenerConfig config;
    config.listen_fd = fd;
    configure(config);
    const int stopped = RunListeningLoop(config);
    close(fd);
    _exit(stopped == SIGTERM && LiveWorkersLeft() == 0 ? 0 : 4);
  }
  return pid;
}

// A stream in memory that a phase writes its console texts to.
class CapturedStream {
 public:
  CapturedStream() : stream_(open_memstream(&text_, &size_)) {}
  ~CapturedStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(text_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return stream_; }
  std::string Text() {
    std::fflush(stream_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

}  // namespace daemon_test
