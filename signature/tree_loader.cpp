/*
 * Turns the raw bytes of a source into a node tree, refusing the input at the first thing that
 * does not fit. TreeReader supplies the bytes: the file header passes through Raw, the node stream
 * through Data, which also consumes and compares the check words. ReadNode builds the tree
 * recursively and links each node and property before reading its value, so freeing the root also
 * frees a half-read tree. The caller's root is touched only after the last block has been checked.
 */
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "signature/tree_file.h"

namespace {

// Reads raw bytes through a buffer and the stream's data bytes with their block check words.
class TreeReader {
 public:
  explicit TreeReader(const TreeSource& source) : source_(source) {}
  ~TreeReader() { TreeBufferRelease(buffer_); }
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;

  // Must succeed before the first read. A source smaller than 16384 bytes gets a buffer of just
  // its own size.
  bool Start() {
    size_t size = source_.size < kTreeReadBufferSize ? static_cast<size_t>(source_.size)
                                                     : kTreeReadBufferSize;
    buffer_size_ = size;
    buffer_ = static_cast<uint8_t*>(TreeBufferAllocate(size));
    return buffer_ != nullptr;
  }

  // Copies n bytes across as many refills as needed, without counting them towards a block. A null
  // out skips the bytes.
  bool Raw(void* out, size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
      if (pos_ == length_ && !Refill()) return false;
      size_t take = std::min(n, length_ - pos_);
      if (dst != nullptr) {
        std::memcpy(dst, buffer_ + pos_, take);
        dst += take;
      }
      pos_ += take;
      n -= take;
    }
    return true;
  }

  // Data bytes of the stream: the check word of each completed block is read and compared.
  bool Data(void* out, size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
      // A read may cross a block's end. With 1018 bytes used, a 4-byte value takes 2 bytes, then
      // the check word is consumed, then the other 2 bytes open the next block. Unlike Raw, this
      // needs a real buffer, because crc32 restarts when given null.
      size_t take = std::min(n, kTreeBlockSize - block_used_);
      if (!Raw(dst, take)) return false;
      crc_ = crc32(crc_, dst, static_cast<uInt>(take));
      block_used_ += take;
      dst += take;
      n -= take;
      if (block_used_ == kTreeBlockSize && !CheckWord()) return false;
    }
    return true;
  }

  bool U8(uint8_t* v) { return Data(v, 1); }
  bool U16(uint16_t* v) {
    uint8_t b[2];
    if (!Data(b, 2)) return false;
    *v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(uint32_t* v) {
    uint8_t b[4];
    if (!Data(b, 4)) return false;
    *v = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    return true;
  }

  // Checks the last, shorter block.
  bool Finish() { return block_used_ == 0 || CheckWord(); }

  // The raw bytes not yet consumed: no count or length may claim more data than this.
  uint64_t Left() const { return source_.size - consumed_ + (length_ - pos_); }

 private:
  // Overwrites the whole buffer, so it may be called only when every buffered byte has been used.
  // The end of the source counts as failure, because a caller gets here only when it still needs
  // bytes.
  bool Refill() {
    if (buffer_ == nullptr || buffer_size_ == 0) return false;
    int n = source_.read(source_.context, buffer_, static_cast<int>(buffer_size_));
    if (n <= 0 || static_cast<size_t>(n) > buffer_size_) return false;
    consumed_ += static_cast<uint64_t>(n);
    // A source that delivers more than its stated size is refused; otherwise the subtraction in
    // Left would wrap to a huge number.
    if (consumed_ > source_.size) return false;
    pos_ = 0;
    length_ = static_cast<size_t>(n);
    return true;
  }

  bool CheckWord() {
    uint8_t b[4];
    // The word is read raw so that it enters neither the checksum nor the block's byte count.
    if (!Raw(b, 4)) return false;
    uint32_t word =
        uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    if (word != (~static_cast<uint32_t>(crc_) & 0xFFFFFFFFu)) return false;
    // Each block has its own checksum, so the next one starts afresh.
    crc_ = crc32(0L, Z_NULL, 0);
    block_used_ = 0;
    return true;
  }

  // Held by reference, so the source must outlive the reader.
  const TreeSource& source_;
  uint8_t* buffer_ = nullptr;
  size_t buffer_size_ = 0;
  size_t pos_ = 0;
  size_t length_ = 0;
  // Bytes fetched from the source, including those still waiting in the buffer. For a source of
  // 20000 bytes, after one full refill and 100 bytes used, Left gives 20000 - 16384 + 16284 =
  // 19900.
  uint64_t consumed_ = 0;
  uLong crc_ = crc32(0L, Z_NULL, 0);
  size_t block_used_ = 0;
};

bool IsItemType(int type) {
  return type == kTreeTypeText8 || type == kTreeTypeText16 || type == kTreeTypeBlock;
}

// Reads one text or block: a 16-bit length and the bytes.
bool ReadItem(TreeReader& in, int type, TreeItem* item) {
  uint16_t length;
  if (!in.U16(&length)) return false;
  item->data = nullptr;
  item->length = 0;
  // For texts 0xFFFF means no text and leaves the pointer null; for a block it is an ordinary
  // length of 65535.
  if (length == 0xFFFF && type != kTreeTypeBlock) return true;
  if (length > in.Left()) return false;
  // Room for a terminator is added to the allocation but not to the stored length. An empty text
  // therefore still gets memory and stays distinct from no text, while an empty block stays null.
  size_t term = type == kTreeTypeText16 ? 2 : (type == kTreeTypeText8 ? 1 : 0);
  if (length == 0 && term == 0) return true;
  auto* data = static_cast<uint8_t*>(TreeNodeAllocate(length + term));
  if (data == nullptr) return false;
  // The item takes ownership before the bytes are read, so a failed read leaves nothing unowned.
  item->data = data;
  item->length = length;
  return in.Data(data, length);
}

bool ReadArray(TreeReader& in, TreeProperty* p, int type) {
  uint16_t count;
  uint16_t grow;
  if (type == kTreeTypeNone || !in.U16(&count) || !in.U16(&grow)) return false;
  // Every element takes file bytes: refuse a count the rest of the file cannot hold.
  uint64_t least;
  if (IsItemType(type)) {
    least = uint64_t{count} * 2;
  } else if (type == kTreeTypeTruth) {
    // Truth values are packed eight to a byte, rounded up: 10 of them need 2 bytes.
    least = (uint64_t{count} + 7) / 8;
  } else {
    least = uint64_t{count} * static_cast<uint64_t>(TreeScalarSize(type));
  }
  // The size test comes before the reservation, so a false count in a short file cannot cause a
  // large allocation.
  if (least > in.Left() || !ReserveTreeArray(p, count)) return false;
  p->grow_step = grow != 0 ? grow : 1;
  auto* base = static_cast<uint8_t*>(p->elements);
  if (IsItemType(type)) {
    auto* items = static_cast<TreeItem*>(p->elements);
    for (uint16_t i = 0; i < count; ++i) {
      // Counted before reading, so a failed read still frees what it allocated.
      p->count = static_cast<uint16_t>(i + 1);
      if (!ReadItem(in, type, &items[i])) return false;
    }
    return true;
  }
  if (type == kTreeTypeTruth) {
    uint8_t byte = 0;
    for (uint16_t i = 0; i < count; ++i) {
      // A new byte is fetched for every eighth element and used from its lowest bit up. Element 9
      // is bit 1 of the second byte. Each bit is widened to a 4-byte value in memory.
      if (i % 8 == 0 && !in.U8(&byte)) return false;
      uint32_t truth = (byte >> (i % 8)) & 1u;
      std::memcpy(base + size_t{i} * 4, &truth, 4);
    }
    p->count = count;
    return true;
  }
  if (!in.Data(base, size_t{count} * p->element_size)) return false;
  p->count = count;
  return true;
}

bool ReadValue(TreeReader& in, TreeProperty* p) {
  int type = TreeIdType(p->id);
  if (!TreeTypeValid(type)) return false;
  if ((p->id & kTreeArrayBit) != 0) return ReadArray(in, p, type);
  if (IsItemType(type)) return ReadItem(in, type, &p->item);
  int n = TreeScalarSize(type);
  // A negative size is refused before the cast, which would turn it into an enormous length.
  return n >= 0 && in.Data(p->scalar, static_cast<size_t>(n));
}

// True when `ids[0..n)` holds no id twice.
bool Distinct(uint32_t* ids, size_t n) {
  // Sorting brings equal ids together, so comparing neighbours is enough. It reorders the array,
  // which is why callers pass a scratch copy.
  std::sort(ids, ids + n);
  return std::adjacent_find(ids, ids + n) == ids + n;
}

// Also returns false when the scratch array cannot be allocated, so lack of memory fails the load
// and does not skip the check.
bool ChildrenDistinct(const TreeNode* node) {
  size_t n = 0;
  for (const TreeNode* c = node->first_child; c != nullptr; c = c->next_sibling) ++n;
  if (n < 2) return true;
  auto* ids = static_cast<uint32_t*>(TreeBufferAllocate(n * sizeof(uint32_t)));
  if (ids == nullptr) return false;
  size_t i = 0;
  for (const TreeNode* c = node->first_child; c != nullptr; c = c->next_sibling) {
    ids[i++] = c->value.id;
  }
  bool ok = Distinct(ids, n);
  TreeBufferRelease(ids);
  return ok;
}

bool PropertiesDistinct(const TreeNode* node) {
  size_t n = 0;
  for (const TreeProperty* p = node->properties; p != nullptr; p = p->next) ++n;
  if (n < 2) return true;
  auto* ids = static_cast<uint32_t*>(TreeBufferAllocate(n * sizeof(uint32_t)));
  if (ids == nullptr) return false;
  size_t i = 0;
  for (const TreeProperty* p = node->properties; p != nullptr; p = p->next) ids[i++] = p->id;
  bool ok = Distinct(ids, n);
  TreeBufferRelease(ids);
  return ok;
}

// Reads one node record whose flags byte was already read. The node is created under `parent`
// (the root when null, handed out through *created at once so a failure can free it).
bool ReadNode(TreeReader& in, TreeNode* parent, uint8_t flags, int depth, TreeNode** created) {
  // The depth grows for siblings as well as children, since both are read by recursion, and so it
  // bounds the stack. Refusing flags of 8 and above also keeps 0xFF free as the end mark of a
  // sibling list.
  if (depth > kMaxTreeDepth || flags >= 8) return false;
  // The root has no parent, so it cannot have siblings.
  if (parent == nullptr && (flags & 4) != 0) return false;
  uint32_t id;
  if (!in.U32(&id)) return false;
  id &= kTreeIdMask;
  if (!TreeTypeValid(TreeIdType(id))) return false;
  // The unchecked creation leaves duplicate ids to one pass after the whole list is read, which
  // avoids searching the list for each new entry.
  TreeNode* node = NewTreeNodeUnchecked(parent, id);
  if (node == nullptr) return false;
  if (created != nullptr) *created = node;
  if ((flags & 1) != 0 && !ReadValue(in, &node->value)) return false;
  for (;;) {
    uint32_t pid;
    if (!in.U32(&pid)) return false;
    pid &= kTreeIdMask;
    // The end mark is compared after masking and before the type test, so it is never taken for a
    // property.
    if (pid == kTreeEndOfProperties) break;
    if (!TreeTypeValid(TreeIdType(pid))) return false;
    TreeProperty* p = NewTreePropertyUnchecked(node, pid);
    if (p == nullptr || !ReadValue(in, p)) return false;
  }
  if (!PropertiesDistinct(node)) return false;
  if ((flags & 2) != 0) {
    uint8_t child_flags;
    // Only the first child is read here. Its own sibling flag brings in the others, so when this
    // call returns the child list is complete and can be checked for duplicates once.
    if (!in.U8(&child_flags) || !ReadNode(in, node, child_flags, depth + 1, nullptr)) return false;
    if (!ChildrenDistinct(node)) return false;
  }
  if ((flags & 4) != 0) {
    for (;;) {
      uint8_t next;
      if (!in.U8(&next)) return false;
      if (next == 0xFF) break;
      // Siblings are created under the same parent as this node, not under the node itself.
      if (!ReadNode(in, parent, next, depth + 1, nullptr)) return false;
    }
  }
  return true;
}

struct BufferSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int ReadFromBuffer(void* context, uint8_t* buffer, int size) {
  auto* s = static_cast<BufferSource*>(context);
  size_t n = std::min(static_cast<size_t>(size), s->size - s->pos);
  // With nothing left the copy is skipped and 0 is returned, so a null pointer never reaches
  // memcpy.
  if (n > 0) std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

}  // namespace

int LoadTreeFromSource(const TreeSource& source, TreeNode** root) {
  if (root == nullptr || source.read == nullptr || !TreeAllocatorsSet()) return 0;
  // An empty file holds no tree (and would give an empty read buffer).
  if (source.size == 0) return 0;
  TreeReader in(source);
  if (!in.Start()) return 0;

  uint8_t magic[4];
  uint8_t length[2];
  if (!in.Raw(magic, 4) || !in.Raw(length, 2)) return 0;
  uint32_t m = uint32_t{magic[0]} | (uint32_t{magic[1]} << 8) | (uint32_t{magic[2]} << 16) |
               (uint32_t{magic[3]} << 24);
  if (m != kTreeFileMagic) return 0;
  size_t header_length = static_cast<size_t>(length[0] | (length[1] << 8));
  if (!in.Raw(nullptr, header_length + kTreeSkippedBytes)) return 0;

  uint16_t mark;
  uint32_t version;
  uint32_t reserved;
  // From here on bytes belong to checked blocks. The mark, version and reserved word take 10
  // bytes, leaving 1010 of the first block for node records.
  if (!in.U16(&mark) || mark != kTreeStreamMark) return 0;
  if (!in.U32(&version) || version != kTreeStreamVersion) return 0;
  if (!in.U32(&reserved)) return 0;

  TreeNode* loaded = nullptr;
  uint8_t flags;
  // ReadNode sets loaded as soon as the root exists, so the cleanup below also works when a later
  // record or the final check word fails.
  bool ok = in.U8(&flags) && ReadNode(in, nullptr, flags, 0, &loaded) && in.Finish();
  // If attaching fails, the new tree is still separate and is freed below.
  if (ok && *root != nullptr) ok = AttachTreeNode(*root, nullptr, loaded, 0) == 1;
  if (!ok) {
    if (loaded != nullptr) (void)FreeTreeNode(loaded, nullptr);
    return 0;
  }
  if (*root == nullptr) *root = loaded;
  return 1;
}

int LoadTreeBuffer(const uint8_t* data, size_t size, TreeNode** root) {
  // Null with size 0 passes this test and is then refused as an empty source.
  if (data == nullptr && size > 0) return 0;
  BufferSource buffer{data, size, 0};
  TreeSource source{ReadFromBuffer, &buffer, size};
  return LoadTreeFromSource(source, root);
}
