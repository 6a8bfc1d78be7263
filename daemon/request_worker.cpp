#include "daemon/request_worker.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "daemon/process_support.h"
#include "daemon/service_signals.h"
#include "daemon/service_startup.h"
#include "daemon/service_state.h"
#include "daemon/service_texts.h"
#include "engine/engine.h"
#include "engine/host_file.h"
#include "engine/host_runtime.h"
#include "engine/host_temp.h"
#include "protocol/control_reply.h"
#include "protocol/control_request.h"
#include "protocol/shared_object.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/engine_callback.h"
#include "scandriver/object_walk.h"
#include "scandriver/quarantine.h"
#include "scandriver/scan_options.h"
#include "scandriver/scan_switch_table.h"
#include "support/effective_ids.h"
#include "support/fd_io.h"
#include "support/location.h"
#include "support/pointer_array.h"
#include "support/profile.h"
#include "support/temp_path.h"
#include "support/unique_fd.h"

namespace {

// A termination signal or a vanished client (SIGPIPE from a write, or kClientGoneSignal from the
// accepting process that watches the connection) stops the scan, inside an archive's members too;
// the request still gets its reply.
void OnWorkerStop(int signal_number) {
  OnWorkerSignal(signal_number);
  ScanState& state = CurrentScanState();
  state.GoOn = 0;
  state.ForcedResult = kResultStopped;
  (void)EngineSetStop(1);
}

void InstallWorkerStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnWorkerStop;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, kClientGoneSignal}) {
    sigaction(sig, &action, nullptr);
  }
  signal(SIGHUP, SIG_IGN);
  sigset_t unblock;
  sigemptyset(&unblock);
  FillServiceSignalSet(&unblock);
  sigaddset(&unblock, SIGCHLD);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

// Quarantine copies stay the service's: made with the ids in force now (the service's own) into
// its folder, from the file the peer's rights opened.
void KeepOwnIdsForCopies() {
  QuarantineSettings& copies = CurrentQuarantineSettings();
  if (copies.own_ids) return;
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0 && getgroups(count, groups.data()) != count) return;
  copies.uid = geteuid();
  copies.gid = getegid();
  copies.groups = std::move(groups);
  copies.own_ids = true;
}

// Takes on the peer's rights for the objects a request names, so that a peer sees and changes
// only what it could open itself. The effective ids (and with them the file-system ids) change,
// not only the file-system ids: the host layer then makes its temporary files (unpacked archive
// members, backups of cured files) in a private folder of the peer's own instead of the service's,
// which the peer's rights cannot write. Real and saved ids stay root, so the worker returns to
// its own rights, groups and all, when `rights` ends or is restored. Returns false when they
// cannot all be taken.
bool TakePeerFileRights(const PeerIdentity& peer, EffectiveIds* rights) {
  if (peer.uid == 0) return true;
  KeepOwnIdsForCopies();
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  const passwd* entry = getpwuid(peer.uid);
  if (entry == nullptr || getgrouplist(entry->pw_name, peer.gid, groups.data(), &count) < 0) {
    groups.assign(1, peer.gid);
    count = 1;
  }
  groups.resize(static_cast<std::size_t>(count));
  if (rights->Take(peer.uid, peer.gid, groups) != 0) return false;
  // The file-system ids follow the effective ids; asking tells whether the change took.
  return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == peer.uid &&
         static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == peer.gid;
}

// True when a named file or folder exists but cannot be opened with the rights in force (the
// peer's): it cannot be scanned, and `*error` gets the system's reason.
bool NamedObjectUnreadable(const std::string& name, int* error) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return false;
  UniqueFd fd(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Valid() || (errno != EACCES && errno != EPERM)) return false;
  *error = errno;
  return true;
}

}  // namespace

std::string CannotFindObjectLine(const std::string& name) {
  return "I cant find object " + EscapeControlChars(name.c_str()) + ".\n";
}

void ScanRequestNames(const std::vector<std::string>& names, std::string* missing) {
  // The location in force is made current afresh, so that the engine holds its user masks: the
  // program's scan of its own executable made it current without them.
  ScanLocation* current = CurrentScanState().CurrentLocation;
  CurrentScanState().CurrentLocation = nullptr;
  MakeLocationCurrent(current);
  for (const std::string& name : names) {
    if (CurrentScanState().GoOn == 0) break;
    // The process file system leads to the worker's own descriptors and folders, which are
    // never scanned for a peer, whether the peer could open them or not.
    const std::string proc_line = NamedProcLine(name.c_str());
    if (!proc_line.empty()) {
      *missing += proc_line;
      continue;
    }
    int error = 0;
    if (NamedObjectUnreadable(name, &error)) {
      *missing += "I cant scan object " + EscapeControlChars(name.c_str()) + ": " +
                  std::strerror(error) + ".\n";
      continue;
    }
    const std::int32_t files_before = ObjectCounterValue(kEntryFiles);
    std::string excluded;
    const int result = ScanRequestObject(name.c_str(), &excluded);
    if (result == kNamedNotFound) {
      *missing += CannotFindObjectLine(name);
      continue;
    }
    if (result == kNamedExcluded) {
      *missing += excluded;
      continue;
    }
    // A list file decides what is scanned by itself; a stopped scan says so itself.
    struct stat st;
    if (CurrentObjectWalkSettings().list_text != nullptr || CurrentScanState().GoOn == 0 ||
        lstat(name.c_str(), &st) != 0) {
      continue;
    }
    // A link the walk did not follow scanned nothing; one it followed stands for its target.
    const bool link = S_ISLNK(st.st_mode);
    if (link && result == kNamedNothing) {
      *missing += NamedLinkLine(name.c_str());
      continue;
    }
    if (link && stat(name.c_str(), &st) != 0) continue;
    // An empty file holds nothing to scan: it is passed over, and clean.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && ObjectCounterValue(kEntryFiles) == files_before) {
      *missing += NamedFileMaskedLine(name.c_str());
    } else if (result == kNamedNothing) {
      *missing += NamedObjectKindLine(name.c_str(), st.st_mode);
    }
  }
}

namespace {

RequestOutcome NotRun(std::string text) {
  RequestOutcome outcome;
  outcome.not_run = true;
  outcome.error_text = std::move(text);
  return outcome;
}

}  // namespace

std::uint64_t SharedObjectLimitFor(const PeerIdentity& peer, std::int32_t limit_kb) {
  if (peer.uid == 0 || limit_kb < 0) return kAnySharedObjectLength;
  return static_cast<std::uint64_t>(limit_kb) * 1024u;
}

namespace {

// The outcome of a request whose names were scanned: the names it could not find or open make an
// otherwise clean answer a refusal with their lines (never "clean" for what was not scanned); with
// something found, their lines join the reply.
RequestOutcome ScannedOutcome(const std::string& missing) {
  if (missing.empty()) return RequestOutcome{};
  if (ResultFromCounters(CurrentScanState().ForcedResult) == 0) return NotRun(missing);
  AddReplyLine(missing.c_str(), 1);
  return RequestOutcome{};
}

RequestOutcome ExecuteSharedObject(const ControlRequest& parsed, const PeerIdentity& peer) {
  std::string data;
  const int taken =
      SharedObjectTake(parsed.key, parsed.data_length, peer.uid, true, &data,
                       SharedObjectLimitFor(peer, CurrentProfile().LimitForSharedMemory));
  if (taken != kProtocolOk && taken != kSharedObjectRemoveFailed) {
    return NotRun(ProtocolCodeText(taken));
  }
  if (taken == kSharedObjectRemoveFailed) return NotRun(ProtocolCodeText(taken));
  Profile& profile = CurrentProfile();
  if (profile.LimitForMemFiles != -1 &&
      data.size() > static_cast<std::uint64_t>(profile.LimitForMemFiles) * 1024u) {
    profile.UseMemoryFiles = 0;
    HostConfig().use_memory_files = false;
  }
  RequestOutcome outcome;
  char name[kHostPathMax] = "";
  TempPath temp_file;
  if (!data.empty()) {
    if (WriteTempFile(name, data.data(), static_cast<std::uint32_t>(data.size())) != 0) {
      return NotRun("Cannot write the object to a temporary file\n");
    }
    temp_file = TempPath(name);
    CurrentScanState().CurrentLocation = profile.Groups;
    // Data sent this way has no name of its own: the masks that pick programs by their name
    // would pass it over, so every such object is scanned.
    const std::uint32_t mode =
        (ScanModeFromLocation() & ~ScanModeFlags::kFileMaskMode) | ScanModeFlags::kFileMaskAll;
    outcome.scan_result = ScanFile(name, data.size(), mode);
  }
  const std::int32_t bodies = ObjectCounterValue(kEntryVirusBodies);
  const bool cured = bodies != 0 && bodies == ObjectCounterValue(kEntryDisinfected);
  const bool version = (parsed.flags & kRequestFlagVersion) != 0;
  if (cured || version) {
    UniqueFd file;
    std::uint32_t size = 0;
    if (name[0] != '\0') {
      file.Reset(open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      struct stat st;
      if (file.Valid() && fstat(file.Get(), &st) == 0 && st.st_size <= 0x7FFFFFFF) {
        size = static_cast<std::uint32_t>(st.st_size);
      }
    }
    const std::string trailer = version ? ServiceVersionText() : std::string();
    const SharedObjectOwner owner{peer.uid, peer.gid};
    const int published =
        file.Valid() ? SharedObjectPublishFromFd(parsed.key, file.Get(), size, trailer, &owner)
                     : SharedObjectPublish(parsed.key, std::string_view(), trailer, &owner);
    if (published != kProtocolOk) return NotRun(ProtocolCodeText(published));
    outcome.answer_segment = true;
    outcome.answer_size = size + (version ? kVersionTextRoom : 0);
    outcome.version_in_segment = version;
  }
  return outcome;
}

RequestOutcome ExecuteCommandLine(const ControlRequest& parsed, const PeerIdentity& peer) {
  if (peer.uid != 0) {
    for (const std::string& word : SplitOptionWords(parsed.options_text)) {
      if (!OptionAllowedForPeer(word)) {
        return NotRun("Option -" + EscapeControlChars(word.c_str()) + " is allowed to root only\n");
      }
    }
  }
  EffectiveIds rights;
  if (!TakePeerFileRights(peer, &rights)) return NotRun("Cannot take the rights of the client\n");
  RunOptions run{};
  ScanOptionContext context;
  context.daemon_mode = 1;
  const std::string& start_dir = CurrentServiceState().StartDir;
  if (!start_dir.empty()) context.start_dir = start_dir.c_str();
  context.reinit_report = ReinitReport;
  std::vector<std::string> dropped;
  context.dropped_objects = &dropped;
  Profile& profile = CurrentProfile();
  const std::string service_temp_path = profile.TempPath != nullptr ? profile.TempPath : "";
  std::string object_list;
  (void)ParseScanOptions(run, profile, parsed.options_text.c_str(), parsed.objects_text.c_str(),
                         object_list, context);
  // The request's own temporary path (root peers only: it decides where the service writes)
  // takes this worker's temporary files; one that cannot serve leaves the service's folder.
  if (peer.uid == 0 && profile.TempPath != nullptr && service_temp_path != profile.TempPath) {
    (void)HostUseOwnTempPath(profile.TempPath);
  }
  CurrentScanState().NoQuestions = run.NoQuestions;
  CurrentObjectWalkSettings().list_text = run.ListText.get();
  std::string missing;
  for (const std::string& name : dropped) missing += CannotFindObjectLine(name);
  const std::vector<std::string> names = SplitObjectList(object_list, ":");
  ScanRequestNames(names, &missing);
  CurrentObjectWalkSettings().list_text = nullptr;
  rights.Restore();
  return ScannedOutcome(missing);
}

RequestOutcome ExecuteObjectList(const ControlRequest& parsed, const PeerIdentity& peer) {
  EffectiveIds rights;
  if (!TakePeerFileRights(peer, &rights)) return NotRun("Cannot take the rights of the client\n");
  std::string missing;
  ScanRequestNames(parsed.objects, &missing);
  rights.Restore();
  if (parsed.objects.empty()) return NotRun("No object to scan\n");
  return ScannedOutcome(missing);
}

std::string JoinReplyLines(const PointerArray* lines) {
  std::string text;
  if (lines == nullptr) return text;
  for (std::int32_t i = 0; i < lines->Count(); ++i) {
    const char* line = static_cast<const char*>(lines->Get(i));
    if (line != nullptr) text += line;
  }
  return text;
}

}  // namespace

void FreeReplyLines(PointerArray* lines) {
  if (lines == nullptr) return;
  for (std::int32_t i = 0; i < lines->Count(); ++i) std::free(lines->Get(i));
  // The array comes from NewPointerArray: its own allocator frees it, not delete.
  lines->Destroy(1);
}

int ScanRequestObject(const char* name, std::string* excluded_line) {
  return ScanNamedObject(name, excluded_line);
}

bool OptionAllowedForPeer(const std::string& word) {
  if (word.empty()) return true;
  // The service's own options, which client mode forwards with the rest and the scan options
  // pass over: the folder of the socket (-f=), -d..., -q.
  if (word[0] == 'f' || word[0] == 'd' || word[0] == 'q') return true;
  return SwitchWordOpenToPeers(word);
}

RequestOutcome ExecuteRequest(const std::string& request, const PeerIdentity& peer) {
  ControlRequest parsed;
  const int code = ParseControlRequest(request.data(), request.size(), &parsed);
  if (code == kRequestMalformed) {
    // Nothing is scanned: the reply is that of an empty scan, the report says why.
    ReportPrintf(0, "Error in args format.\n");
    return RequestOutcome{};
  }
  if (code != kProtocolOk) return NotRun(ProtocolCodeText(code));
  // The version line is the reply's first line for the object forms.
  if ((parsed.flags & kRequestFlagVersion) != 0 && parsed.kind != PayloadKind::kSharedObject) {
    AddReplyLine(ServiceVersionText().c_str(), 1);
  }
  switch (parsed.kind) {
    case PayloadKind::kSharedObject:
      return ExecuteSharedObject(parsed, peer);
    case PayloadKind::kCommandLine:
      return ExecuteCommandLine(parsed, peer);
    case PayloadKind::kObjectList:
      break;
  }
  return ExecuteObjectList(parsed, peer);
}

int RunRequestWorker(const std::string& request, int client_fd, const PeerIdentity& peer,
                     const WorkerSettings& settings) {
  ClearServiceSignalFlags();
  InstallWorkerStopHandlers();
  Profile& profile = CurrentProfile();
  (void)SetNiceValue(profile.Child);
  ScanState& state = CurrentScanState();
  ResetScanState(state);
  state.GoOn = 1;
  state.ForcedResult = 0;
  StartObjectStatistics();
  // A question waits for the client's answer byte only so long; then it counts as Cancel. A client
  // that stops reading what the worker writes holds it no longer than the stall time.
  timeval timeout{settings.answer_timeout_ms / 1000, (settings.answer_timeout_ms % 1000) * 1000};
  setsockopt(client_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const timeval stall{settings.reply_stall_ms / 1000, (settings.reply_stall_ms % 1000) * 1000};
  setsockopt(client_fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);

  const char end = LineEndChar();
  ReportPrintf(0, "%c\nQuery for the tests: %s%c\n%c\n", end,
               EscapeControlChars(request.c_str()).c_str(), end, end);
  // Who asked belongs to the request's own part of the report, after the line that opens it.
  ReportPrintf(0, "Connection from pid %d, uid %u, gid %u%c\n", static_cast<int>(peer.pid),
               static_cast<unsigned>(peer.uid), static_cast<unsigned>(peer.gid), end);
  state.ReplyLines = NewPointerArray();
  state.ClientSocket = client_fd;

  const std::uint8_t memory_files = profile.UseMemoryFiles;
  const RequestOutcome outcome = ExecuteRequest(request, peer);
  // From here on the client leaving changes nothing: the reply's own write tells it.
  signal(kClientGoneSignal, SIG_IGN);
  profile.UseMemoryFiles = memory_files;
  HostConfig().use_memory_files = memory_files != 0;
  if (profile.RepForEachDisk == 1) ReportCurrentObject(request.c_str());
  const std::int32_t result_class = ResultFromCounters(state.ForcedResult);
  state.GoOn = 0;

  std::string reply;
  if (outcome.not_run) {
    reply = BuildNotRunReply(outcome.error_text);
  } else {
    reply = BuildFinalReply(result_class, outcome.answer_segment, outcome.answer_size,
                            JoinReplyLines(state.ReplyLines));
  }
  // The connection stays open: the client may send its next request on it, unless the reply did
  // not reach it whole.
  const bool replied =
      SendAllWithin(client_fd, reply.data(), reply.size(), settings.reply_stall_ms) == 0;
  if (profile.UserReport != 0) (void)WriteUserReport(state.ReplyLines);
  FreeReplyLines(state.ReplyLines);
  state.ReplyLines = nullptr;
  state.ClientSocket = -1;
  signal(SIGPIPE, SIG_DFL);
  return replied ? 0 : 1;
}
