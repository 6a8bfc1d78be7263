// The global symbol table: the engine's exported names and the publics of linked base modules.
#pragma once

#include <cstdint>

#include "support/pointer_array.h"

struct ObjectModule;

// One entry of the global symbol table (a PointerArray of EngineSymbol*).
struct EngineSymbol {
  std::uint32_t common_size;  // 0, or the size of the common block that the entry owns
  std::uint32_t built;        // 1 once the entry is complete
  char* name;                 // malloc'ed copy
  void* value;                // address of the function, variable, work-area field or common block
  ObjectModule* owner;        // defining module; null for the engine's own exports
  // 1 when a later definition replaced this common block: code linked earlier still holds its
  // address, so the entry stays (invisible to lookups) until its own module unloads.
  std::uint32_t replaced;
};

// Adds `name` with `value` (a `common_size` above 0 allocates a zero-filled block of that size as
// the value). An existing visible entry of that name is replaced first (message 1030). Returns the
// new entry's value, or null after message 1031 when the entry cannot be made.
void* AddSymbol(PointerArray* table, const char* name, void* value, ObjectModule* owner,
                std::uint32_t common_size);

// The value of the visible entry named `name`, or null. With `remove`, the entry is also removed
// and destroyed.
void* FindSymbol(PointerArray* table, const char* name, bool remove);

// The visible entry named `name`, or null.
EngineSymbol* FindSymbolEntry(const PointerArray* table, const char* name);

// Removes and destroys every entry owned by `module`, from the last to the first.
void RemoveModuleSymbols(PointerArray* table, const ObjectModule* module);

// Destroys every entry and empties the table.
void ClearSymbols(PointerArray* table);
