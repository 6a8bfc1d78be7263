#include "tools/linkprobe/probe_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "testkit/temp_folder.h"

namespace {

using testkit::ReadWholeFile;
using testkit::TempFolder;

// Runs `body` in a child inside a network namespace of its own with only the loopback interface
// up, so that no test connection can reach any other address. Returns the child's exit status,
// or -2 when no namespace could be made.
int RunInOwnNetwork(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(254);
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &request) != 0) _exit(254);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &request) != 0) _exit(254);
    close(s);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 254 ? -2 : WEXITSTATUS(status);
}

// Sets the namespace's range of ports that connect picks from (inclusive); false when it cannot.
bool SetLocalPorts(int low, int high) {
  const std::string text = std::to_string(low) + " " + std::to_string(high) + "\n";
  const int fd = open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

// Ports for entries that must be refused: outside the range connect picks its own ports from
// (kOwnPortsLow and up), so that no probe socket can meet itself on one of them.
constexpr int kRefusedPortsLow = 20000;
constexpr int kOwnPortsLow = 40000;

// A listening socket on 127.0.0.1; its port in `*port`.
int Listen(int* port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return -1;
  }
  *port = ntohs(address.sin_port);
  return s;
}

// The lookups made, counted across the processes the lookups run in.
std::atomic<int>& Lookups() {
  static auto* counter = [] {
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return new (shared) std::atomic<int>(0);
  }();
  return *counter;
}

// A resolver whose server never answers.
std::optional<in_addr> HangingLookUp(const char* /*host*/) {
  ++Lookups();
  for (;;) pause();
}

// A resolver that answers "hang" by never answering and every other name with 127.0.0.1.
std::optional<in_addr> LoopbackOrHangingLookUp(const char* host) {
  if (std::strcmp(host, "hang") == 0) return HangingLookUp(host);
  ++Lookups();
  in_addr address{};
  address.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The name lookups of a list are bounded by the timeout like the connections: a resolver that
// does not answer ends the run with nothing connected within about the timeout, and a lookup that
// hangs holds up none of the others (each entry is looked up).
TEST(ProbeListLookupTest, ResolverThatNeverAnswers) {
  TempFolder folder;
  const std::string list = folder.Write("urls", "http://a/\nftp://b/\nhttp://c:8080/x\n");
  const std::string report = folder.Path("report");
  Lookups() = 0;
  const auto started = std::chrono::steady_clock::now();
  const int status = ProbeList(
      list, report,
      ProbeSettings{.port = -1, .timeout = 1, .diagnostics = false, .lookup = HangingLookUp});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(status, kProbeError);
  EXPECT_EQ(Lookups(), 3) << "every entry is looked up";
  EXPECT_LT(seconds, 2.5) << "the run took much more than its one timeout";
  EXPECT_NE(access(report.c_str(), F_OK), 0) << "a report was written";
}

class ProbeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  }
  TempFolder folder_;
};

TEST_F(ProbeRunTest, LongListOfRefusedEntriesThenOneListening) {
  const std::string list = folder_.Path("urls");
  const std::string report = folder_.Path("report");
  const auto started = std::chrono::steady_clock::now();
  const int status = RunInOwnNetwork([&] {
    if (!SetLocalPorts(kOwnPortsLow, 60999)) return 101;
    int port = 0;
    if (Listen(&port) < 0) return 100;
    std::string text;
    // Nothing listens on these in a fresh namespace.
    for (int i = 0; i < 1100; ++i) {
      text += "http://127.0.0.1:" + std::to_string(kRefusedPortsLow + i) + "/\n";
    }
    text += "  http://localhost:" + std::to_string(port) + "/last \r\n";
    folder_.Write("urls", text);
    return ProbeList(list, report, ProbeSettings{.port = -1, .timeout = 5, .diagnostics = false});
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (status == -2) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(status, kProbeConnected);
  EXPECT_EQ(ReadWholeFile(report).rfind("http://localhost:", 0), 0u) << ReadWholeFile(report);
  EXPECT_EQ(ReadWholeFile(report).back(), 't') << "the line is written trimmed, without line end";
  // Only a gross hang: the one listening entry connects without waiting out a timeout.
  EXPECT_LT(seconds, 60.0);
}

// A socket that connects to a port of this host that nothing listens on can be given that very
// port as its own and meet itself. That is no listening service: the single target fails and
// the list entry is refused. The namespace's connect ports are narrowed to the one probed port,
// which makes the meeting certain.
TEST_F(ProbeRunTest, ConnectionToItselfIsNotAService) {
  struct Case {
    const char* name;
    bool list;
    int want;
  };
  const Case cases[] = {
      {.name = "single target", .list = false, .want = kProbeFailed},
      {.name = "list entry", .list = true, .want = kProbeError},
  };
  constexpr int kPort = kOwnPortsLow + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list =
        folder_.Write("urls", "http://127.0.0.1:" + std::to_string(kPort) + "/self\n");
    const std::string report = folder_.Path("report");
    unlink(report.c_str());
    const int status = RunInOwnNetwork([&] {
      if (!SetLocalPorts(kPort, kPort)) return 101;
      // The premise: a plain connect on this port meets itself.
      const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Closed with a reset, so that the one port does not stay taken in TIME_WAIT.
      const linger reset{.l_onoff = 1, .l_linger = 0};
      setsockopt(probe, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(kPort);
      if (connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 77;
      close(probe);
      const ProbeSettings settings{.port = kPort, .timeout = 1, .diagnostics = false};
      return c.list ? ProbeList(list, report, settings) : ProbeSingle("127.0.0.1", settings);
    });
    if (status == -2) GTEST_SKIP() << "no network namespace";
    if (status == 77) GTEST_SKIP() << "this kernel never connects a socket to itself";
    EXPECT_EQ(status, c.want) << "got " << status << ", want " << c.want;
    EXPECT_NE(access(report.c_str(), F_OK), 0) << "a report was written";
  }
}

// An entry that started connecting wins the run whether the lookup of the entry after it hangs or
// answers (a TCP connect without blocking is always in progress at first, so the second entry is
// looked up).
TEST_F(ProbeRunTest, ConnectingEntryWinsAfterALookupIsCutOff) {
  struct Case {
    const char* name;
    const char* second_host;
  };
  const Case cases[] = {
      {.name = "second lookup hangs", .second_host = "hang"},
      {.name = "second lookup answers", .second_host = "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = folder_.Path("urls");
    const std::string report = folder_.Path("report");
    unlink(report.c_str());
    const auto started = std::chrono::steady_clock::now();
    // Exit status of the child: 0, or 10 + the run's status when it did not connect, 20 + the
    // number of lookups when there was more than one, 30 when the report is not the first line.
    const int status = RunInOwnNetwork([&] {
      int port = 0;
      if (Listen(&port) < 0) return 100;
      // The first entry is numeric: it needs no lookup and connects at once.
      const std::string first = "http://127.0.0.1:" + std::to_string(port) + "/";
      folder_.Write("urls",
                    first + "\nhttp://" + c.second_host + ":" + std::to_string(port) + "/\n");
      Lookups() = 0;
      const int got = ProbeList(
          list, report,
          ProbeSettings{
              .port = -1, .timeout = 2, .diagnostics = false, .lookup = LoopbackOrHangingLookUp});
      if (got != kProbeConnected) return 10 + got % 10;
      // The second lookup runs beside the first connect: it may not have been counted yet.
      if (Lookups() > 1) return 20 + Lookups();
      return ReadWholeFile(report) == first ? 0 : 30;
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (status == -2) GTEST_SKIP() << "no network namespace";
    EXPECT_EQ(status, 0) << "got child status " << status << ", want 0";
    EXPECT_LT(seconds, 60.0) << "a gross hang";
  }
}

TEST_F(ProbeRunTest, SingleTarget) {
  struct Case {
    const char* name;
    bool listening;
    const char* form;  // %d: the port
    int want;
  };
  const Case cases[] = {
      {.name = "listening host and port", .listening = true, .form = "127.0.0.1", .want = 0},
      {.name = "listening URL", .listening = true, .form = "http://localhost:%d/x", .want = 0},
      {.name = "closed port", .listening = false, .form = "http://127.0.0.1:%d/", .want = 1},
      {.name = "blank target", .listening = false, .form = " \t", .want = 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = RunInOwnNetwork([&] {
      int port = 0;
      const int s = Listen(&port);
      if (s < 0) return 100;
      if (!c.listening) close(s);
      char target[128];
      std::snprintf(target, sizeof target, c.form, port);
      return ProbeSingle(target, ProbeSettings{.port = std::strchr(c.form, '%') ? -1 : port,
                                               .timeout = 5,
                                               .diagnostics = false});
    });
    if (status == -2) GTEST_SKIP() << "no network namespace";
    EXPECT_EQ(status, c.want);
  }
}

}  // namespace
