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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "support/fd_io.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "support/written_file.h"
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

// A numeric address (as inet_aton reads it) needs no resolver.
std::optional<in_addr> NumericAddress(const std::string& host) {
  in_addr address{};
  if (inet_aton(host.c_str(), &address) == 0) return std::nullopt;
  return address;
}

// The first IPv4 address of `host`; the resolver's complaint (as herror words it) with
// diagnostics.
std::optional<in_addr> LookUp(const std::string& host, const ProbeSettings& settings) {
  if (std::optional<in_addr> numeric = NumericAddress(host); numeric) return numeric;
  const HostLookupFn lookup = settings.lookup != nullptr ? settings.lookup : SystemLookUp;
  std::optional<in_addr> address = lookup(host.c_str());
  if (!address && settings.diagnostics) {
    std::fprintf(stderr, "gethostbyname: %s\n", hstrerror(h_errno));
  }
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

// Entry state while its name is looked up in a child process.
constexpr int kStateLookingUp = 5;

// What a lookup child writes into its pipe.
struct LookupAnswer {
  std::int32_t found;  // 1: `address` holds the answer; 0: `error` holds h_errno
  std::int32_t error;
  in_addr address;
};

struct ProbeTarget {
  std::string host;
  std::string line;  // the trimmed list line
  UniqueFd socket;   // connecting, or the read end of the lookup child's pipe
  pid_t lookup_child = -1;
  int state = kStateNew;
  int port = -1;
};

// Descriptors kept free of the list's sockets and lookup pipes (the standard ones, the report,
// the resolver's own in a child).
constexpr rlim_t kReservedDescriptors = 16;
// The most entries connecting or being looked up at once; fewer when the descriptor limit is low.
constexpr std::size_t kMostInFlight = 4096;
// The most lookup children at once.
constexpr std::size_t kMostLookups = 64;

// A list of a thousand entries needs a descriptor each: the soft limit goes up to the hard one.
// Returns how many entries may be in flight at once.
std::size_t RaiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) (void)getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return kMostInFlight;
  if (limit.rlim_cur <= kReservedDescriptors + 1) return 1;
  return static_cast<std::size_t>(
      std::min<rlim_t>(limit.rlim_cur - kReservedDescriptors, kMostInFlight));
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

// Starts connecting `target` to `address`. Returns true when it connected at once.
bool ConnectTo(ProbeTarget& target, in_addr address, const ProbeSettings& settings) {
  target.state = kStateFailed;
  target.socket.Reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!target.socket.Valid()) {
    if (settings.diagnostics) std::perror("socket");
    return false;
  }
  const sockaddr_in socket_address = SocketAddress(address, target.port);
  if (connect(target.socket.Get(), reinterpret_cast<const sockaddr*>(&socket_address),
              sizeof socket_address) == 0) {
    if (!ConnectedToItself(target.socket.Get())) {
      target.state = kStateConnected;
      target.socket.Reset();
      return true;
    }
    errno = ECONNREFUSED;
  }
  if (errno == EINPROGRESS) {
    target.state = kStateConnecting;
    return false;
  }
  if (settings.diagnostics) std::fprintf(stderr, "nonblocking connect error for\n");
  target.socket.Reset();
  return false;
}

// Looks the host up in a child process that writes a LookupAnswer into a pipe: a resolver that
// never answers holds up that entry only, and the child is killed when the run ends.
void StartLookUp(ProbeTarget& target, const ProbeSettings& settings) {
  target.state = kStateFailed;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    if (settings.diagnostics) std::perror("pipe");
    return;
  }
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    if (settings.diagnostics) std::perror("fork");
    return;
  }
  if (child == 0) {
    signal(SIGALRM, SIG_DFL);
    LookupAnswer answer{};
    const HostLookupFn lookup = settings.lookup != nullptr ? settings.lookup : SystemLookUp;
    if (std::optional<in_addr> address = lookup(target.host.c_str()); address) {
      answer.found = 1;
      answer.address = *address;
    } else {
      answer.error = h_errno;
    }
    (void)WriteAll(write_end.Get(), &answer, sizeof answer);
    _exit(0);
  }
  target.lookup_child = child;
  target.socket = std::move(read_end);
  target.state = kStateLookingUp;
}

// Ends a lookup child (it may hang in the resolver) and collects it.
void EndLookUp(ProbeTarget& target) {
  if (target.lookup_child <= 0) return;
  kill(target.lookup_child, SIGKILL);
  while (waitpid(target.lookup_child, nullptr, 0) < 0 && errno == EINTR) {
  }
  target.lookup_child = -1;
}

// Takes the answer of a lookup child whose pipe is readable. Returns true when the entry then
// connected at once.
bool FinishLookUp(ProbeTarget& target, const ProbeSettings& settings) {
  LookupAnswer answer{};
  const long got = ReadFull(target.socket.Get(), &answer, sizeof answer);
  target.socket.Reset();
  EndLookUp(target);
  target.state = kStateFailed;
  if (got != static_cast<long>(sizeof answer) || answer.found != 1) {
    if (settings.diagnostics) {
      std::fprintf(stderr, "gethostbyname: %s\n",
                   hstrerror(got == static_cast<long>(sizeof answer) ? answer.error : NO_RECOVERY));
    }
    return false;
  }
  return ConnectTo(target, answer.address, settings);
}

// Starts one entry: a numeric address connects at once, a name is looked up in a child. Returns
// true when it connected at once.
bool StartEntry(ProbeTarget& target, const ProbeSettings& settings, std::size_t* lookups) {
  if (settings.diagnostics) std::printf("URL: %s\tPORT: %d\n", target.host.c_str(), target.port);
  target.state = kStateFailed;
  if (target.port < 1) {
    if (settings.diagnostics) std::fprintf(stderr, "nonblocking connect error for\n");
    return false;
  }
  if (std::optional<in_addr> numeric = NumericAddress(target.host); numeric) {
    return ConnectTo(target, *numeric, settings);
  }
  StartLookUp(target, settings);
  if (target.state == kStateLookingUp) ++*lookups;
  return false;
}

using Clock = std::chrono::steady_clock;

// Runs the list: entries are started in list order while fewer than `in_flight` are connecting or
// being looked up, and the whole run ends at `deadline`. Returns the index of the entry that
// connected, or -1 with the exit status in `*status`.
int RunList(std::vector<ProbeTarget>& targets, const ProbeSettings& settings, std::size_t in_flight,
            Clock::time_point deadline, int* status) {
  std::size_t next = 0;
  std::size_t busy = 0;     // entries connecting or being looked up
  std::size_t lookups = 0;  // of them, being looked up
  for (;;) {
    while (next < targets.size() && busy < in_flight && Clock::now() < deadline) {
      ProbeTarget& target = targets[next];
      // A lookup waits for a free lookup slot; numeric entries do not.
      if (lookups >= kMostLookups && !NumericAddress(target.host)) break;
      const std::size_t lookups_before = lookups;
      if (StartEntry(target, settings, &lookups)) return static_cast<int>(next);
      if (target.state == kStateConnecting || lookups != lookups_before) ++busy;
      ++next;
    }
    std::vector<pollfd> waiting;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < next; ++i) {
      const int state = targets[i].state;
      if (state != kStateConnecting && state != kStateLookingUp) continue;
      waiting.push_back(
          pollfd{.fd = targets[i].socket.Get(),
                 .events = static_cast<short>(state == kStateConnecting ? POLLOUT : POLLIN),
                 .revents = 0});
      owners.push_back(i);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      if (settings.diagnostics) {
        for (std::size_t i : owners) {
          if (targets[i].state == kStateLookingUp)
            std::fprintf(stderr, "Timeout during name lookup\n");
        }
        std::fprintf(stderr, "Connection timeout\n");
      }
      *status = kProbeError;
      return -1;
    }
    // Entries not yet started are started as soon as one in flight ends.
    const int ready = poll(waiting.data(), waiting.size(), static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (settings.diagnostics) std::fprintf(stderr, "Select erorr: %s\n", std::strerror(errno));
      *status = kProbeError;
      return -1;
    }
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      if (waiting[k].revents == 0) continue;
      ProbeTarget& target = targets[owners[k]];
      --busy;
      if (target.state == kStateLookingUp) {
        --lookups;
        if (FinishLookUp(target, settings)) return static_cast<int>(owners[k]);
        if (target.state == kStateConnecting) ++busy;
        continue;
      }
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

// The report is written as root writes its reports: never through a link, and an existing name
// only when it is a plain file of this user's own.
int WriteReport(const std::string& report_path, const std::string& line, bool diagnostics) {
  WriteRule rule;
  rule.truncate = true;
  rule.create_mode = 0644;
  WrittenOpen report = OpenWrittenFile(report_path, rule);
  if (!report.Opened() || WriteAll(report.fd.Get(), line.data(), line.size()) != 0 ||
      report.fd.Close() != 0) {
    if (diagnostics) {
      std::fprintf(stderr, "Cann't open report file: %s\n", report_path.c_str());
      if (!report.why.empty())
        std::fprintf(stderr, "%s: %s\n", report_path.c_str(), report.why.c_str());
    }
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
  const std::size_t in_flight = RaiseDescriptorLimit();

  if (settings.diagnostics) std::printf("Connect info.\n");
  // One timeout bounds the whole list, lookups included.
  const auto deadline = Clock::now() + std::chrono::seconds(settings.timeout);
  int status = kProbeError;
  const int connected = RunList(targets, settings, in_flight, deadline, &status);
  for (ProbeTarget& target : targets) {
    target.socket.Reset();
    EndLookUp(target);
  }
  if (connected >= 0) {
    std::fflush(stdout);
    status = WriteReport(report_path, targets[connected].line, settings.diagnostics);
  }
  return status;
}

int LinkprobeMain(int argc, char** argv) {
  if (argc < 2) {
    PrintProbeUsage();
    return kProbeConnected;
  }
  ProbeSettings settings;
  if (std::optional<std::string> port = FindOptionValue(argc, argv, "-p"); port) {
    // A port that cannot be read is refused: a test of another port would answer a question
    // nobody asked.
    const std::optional<int> number = ParsePort(*port);
    if (!number) {
      std::fprintf(stderr, "Invalid port: \"%s\" (a port is a number from 1 to 65535)\n",
                   EscapeControlChars(port->c_str()).c_str());
      return kProbeError;
    }
    settings.port = *number;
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
