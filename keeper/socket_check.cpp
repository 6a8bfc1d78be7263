#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "keeper/check_class.h"
#include "keeper/filter_log.h"
#include "keeper/part_check.h"
#include "keeper/wire_io.h"
#include "protocol/control_client.h"
#include "protocol/control_reply.h"
#include "protocol/control_request.h"
#include "protocol/shared_object.h"
#include "support/fd_io.h"
#include "support/shm_attachment.h"
#include "support/temp_path.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"

namespace {

constexpr const char* kConnectError = "Connect error (may be TEZDaemon not run ?): %s";
constexpr const char* kReadError = "Can't read from TezDaemon (may be TEZDaemon corrupted ?): %s";
constexpr const char* kWriteError = "Can't write to TezDaemon (may be TEZDaemon corrupted ?): %s";

int ConnectService(const FilterSettings& s, UniqueFd* fd) {
  int error = 0;
  const int connected = ConnectControlSocketWithin(s.socket_path.c_str(),
                                                   static_cast<long long>(s.connect_timeout) * 1000,
                                                   CheckWaits(), fd, &error);
  if (connected == kClientNoSocket) {
    LogError("Socket error: %s", std::strerror(error));
    return kCheckFailed;
  }
  if (connected != kClientConnected) {
    LogError(kConnectError, std::strerror(error));
    return kCheckFailed;
  }
  return 0;
}

bool ReadWholeFile(const std::string& path, TextBuffer* out) {
  std::string data;
  return ReadRegularFile(path, &data, kMaxPeerLength, O_NOFOLLOW) && AppendView(out, data);
}

// Options of every file-form request: "*" scans each file whatever the profile's file masks (the
// parts have made-up names), "O" gives every scanned file a status line, so a file passed over
// shows as one without a line.
constexpr const char* kScanEveryFileOptions = "*|O|";
// The folder of a batch holds its small units as archive members: archives are opened whatever
// the profile says ("A-").
constexpr const char* kScanArchivesToo = "*|O|A-|";

// Sends `request` on `fd` and reads the reply messages up to the final one; a question is answered
// "y". Returns the final class (0 to 9), kCheckClosedEarly or kCheckFailed (logged); `answer`
// gets the text of the last message, `*final_reply` the final message.
int Converse(int fd, const std::string& request, const FilterSettings& s, TextBuffer* answer,
             ControlReply* final_reply) {
  ExchangeLimits limits;
  limits.read_timeout_ms = static_cast<long long>(s.read_timeout) * 1000;
  limits.write_wait_ms = kPeerWriteWaitMs;
  limits.max_text = static_cast<std::uint32_t>(kMaxPeerLength);
  limits.question_answer = 'y';
  limits.waits = CheckWaits();
  Exchange exchange = ExchangeWithin(fd, request, limits);
  if (exchange.messages > 0) {
    *answer = TextBuffer();
    (void)AppendView(answer, exchange.last.text);
  }
  switch (exchange.end) {
    case kExchangeFinal:
      *final_reply = std::move(exchange.last);
      return final_reply->status - '0';
    case kExchangeWriteFailed:
      LogError(kWriteError, std::strerror(exchange.error));
      return kCheckFailed;
    case kExchangeReadFailed:
      LogError(kReadError, std::strerror(exchange.error));
      return kCheckFailed;
    case kExchangeClosed:
      return kCheckClosedEarly;
    case kExchangeEndedEarly:
      LogError(kReadError, "the reply ended early");
      return kCheckFailed;
    default:
      LogError(kReadError, ProtocolCodeText(exchange.error));
      return kCheckFailed;
  }
}

// The request that has the service scan `object` (a file or a folder) with `options`; the name
// is escaped as the objects text needs, so any folder's path travels whole.
int ScanEveryFileRequest(const std::string& object, const char* options, std::string* request) {
  return BuildControlRequest(kRequestFlagKeeper, FormatRequestTimeStamp(std::time(nullptr)),
                             BuildForwardedCommandLine(options, BuildObjectsText({object})), true,
                             request);
}

// Calls `take` with the object name and the status text (trailing blanks cut) of each reply line.
void ForEachStatusLine(std::string_view answer,
                       const std::function<void(std::string_view, std::string_view)>& take) {
  std::size_t start = 0;
  while (start < answer.size()) {
    std::size_t end = answer.find('\n', start);
    if (end == std::string_view::npos) end = answer.size();
    const std::string_view line = answer.substr(start, end - start);
    start = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view status = line.substr(tab + 1);
    while (!status.empty() && (status.back() == ' ' || status.back() == '\r')) {
      status.remove_suffix(1);
    }
    take(line.substr(0, tab), status);
  }
}

// `object` less an "  Entry #" suffix.
std::string_view OuterObject(std::string_view object) {
  const std::size_t entry = object.find("  Entry #");
  if (entry != std::string_view::npos) object = object.substr(0, entry);
  return object;
}

}  // namespace

std::vector<std::string_view> StatusesOf(std::string_view answer, std::string_view path) {
  std::vector<std::string_view> statuses;
  ForEachStatusLine(answer, [&](std::string_view object, std::string_view status) {
    object = OuterObject(object);
    // The object itself, or a member inside it.
    if (object.substr(0, path.size()) != path) return;
    if (object.size() == path.size() || object[path.size()] == '/') statuses.push_back(status);
  });
  return statuses;
}

bool StatusesClean(const std::vector<std::string_view>& statuses) {
  if (statuses.empty()) return false;
  for (const std::string_view status : statuses) {
    // An archive is checked alone: inside the batch's own archive it sits one level deeper,
    // and what lies at the deepest level might not be unpacked.
    if (status != "ok.") return false;
  }
  return true;
}

int SocketCheck(const TextBuffer& data, TextBuffer* answer, TextBuffer* cured,
                const FilterSettings& s) {
  // An empty object holds nothing to find (and the service passes it over unscanned).
  if (data.Length() == 0) return kResultClean;
  UniqueFd sock;
  if (ConnectService(s, &sock) != 0) return kCheckFailed;
  TempPath temp;
  UniqueFd file;
  const int created = TempPath::CreateFile(s.temp_path + "/tezcheckXXXXXX", &temp, &file);
  if (created != 0) {
    LogError("Can't open temp file : %s (1) %s", std::strerror(created),
             EscapeLogValue(s.temp_path + "/tezcheckXXXXXX").c_str());
    return kCheckFailed;
  }
  // Removes the request segment when the service did not take it (a failed request, a stop).
  ShmSegment segment;
  bool shared = s.connect == 's' || s.connect == 'S';
  key_t key = -1;
  std::string payload;
  std::int32_t flags = 0;
  const std::string_view bytes = data.View();
  if (shared) {
    key = ftok(temp.Path().c_str(), 'D');
    if (key == -1) {
      LogError(kConnectError, std::strerror(errno));
      return kCheckFailed;
    }
    const int published = SharedObjectPublish(key, bytes, std::string_view(), nullptr);
    if (published == kSharedObjectExists) {
      // Someone else's segment holds the key: the file form needs no key.
      shared = false;
    } else if (published != kProtocolOk) {
      LogError(kConnectError, ProtocolCodeText(published));
      return kCheckFailed;
    } else {
      segment.HoldKey(key);
      flags = kRequestFlagSharedObject | kRequestFlagKeeper;
      payload = BuildSharedObjectReference(key, static_cast<std::uint32_t>(bytes.size()));
    }
  }
  if (!shared) {
    if (WriteAll(file.Get(), bytes.data(), bytes.size()) != 0 || file.Close() != 0) {
      LogError("Can't open temp file : %s (1) %s", std::strerror(errno),
               EscapeLogValue(temp.Path()).c_str());
      return kCheckFailed;
    }
  }
  file.Reset();
  std::string request;
  const int built = shared ? BuildControlRequest(flags, FormatRequestTimeStamp(std::time(nullptr)),
                                                 payload, true, &request)
                           : ScanEveryFileRequest(temp.Path(), kScanEveryFileOptions, &request);
  if (built != kProtocolOk) {
    LogError(kWriteError, std::strerror(ENAMETOOLONG));
    return kCheckFailed;
  }
  ControlReply reply;
  const int result = Converse(sock.Get(), request, s, answer, &reply);
  if (result == kCheckFailed) return kCheckFailed;
  bool have_cured = false;
  if (result != kCheckClosedEarly && (reply.flags & kReplyHasCuredLength) != 0 && shared) {
    if (reply.cured_length > kMaxPeerLength) {
      LogError(kReadError, ProtocolCodeText(kSharedObjectTooLarge));
      return kCheckFailed;
    }
    if (segment.StillUnder(key)) {
      LogError(kReadError, "the request segment was not taken");
      return kCheckFailed;
    }
    std::string cured_data;
    const int taken =
        SharedObjectTake(key, reply.cured_length, geteuid(), true, &cured_data, kMaxPeerLength);
    if (taken == kProtocolOk) {
      have_cured = AppendView(cured, cured_data);
    } else {
      LogError(kConnectError, ProtocolCodeText(taken));
    }
  }
  sock.Reset();
  // A file the service passed over has no status line: it was not scanned, whatever the class.
  // The answer shows each name as its report does (a backslash written "\x5C").
  if (!shared && result != kCheckClosedEarly && IsFinalCheckClass(result) &&
      StatusesOf(answer->View(), EscapeControlChars(temp.Path().c_str())).empty()) {
    LogError("Not scanned by TezDaemon: %s", EscapeLogValue(temp.Path()).c_str());
    return kCheckNotScanned;
  }
  const bool cured_class = VerdictOfClass(result) == ClassVerdict::kCured;
  if (cured_class && !shared) have_cured = ReadWholeFile(temp.Path(), cured);
  if (cured_class && !have_cured) {
    LogError(kReadError, "no cured data");
    return kCheckFailed;
  }
  segment.Remove();
  (void)temp.Remove();
  return result;
}

int SocketCheckFolder(const std::string& folder, const std::vector<std::string>& names,
                      std::vector<bool>* clean, const FilterSettings& s) {
  clean->assign(names.size(), false);
  if (names.empty()) return 0;
  UniqueFd sock;
  if (ConnectService(s, &sock) != 0) return kCheckFailed;
  std::string request;
  if (ScanEveryFileRequest(folder, kScanArchivesToo, &request) != kProtocolOk) return kCheckFailed;
  TextBuffer answer;
  ControlReply reply;
  const int result = Converse(sock.Get(), request, s, &answer, &reply);
  if (!IsFinalCheckClass(result)) return kCheckFailed;
  // Each line is filed under the unit it names: the unit's path in the folder, or a member
  // inside it.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < names.size(); ++i) index.emplace(names[i], i);
  std::vector<std::vector<std::string_view>> statuses(names.size());
  // The answer shows each name as its report does (a backslash written "\x5C").
  const std::string prefix = EscapeControlChars(folder.c_str()) + "/";
  ForEachStatusLine(answer.View(), [&](std::string_view object, std::string_view status) {
    object = OuterObject(object);
    if (object.substr(0, prefix.size()) != prefix) return;
    const std::string_view rest = object.substr(prefix.size());
    for (std::size_t end = rest.find('/');; end = rest.find('/', end + 1)) {
      const auto found = index.find(rest.substr(0, end));
      if (found != index.end()) {
        statuses[found->second].push_back(status);
        return;
      }
      if (end == std::string_view::npos) return;
    }
  });
  for (std::size_t i = 0; i < names.size(); ++i) (*clean)[i] = StatusesClean(statuses[i]);
  return 0;
}
