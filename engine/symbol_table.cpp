/*
 * Keeps named addresses in a caller-supplied array of heap-allocated entries, looked up by a
 * linear, case-sensitive scan. AddSymbol retires the visible entry of a name before it appends the
 * new one, so lookups see one definition per name. A retired common block may stay in the table,
 * hidden, until RemoveModuleSymbols or ClearSymbols frees it. Names are copied, and DestroySymbol
 * is the one place where finished entries are freed.
 */
#include "engine/symbol_table.h"

#include <cstdlib>
#include <cstring>

#include "engine/engine.h"

namespace {

void DestroySymbol(EngineSymbol* symbol) {
  if (symbol == nullptr) return;
  std::free(symbol->name);
  // Other values point at code or data that the entry doesn't own, so passing them to free would
  // corrupt the heap.
  if (symbol->common_size > 0) std::free(symbol->value);
  std::free(symbol);
}

std::int32_t FindIndex(const PointerArray* table, const char* name) {
  for (std::int32_t i = 0; i < table->Count(); ++i) {
    auto* symbol = static_cast<const EngineSymbol*>(table->Get(i));
    if (symbol != nullptr && symbol->replaced == 0 && std::strcmp(symbol->name, name) == 0)
      return i;
  }
  return -1;
}

}  // namespace

void* AddSymbol(PointerArray* table, const char* name, void* value, ObjectModule* owner,
                std::uint32_t common_size) {
  if (table == nullptr || name == nullptr) return nullptr;
  std::int32_t old_index = FindIndex(table, name);
  if (old_index >= 0) {
    auto* old = static_cast<EngineSymbol*>(table->Get(old_index));
    if (old->common_size > 0 && old->owner != nullptr) {
      // Code linked earlier addresses this block; it lives until its module is unlinked.
      old->replaced = 1;
    } else {
      table->Remove(old_index);
      DestroySymbol(old);
    }
    HostMessage(kMsgSymbolRedefined, name);
  }

  auto* symbol = static_cast<EngineSymbol*>(std::calloc(1, sizeof(EngineSymbol)));
  std::size_t name_length = std::strlen(name);
  char* name_copy = static_cast<char*>(std::malloc(name_length + 1));
  // With common_size 0, a null value fails the check below like a failed allocation.
  void* block = common_size > 0 ? std::calloc(1, common_size) : value;
  if (symbol == nullptr || name_copy == nullptr || block == nullptr) {
    std::free(symbol);
    std::free(name_copy);
    if (common_size > 0) std::free(block);
    HostMessage(kMsgSymbolUnresolved, name);
    return nullptr;
  }
  std::memcpy(name_copy, name, name_length + 1);
  symbol->common_size = common_size;
  symbol->name = name_copy;
  symbol->value = block;
  symbol->owner = owner;
  symbol->built = 1;
  // The fields must be set by now: on failure DestroySymbol relies on common_size to decide
  // whether the block is freed.
  if (table->Add(symbol) < 0) {
    DestroySymbol(symbol);
    HostMessage(kMsgSymbolUnresolved, name);
    return nullptr;
  }
  return block;
}

EngineSymbol* FindSymbolEntry(const PointerArray* table, const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  std::int32_t index = FindIndex(table, name);
  return index < 0 ? nullptr : static_cast<EngineSymbol*>(table->Get(index));
}

void* FindSymbol(PointerArray* table, const char* name, bool remove) {
  if (table == nullptr || name == nullptr) return nullptr;
  std::int32_t index = FindIndex(table, name);
  if (index < 0) return nullptr;
  auto* symbol = static_cast<EngineSymbol*>(table->Get(index));
  void* value = symbol->value;
  if (remove) {
    table->Remove(index);
    DestroySymbol(symbol);
  }
  return value;
}

void RemoveModuleSymbols(PointerArray* table, const ObjectModule* module) {
  if (table == nullptr || module == nullptr) return;
  // Going backwards keeps the indexes still to be visited unchanged by each removal.
  for (std::int32_t i = table->Count() - 1; i >= 0; --i) {
    auto* symbol = static_cast<EngineSymbol*>(table->Get(i));
    // Replaced entries match too, which is where their kept blocks are released.
    if (symbol != nullptr && symbol->owner == module) {
      table->Remove(i);
      DestroySymbol(symbol);
    }
  }
}

void ClearSymbols(PointerArray* table) {
  if (table == nullptr) return;
  for (std::int32_t i = 0; i < table->Count(); ++i) {
    DestroySymbol(static_cast<EngineSymbol*>(table->Get(i)));
  }
  table->Clear();
}
