#include "daemon/logger.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>

#include "daemon/process_support.h"
#include "daemon/service_signals.h"
#include "reporting/report.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"

namespace {

// One chunk: this header, then up to kChunkData bytes of the text. The first chunk of a text
// (offset 0) carries the target descriptor.
struct ChunkHeader {
  std::uint32_t magic;
  std::int32_t sender;
  std::uint32_t total;
  std::uint32_t offset;
};

constexpr std::uint32_t kChunkMagic = 0x4C6F6721;
constexpr std::size_t kChunkBytes = 4096;
constexpr std::size_t kChunkData = kChunkBytes - sizeof(ChunkHeader);
// Longer texts are written by their sender directly, so that the logger's memory stays bounded.
constexpr std::uint32_t kMaxLoggedText = 64u * 1024 * 1024;
constexpr int kMaxDrainMs = 5000;
constexpr char kSendFailedText[] = "Error in sending to log process.\n";

struct ChannelState {
  UniqueFd send_fd;
  pid_t pid = -1;
};

ChannelState& Channel() {
  static ChannelState state;
  return state;
}

// Sends one chunk; returns 0 or the errno of sendmsg.
int SendChunk(int sock, const ChunkHeader& header, const char* data, std::size_t n, int pass_fd) {
  iovec parts[2];
  parts[0].iov_base = const_cast<ChunkHeader*>(&header);
  parts[0].iov_len = sizeof header;
  parts[1].iov_base = const_cast<char*>(data);
  parts[1].iov_len = n;
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = n > 0 ? 2 : 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (pass_fd >= 0) {
    std::memset(control, 0, sizeof control);
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
  }
  ssize_t sent;
  do {
    sent = sendmsg(sock, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno;
  return static_cast<std::size_t>(sent) == sizeof header + n ? 0 : EIO;
}

struct Partial {
  UniqueFd fd;
  std::uint32_t total;
  std::string text;
};

using PartialMap = std::map<pid_t, Partial>;

void DropPartial(PartialMap& partials, pid_t sender) {
  auto it = partials.find(sender);
  if (it == partials.end()) return;
  partials.erase(it);
}

enum class Received { kNothing, kChunk, kEnd };

// Takes one chunk from the channel without waiting and writes the text it completes.
Received ReceiveChunk(int sock, PartialMap& partials) {
  char buffer[kChunkBytes];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
  iovec part{buffer, sizeof buffer};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(sock, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return Received::kEnd;
  if (n < 0) return errno == EAGAIN ? Received::kNothing : Received::kEnd;
  // The first descriptor passed is the text's destination; any others are closed.
  UniqueFd passed_fd;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      UniqueFd received(fd);
      if (!passed_fd.Valid()) passed_fd = std::move(received);
    }
  }
  ChunkHeader header;
  if (static_cast<std::size_t>(n) < sizeof header) return Received::kChunk;
  std::memcpy(&header, buffer, sizeof header);
  if (header.magic != kChunkMagic || header.total > kMaxLoggedText) return Received::kChunk;
  const char* data = buffer + sizeof header;
  std::size_t length = static_cast<std::size_t>(n) - sizeof header;
  pid_t sender = header.sender;
  if (header.offset == 0) {
    // A new text from this sender: whatever it left unfinished is dropped.
    DropPartial(partials, sender);
    if (!passed_fd.Valid()) return Received::kChunk;
    partials[sender] = Partial{std::move(passed_fd), header.total, std::string()};
  }
  auto it = partials.find(sender);
  if (it == partials.end()) return Received::kChunk;
  Partial& p = it->second;
  if (header.offset != p.text.size() || length > p.total - p.text.size()) {
    DropPartial(partials, sender);
    return Received::kChunk;
  }
  p.text.append(data, length);
  if (p.text.size() == p.total) {
    // One write per text; a descriptor that cannot be written loses only this text.
    (void)WriteAll(p.fd.Get(), p.text.data(), p.text.size());
    DropPartial(partials, sender);
  }
  return Received::kChunk;
}

long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The logger's life. The service's signals arrive blocked (see StartLogger); `wait_mask` is the
// mask of the waits, which lets the stop signals in.
[[noreturn]] void RunLogger(int sock, const LoggerOptions& options, sigset_t wait_mask) {
  ClearServiceSignalFlags();
  sigdelset(&wait_mask, SIGINT);
  sigdelset(&wait_mask, SIGQUIT);
  sigdelset(&wait_mask, SIGTERM);
  if (InstallLoggerSignals() != 0) _exit(1);
  if (options.detach) {
    std::string error;
    if (RedirectStdio(options.null_path, options.console_path, &error) != 0 &&
        options.note_fd >= 0) {
      (void)WriteAll(options.note_fd, error.data(), error.size());
    }
    if (setsid() < 0) _exit(1);
    if (chdir("/") != 0) _exit(1);
  }
  if (options.title != nullptr) SetProcTitle("%s", options.title);

  PartialMap partials;
  bool ended = false;
  while (!ended && !LoggerStopRequested()) {
    pollfd p{sock, POLLIN, 0};
    // The stop signals are let in only while waiting, so none slips between the test and the wait.
    int ready = ppoll(&p, 1, nullptr, &wait_mask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ended = ReceiveChunk(sock, partials) == Received::kEnd;
    // A wait that returns with input leaves a stop signal pending; it is let in here, so that a
    // signal sent while texts kept coming (the service sends it just before it ends) is noted
    // even when the channel ends right after.
    sigset_t held;
    sigprocmask(SIG_SETMASK, &wait_mask, &held);
    sigprocmask(SIG_SETMASK, &held, nullptr);
  }
  if (LoggerStopRequested()) {
    if (options.note_fd >= 0) {
      char line[64];
      int n = std::snprintf(line, sizeof line, "Log closed on signal %d\n", LoggerStopSignal());
      (void)WriteAll(options.note_fd, line, static_cast<std::size_t>(n));
    } else {
      // This process has no channel of its own (StartLogger closed it), so the line goes straight
      // to the report, before the texts still waiting in the channel.
      ReportPrintf(0, "Log closed on signal %d\n", LoggerStopSignal());
    }
  }
  // Drain: the texts already sent, and those that arrive until the channel has been quiet a while.
  const long started = MonotonicMs();
  while (!ended && MonotonicMs() - started < kMaxDrainMs) {
    pollfd p{sock, POLLIN, 0};
    int ready = poll(&p, 1, options.drain_quiet_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ended = ReceiveChunk(sock, partials) == Received::kEnd;
  }
  partials.clear();
  _exit(0);
}

void WriteDirect(int fd, const char* text, std::size_t length) { (void)WriteAll(fd, text, length); }

}  // namespace

pid_t StartLogger(const LoggerOptions& options) {
  CloseLoggerChannel();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  UniqueFd send_end(ends[0]);
  UniqueFd receive_end(ends[1]);
  timeval timeout{};
  timeout.tv_sec = options.send_timeout_ms / 1000;
  timeout.tv_usec = (options.send_timeout_ms % 1000) * 1000;
  setsockopt(send_end.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // The stop signals stay blocked across the fork until the logger's handlers are in place, so
  // an early SIGTERM is handled (noted and drained) rather than killing the logger outright.
  sigset_t service_signals;
  FillServiceSignalSet(&service_signals);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &service_signals, &previous);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    send_end.Reset();
    if (options.in_child != nullptr) options.in_child();
    RunLogger(receive_end.Get(), options, previous);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return -1;
  // Only the logger keeps the receiving end, so that its death is seen by every sender.
  receive_end.Reset();
  Channel().send_fd = std::move(send_end);
  Channel().pid = pid;
  return pid;
}

pid_t LoggerPid() { return Channel().pid; }

void CloseLoggerChannel() {
  ChannelState& channel = Channel();
  channel.send_fd.Reset();
  channel.pid = -1;
}

int LogWrite(int fd, const char* text, std::size_t length) {
  if (length == 0) return 0;
  ChannelState& channel = Channel();
  if (!channel.send_fd.Valid() || length > kMaxLoggedText) {
    WriteDirect(fd, text, length);
    return 0;
  }
  ChunkHeader header{kChunkMagic, static_cast<std::int32_t>(getpid()),
                     static_cast<std::uint32_t>(length), 0};
  int error = 0;
  for (std::size_t offset = 0; offset < length && error == 0; offset += kChunkData) {
    std::size_t n = length - offset < kChunkData ? length - offset : kChunkData;
    header.offset = static_cast<std::uint32_t>(offset);
    error = SendChunk(channel.send_fd.Get(), header, text + offset, n, offset == 0 ? fd : -1);
  }
  if (error == 0) return 0;
  WriteDirect(fd, kSendFailedText, sizeof kSendFailedText - 1);
  WriteDirect(fd, text, length);
  // A logger that has gone is not tried again; one that is only slow is.
  if (error != EAGAIN && error != EWOULDBLOCK && error != EBADF) CloseLoggerChannel();
  return 0;
}
