/*
 * Allocates blocks with one spare byte through malloc and reports failures on standard output;
 * HostAlloc stays silent in a daemon, HostAllocInternal does not.
 */
#include "engine/host_memory.h"

#include <cstdio>
#include <cstdlib>

#include "engine/host_runtime.h"

namespace {

void* AllocPlusOne(std::uint32_t byte_count) {
  // The extra byte leaves room for a terminating zero; a count of 4 GB - 1 cannot have it.
  if (byte_count == 0xFFFFFFFFu) return nullptr;
  // Widening comes before the addition, so the sum is not computed in 32 bits.
  return std::malloc(static_cast<std::size_t>(byte_count) + 1);
}

}  // namespace

void* HostAlloc(std::uint32_t byte_count) {
  void* block = AllocPlusOne(byte_count);
  if (block == nullptr && !HostConfig().daemon) {
    // The cast shows counts from 2 GB up as negative numbers: 0xFFFFFFFF prints as -1.
    std::printf("Error in memalloc size: %d\r\n", static_cast<int>(byte_count));
    std::fflush(stdout);
  }
  return block;
}

void HostFree(void* block) { std::free(block); }

void* HostAllocInternal(std::uint32_t byte_count) {
  void* block = AllocPlusOne(byte_count);
  if (block == nullptr) {
    std::printf("Error in memalloc size: %d(intern)\r\n", static_cast<int>(byte_count));
    std::fflush(stdout);
  }
  return block;
}

void HostFreeInternal(void* block) { std::free(block); }
