#include "daemon/service_detach.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "daemon/acceptor_group.h"
#include "daemon/copy_record.h"
#include "daemon/listener.h"
#include "daemon/logger.h"
#include "daemon/pid_file.h"
#include "daemon/process_support.h"
#include "daemon/request_worker.h"
#include "daemon/service_signals.h"
#include "daemon/service_state.h"
#include "engine/host_runtime.h"
#include "engine/host_temp.h"
#include "engine/object_limits.h"
#include "protocol/control_request.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "scandriver/base_loading.h"
#include "scandriver/program_start.h"
#include "scandriver/quarantine.h"
#include "support/fd_io.h"
#include "support/location.h"
#include "support/profile.h"
#include "support/unique_fd.h"

namespace {

void FindHostNames(ServiceState& state) {
  char name[65] = "";
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  std::string host = name;
  if (host.find('.') == std::string::npos && !host.empty()) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
      if (found != nullptr && found->ai_canonname != nullptr) {
        host = std::string(found->ai_canonname).substr(0, 64);
      }
      freeaddrinfo(found);
    }
  }
  const std::size_t dot = host.find('.');
  state.HostName = host.substr(0, dot);
  state.DomainName = dot == std::string::npos ? std::string() : host.substr(dot + 1);
  for (char& c : state.DomainName)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The service's pid file while it runs. Forked children (workers, the logger) close their copy
// of its descriptor: the lock must end with the service, not with the last of its children.
PidFile* g_service_pid_file = nullptr;

void ClosePidFileInChild() {
  if (g_service_pid_file != nullptr) g_service_pid_file->CloseInChild();
}

// The logger also drops the control socket: a killed service must leave nobody listening on it.
void CloseServiceFilesInLogger() {
  ClosePidFileInChild();
  ServiceState& state = CurrentServiceState();
  if (state.ListenSocket >= 0) close(state.ListenSocket);
  state.ListenSocket = -1;
}

// True when `request` is a forwarded command line: its options change the profile of the process
// that runs it, which then serves no other request.
bool ForwardsCommandLine(const std::string& request) {
  ControlRequest parsed;
  return ParseControlRequest(request.data(), request.size(), &parsed) == kProtocolOk &&
         parsed.kind == PayloadKind::kCommandLine;
}

// Runs in the worker process, once for each request of its connection; the listening loop has
// already closed the control socket there.
int ServeInWorker(const std::string& request, int client_fd, const PeerIdentity& peer) {
  ClosePidFileInChild();
  // Not an accepting process, whatever title it inherited from the one that forked it.
  (void)SetProcTitle("%s", "");
  const int status = RunRequestWorker(request, client_fd, peer, WorkerSettings{});
  HostRemovePrivateTempFolder();
  return status;
}

void ReloadInListener() { (void)ReloadBases(); }

}  // namespace

int RunService(ServiceState& state, int ready_fd) {
  UniqueFd ready(ready_fd);
  auto fail = [&](const std::string& text) {
    (void)WriteAll(ready.Get(), text.data(), text.size());
    ready.Reset();
    return 1;
  };
  (void)SetNiceValue(CurrentProfile().Father);
  if (setsid() < 0) {
    return fail(
        FatalErrorText(state.ProgramDir.c_str(), state.ProgramName.c_str(), "setsid()", errno));
  }
  PidFile pid_file;
  if (state.UsePidFile == 1 && pid_file.Acquire(state.PidPath.c_str(), getpid()) != kPidFileOk) {
    ReportPrintf(0, "Program can't write pid. Please use option -f.\n");
    return fail("Program can't write pid. Please use option -f.\n");
  }
  g_service_pid_file = &pid_file;
  struct ForgetPidFile {
    ~ForgetPidFile() { g_service_pid_file = nullptr; }
  } forget_pid_file;
  FindHostNames(state);
  if (InstallDaemonSignals() != 0) {
    pid_file.Release(true);
    return fail("Cannot install the signal handlers\n");
  }
  (void)chdir("/");
  int listen_fd = -1;
  const int listened = DaemonListen(state.ControlPath.c_str(), &listen_fd);
  if (listened != kListenOk) {
    pid_file.Release(true);
    const char* why =
        listened == kListenInUse ? "another service answers there" : std::strerror(errno);
    return fail("Cannot listen on " + state.ControlPath + ": " + why + "\n");
  }
  UniqueFd listen_socket(listen_fd);
  state.ListenSocket = listen_fd;
  // The service's own private folder for the temporary files of its workers, and the bound of
  // what all the workers' temporary files may hold together.
  (void)HostPrivateTempFolder();
  if (void* block = MapSharedBlock(sizeof(TempPool)); block != nullptr) {
    SetSharedTempPool(new (block) TempPool{}, kDefaultSharedTempMegabytes);
  }
  std::string redirect_error;
  (void)RedirectStdio("/dev/null", "/dev/console", &redirect_error);
  // Nothing of the service writes on standard output; the caller's pipe must not stay open.
  if (UniqueFd null_out(open("/dev/null", O_WRONLY | O_CLOEXEC)); null_out.Valid()) {
    dup2(null_out.Get(), STDOUT_FILENO);
  }
  if (!redirect_error.empty()) ReportPrintf(0, "%s", redirect_error.c_str());
  openlog("TezDaemon", LOG_PID | LOG_CONS, LOG_DAEMON);
  syslog(LOG_INFO, "TezDaemon started.");
  closelog();
  (void)WriteAll(ready.Get(), "R", 1);
  ready.Reset();
  // The logger starts once nothing of the caller (its output, the readiness pipe) is open here.
  if ((state.LoggerFlags & kLoggerForbidden) == 0) {
    LoggerOptions options;
    options.detach = true;
    options.title = "(Logger)";
    options.in_child = CloseServiceFilesInLogger;
    state.LoggerPid = StartLogger(options);
    if (state.LoggerPid == -1) {
      std::fputs("Error: I cannot start report.\n", stderr);
    } else {
      state.LoggerFlags |= kLoggerRunning;
      CurrentReportSettings().writer = LogWrite;
    }
  }

  // The copies every worker makes are known to the others: a file asked about again makes no
  // second copy while the first is there.
  SharedCopyRecord copies;
  if (copies.Map() == 0) CurrentQuarantineSettings().record = &copies;
  struct ForgetCopies {
    ~ForgetCopies() { CurrentQuarantineSettings().record = nullptr; }
  } forget_copies;

  ListenerConfig config;
  config.listen_fd = listen_fd;
  config.serve = ServeInWorker;
  config.changes_worker = ForwardsCommandLine;
  // While the first location asks about infected objects, the client answers on its connection.
  const ScanLocation* first = CurrentProfile().Groups;
  config.one_request_per_connection = first != nullptr && (first->InfectedAction & 0x0F) == 1;
  config.worker_temp_parent = HostPrivateTempFolder();
  config.reload = ReloadInListener;
  config.acceptors = DefaultAcceptorCount();
  config.in_acceptor = ClosePidFileInChild;
  const int signal_number = RunListeningLoop(config);

  listen_socket.Reset();
  ReportPrintf(0, "TEZDaemon closed on signal %d.\n", signal_number);
  ReportTotals(kReportStart);
  struct stat st;
  if (lstat(state.ControlPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    unlink(state.ControlPath.c_str());
  }
  HostRemovePrivateTempFolder();
  pid_file.Release(true);
  return 0;
}

int DetachService(ServiceState& state, const ServiceRun& run, const DaemonServices& services,
                  StartupResources& resources) {
  ScanState& scan = CurrentScanState();
  const Profile& profile = CurrentProfile();
  // Detach. The foreground process ends once the service listens, so nothing that starts it
  // races the socket; a service that cannot start tells it here.
  scan.DaemonMode = 1;
  HostConfig().daemon = true;
  HostRemovePrivateTempFolder();
  int ready_ends[2];
  if (pipe2(ready_ends, O_CLOEXEC) != 0) {
    std::fputs(
        FatalErrorText(state.ProgramDir.c_str(), state.ProgramName.c_str(),
                       "pipe(). Unable to make the pipe the service tells its start on", errno)
            .c_str(),
        services.err);
    return 1;
  }
  UniqueFd ready_read(ready_ends[0]);
  UniqueFd ready_write(ready_ends[1]);
  std::fflush(nullptr);
  const pid_t child = services.fork_service();
  if (child < 0) {
    std::fputs(FatalErrorText(state.ProgramDir.c_str(), state.ProgramName.c_str(),
                              "fork(). Unable to fork new process", errno)
                   .c_str(),
               services.err);
    return 1;
  }
  if (child == 0) {
    ready_read.Reset();
    resources.shared_block = false;
    const int status = services.run_service(state, ready_write.Release());
    if (state.LoggerPid > 0) kill(state.LoggerPid, SIGTERM);
    std::fflush(nullptr);
    _exit(status);
  }
  ready_write.Reset();
  std::string answer;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(ready_read.Get(), buffer, sizeof buffer);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ready_read.Reset();
  if (answer != "R") {
    std::fputs(answer.empty() ? "The service ended before it listened.\n" : answer.c_str(),
               services.err);
    int status = 0;
    (void)waitpid(child, &status, 0);
    return 1;
  }
  // The service now owns the statistics block. A start without a foreground scan has done what
  // it was asked: the service listens.
  resources.shared_block = false;
  if (!run.scanned) return 0;
  return scan.ForcedResult | ExitBits(profile.UseExtendedExitCode, scan.LoadStatus);
}
