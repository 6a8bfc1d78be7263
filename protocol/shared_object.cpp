/*
 * Moves data between processes through System V shared-memory segments named by a key. Both
 * publishing forms go through one template and both taking forms through another; the callbacks
 * they pass only copy the bytes, from memory or a descriptor on one side and into a string or a
 * descriptor on the other. Publishing creates the segment, writes header, data and version text,
 * detaches, and hands the segment over last. Taking checks ownership, then the sizes, then the
 * header's own length before the callback sees a byte, and removes the segment at the end if
 * asked.
 */
#include "protocol/shared_object.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support/fd_io.h"
#include "support/shm_attachment.h"

namespace {

constexpr std::uint32_t kAllBits32 = 0xFFFFFFFFu;

// `fill` gets the address just after the header and must write exactly `data_length` bytes there,
// returning false when it cannot.
template <typename Fill>
int PublishWith(std::int32_t key, std::uint32_t data_length, std::string_view trailer,
                const SharedObjectOwner* give_to, Fill fill) {
  if (!UsableSharedObjectKey(key)) return kRequestBadKey;
  // The header's length counts the whole room of the version text, not the text's own size: 5 data
  // bytes with a trailer give 5 + 256 = 261.
  std::uint64_t header_length =
      static_cast<std::uint64_t>(data_length) + (trailer.empty() ? 0 : kVersionTextRoom);
  // The bound keeps the rounded segment size at or below 2^32, which still does not fit a 32-bit
  // size_t, hence the second check below.
  if (header_length > kAllBits32 - 4096) return kSharedObjectTooSmall;
  std::uint64_t size = SharedObjectSegmentSize(static_cast<std::uint32_t>(header_length));
  if (size > std::numeric_limits<std::size_t>::max()) return kSharedObjectTooSmall;
  // IPC_EXCL makes shmget fail on an existing segment instead of returning it, so the failure
  // paths below can only remove a segment created here.
  int id =
      shmget(static_cast<key_t>(key), static_cast<std::size_t>(size), IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) return errno == EEXIST ? kSharedObjectExists : kSharedObjectCreateFailed;
  auto fail = [id](int code) {
    shmctl(id, IPC_RMID, nullptr);
    return code;
  };
  ShmAttachment attachment;
  if (attachment.Attach(id, 0) != 0) return fail(kSharedObjectCreateFailed);
  char* base = static_cast<char*>(attachment.Get());
  SharedObjectHeader header{};
  header.data_length = static_cast<std::uint32_t>(header_length);
  header.key = key;
  std::memcpy(base, &header, sizeof header);
  // On failure the mapping goes before the removal, as the kernel keeps a removed segment until
  // its last detach.
  if (!fill(base + kSharedObjectDataOffset)) {
    (void)attachment.Detach();
    return fail(kSharedObjectSourceFailed);
  }
  if (!trailer.empty()) {
    // The version text goes after the data, so that it never covers a cured object.
    std::size_t n = trailer.size() < kVersionTextRoom - 1 ? trailer.size() : kVersionTextRoom - 1;
    char* room = base + kSharedObjectDataOffset + data_length;
    std::memcpy(room, trailer.data(), n);
    room[n] = '\0';
  }
  // The segment changes hands only after it is completely written and detached, so its new owner
  // cannot find it half filled.
  if (attachment.Detach() != 0) return fail(kSharedObjectCreateFailed);
  if (give_to != nullptr) {
    shmid_ds ds{};
    // IPC_SET takes uid, gid and mode together, so the present values are read first. The
    // creator's uid stays as it was, which is why a taker also accepts a creator of 0.
    if (shmctl(id, IPC_STAT, &ds) != 0) return fail(kSharedObjectCreateFailed);
    ds.shm_perm.uid = give_to->uid;
    ds.shm_perm.gid = give_to->gid;
    ds.shm_perm.mode = 0600;
    if (shmctl(id, IPC_SET, &ds) != 0) return fail(kSharedObjectCreateFailed);
  }
  return kProtocolOk;
}

template <typename Sink>
int TakeWith(std::int32_t key, std::uint32_t stated_length, uid_t owner, bool remove,
             std::uint64_t max_length, Sink sink) {
  if (!UsableSharedObjectKey(key)) return kRequestBadKey;
  int id = shmget(static_cast<key_t>(key), 0, 0);
  if (id < 0) return errno == ENOENT ? kSharedObjectMissing : kSharedObjectAttachFailed;
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) != 0) return kSharedObjectAttachFailed;
  // Only the owner's own segment is used, and only it is removed: a segment someone else made
  // under the key is left alone.
  if (ds.shm_perm.uid != owner || (ds.shm_perm.cuid != owner && ds.shm_perm.cuid != 0)) {
    return kSharedObjectForeign;
  }
  // Each return after the ownership check goes through here, so a refused segment is removed too.
  // An earlier error code wins over a failed removal.
  auto finish = [&](int code) {
    if (remove && shmctl(id, IPC_RMID, nullptr) != 0 && code == kProtocolOk) {
      return static_cast<int>(kSharedObjectRemoveFailed);
    }
    return code;
  };
  const std::uint64_t real_size = ds.shm_segsz;
  // Even a stated length of 0 demands 28 bytes, so the header can be read in full below: an 8-byte
  // segment is refused here.
  if (static_cast<std::uint64_t>(stated_length) + kSharedObjectDataOffset > real_size) {
    return finish(kSharedObjectTooSmall);
  }
  // Checked before anything is attached or copied: the data is copied into memory and a file.
  if (stated_length > max_length) return finish(kSharedObjectTooLarge);
  ShmAttachment attachment;
  if (attachment.Attach(id, SHM_RDONLY) != 0) return finish(kSharedObjectAttachFailed);
  const char* base = static_cast<const char*>(attachment.Get());
  // The length is checked and used from this one copy, so a write to the segment in between cannot
  // change it after the check.
  SharedObjectHeader header;
  std::memcpy(&header, base, sizeof header);
  int code = kProtocolOk;
  if (static_cast<std::uint64_t>(header.data_length) + kSharedObjectDataOffset > real_size) {
    code = kSharedObjectTooSmall;
  } else if (header.data_length > max_length) {
    code = kSharedObjectTooLarge;
  } else if (!sink(base + kSharedObjectDataOffset, header.data_length)) {
    code = kSharedObjectSourceFailed;
  }
  if (attachment.Detach() != 0 && code == kProtocolOk) code = kSharedObjectRemoveFailed;
  return finish(code);
}

}  // namespace

bool UsableSharedObjectKey(std::int32_t key) { return key != 0 && key != -1; }

// A length of 4064 gives 4096 and still fits one page; 4065 gives 4097 and takes 8192. The sum is
// made in 64 bits, as it would wrap for lengths near 2^32.
std::uint64_t SharedObjectSegmentSize(std::uint32_t header_length) {
  return (static_cast<std::uint64_t>(header_length) + 32 + 4095) / 4096 * 4096;
}

int SharedObjectPublish(std::int32_t key, std::string_view data, std::string_view trailer,
                        const SharedObjectOwner* give_to) {
  if (data.size() > kAllBits32) return kSharedObjectTooSmall;
  return PublishWith(key, static_cast<std::uint32_t>(data.size()), trailer, give_to,
                     [&data](char* dst) {
                       if (!data.empty()) std::memcpy(dst, data.data(), data.size());
                       return true;
                     });
}

int SharedObjectPublishFromFd(std::int32_t key, int fd, std::uint32_t length,
                              std::string_view trailer, const SharedObjectOwner* give_to) {
  return PublishWith(key, length, trailer, give_to, [fd, length](char* dst) {
    // A short read counts as a failure, just as a read error does, so no partly filled object is
    // published.
    return ReadFull(fd, dst, length) == static_cast<long>(length);
  });
}

int SharedObjectTake(std::int32_t key, std::uint32_t stated_length, uid_t owner, bool remove,
                     std::string* data, std::uint64_t max_length) {
  // Emptied first, so a refused take leaves no old content in the string.
  data->clear();
  return TakeWith(key, stated_length, owner, remove, max_length,
                  [data](const char* src, std::uint32_t n) {
                    data->assign(src, n);
                    return true;
                  });
}

int SharedObjectTakeToFd(std::int32_t key, std::uint32_t stated_length, uid_t owner, bool remove,
                         int fd, std::uint32_t* length, std::uint64_t max_length) {
  *length = 0;
  return TakeWith(key, stated_length, owner, remove, max_length,
                  [fd, length](const char* src, std::uint32_t n) {
                    *length = n;
                    // The length is set before the write, so it is also filled in when the write
                    // fails; after a refusal it stays 0.
                    return WriteAll(fd, src, n) == 0;
                  });
}
