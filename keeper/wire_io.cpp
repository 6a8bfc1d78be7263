/*
 * Turns limits in seconds into milliseconds and hands them to the bounded connect, read and write
 * calls together with the deadline and stop flag from CheckWaits. The deadline is copied at each
 * call, so StartCheckDeadline has to run before the waits it is to bound. WireReader keeps surplus
 * bytes in pending_, which lets ReadLine and ReadExact alternate on one stream.
 */
#include "keeper/wire_io.h"

volatile std::sig_atomic_t keeper_stop_requested = 0;

namespace {

// The end of the whole check on ClientClockMs; 0 while there is none.
long long g_check_deadline_ms = 0;

// Widened before the multiplication, which could overflow an int.
long long Ms(int timeout_s) { return static_cast<long long>(timeout_s) * 1000; }

}  // namespace

void StartCheckDeadline(int timeout_s) {
  g_check_deadline_ms = timeout_s > 0 ? ClientClockMs() + Ms(timeout_s) : 0;
}

bool CheckDeadlinePassed() {
  return g_check_deadline_ms != 0 && ClientClockMs() >= g_check_deadline_ms;
}

ClientWaits CheckWaits() {
  return ClientWaits{.deadline_ms = g_check_deadline_ms, .stop = &keeper_stop_requested};
}

int ConnectWithin(int fd, const sockaddr* address, socklen_t length, int timeout_s) {
  return ConnectBounded(fd, address, length, Ms(timeout_s), CheckWaits());
}

long ReadWithin(int fd, char* data, std::size_t size, int timeout_s) {
  return ReadBounded(fd, data, size, Ms(timeout_s), CheckWaits());
}

int WriteWhole(int fd, const void* data, std::size_t size) {
  return WriteBounded(fd, data, size, kPeerWriteWaitMs, CheckWaits());
}

int WireReader::Fill() {
  char block[65536];
  const long n = ReadWithin(fd_, block, sizeof block, timeout_s_);
  if (n > 0) pending_.append(block, static_cast<std::size_t>(n));
  return n > 0 ? 1 : static_cast<int>(n);
}

int WireReader::ReadLine(std::string* line, std::size_t max) {
  line->clear();
  for (;;) {
    const std::size_t feed = pending_.find('\n');
    if (feed != std::string::npos && feed <= max) {
      line->assign(pending_, 0, feed);
      pending_.erase(0, feed + 1);
      return 1;
    }
    // An overlong line comes out in pieces: with `max` 500, a 700-byte line gives 500 bytes, then
    // 200. If exactly 500 bytes arrive before their line feed, the next call returns an empty
    // line.
    if (pending_.size() >= max) {
      line->assign(pending_, 0, max);
      pending_.erase(0, max);
      return 1;
    }
    const int got = Fill();
    if (got < 0) return -1;
    if (got == 0) {
      if (pending_.empty()) return 0;
      *line = std::move(pending_);
      pending_.clear();
      return 1;
    }
  }
}

int WireReader::ReadExact(std::size_t count, std::string* out) {
  out->clear();
  // When the stream ends early the bytes stay in pending_, and a later ReadLine can still return
  // them.
  while (pending_.size() < count) {
    const int got = Fill();
    if (got <= 0) return got;
  }
  out->assign(pending_, 0, count);
  pending_.erase(0, count);
  return 1;
}
