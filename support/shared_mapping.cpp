/*
 * One address and size pair stands for ownership, with a null address meaning none; moves and
 * Release empty the source so that a mapping is not unmapped twice.
 */
#include "support/shared_mapping.h"

#include <sys/mman.h>

#include <cerrno>
#include <utility>

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  if (this != &other) {
    Reset();
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

int SharedMapping::Map(std::size_t size) {
  Reset();
  if (size == 0) return EINVAL;
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  // MAP_FAILED is not null, so storing it would make Reset try to unmap it.
  if (address == MAP_FAILED) return errno;
  address_ = address;
  size_ = size;
  return 0;
}

void* SharedMapping::Release() {
  size_ = 0;
  return std::exchange(address_, nullptr);
}

void SharedMapping::Reset() {
  if (address_ != nullptr) munmap(address_, size_);
  address_ = nullptr;
  size_ = 0;
}
