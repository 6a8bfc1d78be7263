// The shared-memory object that carries data between a client and the service in both
// directions: a segment under a key with a 28-byte header and the data after it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/protocol_codes.h"

#pragma pack(push, 1)
struct SharedObjectHeader {
  std::uint8_t unused[16];
  std::uint32_t data_length;
  std::int32_t key;
  std::uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(SharedObjectHeader) == 28);
static_assert(offsetof(SharedObjectHeader, data_length) == 16);
static_assert(offsetof(SharedObjectHeader, key) == 20);

constexpr std::size_t kSharedObjectDataOffset = 28;
// The room kept after the data for the version text.
constexpr std::uint32_t kVersionTextRoom = 256;

// The size of a segment that carries `header_length` bytes after its header: (length + 32) rounded
// up to a multiple of 4096.
std::uint64_t SharedObjectSegmentSize(std::uint32_t header_length);

// Who gets a published segment: its owner and group, when the creator hands it on.
struct SharedObjectOwner {
  uid_t uid;
  gid_t gid;
};

// Creates a new segment under `key` (exclusively, mode 0600) holding the header and `data`. With a
// `trailer` (the version text), kVersionTextRoom bytes follow the data and hold it with its NUL
// (cut to fit), and the header's length counts them. With `give_to`, the segment then belongs to
// that user. Returns kProtocolOk, kRequestBadKey, kSharedObjectExists, kSharedObjectCreateFailed
// or kSharedObjectTooSmall (data longer than a segment may be); on failure no segment is left.
[[nodiscard]] int SharedObjectPublish(std::int32_t key, std::string_view data,
                                      std::string_view trailer, const SharedObjectOwner* give_to);
// The same with the data read from `fd` (`length` bytes from its current position);
// kSharedObjectSourceFailed when they cannot all be read.
[[nodiscard]] int SharedObjectPublishFromFd(std::int32_t key, int fd, std::uint32_t length,
                                            std::string_view trailer,
                                            const SharedObjectOwner* give_to);

// No limit on the length a taker accepts.
constexpr std::uint64_t kAnySharedObjectLength = ~std::uint64_t{0};

// Takes the data of the segment under `key`: the segment must belong to `owner` (owner and
// creator, or creator root) and really be large enough for `stated_length` and for the length its
// header gives, which is the length taken. A stated or header length above `max_length` is
// refused before anything is copied. With `remove`, a segment of that owner is removed, also
// when it was refused. Returns kProtocolOk, kRequestBadKey, kSharedObjectMissing,
// kSharedObjectForeign, kSharedObjectTooSmall, kSharedObjectTooLarge, kSharedObjectAttachFailed
// or kSharedObjectRemoveFailed (the data was taken).
[[nodiscard]] int SharedObjectTake(std::int32_t key, std::uint32_t stated_length, uid_t owner,
                                   bool remove, std::string* data,
                                   std::uint64_t max_length = kAnySharedObjectLength);
// The same, writing the data to `fd`; `*length` gets its length. kSharedObjectSourceFailed when
// the write fails.
[[nodiscard]] int SharedObjectTakeToFd(std::int32_t key, std::uint32_t stated_length, uid_t owner,
                                       bool remove, int fd, std::uint32_t* length,
                                       std::uint64_t max_length = kAnySharedObjectLength);

// True for a key that may name a segment: neither 0 nor -1 (IPC_PRIVATE and ftok's failure).
[[nodiscard]] bool UsableSharedObjectKey(std::int32_t key);
