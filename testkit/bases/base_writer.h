// The base writer of the test kit: builds base files (header, block table, record tables, module
// blocks, names text; blocks optionally scrambled and packed) and set files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct BaseBlock {
  std::uint16_t kind = 0;  // 0 records, 2 modules, 256 names, anything else is skipped
  std::uint16_t record_type = 0;
  Bytes data;  // unpacked bytes
  std::uint32_t count = 0;
  bool compressed = false;
  // For hand-made (damaged) blocks: `data` is already the stored form, and the entry states
  // `unpacked_size`.
  bool data_is_stored = false;
  std::uint32_t unpacked_size = 0;
};

class BaseWriter {
 public:
  // Header placement (64, 128 or 144) and date.
  void SetHeaderOffset(std::uint32_t offset) { header_offset_ = offset; }
  void SetDate(std::uint16_t year, std::uint16_t month, std::uint16_t day);
  // Compresses every block added afterwards (XOR scramble and LZ).
  void SetCompress(bool compress) { compress_ = compress; }

  // Appends a names line; returns its offset in the names text (what a record's name field holds).
  std::uint32_t AddName(const std::string& line);
  // The offset of the first line equal to `line`, or -1.
  std::int64_t NameOffset(const std::string& line) const;
  // Appends one record of `type` (its bytes, name field holding a names-text offset).
  void AddRecord(int type, const Bytes& record);
  // Appends a module (COFF bytes, with `skip` bytes put before it) to the modules of `type`.
  void AddModule(int type, const Bytes& coff, std::uint32_t skip = 0);
  // Appends a block as it is (for blocks the helpers do not make, or damaged ones).
  void AddBlock(const BaseBlock& block) { extra_blocks_.push_back(block); }

  std::size_t RecordCount(int type) const { return records_[type].size(); }

  // The base file: header, blocks (records by type, modules by type, names, extra blocks), table.
  Bytes Build() const;

 private:
  std::uint32_t header_offset_ = 64;
  std::uint16_t year_ = 2026;
  std::uint16_t month_ = 1;
  std::uint16_t day_ = 1;
  bool compress_ = false;
  std::string names_;
  std::uint32_t names_count_ = 0;
  std::vector<Bytes> records_[8];
  std::vector<Bytes> modules_[8];
  std::vector<BaseBlock> extra_blocks_;
};

// The stored form of a block: the bytes as they are, or scrambled (byte i XOR (i AND 0xFF)) after
// packing.
Bytes StoreBlock(const Bytes& data, bool compressed);

// Writes `bytes` to `path`; false on failure.
bool WriteFileBytes(const std::string& path, const Bytes& bytes);
// Reads a whole file; false on failure.
bool ReadFileBytes(const std::string& path, Bytes* bytes);

// Builds a base from a description text (see make_base_main.cpp for the directives). Module file
// names are relative to `module_dir`. Returns false with `error` set on a bad line.
bool BuildBaseFromDescription(const std::string& text, const std::string& module_dir, Bytes* base,
                              std::string* error);

// Little-endian helpers for building records.
void Put16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void Put32(Bytes& bytes, std::size_t offset, std::uint32_t value);
