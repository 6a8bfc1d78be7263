// Fuzz target: the tree-file loader and the access functions on what it loads. Each input is
// loaded as it is, and again with its check words made right, so that changes inside the stream
// reach the record parser instead of stopping at the block check.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "signature/tree_file.h"

namespace {

void Exercise(TreeNode* root) {
  const uint32_t by_position[] = {kTreeChildByPosition, 0};
  (void)FindTreeNode(root, by_position);
  uint8_t buffer[64];
  for (TreeNode* n = root; n != nullptr; n = n->first_child) {
    for (TreeNode* s = n; s != nullptr; s = s->next_sibling) {
      for (TreeProperty* p = s->properties; p != nullptr; p = p->next) {
        (void)GetTreePropertyValue(s, nullptr, p->id, nullptr, 0);
        (void)GetTreePropertyValue(s, nullptr, p->id, buffer, sizeof(buffer));
        (void)GetTreePropertyValue(s, nullptr, p->id, buffer, 1);
        for (size_t i = 0; i < TreeArrayLength(p) && i < 4; ++i) {
          (void)GetTreeArrayElement(p, i, nullptr, 0);
          (void)GetTreeArrayElement(p, i, buffer, sizeof(buffer));
          (void)GetTreeArrayElement(p, i, buffer, 1);
        }
      }
      (void)GetTreePropertyValue(s, nullptr, 0, buffer, sizeof(buffer));
    }
  }
}

void Load(const std::vector<uint8_t>& file) {
  TreeNode* root = nullptr;
  if (LoadTreeBuffer(file.data(), file.size(), &root) != 1) return;
  Exercise(root);
  (void)FreeTreeNode(root, nullptr);
}

// The input with the check word after every block recomputed.
std::vector<uint8_t> WithCheckWords(const uint8_t* data, size_t size) {
  if (size < 6) return {};
  size_t start = 6 + (data[4] | (data[5] << 8)) + 6;
  if (start > size) return {};
  std::vector<uint8_t> out(data, data + start);
  size_t at = start;
  while (at < size) {
    size_t n = size - at < 1020 ? size - at : 1020;
    out.insert(out.end(), data + at, data + at + n);
    uint32_t word = ~static_cast<uint32_t>(crc32(0L, data + at, static_cast<uInt>(n)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
    at += n + 4;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)SetTreeAllocators(std::malloc, std::free);
  Load(std::vector<uint8_t>(data, data + size));
  Load(WithCheckWords(data, size));
  return 0;
}
