#include "daemon/client_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/unique_fd.h"

namespace {

volatile sig_atomic_t g_pipe_signals = 0;

void CountPipeSignal(int) { g_pipe_signals = g_pipe_signals + 1; }

// True when SIGPIPE has come within `ms` milliseconds.
bool PipeSignalWithin(int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (g_pipe_signals != 0) return true;
    usleep(10 * 1000);
  }
  return g_pipe_signals != 0;
}

// The watch tells the thread that started it, by SIGPIPE, that the client has gone; a client that
// only shuts its writing side, or sends bytes, is still there, and its bytes are left unread.
TEST(ClientWatchTest, Clients) {
  enum class Client { kCloses, kShutsWriting, kSends, kStays };
  struct Case {
    const char* name;
    Client client;
    bool want_signal;
  };
  const Case cases[] = {
      {.name = "closes", .client = Client::kCloses, .want_signal = true},
      {.name = "shuts its writing side", .client = Client::kShutsWriting, .want_signal = false},
      {.name = "sends a byte", .client = Client::kSends, .want_signal = false},
      {.name = "stays", .client = Client::kStays, .want_signal = false},
  };
  struct sigaction count {};
  struct sigaction previous {};
  count.sa_handler = CountPipeSignal;
  sigemptyset(&count.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &count, &previous), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd client(ends[0]);
    UniqueFd worker(ends[1]);
    g_pipe_signals = 0;
    {
      ClientWatch watch;
      ASSERT_TRUE(watch.Start(worker.Get()));
      switch (c.client) {
        case Client::kCloses:
          client.Reset();
          break;
        case Client::kShutsWriting:
          shutdown(client.Get(), SHUT_WR);
          break;
        case Client::kSends:
          ASSERT_EQ(write(client.Get(), "y", 1), 1);
          break;
        case Client::kStays:
          break;
      }
      const bool got = PipeSignalWithin(c.want_signal ? 5000 : 300);
      EXPECT_EQ(got, c.want_signal) << "got " << got << ", want " << c.want_signal;
      watch.Stop();
    }
    if (c.client == Client::kSends) {
      char byte = 0;
      EXPECT_EQ(recv(worker.Get(), &byte, 1, MSG_DONTWAIT), 1) << "the watch took the byte";
      EXPECT_EQ(byte, 'y');
    }
  }
  // Stopped, the watch tells nothing more, also when the worker then shuts the connection.
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd client(ends[0]);
  UniqueFd worker(ends[1]);
  g_pipe_signals = 0;
  ClientWatch watch;
  ASSERT_TRUE(watch.Start(worker.Get()));
  watch.Stop();
  shutdown(worker.Get(), SHUT_RDWR);
  EXPECT_FALSE(PipeSignalWithin(200));
  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
