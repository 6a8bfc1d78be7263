#include "support/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_end.Reset(fds[0]);
      write_end.Reset(fds[1]);
    }
  }
};

std::string ReadToEnd(int fd) {
  std::string got;
  char block[4096];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) got.append(block, static_cast<std::size_t>(n));
  return got;
}

std::string Pattern(std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

TEST(WriteAllTest, WholeBufferThroughPipe) {
  Pipe p;
  ASSERT_TRUE(p.read_end.Valid());
  const std::string data(3000, 'q');
  EXPECT_EQ(WriteAll(p.write_end.Get(), data.data(), data.size()), 0);
  p.write_end.Reset();
  EXPECT_EQ(ReadToEnd(p.read_end.Get()), data);
}

TEST(WriteAllTest, NothingToWriteIsDone) {
  EXPECT_EQ(WriteAll(-1, "", 0), 0);
  EXPECT_EQ(SendAll(-1, "", 0), 0);
}

// Every failing write gives its errno as the result, and leaves errno set to it.
TEST(WriteAllTest, FailuresGiveTheErrno) {
  enum class Target { kBadFd, kPipeReadEnd, kPipeWithoutReader, kSocketWithoutPeer, kFullDevice };
  struct Case {
    const char* name;
    Target target;
    bool send = false;
    int want;
  };
  const Case cases[] = {
      {.name = "no descriptor", .target = Target::kBadFd, .want = EBADF},
      {.name = "read end of a pipe", .target = Target::kPipeReadEnd, .want = EBADF},
      {.name = "pipe without reader", .target = Target::kPipeWithoutReader, .want = EPIPE},
      {.name = "full device", .target = Target::kFullDevice, .want = ENOSPC},
      {.name = "send without peer",
       .target = Target::kSocketWithoutPeer,
       .send = true,
       .want = EPIPE},
      {.name = "send on a pipe",
       .target = Target::kPipeWithoutReader,
       .send = true,
       .want = ENOTSOCK},
  };
  // A write to a pipe nobody reads would end the test with SIGPIPE.
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    UniqueFd sockets[2];  // the test's own descriptors besides the pipe
    int fd = -1;
    switch (c.target) {
      case Target::kBadFd:
        break;
      case Target::kPipeReadEnd:
        fd = p.read_end.Get();
        break;
      case Target::kPipeWithoutReader:
        p.read_end.Reset();
        fd = p.write_end.Get();
        break;
      case Target::kFullDevice:
        sockets[1].Reset(open("/dev/full", O_WRONLY | O_CLOEXEC));
        // A system without the device has nothing to test here.
        if (!sockets[1].Valid()) continue;
        fd = sockets[1].Get();
        break;
      case Target::kSocketWithoutPeer: {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        sockets[0].Reset(pair[0]);
        close(pair[1]);
        fd = sockets[0].Get();
        break;
      }
    }
    errno = 0;
    const int got = c.send ? SendAll(fd, "xyz", 3) : WriteAll(fd, "xyz", 3);
    EXPECT_EQ(got, c.want) << "got " << std::strerror(got) << ", want " << std::strerror(c.want);
    EXPECT_EQ(errno, c.want);
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

void NoteAlarm(int) {}

// A pipe writer interrupted again and again by a signal without SA_RESTART sees short writes
// and EINTR; every byte still arrives, once and in order.
TEST(WriteAllTest, InterruptedAndShortWritesLoseNothing) {
  struct sigaction note = {};
  struct sigaction previous = {};
  note.sa_handler = NoteAlarm;  // no SA_RESTART: blocked writes end early
  ASSERT_EQ(sigaction(SIGALRM, &note, &previous), 0);
  itimerval every_ms{{0, 1000}, {0, 1000}}, stop{};
  Pipe p;
  ASSERT_TRUE(p.read_end.Valid());
  const std::string data = Pattern(4 << 20);
  std::string got;
  std::thread reader([&] {
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
    char block[512];
    ssize_t n;
    while ((n = read(p.read_end.Get(), block, sizeof block)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      got.append(block, static_cast<std::size_t>(n));
    }
  });
  // The reader thread blocks SIGALRM, so the writer is the one interrupted.
  ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
  const int rc = WriteAll(p.write_end.Get(), data.data(), data.size());
  setitimer(ITIMER_REAL, &stop, nullptr);
  p.write_end.Reset();
  reader.join();
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(rc, 0) << std::strerror(rc);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "the bytes read differ from the bytes written";
}

TEST(ReadFullTest, Cases) {
  struct Case {
    const char* name;
    std::string stream;  // written by a thread one byte at a time, then the end of the stream
    std::size_t length;  // asked for
    long want;
  };
  const Case cases[] = {
      {.name = "exactly what is there", .stream = "abcdef", .length = 6, .want = 6},
      {.name = "less than is there", .stream = "abcdef", .length = 4, .want = 4},
      {.name = "stream ends early", .stream = "abc", .length = 10, .want = 3},
      {.name = "empty stream", .stream = "", .length = 5, .want = 0},
      {.name = "nothing asked", .stream = "abc", .length = 0, .want = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    ASSERT_TRUE(p.read_end.Valid());
    std::thread writer([&] {
      for (char byte : c.stream) {
        if (write(p.write_end.Get(), &byte, 1) != 1) break;
        std::this_thread::yield();
      }
      p.write_end.Reset();
    });
    std::string buffer(c.length + 1, '\0');
    const long got = ReadFull(p.read_end.Get(), buffer.data(), c.length);
    writer.join();
    EXPECT_EQ(got, c.want);
    if (got > 0) {
      EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(got)), c.stream.substr(0, c.length));
    }
  }
}

TEST(ReadFullTest, FailingReadGivesMinusOne) {
  char byte;
  errno = 0;
  EXPECT_EQ(ReadFull(-1, &byte, 1), -1);
  EXPECT_EQ(errno, EBADF);
}

// A regular file is read whole, to its end (a /proc file that shows no size too); what is no
// regular file, passes the limit or is a link opened with O_NOFOLLOW is refused.
TEST(ReadRegularFileTest, Table) {
  testkit::TempFolder folder;
  const std::string text = "line one\nline two\n";
  (void)folder.Write("file", text);
  ASSERT_EQ(symlink(folder.Path("file").c_str(), folder.Path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    std::uint64_t limit;
    int flags;
    bool want_ok;
    std::string want_text;  // when read
  };
  const std::uint64_t any = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"a file", folder.Path("file"), any, 0, true, text},
      {"at the limit", folder.Path("file"), text.size(), 0, true, text},
      {"past the limit", folder.Path("file"), text.size() - 1, 0, false, ""},
      {"through a link", folder.Path("link"), any, 0, true, text},
      {"a link not followed", folder.Path("link"), any, O_NOFOLLOW, false, ""},
      {"a folder", folder.path(), any, 0, false, ""},
      {"a named pipe", folder.Path("fifo"), any, O_NONBLOCK, false, ""},
      {"missing", folder.Path("none"), any, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = "old";
    EXPECT_EQ(ReadRegularFile(c.path, &got, c.limit, c.flags), c.want_ok);
    if (c.want_ok) {
      EXPECT_EQ(got, c.want_text);
    }
  }
  std::string status;
  ASSERT_TRUE(ReadRegularFile("/proc/self/status", &status));
  EXPECT_NE(status.find("Pid:"), std::string::npos) << status;
}

}  // namespace

// A send to a peer that stops reading gives up once nothing was taken for the stall time; a peer
// that reads slowly but on, however long in all, gets every byte; one that has gone gives EPIPE.
TEST(SendAllWithinTest, Readers) {
  enum class Reader { kAll, kNone, kSlow, kGone };
  struct Case {
    const char* name;
    Reader reader;
    int want;
  };
  const Case cases[] = {
      {.name = "reads everything", .reader = Reader::kAll, .want = 0},
      {.name = "never reads", .reader = Reader::kNone, .want = ETIMEDOUT},
      {.name = "reads a block every 100 ms", .reader = Reader::kSlow, .want = 0},
      {.name = "gone", .reader = Reader::kGone, .want = EPIPE},
  };
  constexpr int kStallMs = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd writer_end(pair[0]);
    UniqueFd reader_end(pair[1]);
    // Small buffers, so that the slow reader takes longer in all than the stall time.
    const int small = 4096;
    setsockopt(writer_end.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string data = Pattern(c.reader == Reader::kSlow ? 96 << 10 : 1 << 20);
    std::string got;
    std::thread reader;
    if (c.reader == Reader::kAll || c.reader == Reader::kSlow) {
      reader = std::thread([&] {
        char block[8192];
        for (;;) {
          if (c.reader == Reader::kSlow) usleep(100 * 1000);
          const ssize_t n = read(reader_end.Get(), block, sizeof block);
          if (n <= 0) break;
          got.append(block, static_cast<std::size_t>(n));
        }
      });
    }
    if (c.reader == Reader::kGone) reader_end.Reset();
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int rc = SendAllWithin(writer_end.Get(), data.data(), data.size(), kStallMs);
    clock_gettime(CLOCK_MONOTONIC, &end);
    writer_end.Reset();
    if (reader.joinable()) reader.join();
    EXPECT_EQ(rc, c.want) << "got " << std::strerror(rc) << ", want " << std::strerror(c.want);
    const long spent_ms =
        (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
    if (c.want == 0) {
      EXPECT_TRUE(got == data) << "got " << got.size() << " bytes, want " << data.size();
    }
    if (c.reader == Reader::kSlow) {
      EXPECT_GT(spent_ms, kStallMs) << "the slow reader did not outlast the stall time";
    }
    if (c.reader == Reader::kNone) {
      EXPECT_GE(spent_ms, kStallMs) << "gave up before the stall time";
    }
  }
}
