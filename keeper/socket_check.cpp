#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "keeper/part_check.h"
#include "keeper/wire_io.h"
#include "protocol/control_protocol.h"
#include "support/fd_io.h"
#include "support/temp_path.h"
#include "support/unique_fd.h"
#include "textsub/filter_log.h"

namespace {

constexpr const char* kConnectError = "Connect error (may be TEZDaemon not run ?): %s";
constexpr const char* kReadError = "Can't read from TezDaemon (may be TEZDaemon corrupted ?): %s";
constexpr const char* kWriteError = "Can't write to TezDaemon (may be TEZDaemon corrupted ?): %s";

// Removes the request segment when the service did not take it (a failed request, a stop). The
// segment is known by its id and its creator, never by the key alone: another filter's segment
// may come to hold the same key once ours is gone.
class SegmentGuard {
 public:
  SegmentGuard() = default;
  ~SegmentGuard() { Remove(); }
  SegmentGuard(const SegmentGuard&) = delete;
  SegmentGuard& operator=(const SegmentGuard&) = delete;
  void Hold(key_t key) { id_ = shmget(key, 0, 0); }
  // True while `key` still names the request segment: the service never took it, so what the key
  // holds is not cured data.
  bool StillUnder(key_t key) const {
    shmid_ds info{};
    return id_ >= 0 && shmget(key, 0, 0) == id_ && shmctl(id_, IPC_STAT, &info) == 0 &&
           info.shm_cpid == getpid();
  }
  void Remove() {
    if (id_ < 0) return;
    shmid_ds info{};
    if (shmctl(id_, IPC_STAT, &info) == 0 && info.shm_cpid == getpid() &&
        info.shm_perm.cuid == geteuid()) {
      (void)shmctl(id_, IPC_RMID, nullptr);
    }
    id_ = -1;
  }

 private:
  int id_ = -1;
};

int ConnectService(const FilterSettings& s, UniqueFd* fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (s.socket_path.size() >= sizeof address.sun_path) {
    LogError(kConnectError, std::strerror(ENAMETOOLONG));
    return kCheckFailed;
  }
  std::memcpy(address.sun_path, s.socket_path.c_str(), s.socket_path.size() + 1);
  fd->Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd->Valid()) {
    LogError("Socket error: %s", std::strerror(errno));
    return kCheckFailed;
  }
  const int error = ConnectWithin(fd->Get(), reinterpret_cast<const sockaddr*>(&address),
                                  sizeof address, s.connect_timeout);
  if (error != 0) {
    LogError(kConnectError, std::strerror(error));
    return kCheckFailed;
  }
  return 0;
}

bool ReadWholeFile(const std::string& path, TextBuffer* out) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxPeerLength) {
    return false;
  }
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  if (ReadFull(fd.Get(), data.data(), data.size()) != static_cast<long>(data.size())) return false;
  return AppendView(out, data);
}

}  // namespace

bool IsFinalCheckClass(int result) {
  return result == 0 || result == 2 || result == 3 || result == 4 || result == 5 || result == 6 ||
         result == 8;
}

int SocketCheck(const TextBuffer& data, TextBuffer* answer, TextBuffer* cured,
                const FilterSettings& s) {
  UniqueFd sock;
  if (ConnectService(s, &sock) != 0) return kCheckFailed;
  // A request names the file with "\" as an escape: a backslash in the folder could not travel.
  if (s.temp_path.find('\\') != std::string::npos) {
    LogError("Can't open temp file : %s (1) %s", std::strerror(EINVAL),
             EscapeLogValue(s.temp_path).c_str());
    return kCheckFailed;
  }
  TempPath temp;
  UniqueFd file;
  const int created = TempPath::CreateFile(s.temp_path + "/tezcheckXXXXXX", &temp, &file);
  if (created != 0) {
    LogError("Can't open temp file : %s (1) %s", std::strerror(created),
             EscapeLogValue(s.temp_path + "/tezcheckXXXXXX").c_str());
    return kCheckFailed;
  }
  SegmentGuard segment;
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
      segment.Hold(key);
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
    payload = temp.Path();
  }
  file.Reset();
  std::string request;
  if (BuildControlRequest(flags, FormatRequestTimeStamp(std::time(nullptr)), payload, true,
                          &request) != kProtocolOk) {
    LogError(kWriteError, std::strerror(ENAMETOOLONG));
    return kCheckFailed;
  }
  const int written = WriteWhole(sock.Get(), request.data(), request.size());
  if (written != 0) {
    LogError(kWriteError, std::strerror(written));
    return kCheckFailed;
  }
  std::string received;
  int result = kCheckClosedEarly;
  bool have_cured = false;
  for (;;) {
    ControlReply reply;
    std::size_t consumed = 0;
    const int parsed = ParseReplyMessage(received.data(), received.size(),
                                         static_cast<std::uint32_t>(kMaxPeerLength), &reply, &consumed);
    if (parsed == kReplyTruncated) {
      char block[65536];
      const long n = ReadWithin(sock.Get(), block, sizeof block, s.read_timeout);
      if (n < 0) {
        LogError(kReadError, std::strerror(errno));
        return kCheckFailed;
      }
      if (n == 0) {
        if (!received.empty()) {
          LogError(kReadError, "the reply ended early");
          return kCheckFailed;
        }
        break;  // closed without a final status word
      }
      received.append(block, static_cast<std::size_t>(n));
      continue;
    }
    if (parsed != kProtocolOk) {
      LogError(kReadError, ProtocolCodeText(parsed));
      return kCheckFailed;
    }
    received.erase(0, consumed);
    (void)AppendView(answer, reply.text);
    if (reply.status == kReplyQuestion) {
      const int sent = WriteWhole(sock.Get(), "y", 1);
      if (sent != 0) LogError(kWriteError, std::strerror(sent));
      *answer = TextBuffer();
      continue;
    }
    result = reply.status - '0';
    if ((reply.flags & kReplyHasCuredLength) != 0 && shared) {
      if (reply.cured_length > kMaxPeerLength) {
        LogError(kReadError, ProtocolCodeText(kSharedObjectTooLarge));
        return kCheckFailed;
      }
      if (segment.StillUnder(key)) {
        LogError(kReadError, "the request segment was not taken");
        return kCheckFailed;
      }
      std::string cured_data;
      const int taken = SharedObjectTake(key, reply.cured_length, geteuid(), true, &cured_data,
                                         kMaxPeerLength);
      if (taken == kProtocolOk) {
        have_cured = AppendView(cured, cured_data);
      } else {
        LogError(kConnectError, ProtocolCodeText(taken));
      }
    }
    break;
  }
  sock.Reset();
  if (result == 5 && !shared) have_cured = ReadWholeFile(temp.Path(), cured);
  if (result == 5 && !have_cured) {
    LogError(kReadError, "no cured data");
    return kCheckFailed;
  }
  segment.Remove();
  (void)temp.Remove();
  return result;
}
