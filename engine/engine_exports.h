// The names that the engine exports to base code, work-area fields and services, in one ordered
// table registered in the global symbol table when an engine is built.
#pragma once

struct ScanEngine;

// Registers every exported name in `engine`'s global symbol table with no owning module, in the
// table's order. Returns false when an entry could not be made.
[[nodiscard]] bool RegisterEngineExports(ScanEngine* engine);
