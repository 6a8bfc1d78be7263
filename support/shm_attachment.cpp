#include "support/shm_attachment.h"

#include <sys/shm.h>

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
  if (address == reinterpret_cast<void*>(-1)) return errno;
  address_ = address;
  return 0;
}

int ShmAttachment::Detach() {
  if (address_ == nullptr) return 0;
  return shmdt(std::exchange(address_, nullptr)) == 0 ? 0 : errno;
}
