/*
 * Builds, navigates, changes and frees trees whose nodes carry a typed value and a list of typed
 * properties. A typical call resolves an id path with FindTreeNode, picks a property record and
 * hands it to SetValue or CopyValue, which treat scalars, texts, blocks and arrays differently.
 * Node and value memory comes from one process-wide allocator pair, loader buffers from another.
 * Until a pair is set its allocations return null, so both must be set before a tree is built. A
 * node owns its children, properties and value memory, and FreeTreeNode releases them together.
 */
#include "signature/data_tree.h"

#include <cstring>

namespace {

struct AllocatorPair {
  TreeAllocate allocate = nullptr;
  TreeRelease release = nullptr;
};

AllocatorPair g_buffer_pair;
AllocatorPair g_node_pair;

// Accepts the first pair and afterwards only that same pair again. Replacing it while a tree
// exists would hand memory from one allocator to another one's release function.
int SetPair(AllocatorPair& pair, TreeAllocate allocate, TreeRelease release) {
  if (allocate == nullptr || release == nullptr) return 0;
  if (pair.allocate != nullptr && (pair.allocate != allocate || pair.release != release)) return 0;
  pair.allocate = allocate;
  pair.release = release;
  return 1;
}

bool IsArray(const TreeProperty* p) { return (p->id & kTreeArrayBit) != 0; }
int TypeOf(const TreeProperty* p) { return TreeIdType(p->id); }
// These types keep their bytes in a separate allocation behind a TreeItem, so they need freeing
// and copying one by one. Other types are stored inline, in `scalar` or directly in the element
// array.
bool IsItemType(int type) {
  return type == kTreeTypeText8 || type == kTreeTypeText16 || type == kTreeTypeBlock;
}
size_t TerminatorSize(int type) {
  return type == kTreeTypeText16 ? 2 : (type == kTreeTypeText8 ? 1 : 0);
}

// The in-memory size of one array element of `type`.
uint16_t ElementSize(int type) {
  if (IsItemType(type)) return sizeof(TreeItem);
  // A truth value takes 4 bytes as an array element but 1 byte as a scalar, so TreeScalarSize
  // cannot serve here.
  if (type == kTreeTypeTruth) return 4;
  int size = TreeScalarSize(type);
  return size > 0 ? static_cast<uint16_t>(size) : 0;
}

// Resets the item after releasing it, so freeing it a second time does nothing and a failed refill
// leaves an empty item, not a dangling pointer.
void FreeItem(TreeItem* item) {
  TreeNodeRelease(item->data);
  item->data = nullptr;
  item->length = 0;
}

// Copies `length` bytes into a new item with the terminator its type asks for.
bool MakeItem(TreeItem* item, const void* data, size_t length, int type) {
  size_t term = TerminatorSize(type);
  // The length must fit the 32-bit `length` field, with the terminator added on top.
  if (length > 0xFFFFFFF0u - term) return false;
  // An empty block has no memory at all. An empty text still gets an allocation for its
  // terminator, which is how it differs from "no text" with its null data.
  if (length == 0 && term == 0) {
    item->data = nullptr;
    item->length = 0;
    return true;
  }
  auto* copy = static_cast<uint8_t*>(TreeNodeAllocate(length + term));
  if (copy == nullptr) return false;
  if (length > 0) std::memcpy(copy, data, length);
  std::memset(copy + length, 0, term);
  item->data = copy;
  item->length = static_cast<uint32_t>(length);
  return true;
}

// Releases what the record holds but not the record itself, and leaves it empty and reusable. An
// array keeps its grow step and element size, so elements can be inserted again afterwards. Inline
// scalars own no memory and stay as they are.
void FreeValue(TreeProperty* p) {
  if (IsArray(p)) {
    if (IsItemType(TypeOf(p)) && p->elements != nullptr) {
      auto* items = static_cast<TreeItem*>(p->elements);
      // The items' own data must go first, because the pointers to it live in the element array
      // released below.
      for (uint16_t i = 0; i < p->count; ++i) FreeItem(&items[i]);
    }
    TreeNodeRelease(p->elements);
    p->elements = nullptr;
    p->count = 0;
    p->capacity = 0;
  } else if (IsItemType(TypeOf(p))) {
    FreeItem(&p->item);
  }
}

// The length of a text given without a size: up to its terminator.
size_t TextLength(const void* value, int type) {
  if (type == kTreeTypeText8) return std::strlen(static_cast<const char*>(value));
  // Steps two bytes at a time, so a zero byte inside a 16-bit character does not end the text: the
  // bytes h 0 i 0 0 0 give a length of 4. Reading bytes also avoids any alignment demand on the
  // input.
  const auto* p = static_cast<const uint8_t*>(value);
  size_t n = 0;
  while (p[n] != 0 || p[n + 1] != 0) n += 2;
  return n;
}

// Stores a non-array value.
bool SetScalar(TreeProperty* p, const void* value, size_t size) {
  int type = TypeOf(p);
  // Type 1 has no storage, so setting it succeeds and the arguments are ignored.
  if (type == kTreeTypeNone) return true;
  if (type == kTreeTypeText8 || type == kTreeTypeText16) {
    FreeItem(&p->item);
    if (value == nullptr) return true;
    size_t length = size == 0 ? TextLength(value, type) : size;
    size_t term = TerminatorSize(type);
    // A given size may include the terminator.
    if (size >= term && size > 0 &&
        std::memcmp(static_cast<const uint8_t*>(value) + size - term, "\0\0", term) == 0) {
      // Keeps the stored length free of the terminator, which MakeItem adds itself. "hello" given
      // with size 5 or with size 6 is stored with length 5 either way.
      length = size - term;
    }
    return MakeItem(&p->item, value, length, type);
  }
  if (type == kTreeTypeBlock) {
    FreeItem(&p->item);
    if (value == nullptr || size == 0) return true;
    return MakeItem(&p->item, value, size, type);
  }
  int n = TreeScalarSize(type);
  if (n <= 0) return false;
  // Size 0 means "the size of the type". A 4-byte type given with size 2 is refused before the old
  // value is touched.
  if (size != 0 && size != static_cast<size_t>(n)) return false;
  // Clearing the full 16 bytes first means that a null value stores zero.
  std::memset(p->scalar, 0, sizeof(p->scalar));
  if (value != nullptr) std::memcpy(p->scalar, value, static_cast<size_t>(n));
  return true;
}

// Setting an array with a value appends to it and does not replace what it holds. To replace the
// contents, clear it first with a null value.
bool SetValue(TreeProperty* p, const void* value, size_t size) {
  if (!IsArray(p)) return SetScalar(p, value, size);
  if (value == nullptr) {
    FreeValue(p);
    return true;
  }
  return InsertTreeArrayElements(p, -1, value, size) > 0;
}

// Overwrites the record without freeing anything, so it is meant for fresh memory. Bit 31 is
// dropped here, which lets later code compare a stored id directly with a masked one.
void InitProperty(TreeProperty* p, TreeNode* node, uint32_t id) {
  std::memset(p, 0, sizeof(*p));
  p->id = id & kTreeIdMask;
  p->node = node;
  p->grow_step = 1;
  if (IsArray(p)) p->element_size = ElementSize(TypeOf(p));
}

// A property's value copied out (see GetTreePropertyValue).
size_t CopyValue(const TreeProperty* p, void* buffer, size_t size) {
  int type = TypeOf(p);
  auto* out = static_cast<uint8_t*>(buffer);
  if (IsArray(p)) {
    // The empty case must leave early: an array with element size 0 cannot gain elements, so past
    // this point the divisions by `es` have a non-zero divisor.
    if (type == kTreeTypeNone || p->count == 0) return 0;
    if (!IsItemType(type)) {
      size_t es = p->element_size;
      size_t total = es * p->count;
      if (buffer == nullptr) return total;
      // Rounds down to whole elements: three 4-byte elements into a 10-byte buffer give n = 2 and
      // 8 bytes copied.
      size_t n = size / es < p->count ? size / es : p->count;
      std::memcpy(out, p->elements, n * es);
      return n * es;
    }
    const auto* items = static_cast<const TreeItem*>(p->elements);
    size_t term = TerminatorSize(type);
    size_t used = 0;
    for (uint16_t i = 0; i < p->count; ++i) {
      size_t need = items[i].length + term;
      if (buffer == nullptr) {
        used += need;
        continue;
      }
      if (term > 0) {
        // Stops at the first text that does not fit, even if a later, shorter one would. The
        // output is thus an unbroken run from the start of the array.
        if (size - used < need) break;
        if (items[i].length > 0) std::memcpy(out + used, items[i].data, items[i].length);
        std::memset(out + used + items[i].length, 0, term);
        used += need;
      } else {
        // Blocks have no terminator to protect, so the last one may be cut in the middle. The
        // output does not show where one block ends and the next begins.
        size_t n = size - used < items[i].length ? size - used : items[i].length;
        if (n > 0) std::memcpy(out + used, items[i].data, n);
        used += n;
        if (used == size) break;
      }
    }
    return used;
  }
  if (type == kTreeTypeBlock) {
    if (buffer == nullptr) return p->item.length;
    size_t n = size < p->item.length ? size : p->item.length;
    if (n > 0) std::memcpy(out, p->item.data, n);
    return n;
  }
  if (type == kTreeTypeText8 || type == kTreeTypeText16) {
    // No text gives 0 bytes, while an empty text gives its terminator, so a caller can tell the
    // two apart.
    if (p->item.data == nullptr) return 0;
    size_t term = TerminatorSize(type);
    if (buffer == nullptr) return p->item.length + term;
    // A buffer without room for the terminator gets nothing.
    if (size < term) return 0;
    // Room for the terminator is set aside first: "hello" into 3 bytes copies n = 2 characters,
    // adds the zero and returns 3. The cut is made in bytes.
    size_t n = size - term < p->item.length ? size - term : p->item.length;
    std::memcpy(out, p->item.data, n);
    std::memset(out + n, 0, term);
    return n + term;
  }
  int n = TreeScalarSize(type);
  if (n <= 0) return 0;
  if (buffer == nullptr) return static_cast<size_t>(n);
  // Too large a buffer is refused as well as too small a one, so a caller cannot read a value
  // through the wrong type width.
  if (size != static_cast<size_t>(n)) return 0;
  std::memcpy(out, p->scalar, static_cast<size_t>(n));
  return static_cast<size_t>(n);
}

// Joins the neighbours and the parent's end pointers around `n`, then clears the node's own links.
// The subtree below stays attached. On a root without siblings it changes nothing.
void Unlink(TreeNode* n) {
  TreeNode* parent = n->parent;
  if (n->previous_sibling != nullptr) n->previous_sibling->next_sibling = n->next_sibling;
  if (n->next_sibling != nullptr) n->next_sibling->previous_sibling = n->previous_sibling;
  if (parent != nullptr) {
    if (parent->first_child == n) parent->first_child = n->next_sibling;
    if (parent->last_child == n) parent->last_child = n->previous_sibling;
  }
  n->parent = nullptr;
  n->next_sibling = nullptr;
  n->previous_sibling = nullptr;
}

// Overwrites the sibling links of `n`, so a node that sits in another list has to go through
// Unlink first.
void Append(TreeNode* parent, TreeNode* n) {
  n->parent = parent;
  n->previous_sibling = parent->last_child;
  n->next_sibling = nullptr;
  if (parent->last_child != nullptr) {
    parent->last_child->next_sibling = n;
  } else {
    parent->first_child = n;
  }
  parent->last_child = n;
}

// `except` lets AttachTreeNode ignore the node being moved, which may already be a child of this
// parent.
TreeNode* ChildWithId(TreeNode* parent, uint32_t id, const TreeNode* except) {
  for (TreeNode* c = parent->first_child; c != nullptr; c = c->next_sibling) {
    if (c != except && (c->value.id & kTreeIdMask) == (id & kTreeIdMask)) return c;
  }
  return nullptr;
}

// Frees one node without looking at its children or its neighbours' links. FreeTreeNode sees to
// both before calling it.
void FreeOwn(TreeNode* n) {
  TreeProperty* p = n->properties;
  while (p != nullptr) {
    // Read before the release, since `next` lies in the memory being freed.
    TreeProperty* next = p->next;
    FreeValue(p);
    TreeNodeRelease(p);
    p = next;
  }
  FreeValue(&n->value);
  TreeNodeRelease(n);
}

}  // namespace

int TreeScalarSize(int type) {
  switch (type) {
    case 1:
      return 0;
    case 2:
    case 6:
    case 7:
    case 10:
      return 1;
    case 3:
    case 4:
    case 8:
      return 2;
    case 5:
    case 9:
    case 14:
    case 15:
      return 4;
    case 11:
    case 12:
    case 16:
    case 17:
      return 8;
    case 13:
      return 16;
    default:
      return -1;
  }
}

bool TreeTypeValid(int type) { return (type >= 1 && type <= 17) || IsItemType(type); }

int SetTreeAllocators(TreeAllocate allocate, TreeRelease release) {
  // The buffer pair goes first, and a refusal there leaves the node pair untouched.
  if (SetPair(g_buffer_pair, allocate, release) == 0) return 0;
  return SetTreeNodeAllocators(allocate, release);
}

int SetTreeNodeAllocators(TreeAllocate allocate, TreeRelease release) {
  return SetPair(g_node_pair, allocate, release);
}

bool TreeAllocatorsSet() {
  return g_buffer_pair.allocate != nullptr && g_node_pair.allocate != nullptr;
}

// Returns zeroed memory, which is what gives new nodes null links and new item arrays null data.
// Size 0 asks for 1 byte, so null means failure whatever the allocator does for zero.
void* TreeNodeAllocate(size_t size) {
  if (g_node_pair.allocate == nullptr) return nullptr;
  void* p = g_node_pair.allocate(size == 0 ? 1 : size);
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

void TreeNodeRelease(void* p) {
  if (p != nullptr && g_node_pair.release != nullptr) g_node_pair.release(p);
}

// Unlike TreeNodeAllocate, this leaves the contents unset, so the caller must fill the buffer
// before reading it.
void* TreeBufferAllocate(size_t size) {
  if (g_buffer_pair.allocate == nullptr) return nullptr;
  return g_buffer_pair.allocate(size == 0 ? 1 : size);
}

void TreeBufferRelease(void* p) {
  if (p != nullptr && g_buffer_pair.release != nullptr) g_buffer_pair.release(p);
}

// A null parent makes a root. The value record points back to its node, so TreePropertyNode works
// for a node's own value too.
TreeNode* NewTreeNodeUnchecked(TreeNode* parent, uint32_t id) {
  auto* n = static_cast<TreeNode*>(TreeNodeAllocate(sizeof(TreeNode)));
  if (n == nullptr) return nullptr;
  InitProperty(&n->value, n, id);
  if (parent != nullptr) Append(parent, n);
  return n;
}

TreeProperty* NewTreePropertyUnchecked(TreeNode* node, uint32_t id) {
  auto* p = static_cast<TreeProperty*>(TreeNodeAllocate(sizeof(TreeProperty)));
  if (p == nullptr) return nullptr;
  InitProperty(p, node, id);
  if (node->last_property != nullptr) {
    node->last_property->next = p;
  } else {
    node->properties = p;
  }
  node->last_property = p;
  return p;
}

// Drops the old elements first. Afterwards `count` is still 0 and the elements are zeroed, so
// whoever fills the array must raise `count`, which FreeValue relies on to find the items.
bool ReserveTreeArray(TreeProperty* p, size_t count) {
  if (count > 0xFFFF || p->element_size == 0) return false;
  FreeValue(p);
  if (count == 0) return true;
  p->elements = TreeNodeAllocate(count * p->element_size);
  if (p->elements == nullptr) return false;
  p->capacity = static_cast<uint16_t>(count);
  return true;
}

TreeNode* FindTreeNode(TreeNode* node, const uint32_t* path) {
  if (node == nullptr || path == nullptr) return node;
  for (; node != nullptr && (*path & kTreeIdMask) != 0; ++path) {
    uint32_t want = *path & kTreeIdMask;
    // Tested before any id comparison, so in a path this id selects by position even if a child
    // has the same id.
    if (want == kTreeChildByPosition) {
      TreeNode* c = node->first_child;
      const TreeProperty& v = node->value;
      if (TreeIdType(v.id) == kTreeTypePosition && (v.id & kTreeArrayBit) == 0) {
        // A value of 2 takes two steps and lands on the third child. A position beyond the last
        // child gives null, which ends the outer loop and makes the lookup fail.
        for (int i = 0; i < v.scalar[0] && c != nullptr; ++i) c = c->next_sibling;
      }
      node = c;
    } else {
      node = ChildWithId(node, want, nullptr);
    }
  }
  return node;
}

TreeProperty* FindTreeProperty(TreeNode* node, const uint32_t* path, uint32_t id) {
  TreeNode* n = FindTreeNode(node, path);
  if (n == nullptr) return nullptr;
  id &= kTreeIdMask;
  if (id == 0 || id == 0x1000000) return &n->value;
  for (TreeProperty* p = n->properties; p != nullptr; p = p->next) {
    if (p->id == id) return p;
  }
  return nullptr;
}

uint32_t TreeNodeId(TreeNode* node, const uint32_t* path) {
  TreeNode* n = FindTreeNode(node, path);
  return n == nullptr ? 0 : (n->value.id & kTreeIdMask);
}

TreeNode* TreeNodeParent(TreeNode* node, const uint32_t* path) {
  TreeNode* n = FindTreeNode(node, path);
  return n == nullptr ? nullptr : n->parent;
}

TreeNode* TreeFirstChild(TreeNode* node, const uint32_t* path, int flags) {
  TreeNode* n = FindTreeNode(node, path);
  if (n == nullptr) return nullptr;
  if ((flags & kTreeOwnLevel) == 0) return n->first_child;
  while (n->previous_sibling != nullptr) n = n->previous_sibling;
  return n;
}

TreeNode* TreeLastChild(TreeNode* node, const uint32_t* path, int flags) {
  TreeNode* n = FindTreeNode(node, path);
  if (n == nullptr) return nullptr;
  if ((flags & kTreeOwnLevel) == 0) return n->last_child;
  while (n->next_sibling != nullptr) n = n->next_sibling;
  return n;
}

TreeNode* TreeNextSibling(TreeNode* node, const uint32_t* path) {
  TreeNode* n = FindTreeNode(node, path);
  return n == nullptr ? nullptr : n->next_sibling;
}

TreeNode* TreePreviousSibling(TreeNode* node, const uint32_t* path) {
  TreeNode* n = FindTreeNode(node, path);
  return n == nullptr ? nullptr : n->previous_sibling;
}

TreeProperty* TreeNodeValue(TreeNode* node, const uint32_t* path) {
  TreeNode* n = FindTreeNode(node, path);
  return n == nullptr ? nullptr : &n->value;
}

uint32_t TreePropertyType(TreeNode* node, const uint32_t* path, uint32_t id) {
  TreeProperty* p = FindTreeProperty(node, path, id);
  // An absent property and a property of type 1 both give 0x1000000, so this cannot serve as an
  // existence test.
  return p == nullptr ? 0x1000000 : (p->id & 0x7F000000);
}

TreeNode* TreePropertyNode(const TreeProperty* property) {
  return property == nullptr ? nullptr : property->node;
}

TreeProperty* TreeValueProperty(TreeProperty* value) {
  if (value == nullptr || (value->id & kTreeIdMask) == kTreeEndOfProperties) return nullptr;
  return value;
}

size_t GetTreePropertyValue(TreeNode* node, const uint32_t* path, uint32_t id, void* buffer,
                            size_t size) {
  TreeProperty* p = FindTreeProperty(node, path, id);
  return p == nullptr ? 0 : CopyValue(p, buffer, size);
}

int SetTreePropertyValue(TreeNode* node, const uint32_t* path, uint32_t id, const void* value,
                         size_t size) {
  TreeProperty* p = FindTreeProperty(node, path, id);
  return p != nullptr && SetValue(p, value, size) ? 1 : 0;
}

size_t TreeArrayLength(const TreeProperty* property) {
  if (property == nullptr || !IsArray(property) || TypeOf(property) == kTreeTypeNone) return 0;
  return property->count;
}

size_t GetTreeArrayElement(const TreeProperty* array, size_t index, void* buffer, size_t size) {
  // TreeArrayLength gives 0 for null, for a non-array and for type 1, so this one check covers
  // those cases as well as the range.
  if (TreeArrayLength(array) <= index) return 0;
  int type = TypeOf(array);
  auto* out = static_cast<uint8_t*>(buffer);
  if (!IsItemType(type)) {
    size_t es = array->element_size;
    size_t left = array->count - index;
    if (buffer == nullptr) return left * es;
    size_t n = size / es < left ? size / es : left;
    std::memcpy(out, static_cast<const uint8_t*>(array->elements) + index * es, n * es);
    return n * es;
  }
  const TreeItem& item = static_cast<const TreeItem*>(array->elements)[index];
  if (type == kTreeTypeBlock) {
    if (buffer == nullptr) return item.length;
    size_t n = size < item.length ? size : item.length;
    if (n > 0) std::memcpy(out, item.data, n);
    return n;
  }
  size_t term = TerminatorSize(type);
  if (buffer == nullptr) return item.length + term;
  if (size < term) return 0;
  size_t n = size - term < item.length ? size - term : item.length;
  if (n > 0) std::memcpy(out, item.data, n);
  std::memset(out + n, 0, term);
  return n + term;
}

size_t InsertTreeArrayElements(TreeProperty* array, int index, const void* value, size_t size) {
  if (array == nullptr || !IsArray(array) || value == nullptr || array->element_size == 0) return 0;
  int type = TypeOf(array);
  size_t es = array->element_size;
  // Bytes beyond the last whole element are ignored: 14 bytes for a 4-byte type insert 3 elements.
  // A text or block is one element whatever its size.
  size_t n = IsItemType(type) ? 1 : size / es;
  if (n == 0 || array->count + n > 0xFFFF) return 0;
  if (array->count + n > array->capacity) {
    // Grows by the larger of the need and the grow step. With count 2, capacity 2 and step 8,
    // inserting one element gives a capacity of 10.
    size_t capacity = array->count + (n > array->grow_step ? n : array->grow_step);
    if (capacity > 0xFFFF) capacity = 0xFFFF;
    void* grown = TreeNodeAllocate(capacity * es);
    if (grown == nullptr) return 0;
    // Items are moved as raw bytes, so the new array takes over their data pointers. The old array
    // is therefore released alone, without freeing its items.
    if (array->count > 0) std::memcpy(grown, array->elements, array->count * es);
    TreeNodeRelease(array->elements);
    array->elements = grown;
    array->capacity = static_cast<uint16_t>(capacity);
  }
  size_t at = (index < 0 || static_cast<size_t>(index) > array->count) ? array->count
                                                                       : static_cast<size_t>(index);
  auto* base = static_cast<uint8_t*>(array->elements);
  TreeItem item{};
  if (IsItemType(type)) {
    size_t length = size;
    size_t term = TerminatorSize(type);
    if (term > 0 && size == 0) length = TextLength(value, type);
    if (term > 0 && size >= term &&
        std::memcmp(static_cast<const uint8_t*>(value) + size - term, "\0\0", term) == 0) {
      length = size - term;
    }
    // The new item is made before any element moves, so running out of memory here leaves the
    // contents and the count as they were.
    if (!MakeItem(&item, value, length, type)) return 0;
  }
  // Opens a gap of n elements. The ranges overlap, hence memmove: inserting one word at index 1 of
  // {7, 8, 9} shifts the 8 bytes of 8 and 9 up by 4.
  std::memmove(base + (at + n) * es, base + at * es, (array->count - at) * es);
  if (IsItemType(type)) {
    std::memcpy(base + at * es, &item, sizeof(item));
  } else if (type == kTreeTypeTruth) {
    const auto* in = static_cast<const uint8_t*>(value);
    // Input words other than 0 are stored as 1. They are read with memcpy because `value` need not
    // be aligned.
    for (size_t i = 0; i < n; ++i) {
      uint32_t word;
      std::memcpy(&word, in + i * 4, 4);
      uint32_t truth = word != 0 ? 1 : 0;
      std::memcpy(base + (at + i) * es, &truth, 4);
    }
  } else {
    std::memcpy(base + at * es, value, n * es);
  }
  array->count = static_cast<uint16_t>(array->count + n);
  return IsItemType(type) ? size : n * es;
}

int SetTreeArrayGrowStep(TreeProperty* array, int step) {
  if (array == nullptr) return 0;
  int old = array->grow_step;
  // A step outside 1 to 65535 is ignored, so passing 0 reads the current step without changing it.
  if (step > 0 && step <= 0xFFFF) array->grow_step = static_cast<uint16_t>(step);
  return old;
}

TreeNode* CreateTreeNode(TreeNode* parent, const uint32_t* path, uint32_t id, const void* value,
                         size_t size) {
  TreeNode* p = nullptr;
  if (parent != nullptr) {
    p = FindTreeNode(parent, path);
    if (p == nullptr || ChildWithId(p, id, nullptr) != nullptr) return nullptr;
  }
  if (!TreeTypeValid(TreeIdType(id))) return nullptr;
  TreeNode* n = NewTreeNodeUnchecked(p, id);
  if (n == nullptr) return nullptr;
  // The node is already linked to its parent here, so a value that cannot be stored must take it
  // out again. A null value with size 0 skips this and leaves the zeroed value.
  if ((value != nullptr || size != 0) && !SetValue(&n->value, value, size)) {
    (void)FreeTreeNode(n, nullptr);
    return nullptr;
  }
  return n;
}

TreeProperty* AddTreeProperty(TreeNode* node, const uint32_t* path, uint32_t id, const void* value,
                              size_t size) {
  TreeNode* n = FindTreeNode(node, path);
  id &= kTreeIdMask;
  if (n == nullptr || id == kTreeEndOfProperties || !TreeTypeValid(TreeIdType(id))) return nullptr;
  // Ids 0 and 0x1000000 name the node's own value.
  if (id == 0 || id == 0x1000000) return nullptr;
  for (TreeProperty* q = n->properties; q != nullptr; q = q->next) {
    if (q->id == id) return nullptr;
  }
  TreeProperty* p = NewTreePropertyUnchecked(n, id);
  if (p == nullptr) return nullptr;
  if ((value != nullptr || size != 0) && !SetValue(p, value, size)) {
    // Take the new property off the end of the list again.
    TreeProperty** link = &n->properties;
    TreeProperty* before = nullptr;
    // The list has no back links, so the walk finds the record before `p`. If `p` was the first,
    // `before` stays null and the list ends up empty again.
    while (*link != p) {
      before = *link;
      link = &(*link)->next;
    }
    *link = nullptr;
    n->last_property = before;
    FreeValue(p);
    TreeNodeRelease(p);
    return nullptr;
  }
  return p;
}

int AttachTreeNode(TreeNode* node, const uint32_t* path, TreeNode* child, int flags) {
  TreeNode* target = FindTreeNode(node, path);
  if (target == nullptr || child == nullptr) return 0;
  TreeNode* parent = (flags & kTreeOwnLevel) != 0 ? target->parent : target;
  if (parent == nullptr) return 0;
  // A node cannot become its own descendant.
  for (TreeNode* a = parent; a != nullptr; a = a->parent) {
    if (a == child) return 0;
  }
  // Passing the child as the exception allows attaching it to the parent it already has, which
  // moves it to the end.
  if (ChildWithId(parent, child->value.id, child) != nullptr) return 0;
  // Both checks come before this, so a refused move leaves the child where it was.
  Unlink(child);
  Append(parent, child);
  return 1;
}

TreeNode* DetachTreeNode(TreeNode* node, const uint32_t* path) {
  TreeNode* n = FindTreeNode(node, path);
  if (n != nullptr) Unlink(n);
  return n;
}

int FreeTreeNode(TreeNode* node, const uint32_t* path) {
  TreeNode* top = FindTreeNode(node, path);
  if (top == nullptr) return 0;
  // The parent and siblings must let go of the subtree before any of it is freed.
  Unlink(top);
  // Without recursion, so a deep tree cannot exhaust the stack.
  TreeNode* cur = top;
  while (cur != nullptr) {
    if (cur->first_child != nullptr) {
      TreeNode* c = cur->first_child;
      // Takes the child off the list before going down into it. On the way back up, `first_child`
      // is the next one still to free, and null once the node itself can go.
      cur->first_child = c->next_sibling;
      cur = c;
      continue;
    }
    // The parent must be read before FreeOwn releases the node. Stopping at `top` keeps the walk
    // inside the subtree.
    TreeNode* up = cur == top ? nullptr : cur->parent;
    FreeOwn(cur);
    cur = up;
  }
  return 1;
}
