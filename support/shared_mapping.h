// SharedMapping: a move-only owner of an anonymous shared mapping, zero-filled and shared with
// every process forked while it is mapped (no system object outlives the processes); unmapped when
// the owner ends.
#pragma once

#include <cstddef>

class SharedMapping {
 public:
  SharedMapping() = default;
  // Takes charge of unmapping `size` bytes at `address` (from Release, or null: holds nothing).
  SharedMapping(void* address, std::size_t size) : address_(address), size_(size) {}
  ~SharedMapping() { Reset(); }
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  SharedMapping(SharedMapping&& other) noexcept;
  // Unmaps what is held first, then takes over `other`'s mapping.
  SharedMapping& operator=(SharedMapping&& other) noexcept;

  // Maps `size` bytes readable and writable (what was held before is unmapped first). Returns 0,
  // EINVAL for a size of 0, or the errno of mmap (nothing is then held).
  [[nodiscard]] int Map(std::size_t size);
  // The first byte of the mapping, or null when nothing is held.
  void* Get() const { return address_; }
  // The size mapped (0 when nothing is held).
  std::size_t Size() const { return size_; }
  // Gives the mapping up without unmapping it; returns its address (null when none was held).
  void* Release();
  // Unmaps the mapping held, if any, in this process (other processes keep theirs).
  void Reset();

 private:
  void* address_ = nullptr;
  std::size_t size_ = 0;
};
