// The names that the engine exports to base code: work-area fields and services, registered in
// the global symbol table when an engine is built.
#pragma once

#include <cstdint>

struct ScanEngine;

// Registers every exported name in `engine`'s global symbol table with no owning module. Returns
// false when an entry could not be made.
[[nodiscard]] bool RegisterEngineExports(ScanEngine* engine);

// _Printf: formats into a 512-byte process-wide buffer (at most 511 characters) and sends it as
// message 257. Returns the length of the text sent.
extern "C" __attribute__((force_align_arg_pointer)) std::int32_t EnginePrintf(const char* format,
                                                                              ...);
