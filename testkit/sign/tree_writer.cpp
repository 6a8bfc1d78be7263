/*
 * Turns a tree of nodes in memory into the bytes of a tree file. EncodeTreeStream writes a
 * ten-byte prefix and then the nodes depth first, AddTreeCheckWords cuts that stream into checked
 * blocks, and WrapTreeStream puts the magic and header in front. The value helpers return stored
 * bytes that callers place in nodes and properties, and these bytes are copied out without being
 * compared with the id.
 */
#include "testkit/sign/tree_writer.h"

#include <zlib.h>

namespace testkit {
namespace {

// Appends the low n bytes of v, least significant first, whatever the host's byte order: 0x1234
// with n = 2 gives 34 12.
void Put(Bytes* out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

void EmitNode(Bytes* out, const TreeWriterNode& node, bool siblings_follow);

// Needs at least one child, because children[0] is read at once. Only the first of several
// children carries the sibling flag, and 0xFF closes their list; an only child has neither.
void EmitChildren(Bytes* out, const std::vector<TreeWriterNode>& children) {
  EmitNode(out, children[0], children.size() > 1);
  if (children.size() > 1) {
    for (size_t i = 1; i < children.size(); ++i) EmitNode(out, children[i], false);
    out->push_back(0xFF);
  }
}

void EmitNode(Bytes* out, const TreeWriterNode& node, bool siblings_follow) {
  // A first child with a value, children and siblings gets 1 + 2 + 4 = 7, the highest possible
  // value, so a flags byte can't be mistaken for the closing 0xFF.
  uint8_t flags = static_cast<uint8_t>((node.has_value ? 1 : 0) | (node.children.empty() ? 0 : 2) |
                                       (siblings_follow ? 4 : 0));
  out->push_back(flags);
  Put(out, node.id, 4);
  if (node.has_value) Append(out, node.value);
  for (const TreeWriterProperty& p : node.properties) {
    Put(out, p.id, 4);
    Append(out, p.value);
  }
  // Ends the property list in the place of a further property id, so it is written even when there
  // are no properties.
  Put(out, 0x9000001, 4);
  if (!node.children.empty()) EmitChildren(out, node.children);
}

}  // namespace

Bytes TreeU8(uint8_t v) { return Bytes{v}; }
Bytes TreeU16(uint16_t v) {
  Bytes b;
  Put(&b, v, 2);
  return b;
}
Bytes TreeU32(uint32_t v) {
  Bytes b;
  Put(&b, v, 4);
  return b;
}
Bytes TreeU64(uint64_t v) {
  Bytes b;
  Put(&b, v, 8);
  return b;
}

Bytes TreeText(const std::string& text) {
  Bytes b;
  Put(&b, text.size(), 2);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

Bytes TreeNoText() { return TreeU16(0xFFFF); }

Bytes TreeBlock(const Bytes& block) {
  Bytes b;
  Put(&b, block.size(), 2);
  Append(&b, block);
  return b;
}

Bytes TreeFixedArray(uint16_t count, const Bytes& elements, uint16_t grow) {
  Bytes b;
  Put(&b, count, 2);
  Put(&b, grow, 2);
  Append(&b, elements);
  return b;
}

Bytes TreeTruthArray(const std::vector<bool>& values, uint16_t grow) {
  // Rounds up to whole bytes: 10 values take 2 bytes, and value 9 is bit 1 of the second. The
  // stored count stays 10.
  Bytes bits((values.size() + 7) / 8, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i]) bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (1u << (i % 8)));
  }
  return TreeFixedArray(static_cast<uint16_t>(values.size()), bits, grow);
}

Bytes TreeTextArray(const std::vector<std::string>& texts, uint16_t grow) {
  Bytes items;
  for (const std::string& t : texts) Append(&items, TreeText(t));
  return TreeFixedArray(static_cast<uint16_t>(texts.size()), items, grow);
}

Bytes TreeBlockArray(const std::vector<Bytes>& blocks, uint16_t grow) {
  Bytes items;
  for (const Bytes& blk : blocks) Append(&items, TreeBlock(blk));
  return TreeFixedArray(static_cast<uint16_t>(blocks.size()), items, grow);
}

Bytes EncodeTreeStream(const TreeWriterNode& root, uint16_t mark, uint32_t version) {
  Bytes out;
  Put(&out, mark, 2);
  Put(&out, version, 4);
  Put(&out, 0, 4);
  EmitNode(&out, root, false);
  return out;
}

Bytes AddTreeCheckWords(const Bytes& stream) {
  Bytes out;
  // The last block may be short: 2050 bytes become blocks of 1020, 1020 and 10, or 2062 bytes with
  // check words. An empty stream gives no output.
  for (size_t at = 0; at < stream.size(); at += 1020) {
    size_t n = stream.size() - at < 1020 ? stream.size() - at : 1020;
    out.insert(out.end(), stream.begin() + static_cast<long>(at),
               stream.begin() + static_cast<long>(at + n));
    uLong crc = crc32(0L, stream.data() + at, static_cast<uInt>(n));
    // zlib inverts its CRC at the end; inverting again stores the value before that step. Each
    // block starts its CRC afresh.
    Put(&out, ~static_cast<uint32_t>(crc), 4);
  }
  return out;
}

Bytes WrapTreeStream(const Bytes& stream, const std::string& header) {
  Bytes out = {'Q', 'M', 's', 'w'};
  Put(&out, header.size(), 2);
  out.insert(out.end(), header.begin(), header.end());
  Put(&out, 0, 6);
  Append(&out, AddTreeCheckWords(stream));
  return out;
}

Bytes WriteTreeFileBytes(const TreeWriterNode& root, const std::string& header) {
  return WrapTreeStream(EncodeTreeStream(root), header);
}

Bytes MakeVendorKeyFile(const std::vector<Bytes>& key_records) {
  TreeWriterNode keys;
  keys.id = 0x6a080009;
  keys.has_value = true;
  keys.value = TreeBlockArray(key_records);
  TreeWriterNode root;
  root.id = 0x1080004;
  // The root stores a copy, so the child's value has to be complete by now.
  root.children.push_back(keys);
  return WriteTreeFileBytes(root, "Vexilor vendor keys");
}

}  // namespace testkit
