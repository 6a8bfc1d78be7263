/*
 * Holds named files in memory: a linked list of nodes, each storing its bytes in equal blocks of
 * kMemoryFileBlockSize. A node starts without blocks; MemoryFilePrepare must give it the first one
 * before MemoryFileWrite accepts data, and reads return nothing until then. Writes add blocks as
 * the file grows. Removing a name unlinks its node at once, but a node that still has users is
 * freed only by the last MemoryFileRelease.
 */
#include "engine/memory_file.h"

#include <cstring>

#include "engine/host_memory.h"
#include "support/pointer_array.h"

namespace {

// Both are null when the list is empty. The tail lets an append skip the walk, so every unlink
// must keep it right.
MemoryFileNode* g_head = nullptr;
MemoryFileNode* g_tail = nullptr;

// The array holds bare pointers, so each block is freed before the array that lists them.
void FreeBlocks(MemoryFileNode* node) {
  if (node->blocks == nullptr) return;
  for (std::int32_t i = 0; i < node->blocks->Count(); ++i) HostFreeInternal(node->blocks->Get(i));
  node->blocks->Destroy(1);
  node->blocks = nullptr;
  node->capacity = 0;
}

void FreeNode(MemoryFileNode* node) {
  FreeBlocks(node);
  HostFreeInternal(node->name);
  HostFreeInternal(node);
}

// Adds one zero-filled block. Capacity grows only after the array has taken the block, so it stays
// equal to the block count times the block size.
bool AddBlock(MemoryFileNode* node) {
  void* block = HostAllocInternal(kMemoryFileBlockSize);
  if (block == nullptr) return false;
  std::memset(block, 0, kMemoryFileBlockSize);
  if (node->blocks->Add(block) < 0) {
    HostFreeInternal(block);
    return false;
  }
  node->capacity += kMemoryFileBlockSize;
  return true;
}

}  // namespace

// Unlike MemoryFileRegistered, passes over nodes whose memory flag is not 1.
MemoryFileNode* MemoryFileFind(const char* name) {
  if (name == nullptr) return nullptr;
  for (MemoryFileNode* n = g_head; n != nullptr; n = n->next) {
    if (n->memory == 1 && std::strcmp(n->name, name) == 0) return n;
  }
  return nullptr;
}

bool MemoryFileRegistered(const char* name) {
  if (name == nullptr) return false;
  for (MemoryFileNode* n = g_head; n != nullptr; n = n->next) {
    if (std::strcmp(n->name, name) == 0) return true;
  }
  return false;
}

// Does not look for the name first, so two calls with one name make two nodes; MemoryFileRegister
// is the call that reuses a node.
MemoryFileNode* MemoryFileAppend(const char* name) {
  if (name == nullptr) return nullptr;
  std::size_t length = std::strlen(name);
  if (length >= 0xFFFFFFFEu) return nullptr;
  auto* node = static_cast<MemoryFileNode*>(HostAllocInternal(sizeof(MemoryFileNode)));
  if (node == nullptr) return nullptr;
  // Zeroing leaves the node with no blocks, size, users or successor, which the other functions
  // rely on.
  std::memset(node, 0, sizeof *node);
  node->name = static_cast<char*>(HostAllocInternal(static_cast<std::uint32_t>(length)));
  if (node->name == nullptr) {
    HostFreeInternal(node);
    return nullptr;
  }
  std::memcpy(node->name, name, length + 1);
  node->memory = 1;
  if (g_tail == nullptr) {
    g_head = node;
  } else {
    g_tail->next = node;
  }
  g_tail = node;
  return node;
}

MemoryFileNode* MemoryFileRegister(const char* name) {
  if (name == nullptr) return nullptr;
  for (MemoryFileNode* n = g_head; n != nullptr; n = n->next) {
    if (std::strcmp(n->name, name) == 0) {
      n->memory = 1;
      return n;
    }
  }
  return MemoryFileAppend(name);
}

// Walks the whole list because a name can occur more than once, and returns how many nodes were
// unlinked.
int MemoryFileRemove(const char* name) {
  if (name == nullptr) return 0;
  int removed = 0;
  MemoryFileNode* previous = nullptr;
  MemoryFileNode* n = g_head;
  while (n != nullptr) {
    // Taken before the node is unlinked or freed, since its own link cannot be used afterwards.
    MemoryFileNode* next = n->next;
    if (std::strcmp(n->name, name) == 0) {
      if (previous == nullptr) {
        g_head = next;
      } else {
        previous->next = next;
      }
      // Removing the only node makes the tail null, which tells the next append to set the head.
      if (g_tail == n) g_tail = previous;
      n->next = nullptr;
      // An open handle still points at the node: it lives on outside the registry until its last
      // user closes it.
      if (n->users > 0) {
        n->orphan = 1;
        n->memory = 0;
      } else {
        FreeNode(n);
      }
      ++removed;
    } else {
      previous = n;
    }
    n = next;
  }
  return removed;
}

// Can be called again without harm: a node with blocks is left as it is. After a failure blocks is
// null again, so a later call starts afresh.
bool MemoryFilePrepare(MemoryFileNode* node) {
  if (node->blocks != nullptr) return true;
  node->blocks = NewPointerArray();
  if (node->blocks == nullptr) return false;
  node->capacity = 0;
  if (!AddBlock(node)) {
    node->blocks->Destroy(1);
    node->blocks = nullptr;
    return false;
  }
  return true;
}

// May free the node, so the caller must not use the pointer afterwards.
void MemoryFileRelease(MemoryFileNode* node) {
  if (node == nullptr) return;
  if (node->users > 0) --node->users;
  if (node->orphan != 0 && node->users == 0) FreeNode(node);
}

std::uint32_t MemoryFileRead(const MemoryFileNode* node, std::uint32_t position, void* buffer,
                             std::uint32_t count) {
  if (node->blocks == nullptr || position >= node->size) return 0;
  // Cutting count to what is left keeps position + done below size, so the sum cannot wrap and
  // each block index exists.
  std::uint32_t available = node->size - position;
  if (count > available) count = available;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    std::uint32_t at = position + done;
    std::uint32_t offset = at % kMemoryFileBlockSize;
    // A piece ends at the block's edge. With blocks of 4096 bytes, 30 bytes at position 4090 go as
    // 6 from block 0 and 24 from block 1.
    std::uint32_t piece = kMemoryFileBlockSize - offset;
    if (piece > count - done) piece = count - done;
    auto* block = static_cast<const std::uint8_t*>(
        node->blocks->Get(static_cast<std::int32_t>(at / kMemoryFileBlockSize)));
    std::memcpy(out + done, block + offset, piece);
    done += piece;
  }
  return done;
}

bool MemoryFileWrite(MemoryFileNode* node, std::uint32_t position, const void* data,
                     std::uint32_t count, std::uint64_t limit_bytes) {
  if (count == 0) return true;
  // A write may start at the end of the file but not beyond it, so no gap of unwritten bytes can
  // arise.
  if (node->blocks == nullptr || position > node->size) return false;
  // Summed in 64 bits: 0xFFFFFFF0 + 0x20 gives 0x100000010 and is refused, where 32 bits would
  // wrap to 0x10. The limit applies to the file's resulting end, not to this write's count.
  std::uint64_t end = static_cast<std::uint64_t>(position) + count;
  if (end > 0xFFFFFFFFull) return false;
  if (end > limit_bytes) return false;
  if (end > node->capacity) {
    std::int32_t old_count = node->blocks->Count();
    std::uint32_t old_capacity = node->capacity;
    while (node->capacity < end) {
      if (!AddBlock(node)) {
        // Give back what this write added, so a refused write changes nothing.
        for (std::int32_t i = node->blocks->Count() - 1; i >= old_count; --i) {
          HostFreeInternal(node->blocks->Get(i));
        }
        node->blocks->Remove(old_count, node->blocks->Count() - old_count);
        node->capacity = old_capacity;
        return false;
      }
    }
  }
  auto* in = static_cast<const std::uint8_t*>(data);
  std::uint32_t done = 0;
  while (done < count) {
    std::uint32_t at = position + done;
    std::uint32_t offset = at % kMemoryFileBlockSize;
    std::uint32_t piece = kMemoryFileBlockSize - offset;
    if (piece > count - done) piece = count - done;
    auto* block = static_cast<std::uint8_t*>(
        node->blocks->Get(static_cast<std::int32_t>(at / kMemoryFileBlockSize)));
    std::memcpy(block + offset, in + done, piece);
    done += piece;
  }
  // Overwriting inside the file leaves its size alone; only a write past the old end raises it.
  if (end > node->size) node->size = static_cast<std::uint32_t>(end);
  return true;
}

// Counts each node in the list, duplicates included and whatever its memory flag; removed nodes
// that are still open are not in it.
int MemoryFileCount() {
  int count = 0;
  for (MemoryFileNode* n = g_head; n != nullptr; n = n->next) ++count;
  return count;
}
