// Host allocation: the blocks behind EngineAlloc and the host layer's own handles.
#pragma once

#include <cstdint>

// A block of `byte_count` + 1 bytes, or null; on failure prints "Error in memalloc size: %d\r\n"
// on standard output unless the program runs as a daemon.
[[nodiscard]] void* HostAlloc(std::uint32_t byte_count);
// Frees a HostAlloc block; null is allowed.
void HostFree(void* block);
// A block of `byte_count` + 1 bytes for the host layer's own handles and nodes, or null; on failure
// always prints "Error in memalloc size: %d(intern)\r\n".
[[nodiscard]] void* HostAllocInternal(std::uint32_t byte_count);
// Frees a HostAllocInternal block; null is allowed.
void HostFreeInternal(void* block);
