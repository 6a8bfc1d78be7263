// BaseFile: one loaded base (record tables, module lists, names text) and its loading from the
// bytes of a base file.
#pragma once

#include <cstdint>

#include "engine/base_format.h"
#include "support/pointer_array.h"

struct ObjectModule;

struct FileRecordIndex;
struct ScanEngine;

struct BaseFile {
  std::uint8_t* quick_index = nullptr;  // the first 10 bytes of each type-4 record, or null
  // The type-4 records decoded, with the index of their first tests; null when memory was short.
  FileRecordIndex* file_index = nullptr;
  char* names_text = nullptr;     // '\n', the names block with each line cut, '\0'; or null
  std::uint32_t names_count = 0;  // the names block's count
  ScanEngine* engine = nullptr;
  std::int32_t built = 0;                       // 1 when the module lists exist
  char* path = nullptr;                         // the base's path (a copy)
  PointerArray module_lists[kRecordTypeCount];  // ObjectModule*, by record type
  std::uint8_t* record_tables[kRecordTypeCount] = {};
  std::uint32_t record_counts[kRecordTypeCount] = {};
  // Bytes of each record table and of the names block (the bounds that record fields are checked
  // against).
  std::uint32_t record_table_sizes[kRecordTypeCount] = {};
  std::uint32_t names_size = 0;
  // Type-4 records of this base still held by the engine's record buckets.
  std::uint32_t bucketed = 0;
  // Modules that did not link.
  std::uint32_t failed_modules = 0;
};

// A new, empty base owned by `engine`; null when memory is short.
[[nodiscard]] BaseFile* NewBaseFile(ScanEngine* engine);

// Frees the base's record tables and modules (message 258 before each module), quick index and
// names text, takes its records out of the engine's record buckets, and sends message 259.
void DestroyBaseFile(BaseFile* base);

// Loads the `size` bytes at `data`, the contents of the base file `path`: header, block table,
// record tables (type-4 records are offered to the record buckets), modules (linked into the
// engine's global symbol table), names text. Every count, offset and length is checked against
// what is really there. Returns the number of blocks loaded; 0 when the base is not to be used
// (no blocks, or message 1026 for a damaged base or no memory). Messages 258, 259, 264, 272, 1026,
// 1029 (with g_base_load_progress), and those of the linker.
std::uint32_t LoadBaseFile(BaseFile* base, const char* path, const std::uint8_t* data,
                           std::uint32_t size, ScanEngine* engine);

// The module `index` (0xFFFF: none) of the record type's list in `base`; null without a base,
// without a module or past the end of the list.
ObjectModule* BaseModuleAt(BaseFile* base, int type, std::uint16_t index);

// Takes every record of `base` out of the engine's record buckets.
void RemoveBaseFromBuckets(BaseFile* base);
