/*
 * Turns the bytes of a base file into the record tables, linked modules and names text of a
 * BaseFile, and frees them again. LoadBaseFile finds a header, walks the block table and passes
 * each block of a known kind, once ReadBlock has checked and expanded it, to the step for that
 * kind. Name offsets become pointers only after the last block, because a names block may follow
 * the records that use it. The engine's record buckets hold addresses inside the type-4 table, so
 * records must leave the buckets before that table is freed. A refused load can leave the base
 * partly filled, and DestroyBaseFile then frees what was taken.
 */
#include "engine/base_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base_checksum.h"
#include "engine/engine.h"
#include "engine/lz_unpack.h"
#include "engine/module_linker.h"
#include "engine/record_index.h"
#include "engine/record_match.h"

namespace {

constexpr std::uint32_t kQuickIndexEntrySize = 10;
// The packed form expands at most about 86 times (3 bytes and 2 bits give 256); a block that
// states more than this is damaged, and is refused before anything is allocated for it.
constexpr std::uint64_t kMaxExpansion = 128;

void ProgressTick() { HostMessage(kMsgProgress, 0); }

bool HasMagic(const std::uint8_t* data, std::uint32_t size, std::uint32_t offset) {
  // The whole 70-byte header must fit, not just the magic: at offset 64 the file needs at least
  // 134 bytes. This lets LoadBaseFile read the header fields without further checks.
  return std::uint64_t{offset} + kBaseHeaderSize <= size &&
         std::memcmp(data + offset, kBaseMagic, sizeof(kBaseMagic)) == 0;
}

bool Later(const BaseDate& a, const BaseDate& b) {
  // The first field that differs decides, so 2026-01-01 is later than 2025-12-31. Equal dates are
  // not later, and the newest date then stays as it is.
  if (a.year != b.year) return a.year > b.year;
  if (a.month != b.month) return a.month > b.month;
  return a.day > b.day;
}

// The block's bytes, unscrambled and expanded, in a block of their size + 1 (zero-terminated).
// Null when the stored bytes do not check out or memory is short.
std::uint8_t* ReadBlock(const BaseBlockEntry& entry, const std::uint8_t* data, std::uint32_t size,
                        std::uint32_t* block_size) {
  // The sum is taken in 64 bits, since a stored size such as 0xFFFFFF00 plus the offset could wrap
  // in 32 bits and pass.
  if (std::uint64_t{entry.offset} + entry.stored_size > size) return nullptr;
  const std::uint8_t* stored = data + entry.offset;
  // The checksum covers the bytes as they stand in the file, so it is tested before they are
  // unscrambled or expanded.
  if (BaseCheckSum(stored, entry.stored_size) != entry.check_sum) return nullptr;
  // An uncompressed block is copied as it is: its bytes are not scrambled, and its unpacked_size
  // is not looked at. The caller gets a copy it owns and may write to.
  if (entry.compressed == 0) {
    auto* block = static_cast<std::uint8_t*>(std::malloc(std::size_t{entry.stored_size} + 1));
    if (block == nullptr) return nullptr;
    std::memcpy(block, stored, entry.stored_size);
    block[entry.stored_size] = 0;
    *block_size = entry.stored_size;
    return block;
  }
  // For 100 stored bytes the limit is 100 * 128 + 16 = 12816. The added 16 leaves room for very
  // small blocks.
  if (entry.unpacked_size > std::uint64_t{entry.stored_size} * kMaxExpansion + 16) return nullptr;
  auto* scrambled = static_cast<std::uint8_t*>(std::malloc(std::size_t{entry.stored_size} + 1));
  auto* block = static_cast<std::uint8_t*>(std::malloc(std::size_t{entry.unpacked_size} + 1));
  // Either allocation may have failed alone; free accepts null, so both can be released without
  // asking which.
  if (scrambled == nullptr || block == nullptr) {
    std::free(scrambled);
    std::free(block);
    return nullptr;
  }
  // Each byte is XORed with the low byte of its own position, so byte 0 is unchanged and the
  // pattern starts again at byte 256. A separate buffer is needed because the file's bytes are
  // const.
  for (std::uint32_t i = 0; i < entry.stored_size; ++i) {
    scrambled[i] = static_cast<std::uint8_t>(stored[i] ^ (i & 0xFF));
  }
  std::int64_t written =
      LzUnpack(scrambled, entry.stored_size, block, entry.unpacked_size, ProgressTick);
  std::free(scrambled);
  // Only an exact match with the stated size is accepted. A shorter result would leave the end of
  // the block uninitialized, and the record checks rely on block_size.
  if (written != std::int64_t{entry.unpacked_size}) {
    std::free(block);
    return nullptr;
  }
  HostMessage(kMsgProgress, 0);
  block[entry.unpacked_size] = 0;
  *block_size = entry.unpacked_size;
  return block;
}

// Leaves the type's slot empty, so it can be filled again or freed a second time. For type 4 the
// quick index and the file index go too, as they describe this table.
void FreeRecordTable(BaseFile* base, int type) {
  // This must come first: the records are found in the buckets by the table's address range, which
  // is lost once the table is freed.
  if (type == 4 && base->bucketed > 0) RemoveBaseFromBuckets(base);
  std::free(base->record_tables[type]);
  base->record_tables[type] = nullptr;
  base->record_counts[type] = 0;
  base->record_table_sizes[type] = 0;
  if (type == 4) {
    std::free(base->quick_index);
    base->quick_index = nullptr;
    FreeFileRecordIndex(base->file_index);
    base->file_index = nullptr;
  }
}

// On success the base owns `block`; on false the caller still does and must free it. Both refusals
// come before the base is changed, so an earlier table of the type survives them.
bool TakeRecordTable(BaseFile* base, int type, std::uint8_t* block, std::uint32_t block_size,
                     std::uint32_t count) {
  // Type 0 has size 0, which skips the count test below. For type 4 a 34-byte block allows a count
  // of 1; a count of 0x78787879 times 34 would wrap to 18 in 32 bits and look as if it fitted.
  std::uint32_t record_size = kRecordSizes[type];
  // The count must fit in the block (the division keeps the product from overflowing).
  if (record_size > 0 && count > block_size / record_size) return false;
  std::uint8_t* quick_index = nullptr;
  if (type == 4) {
    quick_index =
        static_cast<std::uint8_t*>(std::malloc(std::size_t{count} * kQuickIndexEntrySize + 1));
    if (quick_index == nullptr) return false;
  }
  // A second table of one type replaces the first.
  if (base->record_tables[type] != nullptr) FreeRecordTable(base, type);
  base->record_tables[type] = block;
  base->record_counts[type] = count;
  base->record_table_sizes[type] = block_size;
  if (type == 4) {
    base->quick_index = quick_index;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::memcpy(quick_index + i * kQuickIndexEntrySize, block + i * record_size,
                  kQuickIndexEntrySize);
      // The buckets keep addresses inside `block`, so the table must stay where it is while
      // records are bucketed. Only records the buckets accepted are counted, and
      // RemoveBaseFromBuckets uses that count to stop early.
      if (AddToBuckets(base->engine, block + i * record_size) != 0) ++base->bucketed;
    }
    // Without the index (memory short) the records are tried one by one.
    base->file_index = BuildFileRecordIndex(block, count);
  }
  g_base_load_progress.records += count;
  g_base_load_progress.records_per_type[type] += count;
  return true;
}

// Walks the entries one after another, with `position` never beyond block_size. A malformed entry
// or a failed allocation returns false and refuses the base, while a module that does not link is
// only counted.
bool LinkModules(BaseFile* base, int type, const std::uint8_t* block, std::uint32_t block_size,
                 std::uint32_t count) {
  PointerArray& list = base->module_lists[type];
  std::uint32_t position = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    HostMessage(kMsgProgress, 0);
    if (block_size - position < kModuleEntryHeaderSize) return false;
    std::uint32_t entry_length = BaseGet32(block + position);
    std::uint32_t skip = BaseGet32(block + position + 4);
    // The tests run in this order so that neither subtraction can go below zero. An entry of
    // length 108 with skip 4 has its COFF bytes at 8 + 4 = 12 from its start, 96 bytes long.
    if (entry_length < kModuleEntryHeaderSize || entry_length > block_size - position ||
        skip > entry_length - kModuleEntryHeaderSize) {
      return false;
    }
    ObjectModule* module = NewObjectModule(&base->engine->symbols);
    if (module == nullptr) return false;
    // The module joins the list before it is linked, so DestroyBaseFile frees it whatever happens
    // next. A module that fails to link also keeps its place, and the indexes of those after it do
    // not shift.
    if (list.Add(module) < 0) {
      DestroyObjectModule(module);
      return false;
    }
    const std::uint8_t* coff = block + position + kModuleEntryHeaderSize + skip;
    if (LinkModule(module, coff, entry_length - kModuleEntryHeaderSize - skip) == 0) {
      ++base->failed_modules;
      HostMessage(kMsgLinkFailed, &g_base_load_progress);
    }
    position += entry_length;
  }
  return true;
}

// Cuts the names block into lines and counts the virus names (lines not beginning with '#').
void FinishNames(BaseFile* base) {
  if (base->names_text == nullptr) return;
  // Skips the '\n' that LoadBaseFile puts in front of the text; `end` is the place of the closing
  // zero byte.
  char* line = base->names_text + 1;
  char* end = base->names_text + 1 + base->names_size;
  for (std::uint32_t i = 0; i < base->names_count && line < end; ++i) {
    char* cut = static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    // Replacing the '\n' in place keeps each name at its offset, which ResolveNames depends on.
    // For "Alpha", "# comment" and "Beta" the name count rises by 2.
    if (cut != nullptr) *cut = '\0';
    if (line[0] != '#') {
      HostMessage(kMsgProgress, 0);
      ++g_base_load_progress.names;
      if (g_list_names != 0 && base->engine->stop == 0) HostMessage(kMsgVirusName, line);
    }
    // The last line may lack a '\n'; the zero byte after the text ends it.
    if (cut == nullptr) break;
    line = cut + 1;
  }
}

// Turns every record's name offset into a pointer into the names text. False when a record names
// a place outside the text (or the base has no names text to name).
bool ResolveNames(BaseFile* base) {
  for (int type = 1; type < kRecordTypeCount; ++type) {
    std::uint32_t field = kRecordNameOffsets[type];
    // Types without a name field and types without a table are passed over.
    if (field == 0 || base->record_tables[type] == nullptr) continue;
    for (std::uint32_t i = 0; i < base->record_counts[type]; ++i) {
      std::uint8_t* record = base->record_tables[type] + i * kRecordSizes[type];
      std::uint32_t offset = BaseGet32(record + field);
      // Offsets count from the first character of the names block, so names_size itself is already
      // outside. With no names text, a single record with a name field is enough to refuse the
      // base.
      if (base->names_text == nullptr || offset >= base->names_size) return false;
      char* name = base->names_text + 1 + offset;
      // The pointer overwrites the offset it came from, so this may run only once on a table.
      // memcpy is used because fields at offsets such as 19 are not aligned.
      std::memcpy(record + field, &name, sizeof(name));
    }
  }
  return true;
}

std::uint32_t Corrupted(const char* path) {
  HostMessage(kMsgBaseCorrupted, path);
  return 0;
}

}  // namespace

BaseFile* NewBaseFile(ScanEngine* engine) {
  auto* base = new (std::nothrow) BaseFile;
  if (base == nullptr) return nullptr;
  base->engine = engine;
  base->built = 1;
  return base;
}

// Recognizes the base's records by address: an entry belongs to the base when it points into its
// type-4 table.
void RemoveBaseFromBuckets(BaseFile* base) {
  ScanEngine* engine = base->engine;
  const std::uint8_t* table = base->record_tables[4];
  if (engine == nullptr || engine->record_buckets == nullptr || table == nullptr) {
    base->bucketed = 0;
    return;
  }
  WholeFileIndexChanged(engine);
  const std::uint8_t* table_end = table + base->record_table_sizes[4];
  for (int b = 0; b < kRecordBucketCount && base->bucketed > 0; ++b) {
    PointerArray& bucket = engine->record_buckets[b];
    // Runs from the end so that removing an entry does not move one that is still to be visited.
    for (std::int32_t i = bucket.Count() - 1; i >= 0; --i) {
      auto* record = static_cast<const std::uint8_t*>(bucket.Get(i));
      if (record >= table && record < table_end) {
        bucket.Remove(i);
        --base->bucketed;
      }
    }
  }
  base->bucketed = 0;
}

// Works on a base at any stage of loading, as absent parts are null or empty.
void DestroyBaseFile(BaseFile* base) {
  if (base == nullptr) return;
  for (int type = 0; type < kRecordTypeCount; ++type) {
    FreeRecordTable(base, type);
    PointerArray& list = base->module_lists[type];
    for (std::int32_t i = 0; i < list.Count(); ++i) {
      HostMessage(kMsgProgress, 0);
      DestroyObjectModule(static_cast<ObjectModule*>(list.Get(i)));
    }
    list.Clear();
  }
  std::free(base->quick_index);
  std::free(base->names_text);
  std::free(base->path);
  delete base;
  HostMessage(kMsgStepDone, 0);
}

std::uint32_t LoadBaseFile(BaseFile* base, const char* path, const std::uint8_t* data,
                           std::uint32_t size, ScanEngine* engine) {
  if (base == nullptr || path == nullptr) return 0;
  base->engine = engine;
  // Drops the path of an earlier call, so setting it again does not leak.
  std::free(base->path);
  base->path = strdup(path);
  if (data == nullptr || base->path == nullptr) {
    HostMessage(kMsgCannotOpen, path);
    return 0;
  }
  BaseLoadProgress& progress = g_base_load_progress;
  // The progress block outlives the base (a refused base is destroyed at once), so it points at
  // a copy of its own.
  static char progress_path[512];
  std::snprintf(progress_path, sizeof(progress_path), "%s", path);
  progress.current_path = progress_path;
  progress.current_size = size;
  progress.current_done = 0;
  HostMessage(kMsgLoadProgress, &progress);
  HostMessage(kMsgProgress, 0);

  std::uint32_t blocks_loaded = 0;
  const std::uint8_t* header = nullptr;
  for (std::uint32_t offset : kBaseHeaderOffsets) {
    if (HasMagic(data, size, offset)) {
      header = data + offset;
      break;
    }
  }
  bool corrupted = header == nullptr;
  std::uint32_t block_count = header != nullptr ? BaseGet32(header + kHeaderBlockCount) : 0;
  if (header != nullptr && block_count > 0) {
    ++progress.bases_with_header;
    BaseDate date{BaseGet16(header + kHeaderYear),
                  static_cast<std::uint8_t>(BaseGet16(header + kHeaderMonth)),
                  static_cast<std::uint8_t>(BaseGet16(header + kHeaderDay))};
    progress.current_date = date;
    if (Later(date, progress.newest_date)) progress.newest_date = date;

    std::uint32_t table_offset = BaseGet32(header + kHeaderTableOffset);
    // The product is formed in 64 bits: 0x71C71C72 entries of 36 bytes would wrap to 8 in 32 bits
    // and seem to fit.
    if (std::uint64_t{table_offset} + std::uint64_t{block_count} * kBlockEntrySize > size) {
      corrupted = true;
    }
    for (std::uint32_t b = 0; !corrupted && b < block_count; ++b) {
      HostMessage(kMsgProgress, 0);
      BaseBlockEntry entry = ParseBlockEntry(data + table_offset + b * kBlockEntrySize);
      progress.current_done += entry.stored_size;
      // Blocks of other kinds are skipped unread: their checksum is not tested, and they do not
      // count as loaded.
      if (entry.kind != kBlockRecords && entry.kind != kBlockModules && entry.kind != kBlockNames) {
        continue;
      }
      // The record type indexes arrays of 8, so it is checked before use. Names blocks do not use
      // the field, so its value there does not matter.
      if (entry.kind != kBlockNames && entry.record_type >= kRecordTypeCount) {
        corrupted = true;
        break;
      }
      std::uint32_t block_size = 0;
      std::uint8_t* block = ReadBlock(entry, data, size, &block_size);
      if (block == nullptr) {
        corrupted = true;
        break;
      }
      bool ok = true;
      if (entry.kind == kBlockRecords) {
        ok = TakeRecordTable(base, entry.record_type, block, block_size, entry.count);
        if (!ok) std::free(block);
      } else if (entry.kind == kBlockModules) {
        ok = LinkModules(base, entry.record_type, block, block_size, entry.count);
        // The block goes whether or not linking succeeded, so modules must not keep pointers into
        // it.
        std::free(block);
      } else {
        // The text moves up by one byte behind a '\n', and ends with a zero byte.
        auto* text = static_cast<char*>(std::malloc(std::size_t{block_size} + 2));
        ok = text != nullptr;
        if (ok) {
          text[0] = '\n';
          std::memcpy(text + 1, block, block_size);
          text[block_size + 1] = '\0';
          std::free(base->names_text);
          base->names_text = text;
          // Leaves out the added '\n' and zero byte, so it is also the limit for name offsets.
          base->names_size = block_size;
          base->names_count = entry.count;
        }
        std::free(block);
      }
      if (!ok) {
        corrupted = true;
        break;
      }
      ++blocks_loaded;
      HostMessage(kMsgLoadProgress, &progress);
    }
    if (!corrupted) {
      FinishNames(base);
      corrupted = !ResolveNames(base);
    }
  }

  // A damaged block table or block ends the load at once; a missing header ends it as usual.
  if (corrupted && header != nullptr) return Corrupted(path);
  // Without a header the message is sent, but the progress still runs to its end below and the
  // result is 0.
  if (corrupted) Corrupted(path);
  progress.current_done = size;
  progress.all_done += size;
  HostMessage(kMsgLoadProgress, &progress);
  HostMessage(kMsgStepDone, 0);
  return corrupted ? 0 : blocks_loaded;
}

// Bytes 18 to 19 and 28 to 35 of the entry are not read. The caller must make sure that all 36
// bytes are there.
BaseBlockEntry ParseBlockEntry(const std::uint8_t* entry) {
  BaseBlockEntry parsed;
  parsed.kind = BaseGet16(entry + kBlockKind);
  parsed.record_type = BaseGet16(entry + kBlockRecordType);
  parsed.offset = BaseGet32(entry + kBlockOffset);
  parsed.stored_size = BaseGet32(entry + kBlockStoredSize);
  parsed.unpacked_size = BaseGet32(entry + kBlockUnpackedSize);
  parsed.compressed = BaseGet16(entry + kBlockCompressed);
  parsed.count = BaseGet32(entry + kBlockCount);
  parsed.check_sum = BaseGet32(entry + kBlockCheckSum);
  return parsed;
}

// `type` is not checked and must be 0 to 7; the index usually comes from data and is checked
// against the list.
ObjectModule* BaseModuleAt(BaseFile* base, int type, std::uint16_t index) {
  if (base == nullptr || index == kNoModule) return nullptr;
  PointerArray& list = base->module_lists[type];
  if (index >= list.Count()) return nullptr;
  return static_cast<ObjectModule*>(list.Get(index));
}
