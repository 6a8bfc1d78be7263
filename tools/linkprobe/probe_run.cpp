#include "tools/linkprobe/probe_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "tools/linkprobe/probe_target.h"

namespace {

// Entry states.
constexpr int kStateConnecting = 1;
constexpr int kStateConnected = 2;
constexpr int kStateNew = 3;
constexpr int kStateFailed = 4;

constexpr std::size_t kMaxLineLength = 1023;

sigjmp_buf alarm_jump;

void AlarmJump(int) { siglongjmp(alarm_jump, 1); }

std::optional<in_addr> SystemLookUp(const char* host) {
  const hostent* entry = gethostbyname(host);
  if (entry == nullptr) return std::nullopt;
  if (entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
    h_errno = NO_ADDRESS;
    return std::nullopt;
  }
  in_addr address;
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  return address;
}

// The first IPv4 address of `host`; the resolver's complaint (as herror words it) with
// diagnostics.
std::optional<in_addr> LookUp(const std::string& host, const ProbeSettings& settings) {
  const HostLookupFn lookup = settings.lookup != nullptr ? settings.lookup : SystemLookUp;
  std::optional<in_addr> address = lookup(host.c_str());
  if (!address && settings.diagnostics) {
    std::fprintf(stderr, "gethostbyname: %s\n", hstrerror(h_errno));
  }
  return address;
}

// LookUp cut off by the alarm at `deadline`. A resolver left by the jump may still hold its lock,
// so once one lookup was cut off `*timed_out` is set and the caller looks up nothing more.
std::optional<in_addr> LookUpBefore(const std::string& host, const ProbeSettings& settings,
                                    std::chrono::steady_clock::time_point deadline,
                                    bool* timed_out) {
  const auto left =
      std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    *timed_out = true;
    return std::nullopt;
  }
  struct sigaction jump {};
  jump.sa_handler = AlarmJump;
  sigemptyset(&jump.sa_mask);
  struct sigaction previous {};
  volatile bool found = false;
  in_addr address{};
  if (sigsetjmp(alarm_jump, 1) != 0) {
    *timed_out = true;
  } else {
    sigaction(SIGALRM, &jump, &previous);
    alarm(static_cast<unsigned>(left.count()));
    if (std::optional<in_addr> got = LookUp(host, settings); got) {
      address = *got;
      found = true;
    }
  }
  alarm(0);
  sigaction(SIGALRM, &previous, nullptr);
  if (*timed_out) {
    if (settings.diagnostics) std::fprintf(stderr, "Timeout during name lookup\n");
    return std::nullopt;
  }
  if (!found) return std::nullopt;
  return address;
}

// True when the socket's local and peer addresses are the same: a connect to a port of this host
// that nothing listens on can pick that very port as its own and meet itself (TCP simultaneous
// open). That is no service listening.
bool ConnectedToItself(int fd) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t local_size = sizeof local;
  socklen_t peer_size = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return false;
  }
  return local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

sockaddr_in SocketAddress(in_addr address, int port) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(static_cast<std::uint16_t>(port));
  socket_address.sin_addr = address;
  return socket_address;
}

struct ProbeTarget {
  std::string host;
  std::string line;  // the trimmed list line
  UniqueFd socket;
  int state = kStateNew;
  int port = -1;
};

// A list of a thousand entries needs a descriptor each: the soft limit goes up to the hard one.
void RaiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::vector<ProbeTarget> ReadTargetList(std::FILE* list, const ProbeSettings& settings) {
  std::vector<ProbeTarget> targets;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&buffer, &capacity, list)) >= 0) {
    std::string line(buffer, static_cast<std::size_t>(length));
    if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
    std::optional<std::string> trimmed = TrimTarget(line);
    if (!trimmed) continue;
    ProbeTarget target;
    std::string path;
    int port = -1;
    if (ParseTarget(*trimmed, &target.host, &path, &port) != kTargetUrl) continue;
    target.line = *trimmed;
    target.port = settings.port > 0 ? settings.port : port;
    targets.push_back(std::move(target));
  }
  std::free(buffer);
  return targets;
}

// Starts the connection of one entry, its lookup cut off at `deadline` (see LookUpBefore).
// Returns true when it connected at once.
bool StartConnect(ProbeTarget& target, const ProbeSettings& settings,
                  std::chrono::steady_clock::time_point deadline, bool* timed_out) {
  const bool diagnostics = settings.diagnostics;
  if (diagnostics) std::printf("URL: %s\tPORT: %d\n", target.host.c_str(), target.port);
  target.state = kStateFailed;
  if (*timed_out) return false;
  std::optional<in_addr> address = LookUpBefore(target.host, settings, deadline, timed_out);
  if (!address) return false;
  if (target.port < 1) {
    if (diagnostics) std::fprintf(stderr, "nonblocking connect error for\n");
    return false;
  }
  target.socket.Reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!target.socket.Valid()) {
    if (diagnostics) std::perror("socket");
    return false;
  }
  const sockaddr_in socket_address = SocketAddress(*address, target.port);
  if (connect(target.socket.Get(), reinterpret_cast<const sockaddr*>(&socket_address),
              sizeof socket_address) == 0) {
    if (!ConnectedToItself(target.socket.Get())) {
      target.state = kStateConnected;
      return true;
    }
    errno = ECONNREFUSED;
  }
  if (errno == EINPROGRESS) {
    target.state = kStateConnecting;
    return false;
  }
  if (diagnostics) std::fprintf(stderr, "nonblocking connect error for\n");
  target.socket.Reset();
  return false;
}

// Waits pass by pass until an entry connects. Returns its index, or -1 with the exit status in
// `*status`.
int WaitForConnection(std::vector<ProbeTarget>& targets, const ProbeSettings& settings,
                      int* status) {
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (targets[i].state != kStateConnecting) continue;
      waiting.push_back(pollfd{.fd = targets[i].socket.Get(), .events = POLLOUT, .revents = 0});
      owners.push_back(i);
    }
    const int ready = poll(waiting.data(), waiting.size(), settings.timeout * 1000);
    if (ready == 0) {
      if (settings.diagnostics) std::fprintf(stderr, "Connection timeout\n");
      *status = kProbeError;
      return -1;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (settings.diagnostics) std::fprintf(stderr, "Select erorr: %s\n", std::strerror(errno));
      *status = kProbeError;
      return -1;
    }
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      if (waiting[k].revents == 0) continue;
      ProbeTarget& target = targets[owners[k]];
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(target.socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 &&
          !ConnectedToItself(target.socket.Get())) {
        target.state = kStateConnected;
        target.socket.Reset();
        return static_cast<int>(owners[k]);
      }
      if (settings.diagnostics) {
        std::fprintf(stderr, "nonblocking connect failed for %s:%d\n", target.host.c_str(),
                     target.port);
      }
      target.state = kStateFailed;
      target.socket.Reset();
    }
  }
}

int WriteReport(const std::string& report_path, const std::string& line, bool diagnostics) {
  UniqueFd report(
      open(report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
  if (!report.Valid() || WriteAll(report.Get(), line.data(), line.size()) != 0 ||
      report.Close() != 0) {
    if (diagnostics) std::fprintf(stderr, "Cann't open report file: %s\n", report_path.c_str());
    return kProbeError;
  }
  return kProbeConnected;
}

}  // namespace

void PrintProbeUsage() {
  std::fprintf(stderr, "\nConnection tester v 0.0.1\n%s\n", std::string(27, '-').c_str());
  std::fprintf(stderr,
               "USAGE: linkprobe {-u={hostname|URL}|-f=URLs list -r=report file} [-p=port] "
               "[-t=timeout] [-d]\n");
  std::fprintf(stderr, "Options:\n");
  std::fprintf(stderr, "\t-u={hostname|URL} - host name or URL for connection test.\n");
  std::fprintf(stderr,
               "\t-f=URLs list - file with URLs list  for connection test. Used with -r option.\n");
  std::fprintf(stderr, "\t-r=report file - report file for the best URL from URLs list.\n");
  std::fprintf(stderr, "\t-p=port - port for all testing URLs.\n");
  std::fprintf(stderr, "\t-t=timeout - connect timeout(default timeout - 20 sec).\n");
  std::fprintf(stderr, "\t-d - print diagnostic information(recommended)\n");
}

int ProbeSingle(const std::string& text, const ProbeSettings& settings) {
  std::optional<std::string> trimmed = TrimTarget(text);
  std::string host;
  std::string path;
  int url_port = -1;
  if (!trimmed || ParseTarget(*trimmed, &host, &path, &url_port) == kTargetEmpty) {
    return kProbeError;
  }
  const int port = settings.port > 0 ? settings.port : (url_port != -1 ? url_port : kDefaultPort);
  if (settings.diagnostics) std::printf("Connect info.\nURL: %s\nPORT: %d\n", host.c_str(), port);
  if (port < 1) {
    if (settings.diagnostics) std::fprintf(stderr, "connect: bad port\n");
    return kProbeFailed;
  }

  // One alarm bounds the lookup and the connect together.
  struct sigaction jump {};
  jump.sa_handler = AlarmJump;
  sigemptyset(&jump.sa_mask);
  struct sigaction previous {};
  volatile int socket_fd = -1;
  volatile int status = kProbeFailed;
  if (sigsetjmp(alarm_jump, 1) != 0) {
    if (settings.diagnostics) std::fprintf(stderr, "Timeout during server connect\n");
  } else {
    sigaction(SIGALRM, &jump, &previous);
    alarm(static_cast<unsigned>(settings.timeout));
    std::optional<in_addr> address = LookUp(host, settings);
    if (address) {
      socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (socket_fd < 0) {
        if (settings.diagnostics) std::perror("socket");
        status = kProbeNoSocket;
      } else {
        const sockaddr_in socket_address = SocketAddress(*address, port);
        const int connected = connect(socket_fd, reinterpret_cast<const sockaddr*>(&socket_address),
                                      sizeof socket_address);
        alarm(0);
        if (connected == 0 && !ConnectedToItself(socket_fd)) {
          if (settings.diagnostics) std::printf("Ok\n");
          status = kProbeConnected;
        } else if (settings.diagnostics) {
          if (connected == 0) errno = ECONNREFUSED;
          std::perror("connect");
        }
      }
    }
  }
  alarm(0);
  sigaction(SIGALRM, &previous, nullptr);
  if (socket_fd >= 0) close(socket_fd);
  return status;
}

int ProbeList(const std::string& list_path, const std::string& report_path,
              const ProbeSettings& settings) {
  std::FILE* list = std::fopen(list_path.c_str(), "re");
  if (list == nullptr) {
    if (settings.diagnostics) std::fprintf(stderr, "Cann't open file: %s\n", list_path.c_str());
    return kProbeError;
  }
  std::vector<ProbeTarget> targets = ReadTargetList(list, settings);
  std::fclose(list);
  RaiseDescriptorLimit();

  if (settings.diagnostics) std::printf("Connect info.\n");
  // The lookups share one timeout, so that a resolver that does not answer cannot hold up a long
  // list entry by entry.
  const auto lookup_deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(settings.timeout);
  bool lookups_timed_out = false;
  int connected = -1;
  for (std::size_t i = 0; i < targets.size() && connected < 0; ++i) {
    if (StartConnect(targets[i], settings, lookup_deadline, &lookups_timed_out)) {
      connected = static_cast<int>(i);
    }
  }
  int status = kProbeError;
  if (connected < 0) connected = WaitForConnection(targets, settings, &status);
  if (connected >= 0)
    status = WriteReport(report_path, targets[connected].line, settings.diagnostics);
  return status;
}

int LinkprobeMain(int argc, char** argv) {
  if (argc < 2) {
    PrintProbeUsage();
    return kProbeConnected;
  }
  ProbeSettings settings;
  if (std::optional<std::string> port = FindOptionValue(argc, argv, "-p"); port) {
    settings.port = ParsePort(*port).value_or(-1);
  }
  const std::optional<std::string> single = FindOptionValue(argc, argv, "-u");
  settings.diagnostics = FindOptionValue(argc, argv, "-d").has_value();
  const std::optional<std::string> list = FindOptionValue(argc, argv, "-f");
  const std::optional<std::string> report = FindOptionValue(argc, argv, "-r");
  settings.timeout = TimeoutFromOption(FindOptionValue(argc, argv, "-t"), kDefaultTimeout);
  const bool has_single = single && !single->empty();
  const bool has_list = list && !list->empty();
  if (!has_single && !has_list) {
    if (settings.diagnostics) {
      std::fprintf(stderr, "Error -u or -f parametr must be in the command string.\n");
    }
    PrintProbeUsage();
    return kProbeConnected;
  }
  if (has_single && has_list) {
    if (settings.diagnostics) {
      std::fprintf(stderr, "Error only one -u or -f parametr must be in the command string.\n");
    }
    PrintProbeUsage();
    return kProbeConnected;
  }
  if (has_single) return ProbeSingle(*single, settings);
  if (!report || report->empty()) {
    if (settings.diagnostics) std::fprintf(stderr, "-r flag must be input\n");
    PrintProbeUsage();
    return kProbeConnected;
  }
  return ProbeList(*list, *report, settings);
}
