#include "daemon/client_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The watch needs no more than a few frames of stack.
constexpr std::size_t kWatchStackBytes = 64 * 1024;

}  // namespace

bool ClientWatch::Start(int client_fd) {
  if (running_) return true;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  wake_read_.Reset(ends[0]);
  wake_write_.Reset(ends[1]);
  client_fd_ = client_fd;
  owner_ = pthread_self();
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  (void)pthread_attr_setstacksize(&attributes, kWatchStackBytes);
  // The watch takes none of the process's signals: they stay with the thread that scans.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  running_ = pthread_create(&thread_, &attributes, Run, this) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  if (!running_) {
    wake_read_.Reset();
    wake_write_.Reset();
  }
  return running_;
}

void ClientWatch::Stop() {
  if (!running_) return;
  const char byte = 0;
  while (write(wake_write_.Get(), &byte, 1) < 0 && errno == EINTR) {
  }
  pthread_join(thread_, nullptr);
  running_ = false;
  wake_read_.Reset();
  wake_write_.Reset();
}

void* ClientWatch::Run(void* self) {
  const ClientWatch& watch = *static_cast<const ClientWatch*>(self);
  // No events asked on the connection: poll still tells a hang-up or an error, and the bytes the
  // client sends (answers to questions) do not wake the watch.
  pollfd fds[2] = {{watch.client_fd_, 0, 0}, {watch.wake_read_.Get(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (fds[1].revents != 0) return nullptr;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      pthread_kill(watch.owner_, SIGPIPE);
      return nullptr;
    }
  }
}
