// Writer of tree files (see signature/tree_file.h) for tests and the demo: values are given as
// the bytes a file stores, so tests can also write what the loader must refuse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

using Bytes = std::vector<uint8_t>;

// Encoded values.
Bytes TreeU8(uint8_t v);
Bytes TreeU16(uint16_t v);
Bytes TreeU32(uint32_t v);
Bytes TreeU64(uint64_t v);
Bytes TreeText(const std::string& text);  // types 40 and 41 (bytes as given)
Bytes TreeNoText();                       // length 0xFFFF
Bytes TreeBlock(const Bytes& block);      // type 42
Bytes TreeFixedArray(uint16_t count, const Bytes& elements, uint16_t grow = 1);
Bytes TreeTruthArray(const std::vector<bool>& values, uint16_t grow = 1);
Bytes TreeTextArray(const std::vector<std::string>& texts, uint16_t grow = 1);
Bytes TreeBlockArray(const std::vector<Bytes>& blocks, uint16_t grow = 1);

struct TreeWriterProperty {
  uint32_t id;
  Bytes value;
};

struct TreeWriterNode {
  uint32_t id = 0;
  bool has_value = false;
  Bytes value;
  std::vector<TreeWriterProperty> properties;
  std::vector<TreeWriterNode> children;
};

// The stream data: mark, version, reserved word and the root's record (no check words).
Bytes EncodeTreeStream(const TreeWriterNode& root, uint16_t mark = 0xADAD, uint32_t version = 1);
// The stream cut into 1020-byte blocks, each followed by its check word.
Bytes AddTreeCheckWords(const Bytes& stream);
// A whole tree file: magic, header, 6 zero bytes, the stream with check words.
Bytes WriteTreeFileBytes(const TreeWriterNode& root, const std::string& header = "");
// A tree file around an already encoded stream (for malformed streams in tests).
Bytes WrapTreeStream(const Bytes& stream, const std::string& header = "");

// The (unsigned) vendor key list holding the given key records (binary or text form).
Bytes MakeVendorKeyFile(const std::vector<Bytes>& key_records);

}  // namespace testkit
