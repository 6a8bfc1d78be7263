/*
 * Both owners keep a single handle with an "empty" value, null for an attachment and -1 for a
 * segment, and moving swaps that value into the source. Removal also depends on who created the
 * segment.
 */
#include "support/shm_attachment.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

ShmAttachment::ShmAttachment(ShmAttachment&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)) {}

ShmAttachment& ShmAttachment::operator=(ShmAttachment&& other) noexcept {
  if (this != &other) {
    (void)Detach();
    address_ = std::exchange(other.address_, nullptr);
  }
  return *this;
}

int ShmAttachment::Attach(int id, int flags) {
  (void)Detach();
  void* address = shmat(id, nullptr, flags);
  // shmat reports failure as -1, not null.
  if (address == reinterpret_cast<void*>(-1)) return errno;
  address_ = address;
  return 0;
}

int ShmAttachment::Detach() {
  if (address_ == nullptr) return 0;
  // The address is cleared before the result is known, so a failed shmdt is not tried again.
  return shmdt(std::exchange(address_, nullptr)) == 0 ? 0 : errno;
}

ShmSegment::ShmSegment(ShmSegment&& other) noexcept : id_(std::exchange(other.id_, -1)) {}

ShmSegment& ShmSegment::operator=(ShmSegment&& other) noexcept {
  if (this != &other) {
    Remove();
    id_ = std::exchange(other.id_, -1);
  }
  return *this;
}

void ShmSegment::HoldKey(key_t key) {
  Remove();
  // Size 0 and no flags only look the key up; a failure gives -1, the empty value.
  id_ = shmget(key, 0, 0);
}

bool ShmSegment::StillUnder(key_t key) const {
  shmid_ds info{};
  return id_ >= 0 && shmget(key, 0, 0) == id_ && shmctl(id_, IPC_STAT, &info) == 0 &&
         info.shm_cpid == getpid();
}

void ShmSegment::Remove() {
  if (id_ < 0) return;
  shmid_ds info{};
  // A forked child has another process id, so its copy of the owner does not remove the parent's
  // segment.
  if (shmctl(id_, IPC_STAT, &info) == 0 && info.shm_cpid == getpid() &&
      info.shm_perm.cuid == geteuid()) {
    (void)shmctl(id_, IPC_RMID, nullptr);
  }
  id_ = -1;
}
