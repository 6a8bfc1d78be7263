// The linker of i386 COFF object modules carried by the bases: sections, symbols, commons,
// relocations, and the module's detect and cure entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/pointer_array.h"

// A module's detect or cure function: C calling convention, no arguments.
using ModuleEntry = std::int32_t (*)();

// One object-code module of a base, kept in the base's module list of its record type.
struct ObjectModule {
  const std::uint8_t* image = nullptr;            // the COFF bytes, only while linking
  const std::uint8_t* symbols = nullptr;          // the image's symbol table, only while linking
  const std::uint8_t* section_headers = nullptr;  // only while linking
  PointerArray sections;                          // one copy per section; null for a dropped one
  PointerArray* symbol_table = nullptr;           // the engine's global symbol table
  std::uint32_t linked = 0;                       // 1 once linking succeeded
  ModuleEntry detect_entry = nullptr;             // _decode or _jmp
  ModuleEntry cure_entry = nullptr;               // _cure
  // The one mapping that holds every section copy (code read-execute, data read-write, constant
  // data read-only once linked).
  void* mapping = nullptr;
  std::size_t mapping_size = 0;
};

// Selectors of CallModuleEntry.
constexpr int kModuleDetect = 0;
constexpr int kModuleCure = 1;
// CallModuleEntry's answers without a call.
constexpr std::int32_t kModuleNotLinked = -1;
constexpr std::int32_t kModuleNoDetectEntry = 2;
constexpr std::int32_t kModuleNoCureEntry = 4;

// A new, unlinked module bound to `symbol_table`; null when memory is short.
[[nodiscard]] ObjectModule* NewObjectModule(PointerArray* symbol_table);
// Unlinks and frees a module (null does nothing).
void DestroyObjectModule(ObjectModule* module);

// Links the `size` COFF bytes at `image` into the process. Returns 1 when linked, 0 when the link
// failed (wrong machine, damaged image, unresolved symbol after message 1031, unsupported
// relocation after message 1032, no memory); a failed module is left unlinked. Sends 258, 259,
// 265, 1030, 1031 and 1032; the caller reports a failure with 1029.
[[nodiscard]] int LinkModule(ObjectModule* module, const std::uint8_t* image, std::size_t size);

// Calls the detect (kModuleDetect) or cure (kModuleCure) entry. Returns its result; -1 for an
// unlinked module or another selector, 2 (detect) or 4 (cure) when the module has no such entry.
std::int32_t CallModuleEntry(ObjectModule* module, int selector);

// Frees every section copy, removes the module's symbols, clears both entries and the linked flag.
void UnlinkModule(ObjectModule* module);
