// Data trees: nodes identified by 32-bit ids, each with an optional value of its own and a list
// of typed properties; stored in tree files (see tree_file.h) such as the vendor key list.
//
// An id: bits 0-23 a number, bits 24-29 the value type, bit 30 set for an array, bit 31 ignored.
// Value types: 1 none; 2, 6, 7, 10 (truth value) 1 byte; 3, 4, 8 2 bytes; 5, 9, 14, 15 4 bytes;
// 11, 12, 16, 17 8 bytes; 13 16 bytes; 40 text of 8-bit characters; 41 text of 16-bit characters;
// 42 block of bytes. Every other type is invalid.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kTreeIdMask = 0x7FFFFFFF;
constexpr uint32_t kTreeArrayBit = 0x40000000;
constexpr uint32_t kTreeEndOfProperties = 0x9000001;  // ends a property list in a file
constexpr uint32_t kTreeChildByPosition = 0x7000001;  // in an id path: the child at a position
constexpr int kTreeTypeNone = 1;
constexpr int kTreeTypePosition = 7;
constexpr int kTreeTypeTruth = 10;
constexpr int kTreeTypeText8 = 40;
constexpr int kTreeTypeText16 = 41;
constexpr int kTreeTypeBlock = 42;

// The value type of an id.
constexpr int TreeIdType(uint32_t id) { return static_cast<int>((id >> 24) & 0x3F); }
// The size of a scalar value of `type`: 0 for type 1, -1 for texts, blocks and invalid types.
int TreeScalarSize(int type);
// True for a type that may carry a value (types 1-17, 40-42).
bool TreeTypeValid(int type);

struct TreeNode;

// A text (`data` holds `length` bytes and a terminator of 1 or 2 zero bytes; null for no text)
// or a block of bytes.
struct TreeItem {
  uint32_t length;
  uint8_t* data;
};

// A property, or a node's own value (whose id is the node's id).
struct TreeProperty {
  uint32_t id;
  TreeProperty* next;
  TreeNode* node;      // the node that owns the property
  uint8_t scalar[16];  // a scalar value
  TreeItem item;       // a text or block value
  // Arrays: elements are scalars of `element_size` bytes, uint32_t 0/1 truth values, or TreeItems.
  uint16_t count;
  uint16_t capacity;
  uint16_t grow_step;
  uint16_t element_size;
  void* elements;
};

struct TreeNode {
  TreeNode* parent;
  TreeNode* first_child;
  TreeNode* last_child;
  TreeNode* next_sibling;
  TreeNode* previous_sibling;
  TreeProperty* properties;
  TreeProperty* last_property;
  TreeProperty value;
};

using TreeAllocate = void* (*)(size_t);
using TreeRelease = void (*)(void*);

// Sets the allocator pair of the loader's buffers and then that of nodes and values. Returns 1,
// or 0 for a null function or a pair different from one already set.
[[nodiscard]] int SetTreeAllocators(TreeAllocate allocate, TreeRelease release);
// Sets the allocator pair of nodes and values; same rule.
[[nodiscard]] int SetTreeNodeAllocators(TreeAllocate allocate, TreeRelease release);
// True when both pairs are set.
bool TreeAllocatorsSet();

// Navigation. `path` is a zero-terminated list of ids (null or empty: the node itself).
// Follows `path` from `node`: each id selects the child with that id; kTreeChildByPosition selects
// the child at the position given by the node's own type 7 value (the first child otherwise).
TreeNode* FindTreeNode(TreeNode* node, const uint32_t* path);
// The node's own value for id 0 or 0x1000000; else the property with that id; null when absent.
TreeProperty* FindTreeProperty(TreeNode* node, const uint32_t* path, uint32_t id);
uint32_t TreeNodeId(TreeNode* node, const uint32_t* path);
TreeNode* TreeNodeParent(TreeNode* node, const uint32_t* path);
// With flags bit 2 (4): the first or last node of the node's own level.
constexpr int kTreeOwnLevel = 4;
TreeNode* TreeFirstChild(TreeNode* node, const uint32_t* path, int flags);
TreeNode* TreeLastChild(TreeNode* node, const uint32_t* path, int flags);
TreeNode* TreeNextSibling(TreeNode* node, const uint32_t* path);
TreeNode* TreePreviousSibling(TreeNode* node, const uint32_t* path);
TreeProperty* TreeNodeValue(TreeNode* node, const uint32_t* path);
// The type and array bits of a property's id (id & 0x7F000000); 0x1000000 when absent.
uint32_t TreePropertyType(TreeNode* node, const uint32_t* path, uint32_t id);
TreeNode* TreePropertyNode(const TreeProperty* property);
// The property record of a value record (a node's own value from TreeNodeValue, or a property):
// the record itself, or null for null and for the record that ends a property list.
TreeProperty* TreeValueProperty(TreeProperty* value);

// Values. Copies a value into `buffer` (`size` bytes), or with a null buffer returns the size
// needed. Scalars need exactly their size (else 0). Texts are copied with their terminator, cut
// to the buffer (a buffer too small for the terminator gives 0). Blocks copy at most `size`
// bytes. Arrays: whole fixed-size elements as fit; texts one after another with terminators, as
// many whole ones as fit; blocks one after another up to `size`. Returns the bytes copied.
[[nodiscard]] size_t GetTreePropertyValue(TreeNode* node, const uint32_t* path, uint32_t id,
                                          void* buffer, size_t size);
// Stores a value (given by pointer for every type). A scalar's size, when not 0, must equal the
// type's size; a text of size 0 runs to its terminator; a block takes `size` bytes (null or 0
// empties it). On an array it appends elements, or without a value clears it. Returns 1 or 0.
[[nodiscard]] int SetTreePropertyValue(TreeNode* node, const uint32_t* path, uint32_t id,
                                       const void* value, size_t size);
// The element count of an array property (0 for scalars and null).
size_t TreeArrayLength(const TreeProperty* property);
// Copies element `index` (fixed-size types: from index on, as many whole ones as fit). With a
// null buffer returns the size needed. 0 for an index at or beyond the count.
[[nodiscard]] size_t GetTreeArrayElement(const TreeProperty* array, size_t index, void* buffer,
                                         size_t size);
// Inserts at `index` (-1 or past the end: at the end) one text, one block of `size` bytes, or
// size / element size fixed-size elements. Returns the bytes stored (0 on failure).
[[nodiscard]] size_t InsertTreeArrayElements(TreeProperty* array, int index, const void* value,
                                             size_t size);
// Sets a non-zero grow step; returns the old one.
int SetTreeArrayGrowStep(TreeProperty* array, int step);

// Building and freeing.
// Creates a node with its own value as the last child of `parent` (null: a new root); null when
// the parent already has a child with that id, the type is invalid, or memory runs out.
TreeNode* CreateTreeNode(TreeNode* parent, const uint32_t* path, uint32_t id, const void* value,
                         size_t size);
// Adds a property; null when the node already has one with that id or the type is invalid.
TreeProperty* AddTreeProperty(TreeNode* node, const uint32_t* path, uint32_t id, const void* value,
                              size_t size);
// Moves `child` to be the last child of the node (with flags bit 2: the last node of the node's
// own level). Returns 1, or 0 when that level already holds a node with the same id.
[[nodiscard]] int AttachTreeNode(TreeNode* node, const uint32_t* path, TreeNode* child, int flags);
// Unlinks a node from its parent and siblings; returns it.
TreeNode* DetachTreeNode(TreeNode* node, const uint32_t* path);
// Frees the node with its descendants, properties and values. Returns 1, or 0 when not found.
int FreeTreeNode(TreeNode* node, const uint32_t* path);

// Copies the ids into `path` up to and including the first id whose low 31 bits are 0, and
// returns `path`: MakeTreeIdPath(path, 0x5000003, 0x7000001, 0) builds an id path for the
// navigation functions. A list that fills the array without its 0 is cut and ended with 0.
template <size_t N, typename... Ids>
uint32_t* MakeTreeIdPath(uint32_t (&path)[N], Ids... ids) {
  static_assert(N > 0 && sizeof...(Ids) > 0, "an id path holds at least its ending 0");
  static_assert(sizeof...(Ids) <= N, "more ids than the path holds");
  const uint32_t list[] = {static_cast<uint32_t>(ids)...};
  size_t i = 0;
  for (; i + 1 < N && i < sizeof...(Ids) && (list[i] & kTreeIdMask) != 0; ++i) path[i] = list[i];
  path[i] = 0;
  return path;
}

// Internal to the library: allocation through the node pair, and a node appended to `parent`
// without the duplicate check (the loader checks whole levels at once).
void* TreeNodeAllocate(size_t size);
void TreeNodeRelease(void* p);
void* TreeBufferAllocate(size_t size);
void TreeBufferRelease(void* p);
TreeNode* NewTreeNodeUnchecked(TreeNode* parent, uint32_t id);
TreeProperty* NewTreePropertyUnchecked(TreeNode* node, uint32_t id);
// Prepares an empty array in `property` for `count` elements; false when memory runs out.
bool ReserveTreeArray(TreeProperty* property, size_t count);
