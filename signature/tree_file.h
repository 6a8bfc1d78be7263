// Tree files: the stored form of a data tree.
//
// Layout (little-endian): the magic "QMsw", a 16-bit header length H, H header bytes, 6 bytes
// the loader skips, then the node stream, cut into blocks of 1020 data bytes, each block (and
// the last, shorter one) followed by a 32-bit check word: the complement of the block's CRC-32.
// The stream data: the mark 0xADAD (16-bit), the version 1 (32-bit), a reserved word, the root's
// node record. A node record: a flags byte below 8 (1: own value follows; 2: a first child record
// follows the properties; 4: sibling records follow, ended by a byte 0xFF), the id, the own value,
// properties (id and value) up to the id 0x9000001, the child record, the sibling records.
// Values: scalars as they stand; texts (types 40, 41) a 16-bit length (0xFFFF: no text) and the
// bytes; blocks a 16-bit length and the bytes; arrays a 16-bit count, a 16-bit grow step and the
// elements (truth values one bit each, texts and blocks each with its 16-bit length).
#pragma once

#include <cstddef>
#include <cstdint>

#include "signature/data_tree.h"

constexpr uint32_t kTreeFileMagic = 0x77734D51;  // "QMsw"
constexpr uint16_t kTreeStreamMark = 0xADAD;
constexpr uint32_t kTreeStreamVersion = 1;
constexpr size_t kTreeBlockSize = 1020;
constexpr size_t kTreeSkippedBytes = 6;
constexpr size_t kTreeReadBufferSize = 16384;
constexpr int kMaxTreeDepth = 64;  // nesting of child and sibling records

// A source of raw tree-file bytes.
struct TreeSource {
  // Reads up to `size` bytes; returns the count (0 at the end) or -1.
  int (*read)(void* context, uint8_t* buffer, int size);
  void* context;
  uint64_t size;  // the bytes the source holds
};

struct TreeFileHeader {
  uint32_t magic;
  uint16_t header_length;
};

// Loads a tree from `source`. The loaded root becomes *root, or, when *root already holds a
// tree, is attached as its last child. Returns 1, or 0 (allocators not set, an empty source, a
// bad header, stream mark, version, check word, flags, type, duplicate id, nesting deeper than
// kMaxTreeDepth, counts or lengths past the data, memory); on 0 nothing of the tree stays.
[[nodiscard]] int LoadTreeFromSource(const TreeSource& source, TreeNode** root);

// LoadTreeFromSource over a buffer.
[[nodiscard]] int LoadTreeBuffer(const uint8_t* data, size_t size, TreeNode** root);

// LoadTreeFromSource over the file `path`, read through FileCalls.
[[nodiscard]] int LoadTreeFile(const char* path, TreeNode** root);

// Reads the magic and the header of the file `path`. With `text`, *text receives the header
// bytes and a NUL (allocated with the buffer pair). Returns 1, or 0.
[[nodiscard]] int ReadTreeFileHeader(const char* path, TreeFileHeader* header, char** text);
