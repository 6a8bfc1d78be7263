// The layout of base files: header, block table, block kinds, record sizes and name fields.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint8_t kBaseMagic[4] = {'Q', 'W', '.', '8'};
constexpr std::size_t kBaseHeaderSize = 70;
// Where a header may stand, tried in this order.
constexpr std::uint32_t kBaseHeaderOffsets[3] = {64, 128, 144};

// Header fields (offsets inside the header).
constexpr std::size_t kHeaderTableOffset = 16;
constexpr std::size_t kHeaderBlockCount = 20;
constexpr std::size_t kHeaderYear = 40;
constexpr std::size_t kHeaderMonth = 42;
constexpr std::size_t kHeaderDay = 46;

// Block table entries.
constexpr std::size_t kBlockEntrySize = 36;
constexpr std::size_t kBlockKind = 0;
constexpr std::size_t kBlockRecordType = 2;
constexpr std::size_t kBlockOffset = 4;
constexpr std::size_t kBlockStoredSize = 8;
constexpr std::size_t kBlockUnpackedSize = 12;
constexpr std::size_t kBlockCompressed = 16;
constexpr std::size_t kBlockCount = 20;
constexpr std::size_t kBlockCheckSum = 24;

constexpr std::uint16_t kBlockRecords = 0;
constexpr std::uint16_t kBlockModules = 2;
constexpr std::uint16_t kBlockNames = 256;

constexpr int kRecordTypeCount = 8;

// Record sizes by type (type 0 records are kept but never read; their size is not known, so a
// type-0 table is kept whole).
constexpr std::uint32_t kRecordSizes[kRecordTypeCount] = {0, 24, 25, 34, 34, 23, 23, 23};
// Offset of the 32-bit name field by type; 0 for types without one.
constexpr std::uint32_t kRecordNameOffsets[kRecordTypeCount] = {0, 0, 13, 18, 19, 19, 19, 19};

// A module entry: entry length, skip length, skipped bytes, then the COFF module.
constexpr std::size_t kModuleEntryHeaderSize = 8;

struct BaseBlockEntry {
  std::uint16_t kind;
  std::uint16_t record_type;
  std::uint32_t offset;
  std::uint32_t stored_size;
  std::uint32_t unpacked_size;
  std::uint16_t compressed;
  std::uint32_t count;
  std::uint32_t check_sum;
};

// Reads the fields of one 36-byte block table entry.
BaseBlockEntry ParseBlockEntry(const std::uint8_t* entry);

inline std::uint16_t BaseGet16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t BaseGet32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
