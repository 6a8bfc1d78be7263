// Memory files: temporary files kept in the process's memory, under names that HostTempFileName
// registered. A process-wide singly linked registry.
#pragma once

#include <cstdint>

class PointerArray;

constexpr std::uint32_t kMemoryFileBlockSize = 16384;

struct MemoryFileNode {
  char* name;              // HostAllocInternal copy
  PointerArray* blocks;    // kMemoryFileBlockSize-byte blocks; null until the first open
  std::uint32_t capacity;  // bytes held by the blocks
  std::uint32_t size;      // bytes written
  std::int32_t memory;     // 1 once HostTempFileName registered the name
  std::int32_t users;      // open handles
  MemoryFileNode* next;
  // 1 once deleted by name while handles were open: out of the registry, freed with its last user.
  std::int32_t orphan;
};

// The registered node of `name` (memory flag 1), or null.
MemoryFileNode* MemoryFileFind(const char* name);
// True when `name` is in the registry.
bool MemoryFileRegistered(const char* name);
// Registers `name` with its memory flag set; an existing node is kept. Null when short of memory.
MemoryFileNode* MemoryFileRegister(const char* name);
// Appends a node for `name` even when one exists (a name registered twice). Null when short of
// memory.
MemoryFileNode* MemoryFileAppend(const char* name);
// Removes every node of `name` from the registry; nodes still open become orphans freed by their
// last MemoryFileRelease. Returns the number removed.
int MemoryFileRemove(const char* name);
// Gives the node its blocks when it has none (one zeroed block). False when short of memory.
bool MemoryFilePrepare(MemoryFileNode* node);
// Drops one user; frees an orphan with its last user.
void MemoryFileRelease(MemoryFileNode* node);
// Copies up to `count` bytes from `position` (not beyond the size) into `buffer`; returns the
// count.
std::uint32_t MemoryFileRead(const MemoryFileNode* node, std::uint32_t position, void* buffer,
                             std::uint32_t count);
// No limit for MemoryFileWrite.
constexpr std::uint64_t kMemoryFileNoLimit = ~0ull;
// Writes `count` bytes at `position` (at most the size), growing the blocks within `limit_bytes`.
// False, changing nothing, when the position lies beyond the size, the limit would be passed or
// memory is short.
bool MemoryFileWrite(MemoryFileNode* node, std::uint32_t position, const void* data,
                     std::uint32_t count, std::uint64_t limit_bytes);
// The number of nodes in the registry (for tests).
int MemoryFileCount();
