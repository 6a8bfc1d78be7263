// Load test of a scanning service: N concurrent clients each send one scan request after another
// for a fixed time; every reply is checked against the expected verdict, and the requests per
// second and the latency percentiles are printed as one table row. Three kinds of target:
//
//   tez:<socket>        TezDaemon's control socket: "<0>", a time stamp, ":" and the path; the
//                       reply messages are read to the final one, whose class must be 0 for a
//                       clean file and 4 for an infected one
//   clamd:<socket>      clamd's local socket: "zSCAN <path>" and a reply ending in "OK" or "FOUND"
//   command:<program>   a client program run once per request with the path as its last argument
//                       (clamdscan, or TezDaemon in client mode); the verdict is its exit status
//
//   service_load_bench --target T --list FILE --clients N --seconds S [--label TEXT]
//                      [--clean-status N --infected-status N --refused-status N] [--arg A]...
//                      [--header]
//
// The list holds one file a line: "0 <path>" for a clean file, "1 <path>" for an infected one.
// A request that gets no final reply, a wrong verdict or a protocol error counts as failed; one the
// service answers as not run (class 1, "Too many requests") counts as refused. The latencies and
// the scans per second count checked verdicts only. The exit status is 1 when any request failed.
// This client shares no code with the service.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/control_reply.h"
#include "protocol/control_request.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

enum class TargetKind { kTez, kClamd, kCommand };

struct Settings {
  TargetKind kind = TargetKind::kTez;
  std::string address;            // socket path, or program path
  std::vector<std::string> args;  // extra arguments of the program, before the path
  std::string list_path;
  std::string label;
  int clients = 1;
  double seconds = 3;
  int clean_status = 0;
  int infected_status = 1;
  int refused_status = -1;  // the exit status of a client whose request the service did not run
  bool header = false;
};

struct Item {
  bool infected;
  std::string path;
};

// Why a request failed; the first few are printed.
struct Failures {
  std::mutex mutex;
  long count = 0;
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    if (++count <= 5) std::fprintf(stderr, "service_load_bench: %s\n", what.c_str());
  }
};

// One result of a request: clean (false), infected (true) or a failure with its reason.
struct Verdict {
  bool ok = false;
  bool infected = false;
  bool refused = false;  // the service answered that it did not run the request
  std::string error;
};

// The request and the reply are bounded: a longer reply text is a failure, never an allocation.
constexpr std::uint32_t kLongestReply = 1u << 20;
constexpr int kIoTimeoutMs = 60000;

bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    int ready = poll(&p, 1, kIoTimeoutMs);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return -1;
  for (;;) {
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return fd.Release();
    }
    if (errno != EINTR) break;
  }
  return -1;
}

Verdict AskTez(const std::string& socket_path, const std::string& path) {
  Verdict verdict;
  UniqueFd connection(ConnectTo(socket_path));
  if (!connection.Valid()) {
    verdict.error = "cannot connect: " + std::string(std::strerror(errno));
    return verdict;
  }
  const int fd = connection.Get();
  // A service that stops answering fails the request instead of holding the client.
  const timeval timeout{kIoTimeoutMs / 1000, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string request;
  if (BuildControlRequest(0, FormatRequestTimeStamp(std::time(nullptr)), BuildObjectList({path}),
                          true, &request) != kProtocolOk) {
    verdict.error = "path too long for a request";
    return verdict;
  }
  if (SendAll(fd, request.data(), request.size()) != 0) {
    verdict.error = "cannot send the request";
    return verdict;
  }
  for (;;) {
    ControlReply reply;
    const int read = ReadReplyMessage(fd, kLongestReply, &reply);
    if (read != kProtocolOk) {
      std::string why = ProtocolCodeText(read);  // ends in a line feed
      if (!why.empty() && why.back() == '\n') why.pop_back();
      verdict.error = why + " (" + path + ")";
      break;
    }
    if (reply.status == kReplyQuestion) {
      // The service was started not to ask; a question is answered Cancel and counted as failed.
      char answer = 'c';
      (void)SendAll(fd, &answer, 1);
      verdict.error = "unexpected question: " + reply.text;
      continue;
    }
    const int result_class = reply.status - '0';
    if (!verdict.error.empty()) break;
    if (result_class == 0) {
      verdict.ok = true;
    } else if (result_class == kReplyClassNotRun) {
      verdict.refused = true;
      verdict.error = "not run: " + reply.text;
    } else if (result_class == 4) {
      verdict.ok = true;
      verdict.infected = true;
    } else {
      verdict.error =
          "result class " + std::to_string(result_class) + " for " + path + ": " + reply.text;
    }
    break;
  }
  return verdict;
}

Verdict AskClamd(const std::string& socket_path, const std::string& path) {
  Verdict verdict;
  UniqueFd connection(ConnectTo(socket_path));
  if (!connection.Valid()) {
    verdict.error = "cannot connect: " + std::string(std::strerror(errno));
    return verdict;
  }
  const int fd = connection.Get();
  const std::string request = "zSCAN " + path + std::string(1, '\0');
  if (SendAll(fd, request.data(), request.size()) != 0) {
    verdict.error = "cannot send the request";
    return verdict;
  }
  std::string reply;
  char buffer[512];
  for (;;) {
    if (!WaitFor(fd, POLLIN)) break;
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
    if (reply.find('\0') != std::string::npos || reply.size() > kLongestReply) break;
  }
  connection.Reset();
  std::size_t end = reply.find('\0');
  if (end == std::string::npos) {
    verdict.error = "the reply ended early: " + reply;
    return verdict;
  }
  reply.resize(end);
  auto ends_with = [&reply](const char* tail) {
    std::size_t n = std::strlen(tail);
    return reply.size() >= n && reply.compare(reply.size() - n, n, tail) == 0;
  };
  if (reply.compare(0, path.size() + 2, path + ": ") != 0) {
    verdict.error = "reply for another path: " + reply;
  } else if (ends_with(": OK")) {
    verdict.ok = true;
  } else if (ends_with(" FOUND")) {
    verdict.ok = true;
    verdict.infected = true;
  } else {
    verdict.error = "reply: " + reply;
  }
  return verdict;
}

Verdict RunCommand(const Settings& settings, const std::string& path) {
  Verdict verdict;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(settings.address.c_str()));
  for (const std::string& arg : settings.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(const_cast<char*>(path.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    verdict.error = "cannot run " + settings.address + ": " + std::strerror(spawned);
    return verdict;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      verdict.error = "waitpid failed";
      return verdict;
    }
  }
  if (!WIFEXITED(status)) {
    verdict.error = "the client was killed by signal " + std::to_string(WTERMSIG(status));
  } else if (WEXITSTATUS(status) == settings.clean_status) {
    verdict.ok = true;
  } else if (WEXITSTATUS(status) == settings.infected_status) {
    verdict.ok = true;
    verdict.infected = true;
  } else if (WEXITSTATUS(status) == settings.refused_status) {
    verdict.refused = true;
    verdict.error = "not run: exit status " + std::to_string(WEXITSTATUS(status)) + "\n";
  } else {
    verdict.error = "exit status " + std::to_string(WEXITSTATUS(status)) + " for " + path;
  }
  return verdict;
}

Verdict Ask(const Settings& settings, const std::string& path) {
  switch (settings.kind) {
    case TargetKind::kTez:
      return AskTez(settings.address, path);
    case TargetKind::kClamd:
      return AskClamd(settings.address, path);
    case TargetKind::kCommand:
      return RunCommand(settings, path);
  }
  return Verdict{};
}

int Usage() {
  std::fprintf(stderr,
               "usage: service_load_bench --target tez:<socket>|clamd:<socket>|command:<program> "
               "--list FILE [--clients N] [--seconds S] [--label TEXT] [--arg A]... "
               "[--clean-status N] [--infected-status N] [--refused-status N] [--header]\n");
  return 2;
}

bool ParseArguments(int argc, char** argv, Settings* settings) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--header") {
      settings->header = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (option == "--target") {
      std::size_t colon = value.find(':');
      if (colon == std::string::npos) return false;
      std::string kind = value.substr(0, colon);
      settings->address = value.substr(colon + 1);
      if (kind == "tez") {
        settings->kind = TargetKind::kTez;
      } else if (kind == "clamd") {
        settings->kind = TargetKind::kClamd;
      } else if (kind == "command") {
        settings->kind = TargetKind::kCommand;
      } else {
        return false;
      }
    } else if (option == "--list") {
      settings->list_path = value;
    } else if (option == "--label") {
      settings->label = value;
    } else if (option == "--arg") {
      settings->args.push_back(value);
    } else if (option == "--clients") {
      settings->clients = std::atoi(value.c_str());
    } else if (option == "--seconds") {
      settings->seconds = std::atof(value.c_str());
    } else if (option == "--clean-status") {
      settings->clean_status = std::atoi(value.c_str());
    } else if (option == "--infected-status") {
      settings->infected_status = std::atoi(value.c_str());
    } else if (option == "--refused-status") {
      settings->refused_status = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  return !settings->address.empty() && !settings->list_path.empty() && settings->clients >= 1 &&
         settings->clients <= 1024 && settings->seconds > 0 && settings->seconds <= 600;
}

bool ReadList(const std::string& path, std::vector<Item>* items) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != ' ') continue;
    items->push_back({line[0] == '1', line.substr(2)});
  }
  return !items->empty();
}

double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  std::size_t index =
      static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

// The counts every client adds to while the run lasts, and each client's latencies.
struct Tally {
  explicit Tally(int clients) : latencies(static_cast<std::size_t>(clients)) {}
  std::atomic<std::size_t> next_item{0};
  std::atomic<long> sent{0};
  std::atomic<long> answered{0};
  std::atomic<long> refused{0};
  Failures failures;
  std::vector<std::vector<double>> latencies;
};

// Counts one request's verdict; a checked verdict adds its latency to `mine`.
void CountVerdict(const Item& item, const Verdict& verdict, double ms, Tally* tally,
                  std::vector<double>* mine) {
  if (verdict.refused) {
    if (tally->refused.fetch_add(1) == 0) {
      std::fprintf(stderr, "service_load_bench: %s", verdict.error.c_str());
    }
    return;
  }
  if (!verdict.ok) {
    tally->failures.Add(verdict.error.empty() ? "no verdict for " + item.path : verdict.error);
    return;
  }
  tally->answered.fetch_add(1);
  if (verdict.infected != item.infected) {
    tally->failures.Add(std::string(item.infected ? "missed " : "false alarm on ") + item.path);
    return;
  }
  mine->push_back(ms);
}

// One client: sends the next listed file, one request after another, until the deadline.
void RunClient(const Settings& settings, const std::vector<Item>& items, Clock::time_point deadline,
               Tally* tally, std::vector<double>* mine) {
  while (Clock::now() < deadline) {
    const Item& item = items[tally->next_item.fetch_add(1) % items.size()];
    tally->sent.fetch_add(1);
    const auto begin = Clock::now();
    Verdict verdict = Ask(settings, item.path);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    CountVerdict(item, verdict, ms, tally, mine);
  }
}

// Runs every client for the time asked; returns the seconds the run took.
double RunClients(const Settings& settings, const std::vector<Item>& items, Tally* tally) {
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(settings.seconds));
  std::vector<std::thread> clients;
  for (int c = 0; c < settings.clients; ++c) {
    clients.emplace_back([&, c] {
      RunClient(settings, items, deadline, tally, &tally->latencies[static_cast<std::size_t>(c)]);
    });
  }
  for (std::thread& client : clients) client.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Prints the table row of the run (after the header when asked for).
void PrintRow(const Settings& settings, const Tally& tally, double elapsed) {
  std::vector<double> all;
  for (const auto& mine : tally.latencies) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  // Lost: sent without any verdict; failed: lost, a wrong verdict or a protocol error. Refused
  // requests got their reply and are counted apart.
  const long lost = tally.sent.load() - tally.answered.load() - tally.refused.load();
  if (settings.header) {
    std::printf("%-24s %7s %8s %9s %8s %8s %8s %8s %6s %7s %6s\n", "target", "clients", "requests",
                "scans/s", "p50 ms", "p95 ms", "p99 ms", "max ms", "lost", "refused", "failed");
  }
  std::printf("%-24s %7d %8ld %9.1f %8.2f %8.2f %8.2f %8.2f %6ld %7ld %6ld\n",
              settings.label.c_str(), settings.clients, tally.sent.load(),
              static_cast<double>(all.size()) / elapsed, Percentile(all, 0.50),
              Percentile(all, 0.95), Percentile(all, 0.99), all.empty() ? 0.0 : all.back(), lost,
              tally.refused.load(), tally.failures.count);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArguments(argc, argv, &settings)) return Usage();
  std::vector<Item> items;
  if (!ReadList(settings.list_path, &items)) {
    std::fprintf(stderr, "service_load_bench: no files listed in %s\n", settings.list_path.c_str());
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  if (settings.label.empty()) settings.label = settings.address;
  Tally tally(settings.clients);
  const double elapsed = RunClients(settings, items, &tally);
  PrintRow(settings, tally, elapsed);
  std::fflush(stdout);
  return tally.failures.count == 0 ? 0 : 1;
}
